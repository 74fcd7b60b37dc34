#include "model_reader.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/utils.hpp"
#include "library_call.hpp"
#include "structure/commandline.hpp"
#include "structure/helix_records.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/readpdb.hpp"
#include "structure_handle.hpp"

namespace quillax::python {

namespace {

std::uint64_t reads_noted = 0;

[[noreturn]] void raise_os_error(int error, py::object path_object) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_object.ptr());
  throw py::error_already_set();
}

struct StructureReleaser {
  void operator()(StructureFile* file) const { free_file_records(file); }
};
using StructurePointer = std::unique_ptr<StructureFile, StructureReleaser>;

// The reasons the library does not give: a missing file, a directory, no
// permission.
void check_readable(const std::string& path, py::object path_object) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) raise_os_error(errno, path_object);
  if (S_ISDIR(status.st_mode)) raise_os_error(EISDIR, path_object);
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) raise_os_error(errno, path_object);
}

}  // namespace

void note_read() { ++reads_noted; }

ModelReader::ModelReader(const std::string& path, py::object path_object, bool keep_hydrogens)
    : path_(path), path_object_(path_object), options_(keep_hydrogens ? READ_KEEP_HYDROGENS : 0),
      hydrogens_(keep_hydrogens) {
  check_readable(path, path_object);
  int error = 0;
  library_call([&] {
    reopen();
    if (stream_ == nullptr) error = errno != 0 ? errno : EIO;
  });
  if (error != 0) raise_os_error(error, path_object);
}

ModelReader::~ModelReader() {
  if (stream_ == nullptr) return;
  std::lock_guard<std::mutex> lock(library_mutex());
  const MessageCapture dropped;
  close_stream();
}

void ModelReader::close_stream() {
  if (stream_ == nullptr) return;
  // The mmCIF reader's model-by-model state is this stream's, if it is the
  // last one read.
  if (generation_ == reads_noted) forget_mmcif_stream();
  std::fclose(stream_);
  stream_ = nullptr;
}

// Opens the file again from its start as the library opens a file for
// model-by-model reading, and passes over the models already given.
void ModelReader::reopen() {
  close_stream();
  struct Restore {
    int value;
    ~Restore() { read_nmr_files = value; }
  } restore{read_nmr_files};
  errno = 0;
  stream_ = open_for_repeat_read(path_.c_str());
  note_read();
  generation_ = reads_noted;
  const int given = models_;
  reads_ = 0;
  models_ = 0;
  while (models_ < given) {
    StructurePointer skipped(read_next());
    if (skipped == nullptr) break;
  }
}

StructureFile* ModelReader::read_next() {
  if (stream_ == nullptr || ended_) return nullptr;
  // Another read since this stream's last one took the library's reading
  // state (the header line, the SSBOND list, an mmCIF stream's state):
  // the file is opened again and read on from the same model.
  if (generation_ != reads_noted) {
    reopen();
    if (stream_ == nullptr) return nullptr;
  }
  for (;;) {
    StructureFile* read = nullptr;
    try {
      read = read_pdb_file(stream_, options_);
    } catch (const FatalReport&) {
      current_file = nullptr;
      ended_ = true;
      throw;
    }
    StructurePointer file(read);
    note_read();
    generation_ = reads_noted;
    ++reads_;
    const bool at_end = action_flag != 2;  // no ENDMDL: the stream ended
    if (reads_ == 1) helices_.assign(file->helices, file->helices + file->helix_count);
    bool has_atoms = false;
    for (int i = 0; i < file->atom_count && !has_atoms; ++i)
      has_atoms = is_atom_record(file->atoms[i]->record_type);
    // A model is a read that holds atom records (what follows the last
    // ENDMDL holds none), or the only read of a file without models.
    if (has_atoms || (reads_ == 1 && at_end)) {
      ++models_;
      if (at_end) ended_ = true;
      file->file_name = new_string(path_.c_str());
      file->header = file_header != nullptr ? new_string(file_header) : nullptr;
      if (file->helix_count == 0)
        for (const HelixRecord& helix : helices_) add_helix_record(file.get(), helix);
      return file.release();
    }
    if (at_end) {
      ended_ = true;
      return nullptr;
    }
  }
}

py::object ModelReader::next() {
  StructureFile* file = library_call([&] { return read_next(); });
  if (file == nullptr) return py::none();
  return py::cast(new StructureHandle(file, models_, hydrogens_), py::return_value_policy::take_ownership);
}

void ModelReader::close() {
  ended_ = true;
  if (stream_ == nullptr) return;
  library_call([&] { close_stream(); });
}

int ModelReader::count(const std::string& path, py::object path_object) {
  ModelReader reader(path, path_object, false);
  return library_call([&] {
    int n = 0;
    while (StructurePointer(reader.read_next()) != nullptr) ++n;
    reader.close_stream();
    return n;
  });
}

}  // namespace quillax::python
