#include "structure_handle.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/utils.hpp"
#include "library_call.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/readpdb.hpp"

namespace quillax::python {

namespace {

// Raises the OSError (FileNotFoundError, PermissionError, ...) of an errno
// value for a path.
[[noreturn]] void raise_os_error(int error, py::object path_object) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_object.ptr());
  throw py::error_already_set();
}

py::str fs_text(const char* text) {
  PyObject* decoded = PyUnicode_DecodeFSDefault(text);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

struct FileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

// Model N (from 1) through the library's model-by-model reading.
StructureFile* read_later_model(const char* path, int model, int options) {
  const int saved_read_nmr_files = read_nmr_files;
  struct Restore {
    int value;
    ~Restore() { read_nmr_files = value; }
  } restore{saved_read_nmr_files};
  FilePointer stream(open_for_repeat_read(path));
  if (stream == nullptr) return nullptr;
  StructureFile* file = nullptr;
  for (int k = 0; k < model; ++k) {
    StructureFile* next = nullptr;
    try {
      next = repeat_read_pdb(stream.get(), file, options);
    } catch (...) {
      // The read stopped before it released the previous model.
      if (file != nullptr) free_file_records(file);
      throw;
    }
    file = next;
    if (file == nullptr) break;
  }
  if (file != nullptr && file->file_name == nullptr) file->file_name = new_string(path);
  return file;
}

// Writes a text field of at most size bytes (it ends at a NUL), without its
// leading and trailing blanks, as the UCS-4 characters of a numpy string;
// each byte is one character (Latin-1).
inline void put_text(std::uint32_t* out, const char* field, int size) {
  int end = 0;
  while (end < size && field[end] != '\0') ++end;
  int begin = 0;
  while (begin < end && field[begin] == ' ') ++begin;
  while (end > begin && field[end - 1] == ' ') --end;
  for (int k = begin; k < end; ++k) out[k - begin] = static_cast<unsigned char>(field[k]);
}

// A numpy array of n fixed-width strings of `width` characters, all empty.
py::array text_array(py::ssize_t n, int width) {
  py::array out(py::dtype("<U" + std::to_string(width)), std::vector<py::ssize_t>{n});
  std::memset(out.mutable_data(), 0, static_cast<std::size_t>(n) * static_cast<std::size_t>(width) * 4);
  return out;
}

template <class T>
py::array_t<T> numbers_array(py::ssize_t n) {
  return py::array_t<T>(n);
}

// The contact search in progress (the library's callback takes no value of
// the caller's; calls are serialised, so one is enough).
struct ContactSearch {
  std::vector<int> later;  // neighbours with a higher index than the atom
};
ContactSearch* active_search = nullptr;

int collect_later_neighbours(PdbAtom* atom, PdbAtom** neighbours, int count) {
  for (int k = 0; k < count; ++k)
    if (neighbours[k]->index > atom->index) active_search->later.push_back(neighbours[k]->index);
  return count;
}

}  // namespace

StructureHandle::StructureHandle(StructureFile* file, int model) : file_(file), model_(model) {
  bool atoms_only = true;
  for (int i = 0; i < file_->atom_count && atoms_only; ++i)
    atoms_only = is_atom_record(file_->atoms[i]->record_type);
  if (atoms_only) {
    atoms_ = file_->atoms;
    count_ = file_->atom_count;
    return;
  }
  for (int i = 0; i < file_->atom_count; ++i)
    if (is_atom_record(file_->atoms[i]->record_type)) filtered_.push_back(file_->atoms[i]);
  atoms_ = filtered_.data();
  count_ = static_cast<int>(filtered_.size());
}

StructureHandle::~StructureHandle() {
  // The record pool is process-wide: released under the library lock.
  std::lock_guard<std::mutex> lock(library_mutex());
  std::string ignored;
  StderrCapture capture(ignored);
  try {
    free_file_records(file_);
  } catch (const FatalReport&) {
  }
}

