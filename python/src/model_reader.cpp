#include "model_reader.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/utils.hpp"
#include "library_call.hpp"
#include "read_count.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"
#include "structure/reading_state.hpp"
#include "structure_handle.hpp"

namespace quillax::python {

namespace {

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
  // The mmCIF reader's model-by-model state is this stream's only if it is
  // the last one read.
  if (models_of_stream_ != nullptr && generation_ != reads_noted()) models_of_stream_->leave_reading_state();
  models_of_stream_.reset();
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
  generation_ = reads_noted();
  if (stream_ == nullptr) return;
  models_of_stream_ = std::make_unique<quillax::ModelReader>(stream_, options_);
  const int given = models_;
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
  if (generation_ != reads_noted()) {
    reopen();
    if (stream_ == nullptr) return nullptr;
  }
  StructureFile* read = nullptr;
  try {
    read = models_of_stream_->next();
  } catch (const FatalReport&) {
    reset_reading_state();
    ended_ = true;
    throw;
  }
  note_read();
  generation_ = reads_noted();
  if (read == nullptr) {
    ended_ = true;
    return nullptr;
  }
  StructurePointer file(read);
  ++models_;
  label_ = models_of_stream_->label();
  complete_model(file.get(), path_.c_str(), models_of_stream_->helices());
  return file.release();
}

py::object ModelReader::next() {
  StructureFile* file = library_call([&] { return read_next(); });
  if (file == nullptr) return py::none();
  return py::cast(new StructureHandle(file, label_, hydrogens_), py::return_value_policy::take_ownership);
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