StructureHandle* StructureHandle::read(const std::string& path, py::object path_object, int model,
                                       bool keep_hydrogens) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  if (model < 1) throw py::value_error("model counts from 1");
  // The reasons the library does not give: a missing file, a directory, no
  // permission. The file itself is opened by the library only (a FIFO is
  // read once).
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) raise_os_error(errno, path_object);
  if (S_ISDIR(status.st_mode)) raise_os_error(EISDIR, path_object);
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) raise_os_error(errno, path_object);

  const int options = keep_hydrogens ? READ_KEEP_HYDROGENS : 0;
  StructureFile* file = library_call([&]() -> StructureFile* {
    return model == 1 ? open_and_read_pdb(path.c_str(), options)
                      : read_later_model(path.c_str(), model, options);
  });
  if (file == nullptr) {
    if (model == 1) raise_os_error(EIO, path_object);
    // The file opened, but the model-by-model reading found no such model.
    // Nothing is left over when that happens.
    struct stat again;
    if (::stat(path.c_str(), &again) != 0) raise_os_error(errno, path_object);
    throw py::value_error(py::str("{} has no model {}").format(path_object, model));
  }
  return new StructureHandle(file, model);
}

py::array StructureHandle::column(const std::string& name) const {
  const py::ssize_t n = count_;
  PdbAtom* const* atoms = atoms_;
  if (name == "coords") {
    py::array_t<double> out({n, py::ssize_t{3}});
    double* data = out.mutable_data();
    library_call([&] {
      for (py::ssize_t i = 0; i < n; ++i) {
        const PdbAtom* a = atoms[i];
        data[3 * i] = a->x;
        data[3 * i + 1] = a->y;
        data[3 * i + 2] = a->z;
      }
    });
    return out;
  }
  auto ints = [&](auto field) {
    py::array_t<std::int32_t> out(n);
    std::int32_t* data = out.mutable_data();
    library_call([&] {
      for (py::ssize_t i = 0; i < n; ++i) data[i] = field(atoms[i]);
    });
    return py::array(out);
  };
  auto doubles = [&](auto field) {
    py::array_t<double> out(n);
    double* data = out.mutable_data();
    library_call([&] {
      for (py::ssize_t i = 0; i < n; ++i) data[i] = field(atoms[i]);
    });
    return py::array(out);
  };
  auto texts = [&](int width, auto field) {
    py::array out = text_array(n, width);
    auto* data = static_cast<std::uint32_t*>(out.mutable_data());
    library_call([&] {
      for (py::ssize_t i = 0; i < n; ++i) field(atoms[i], data + i * width);
    });
    return out;
  };
  if (name == "serial") return ints([](const PdbAtom* a) { return a->serial; });
  if (name == "residue_number") return ints([](const PdbAtom* a) { return a->residue_number; });
  if (name == "occupancy") return doubles([](const PdbAtom* a) { return a->occ; });
  if (name == "b_factor") return doubles([](const PdbAtom* a) { return a->b; });
  if (name == "name")
    return texts(4, [](const PdbAtom* a, std::uint32_t* out) { put_text(out, a->atom_name, 4); });
  if (name == "residue_name")
    return texts(3, [](const PdbAtom* a, std::uint32_t* out) { put_text(out, a->residue_name, 3); });
  if (name == "altloc")
    return texts(1, [](const PdbAtom* a, std::uint32_t* out) { put_text(out, &a->alt_loc, 1); });
  if (name == "insertion_code")
    return texts(1, [](const PdbAtom* a, std::uint32_t* out) { put_text(out, &a->insertion, 1); });
  if (name == "element")
    return texts(2, [](const PdbAtom*, std::uint32_t*) {});
  if (name == "is_hetatm") {
    py::array_t<bool> out(n);
    bool* data = out.mutable_data();
    library_call([&] {
      for (py::ssize_t i = 0; i < n; ++i) data[i] = atoms[i]->record_type == HETATM_RECORD;
    });
    return out;
  }
  if (name == "chain") {
    // Full names by chain slot; the array is as wide as the longest.
    std::vector<std::string> names(CHAIN_SLOTS);
    std::size_t width = 1;
    for (int slot = 0; slot < CHAIN_SLOTS; ++slot) {
      names[static_cast<std::size_t>(slot)] = chain_name(static_cast<char>(slot));
      width = std::max(width, names[static_cast<std::size_t>(slot)].size());
    }
    return texts(static_cast<int>(width), [&](const PdbAtom* a, std::uint32_t* out) {
      const char chain = a->file_chain != '\0' ? a->file_chain : a->chain;
      const std::string& full = names[static_cast<std::size_t>(chain_slot(chain))];
      put_text(out, full.c_str(), static_cast<int>(full.size()));
    });
  }
  throw py::key_error(name);
}

std::string StructureHandle::chain_name(char file_chain) const {
  const char* full = file_->chain_names[chain_slot(file_chain)];
  if (full != nullptr) return full;
  return std::string(1, file_chain);
}

void StructureHandle::set_coords(
    py::array_t<double, py::array::c_style | py::array::forcecast> coords) {
  if (coords.ndim() != 2 || coords.shape(0) != count_ || coords.shape(1) != 3)
    throw py::value_error(py::str("coords must have the shape ({}, 3)").format(count_));
  const double* data = coords.data();
  PdbAtom* const* atoms = atoms_;
  const int n = count_;
  library_call([&] {
    for (int i = 0; i < n; ++i) {
      atoms[i]->x = data[3 * i];
      atoms[i]->y = data[3 * i + 1];
      atoms[i]->z = data[3 * i + 2];
    }
  });
}

py::tuple StructureHandle::residue_table() const {
  struct Row {
    const FileResidue* residue;
    int start;
    int stop;
  };
  std::vector<Row> rows;
  library_call([&] {
    // Positions among the atom records, where the record list holds others too.
    std::vector<int> position;
    if (!filtered_.empty() || count_ != file_->atom_count) {
      position.assign(static_cast<std::size_t>(file_->atom_count) + 1, 0);
      int next = 0;
      for (int i = 0; i < file_->atom_count; ++i) {
        position[static_cast<std::size_t>(i)] = next;
        if (is_atom_record(file_->atoms[i]->record_type)) ++next;
      }
      position[static_cast<std::size_t>(file_->atom_count)] = next;
    }
    for (int slot = 0; slot < CHAIN_SLOTS; ++slot) {
      for (int k = 0; k < file_->chain_residue_count[slot]; ++k) {
        const FileResidue* residue = file_->chain_residues[slot][k];
        const AtomRange range = clipped_atom_range(residue);
        // The residue's own records: up to its last ATOM record, so that the
        // HETATM records after a residue (ligands, waters) are not its atoms.
        int last = range.first;
        for (int i = range.first; i < range.end; ++i)
          if (file_->atoms[i]->record_type == ATOM_RECORD) last = i;
        int start = range.first;
        int stop = last + 1;
        if (!position.empty()) {
          start = position[static_cast<std::size_t>(start)];
          stop = position[static_cast<std::size_t>(stop)];
        }
        rows.push_back({residue, start, stop});
      }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.start < b.start; });
  });

  const py::ssize_t n = static_cast<py::ssize_t>(rows.size());
  std::size_t width = 1;
  std::vector<std::string> chains;
  chains.reserve(rows.size());
  for (const Row& row : rows) {
    const PdbAtom* first = file_->atoms[row.residue->first_atom];
    chains.push_back(chain_name(first->file_chain != '\0' ? first->file_chain : first->chain));
    width = std::max(width, chains.back().size());
  }
  py::array names = text_array(n, 3);
  py::array insertions = text_array(n, 1);
  py::array chain_names = text_array(n, static_cast<int>(width));
  py::array_t<std::int32_t> numbers(n);
  py::array_t<std::int64_t> starts(n), stops(n);
  auto* name_data = static_cast<std::uint32_t*>(names.mutable_data());
  auto* insertion_data = static_cast<std::uint32_t*>(insertions.mutable_data());
  auto* chain_data = static_cast<std::uint32_t*>(chain_names.mutable_data());
  for (py::ssize_t r = 0; r < n; ++r) {
    const Row& row = rows[static_cast<std::size_t>(r)];
    put_text(name_data + 3 * r, row.residue->name, 3);
    put_text(insertion_data + r, &row.residue->insertion, 1);
    const std::string& chain = chains[static_cast<std::size_t>(r)];
    put_text(chain_data + static_cast<py::ssize_t>(width) * r, chain.c_str(), static_cast<int>(chain.size()));
    numbers.mutable_at(r) = row.residue->number;
    starts.mutable_at(r) = row.start;
    stops.mutable_at(r) = row.stop;
  }
  return py::make_tuple(names, numbers, insertions, chain_names, starts, stops);
}

void StructureHandle::write_pdb(const std::string& path, py::object path_object) const {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  StructureFile* file = file_;
  const int error = library_call([&]() -> int {
    FILE* stream = std::fopen(path.c_str(), "w");
    if (stream == nullptr) return errno;
    write_pdb_file(stream, file, 0);
    const bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    const int write_error = errno;
    if (std::fclose(stream) != 0 && !failed) return errno;
    return failed ? (write_error != 0 ? write_error : EIO) : 0;
  });
  if (error != 0) raise_os_error(error, path_object);
}

py::tuple StructureHandle::contacts(double cutoff) {
  if (!(cutoff > 0.0) || !std::isfinite(cutoff)) throw py::value_error("the cut-off must be a positive finite distance");
  std::vector<std::int64_t> first, second;
  std::vector<double> distance;
  PdbAtom* const* atoms = atoms_;
  const int n = count_;
  StructureFile* file = file_;
  library_call([&] {
    bool any = false;
    for (int i = 0; i < n && !any; ++i) any = (atoms[i]->flags & ATOM_IGNORED) == 0;
    if (!any) return;
    // The search tells atoms apart by their index; the records get their
    // position for it and their own index back afterwards.
    std::vector<int> saved_index(static_cast<std::size_t>(n));
    struct Restore {
      PdbAtom* const* atoms;
      std::vector<int>& index;
      double distance;
      ~Restore() {
        for (std::size_t i = 0; i < index.size(); ++i) atoms[i]->index = index[i];
        distance_check = distance;
        // The grid would otherwise point into a structure that may go away.
        std::memset(n_cube, 0, sizeof n_cube);
        active_search = nullptr;
      }
    } restore{atoms, saved_index, distance_check};
    for (int i = 0; i < n; ++i) {
      saved_index[static_cast<std::size_t>(i)] = atoms[i]->index;
      atoms[i]->index = i;
    }
    ContactSearch search;
    active_search = &search;
    distance_check = cutoff;
    setup_neibouring_cube(file, cutoff);
    for (int i = 0; i < n; ++i) {
      PdbAtom* atom = atoms[i];
      if (atom->flags & ATOM_IGNORED) continue;
      search.later.clear();
      call_with_neibours(atom, collect_later_neighbours, -2);
      std::sort(search.later.begin(), search.later.end());
      for (int j : search.later) {
        first.push_back(i);
        second.push_back(j);
        distance.push_back(atoms_distance(atom, atoms[j]));
      }
    }
  });
  const auto size = static_cast<py::ssize_t>(first.size());
  py::array_t<std::int64_t> i_out(size), j_out(size);
  py::array_t<double> d_out(size);
  std::copy(first.begin(), first.end(), i_out.mutable_data());
  std::copy(second.begin(), second.end(), j_out.mutable_data());
  std::copy(distance.begin(), distance.end(), d_out.mutable_data());
  return py::make_tuple(i_out, j_out, d_out);
}

py::object StructureHandle::path() const {
  if (file_->file_name == nullptr) return py::none();
  return fs_text(file_->file_name);
}

py::object StructureHandle::header() const {
  if (file_->header == nullptr) return py::none();
  std::string line = file_->header;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  PyObject* decoded = PyUnicode_DecodeLatin1(line.data(), static_cast<Py_ssize_t>(line.size()), nullptr);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::object StructureHandle::model_number() const {
  if (file_->model_number < 0) return py::none();
  return py::int_(file_->model_number);
}

py::tuple StructureHandle::cell() const {
  return py::make_tuple(file_->cell[0], file_->cell[1], file_->cell[2], file_->cell[3],
                        file_->cell[4], file_->cell[5]);
}

std::string StructureHandle::space_group() const { return file_->space_group; }

}  // namespace quillax::python
