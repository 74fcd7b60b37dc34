/*
 * Backs a Python structure object: it reads one model of a file into library records it then owns,
 * and copies their fields out as numpy arrays, tuples and text. Library work goes through
 * library_call, which holds the process-wide lock without the GIL, so those bodies handle plain
 * C++ values only; Python objects are made before or after them. Residue tables and secondary
 * structure states share the rows built by residue_rows, and the axis methods share the temporary
 * unselecting of hydrogens. Failures come back as OSError, ValueError, KeyError or quillax.Error,
 * or as reasons in the result where several helices are handled at once.
 */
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
#include "analysis/helix_axis.hpp"
#include "analysis/secondary_structure.hpp"
#include "analysis/neighbour_search.hpp"
#include "library_call.hpp"
#include "read_count.hpp"
#include "structure/commandline.hpp"
#include "structure/helix_records.hpp"
#include "structure/manipulate.hpp"
#include "structure/reading_state.hpp"
#include "structure/readpdb.hpp"
#include "structure/internal/record_builder.hpp"
#include "structure/residue_range.hpp"
#include "structure/write_entry.hpp"

namespace quillax::python {

namespace {

// Decodes with Python's file system encoding, so a path comes back as Python itself would spell
// it. The decoder gives a new reference, which reinterpret_steal takes over without counting it
// again.
py::str fs_text(const char* text) {
  PyObject* decoded = PyUnicode_DecodeFSDefault(text);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// unique_ptr calls its deleter only for a pointer that is not null, so a failed open never reaches
// fclose.
struct FileCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

// Two records of one hetero group: the same chain, number, insertion code
// and residue name.
bool same_group(const PdbAtom* a, const PdbAtom* b) {
  // Only a's record type is tested: b must already be an atom record, as the first record of a
  // group is in residue_rows. The names are compared within the field's size, since a full field
  // need not end in a NUL.
  return is_atom_record(a->record_type) && chain_as_read(a) == chain_as_read(b) &&
         a->residue_number == b->residue_number && a->insertion == b->insertion &&
         std::strncmp(a->residue_name, b->residue_name, sizeof a->residue_name) == 0;
}

// True when the reader passes the record's atom over as a hydrogen or
// deuterium: the reader's own rule, on the columns it reads (the atom name
// in columns 13-16 and the element in 77-78) rebuilt from the record.
bool read_as_hydrogen(const PdbAtom* atom) {
  // "%4.4s" cuts the name to four characters and pads a shorter one with blanks on the left, so
  // the copy below takes no stray bytes; the fifth byte of the buffer holds the NUL.
  AtomFields fields;
  char name[5];
  std::snprintf(name, sizeof name, "%4.4s", atom->atom_name);
  std::memcpy(fields.name_columns, name, sizeof fields.name_columns);
  // An element byte the record leaves as NUL becomes a blank, which is how an empty column stands
  // in a file line.
  fields.element[0] = atom->element[0] != '\0' ? atom->element[0] : ' ';
  fields.element[1] = atom->element[1] != '\0' ? atom->element[1] : ' ';
  return is_passed_over(fields, 0);
}

// For as long as it lives, the hydrogens of a structure read with them are
// unselected, so that no axis takes them (unless they are asked for).
class HydrogensLeftOut {
 public:
  // Changes flags in the shared records, so an object of this class must be made and destroyed
  // inside one library_call. When not active, changed_ stays empty and the destructor does
  // nothing.
  HydrogensLeftOut(PdbAtom* const* atoms, int count, bool active) : atoms_(atoms) {
    if (!active) return;
    for (int i = 0; i < count; ++i) {
      PdbAtom* a = atoms[i];
      // An atom that is already unselected is passed over and not noted in changed_; otherwise the
      // destructor would select an atom that was unselected before.
      if (!is_atom_record(a->record_type) || (a->flags & ATOM_UNSELECTED) || !read_as_hydrogen(a)) continue;
      a->flags |= ATOM_UNSELECTED;
      changed_.push_back(i);
    }
  }
  // Runs on an exception too, so a fatal report during an axis computation still leaves the
  // selection as it was found.
  ~HydrogensLeftOut() {
    for (int i : changed_) atoms_[i]->flags &= ~ATOM_UNSELECTED;
  }
  // A copy would hold the same indices and clear the flags when it went away, while the original
  // still relied on them.
  HydrogensLeftOut(const HydrogensLeftOut&) = delete;
  HydrogensLeftOut& operator=(const HydrogensLeftOut&) = delete;

 private:
  PdbAtom* const* atoms_;
  std::vector<int> changed_;
};

// The number a read's model goes by: its MODEL number, else its place.
int model_label(const StructureFile* file, int ordinal) {
  // A negative model_number stands for a file without a MODEL number. With -1 and ordinal 1 the
  // label is 1; with MODEL 5 and ordinal 1 it is 5; a MODEL number of 0 counts as a number.
  return file->model_number >= 0 ? file->model_number : ordinal;
}

struct StructureReleaser {
  void operator()(StructureFile* file) const { free_file_records(file); }
};
using StructurePointer = std::unique_ptr<StructureFile, StructureReleaser>;

// The model with that number, read model by model from the library's
// model-by-model stream (see ModelReader for what a model is). None when
// the file has no such model.
StructureFile* read_numbered_model(const char* path, int model, int options, int* open_error) {
  // The library setting read_nmr_files is put back on every way out of this function, a thrown
  // FatalReport included, so that later reads are not affected.
  struct Restore {
    int value;
    ~Restore() { read_nmr_files = value; }
  } restore{read_nmr_files};
  // Cleared first so that an errno left by some earlier call is not taken for the reason of a
  // failed open; if the open fails and sets none, EIO stands in.
  errno = 0;
  FilePointer stream(open_for_repeat_read(path));
  if (stream == nullptr) {
    *open_error = errno != 0 ? errno : EIO;
    return nullptr;
  }
  // Declared after the stream, so it is destroyed before the stream it reads from is closed.
  quillax::ModelReader models(stream.get(), options);
  // Each structure belongs to the loop's pointer, so a model with another number is released
  // before the next one is read. Where two models carry the same number, the first is given.
  while (StructurePointer file{models.next()}) {
    if (models.label() != model) continue;
    complete_model(file.get(), path, models.helices());
    return file.release();
  }
  // open_error is left untouched here, which is how read() tells a missing model from a file that
  // did not open.
  return nullptr;
}

// The model with that number; model 1 is read the way the library reads a
// file (up to its first ENDMDL) unless the file numbers its first model
// otherwise. open_error: the reason when the file could not be opened.
StructureFile* read_model(const char* path, int model, int options, int* open_error) {
  if (model == 1) {
    errno = 0;
    StructurePointer file(open_and_read_pdb(path, options));
    if (file == nullptr) {
      *open_error = errno != 0 ? errno : EIO;
      return nullptr;
    }
    // For a file whose first model is numbered 5, a request for model 1 fails this test: the
    // structure is released at the end of the block, and the file is then searched from its start
    // for a model numbered 1.
    if (model_label(file.get(), 1) == 1) return file.release();
  }
  return read_numbered_model(path, model, options, open_error);
}

// Writes a text field of at most size bytes (it ends at a NUL), without its
// leading and trailing blanks, as the UCS-4 characters of a numpy string;
// each byte is one character (Latin-1).
inline void put_text(std::uint32_t* out, const char* field, int size) {
  // The three scans find the end of the text, then narrow it from both sides. For " CA " with size
  // 4, end is 4, begin becomes 1 and end becomes 3, so 'C' and 'A' go to out[0] and out[1]. A
  // field of blanks writes nothing.
  int end = 0;
  while (end < size && field[end] != '\0') ++end;
  int begin = 0;
  while (begin < end && field[begin] == ' ') ++begin;
  while (end > begin && field[end - 1] == ' ') --end;
  // The cast keeps a byte above 127 as a small code: without it a signed char of 0xC5 would widen
  // to 0xFFFFFFC5, which is no Unicode character. No terminator is written, so the target must be
  // zeroed beforehand, as text_array does.
  for (int k = begin; k < end; ++k) out[k - begin] = static_cast<unsigned char>(field[k]);
}

// A numpy array of n fixed-width strings of `width` characters, all empty.
py::array text_array(py::ssize_t n, int width) {
  // "<U" is numpy's little-endian string type with four bytes to a character, hence the factor 4
  // below. A new array's memory is not initialised, and put_text relies on the zeros to end its
  // shorter texts.
  py::array out(py::dtype("<U" + std::to_string(width)), std::vector<py::ssize_t>{n});
  std::memset(out.mutable_data(), 0, static_cast<std::size_t>(n) * static_cast<std::size_t>(width) * 4);
  return out;
}

template <class T>
py::array_t<T> numbers_array(py::ssize_t n) {
  return py::array_t<T>(n);
}

}  // namespace

// Read without READ_KEEP_OTHER_RECORDS, the structure's records are its
// atom records, in file order: the per-atom arrays follow its record list.
StructureHandle::StructureHandle(StructureFile* file, int model, bool hydrogens)
    : file_(file), model_(model), hydrogens_(hydrogens), atoms_(file->atoms), count_(file->atom_count) {}

// Takes the lock directly rather than through library_call, whose finish_call may raise, which a
// destructor must not do. Waiting here with the GIL held does not deadlock, because library_call
// gives up the lock before it takes the GIL back.
StructureHandle::~StructureHandle() {
  // The record pool is process-wide: released under the library lock.
  std::lock_guard<std::mutex> lock(library_mutex());
  const MessageCapture dropped;
  try {
    // A fatal report is swallowed, since an exception leaving a destructor would end the process.
    free_file_records(file_);
  } catch (const FatalReport&) {
  }
}

StructureHandle* StructureHandle::read(const std::string& path, py::object path_object, int model,
                                       bool keep_hydrogens) {
  // c_str() would end at the NUL, so a longer Python path would silently name another, shorter
  // file.
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  // The reasons the library does not give: a missing file, a directory, no
  // permission. The file itself is opened by the library only (a FIFO is
  // read once).
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) raise_os_error(errno, path_object);
  if (S_ISDIR(status.st_mode)) raise_os_error(EISDIR, path_object);
  // AT_EACCESS tests with the effective user and group, the ones an open is judged by; the plain
  // call would use the real ones.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) raise_os_error(errno, path_object);

  const int options = keep_hydrogens ? READ_KEEP_HYDROGENS : 0;
  int open_error = 0;
  StructureFile* file = library_call([&] {
    // Counted before the read starts, so even a read that fails makes an open ModelReader see that
    // the reading state is no longer its own and reopen its file.
    note_read();
    try {
      return read_model(path.c_str(), model, options, &open_error);
    } catch (const FatalReport&) {
      // The read stopped half-way: what it was building is released.
      reset_reading_state();
      // Thrown on so that library_call, which catches it outside this lambda, can turn it into
      // quillax.Error.
      throw;
    }
  });
  if (file == nullptr) {
    if (open_error != 0) raise_os_error(open_error, path_object);
    // No file and no open error means the file was read but holds no model of that number.
    throw py::value_error(py::str("{} has no model {}").format(path_object, model));
  }
  return new StructureHandle(file, model, keep_hydrogens);
}

// Copies one field of every atom record into a new array, so a later set_coords does not alter
// arrays already given out. The copying holds the library lock, because another thread may change
// the records while the GIL is released. An unknown name raises KeyError.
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
  // The three helpers below differ in the element type only. The array and its data pointer are
  // obtained while the GIL is held; the field function runs without it and so must touch nothing
  // of Python.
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
      // Each atom has width characters of its own: with width 4, the text of atom 2 starts at
      // character 8.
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
    return texts(2, [](const PdbAtom* a, std::uint32_t* out) { put_text(out, a->element, 2); });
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
    // Starts at 1 so that a file with only blank chain names still gets a string type of one
    // character, not of zero.
    std::size_t width = 1;
    for (int slot = 0; slot < CHAIN_SLOTS; ++slot) {
      names[static_cast<std::size_t>(slot)] = chain_name(static_cast<char>(slot));
      width = std::max(width, names[static_cast<std::size_t>(slot)].size());
    }
    return texts(static_cast<int>(width), [&](const PdbAtom* a, std::uint32_t* out) {
      // The chain character from the file is preferred, and the record's chain field serves only
      // where file_chain is NUL.
      const char chain = a->file_chain != '\0' ? a->file_chain : a->chain;
      const std::string& full = names[static_cast<std::size_t>(chain_slot(chain))];
      put_text(out, full.c_str(), static_cast<int>(full.size()));
    });
  }
  throw py::key_error(name);
}

// Sums the library's residue table over the chain slots. The hetero groups that residue_rows finds
// in its second pass are not counted, so this can be less than the length of residue_table.
int StructureHandle::residue_count() const {
  int count = 0;
  for (int slot = 0; slot < CHAIN_SLOTS; ++slot) count += file_->chain_residue_count[slot];
  return count;
}

// Takes no lock itself: helix_rows calls it inside a library_call, where locking the same
// non-recursive mutex again would hang.
std::string StructureHandle::chain_name(char file_chain) const {
  return quillax::chain_name(file_, file_chain);
}

// The array type converts other number types and memory layouts to contiguous doubles, which the 3
// * i indexing depends on. The shape is checked before anything is written, so a refused array
// leaves the coordinates as they were.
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

// Builds the rows in two passes, first the library's residues and then the runs of records they
// leave over. Takes no lock, so callers must run it inside a library_call, as residue_table and
// secondary_states do.
std::vector<StructureHandle::ResidueRow> StructureHandle::residue_rows() const {
  std::vector<ResidueRow> rows;
  std::vector<unsigned char> in_residue(static_cast<std::size_t>(count_), 0);
  for (int slot = 0; slot < CHAIN_SLOTS; ++slot) {
    for (int k = 0; k < file_->chain_residue_count[slot]; ++k) {
      const FileResidue* residue = file_->chain_residues[slot][k];
      const AtomRange range = clipped_atom_range(residue);
      // The residue's own records: up to its last ATOM record, so that the
      // HETATM records after a residue (ligands, waters) are not its atoms.
      int last = range.first;
      // With a range of 10 to 15 (end not included), ATOM records at 10 to 12 and HETATM at 13 and
      // 14, last is 12 and the row covers 10 to 13; records 13 and 14 stay unmarked for the second
      // pass. A HETATM between two ATOM records stays in the residue.
      for (int i = range.first; i < range.end; ++i)
        if (file_->atoms[i]->record_type == ATOM_RECORD) last = i;
      if (range.first >= range.end) continue;
      const PdbAtom* first = file_->atoms[range.first];
      ResidueRow row{{}, residue->number, residue->insertion, chain_as_read(first), range.first, last + 1, false};
      std::memcpy(row.name, residue->name, sizeof row.name);
      rows.push_back(row);
      for (int i = range.first; i <= last; ++i) in_residue[static_cast<std::size_t>(i)] = 1;
    }
  }
  // Every other run of atom records with the same chain, number,
  // insertion code and name is a hetero group (a ligand, a water).
  for (int i = 0; i < count_;) {
    const PdbAtom* a = atoms_[i];
    if (in_residue[static_cast<std::size_t>(i)] || !is_atom_record(a->record_type)) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < count_ && !in_residue[static_cast<std::size_t>(end)] && same_group(atoms_[end], a)) ++end;
    ResidueRow row{{}, a->residue_number, a->insertion, chain_as_read(a), i, end, true};
    std::memcpy(row.name, a->residue_name, sizeof row.name);
    rows.push_back(row);
    // end is at least i + 1, so the loop moves on even for a group of one atom.
    i = end;
  }
  // Puts residues and hetero groups together in file order. The single forward walk in
  // secondary_states needs this order.
  std::sort(rows.begin(), rows.end(), [](const ResidueRow& a, const ResidueRow& b) { return a.start < b.start; });
  return rows;
}

py::tuple StructureHandle::residue_table() const {
  using Row = ResidueRow;
  std::vector<Row> rows;
  library_call([&] { rows = residue_rows(); });

  const py::ssize_t n = static_cast<py::ssize_t>(rows.size());
  std::size_t width = 1;
  std::vector<std::string> chains;
  chains.reserve(rows.size());
  // Names are collected first because the string array's width must be known before it is made.
  for (const Row& row : rows) {
    chains.push_back(chain_name(row.chain));
    width = std::max(width, chains.back().size());
  }
  py::array names = text_array(n, 3);
  py::array insertions = text_array(n, 1);
  py::array chain_names = text_array(n, static_cast<int>(width));
  py::array_t<std::int32_t> numbers(n);
  py::array_t<std::int64_t> starts(n), stops(n);
  py::array_t<bool> hetero(n);
  auto* name_data = static_cast<std::uint32_t*>(names.mutable_data());
  auto* insertion_data = static_cast<std::uint32_t*>(insertions.mutable_data());
  auto* chain_data = static_cast<std::uint32_t*>(chain_names.mutable_data());
  for (py::ssize_t r = 0; r < n; ++r) {
    const Row& row = rows[static_cast<std::size_t>(r)];
    put_text(name_data + 3 * r, row.name, 3);
    // The insertion code is a single character, so its address serves as a field of size 1; a
    // blank code comes out as an empty string.
    put_text(insertion_data + r, &row.insertion, 1);
    const std::string& chain = chains[static_cast<std::size_t>(r)];
    put_text(chain_data + static_cast<py::ssize_t>(width) * r, chain.c_str(), static_cast<int>(chain.size()));
    numbers.mutable_at(r) = row.number;
    starts.mutable_at(r) = row.start;
    stops.mutable_at(r) = row.stop;
    hetero.mutable_at(r) = row.hetero;
  }
  return py::make_tuple(names, numbers, insertions, chain_names, starts, stops, hetero);
}

void StructureHandle::write(const std::string& path, py::object path_object, py::object keep) const {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  EntryFormat format;
  bool compressed;
  if (!entry_format_of_name(path.c_str(), &format, &compressed))
    throw py::value_error(py::str("{}: the name ends in none of .pdb, .ent, .cif (each with or without .gz)")
                              .format(path_object));
  std::vector<unsigned char> mask;
  if (!keep.is_none()) {
    // ensure gives an empty handle instead of raising when the object cannot be converted, so such
    // a selection gets the same ValueError as one of the wrong length.
    auto array = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(keep);
    if (!array || array.ndim() != 1 || array.shape(0) != count_)
      throw py::value_error(py::str("the selection must have one entry per atom ({})").format(count_));
    // Copied, so that Python code changing its array while the GIL is released cannot change the
    // selection during the write.
    mask.assign(array.data(), array.data() + count_);
  }
  const StructureFile* file = file_;
  const unsigned char* kept = keep.is_none() ? nullptr : mask.data();
  const EntryWriteResult result = library_call([&] {
    return write_entry_file(path.c_str(), file, format, compressed, kept);
  });
  if (result.written) return;
  // A system error becomes an OSError for the path; any other refusal carries the writer's own
  // reason in a ValueError.
  if (result.system_error != 0) raise_os_error(result.system_error, path_object);
  throw py::value_error(py::str("{}: {}").format(path_object, result.reason));
}

void StructureHandle::write_pdb(const std::string& path, py::object path_object) const {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte in the path");
  StructureFile* file = file_;
  const int error = library_call([&]() -> int {
    FILE* stream = std::fopen(path.c_str(), "w");
    if (stream == nullptr) return errno;
    write_pdb_file(stream, file, 0);
    // Flushed before the test, because data still in the buffer has not met a full disk or similar
    // failure yet.
    const bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    // Saved before fclose, which may change errno. A failure of fclose itself is reported only
    // when the writing had gone well, so the first error is the one raised.
    const int write_error = errno;
    if (std::fclose(stream) != 0 && !failed) return errno;
    return failed ? (write_error != 0 ? write_error : EIO) : 0;
  });
  if (error != 0) raise_os_error(error, path_object);
}

py::tuple StructureHandle::contacts(double cutoff) {
  // Written as a negation so that a NaN is refused too: every comparison with NaN is false.
  // Infinity passes the first test and is caught by the second.
  if (!(cutoff > 0.0) || !std::isfinite(cutoff)) throw py::value_error("the cut-off must be a positive finite distance");
  // The records are the atom records in file order: pair indices are the
  // per-atom arrays' positions.
  StructureFile* file = file_;
  std::vector<NeighbourPair> pairs;
  library_call([&] { pairs = NeighbourSearch(file, cutoff).pairs(); });
  const auto size = static_cast<py::ssize_t>(pairs.size());
  py::array_t<std::int64_t> i_out(size), j_out(size);
  py::array_t<double> d_out(size);
  std::int64_t* i_data = i_out.mutable_data();
  std::int64_t* j_data = j_out.mutable_data();
  double* d_data = d_out.mutable_data();
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    i_data[k] = static_cast<std::int64_t>(pairs[k].first);
    j_data[k] = static_cast<std::int64_t>(pairs[k].second);
    d_data[k] = pairs[k].distance;
  }
  return py::make_tuple(i_out, j_out, d_out);
}

namespace {

py::tuple point(const double* v) { return py::make_tuple(v[0], v[1], v[2]); }

// The axis numbers as Python values: atoms, residues, N tip, C tip, length,
// direction (none where the tips coincide).
py::tuple axis_values(const HelixAxis& axis) {
  // Tips that coincide give a length of 0 and so no direction, which Python sees as None rather
  // than as meaningless numbers.
  py::object direction = axis.length > 0.0 ? py::object(point(axis.direction)) : py::none();
  return py::make_tuple(axis.atoms, axis.residues, point(axis.n_tip), point(axis.c_tip), axis.length,
                        direction);
}

// Why the axis of a range could not be computed, given what the
// computation wrote as messages.
std::string axis_failure(const HelixAxis& axis, const std::string& lines) {
  // An empty range writes no report to quote, so it is told apart by its atom count before the
  // messages are looked at.
  if (axis.atoms == 0) return "no atoms in the range";
  return "the axis cannot be computed: " + report_text(lines, 1);
}

}  // namespace

// The number from the file wins; model_, the number the handle was made with, serves only where
// the file gives none.
int StructureHandle::model_label() const {
  return file_->model_number >= 0 ? file_->model_number : model_;
}

namespace {

AxisAtoms axis_atoms(const std::string& name) {
  AxisAtoms atoms = AxisAtoms::ALL;
  if (!axis_atoms_from_name(name.c_str(), &atoms))
    throw py::value_error("atoms must be \"all\", \"backbone\" or \"ca\", not \"" + name + "\"");
  return atoms;
}

}  // namespace

// Gives one tuple for each helix whose axis was computed and appends an (id, reason) pair to the
// caller's failures list for each of the others, so one bad helix does not stop the rest.
// Arguments are checked before any library work starts.
py::list StructureHandle::helix_rows(py::list failures, bool hydrogens, const std::string& atoms_name,
                                     const std::string& source, int min_residues) const {
  const AxisAtoms atoms = axis_atoms(atoms_name);
  if (source != "records" && source != "assigned" && source != "auto")
    throw py::value_error("source must be \"records\", \"assigned\" or \"auto\", not \"" + source + "\"");
  if (min_residues < 1) throw py::value_error("min_residues must be 1 or more");
  // "auto" uses the file's helix records if there are any and assigns helices from the structure
  // otherwise; "records" with a file that has none gives an empty list.
  const bool assigned = source == "assigned" || (source == "auto" && file_->helix_count == 0);
  // Holds results as plain C++ values, since Python tuples cannot be made while the GIL is
  // released.
  struct Row {
    HelixRecord record;
    std::string id;
    bool computed = false;
    HelixAxis axis{};
    std::string reason;
  };
  std::vector<Row> rows;
  library_call([&] {
    std::vector<HelixRecord> records;
    if (assigned)
      records = assigned_helix_records(assign_secondary_structure(file_, STATES_ONLY), min_residues);
    else
      records.assign(file_->helices, file_->helices + file_->helix_count);
    // Made after the assignment of secondary structure, so that the unselecting touches the axes
    // only, and kept until the last record is done.
    const HydrogensLeftOut left_out(atoms_, count_, hydrogens_ && !hydrogens);
    for (const HelixRecord& record : records) {
      Row row;
      row.record = record;
      const HelixRecord& h = row.record;
      // A record without an id goes by its serial number, so rows and failures always have a name.
      row.id = h.id[0] != '\0' ? std::string(trimmed(h.id, sizeof h.id)) : std::to_string(h.serial);
      if (h.first_chain != h.last_chain) {
        row.reason = "its record names two chains (" + chain_name(h.first_chain) + " and " +
                     chain_name(h.last_chain) + ")";
      } else {
        // Marks where this helix's messages begin, so that its reason is not taken from the report
        // of a helix before it.
        const std::size_t mark = captured_size();
        row.computed = helix_axis(file_, ResidueId{h.first_chain, h.first_number, h.first_insertion},
                                  ResidueId{h.last_chain, h.last_number, h.last_insertion}, &row.axis,
                                  atoms);
        if (!row.computed) row.reason = axis_failure(row.axis, captured_since(mark));
      }
      rows.push_back(std::move(row));
    }
  });
  py::list out;
  const int model = model_label();
  for (const Row& row : rows) {
    const HelixRecord& h = row.record;
    if (!row.computed) {
      failures.append(py::make_tuple(row.id, row.reason));
      continue;
    }
    // The tuple is joined from three parts: the model and both end residues, the axis numbers,
    // then the source and the class name, which is None for a class without one. Python callers
    // depend on this order.
    out.append(py::make_tuple(model, row.id, chain_name(h.first_chain),
                              trimmed(h.first_residue_name, 4), h.first_number,
                              insertion_text(h.first_insertion), trimmed(h.last_residue_name, 4),
                              h.last_number, insertion_text(h.last_insertion))
               + axis_values(row.axis)
               + py::make_tuple(assigned ? "assigned" : "record",
                                helix_class_name(h.helix_class) != nullptr
                                    ? py::object(py::str(helix_class_name(h.helix_class)))
                                    : py::object(py::none())));
  }
  return out;
}

py::array StructureHandle::secondary_states() const {
  std::vector<ResidueRow> rows;
  std::vector<char> states;
  library_call([&] {
    rows = residue_rows();
    states.assign(rows.size(), ' ');
    const SecondaryStructure s = assign_secondary_structure(file_, STATES_ONLY);
    // A row takes the state of the first residue taking part that starts
    // among its atoms: both lists are in order of their first atom.
    std::size_t row = 0;
    // The row that last received a state. When a second residue starts within the same row, this
    // keeps the first one's state.
    int taken = -1;
    for (const SecondaryResidue& r : s.residues) {
      if (!r.assigned) continue;
      while (row < rows.size() && rows[row].stop <= r.first_atom) ++row;
      if (row == rows.size()) break;
      // With rows covering atoms 0 to 5 and 5 to 12 (ends not included), a residue whose first
      // atom is 5 skips the first row, since its stop 5 is not above 5, and sets the second. Rows
      // that no residue reaches keep the blank.
      if (rows[row].start <= r.first_atom && taken != static_cast<int>(row)) {
        states[row] = r.state;
        taken = static_cast<int>(row);
      }
    }
  });
  const py::ssize_t n = static_cast<py::ssize_t>(rows.size());
  py::array out = text_array(n, 1);
  auto* data = static_cast<std::uint32_t*>(out.mutable_data());
  // Written directly and not through put_text, which would trim the blank state to an empty
  // string.
  for (py::ssize_t r = 0; r < n; ++r) data[r] = static_cast<unsigned char>(states[static_cast<std::size_t>(r)]);
  return out;
}

char StructureHandle::chain_byte(const std::string& chain) const {
  // A full chain name of the file, or the chain character ("" the blank chain).
  const int slot = find_chain(file_, chain);
  if (slot < 0) throw py::value_error("no chain named " + chain);
  // The slot number is itself the chain character, so a cast is enough to turn one into the other.
  return static_cast<char>(slot);
}

py::tuple StructureHandle::range_axis(const std::string& chain, int first_number, char first_insertion,
                                      int last_number, char last_insertion, bool hydrogens,
                                      const std::string& atoms_name) const {
  const AxisAtoms atoms = axis_atoms(atoms_name);
  const char c = chain_byte(chain);
  HelixAxis axis{};
  bool computed = false;
  library_call([&] {
    const HydrogensLeftOut left_out(atoms_, count_, hydrogens_ && !hydrogens);
    computed = helix_axis(file_, ResidueId{c, first_number, first_insertion},
                          ResidueId{c, last_number, last_insertion}, &axis, atoms);
    // The numeric layer's report is in the messages: raised as quillax.Error.
    if (!computed && axis.atoms > 0) throw FatalReport{1};
  });
  if (!computed) throw py::value_error("no atoms in the range");
  return axis_values(axis);
}

// Gives a tuple on success and a plain string with the reason on failure, so the caller must look
// at the type of the result. With whole set, the chain and residue numbers are ignored.
py::object StructureHandle::selection_row(bool whole, const std::string& chain, int first_number,
                                         char first_insertion, int last_number, char last_insertion) const {
  int slot = 0;
  if (!whole) {
    // As quillax-helices: a chain the file holds no atoms of is named.
    slot = find_held_chain(file_, chain);
    if (slot < 0) return py::str("no chain named " + chain);
  }
  const char c = static_cast<char>(slot);
  const ResidueId first{c, first_number, first_insertion};
  const ResidueId last{c, last_number, last_insertion};
  HelixAxis axis{};
  bool computed = false;
  std::string reason;
  AxisEnds ends{};
  library_call([&] {
    const HydrogensLeftOut left_out(atoms_, count_, hydrogens_);
    const std::size_t mark = captured_size();
    computed = whole ? structure_axis(file_, &axis) : helix_axis(file_, first, last, &axis);
    if (!computed) {
      reason = axis_failure(axis, captured_since(mark));
      // Leaves only the lambda; ends stays empty and is not read, because the failure is returned
      // first.
      return;
    }
    // Looked up while the hydrogens are still unselected, so the ends are found under the same
    // selection as the axis.
    ends = whole ? structure_axis_ends(file_) : range_axis_ends(file_, first, last);
  });
  if (!computed) return py::str(reason);
  // For the whole structure a chain is named only when both ends lie in one; otherwise the name is
  // empty.
  const std::string name = whole ? (ends.one_chain ? chain_name(chain_as_read(ends.first)) : "") : chain_name(c);
  auto end = [](const PdbAtom* a) {
    return py::make_tuple(trimmed(a->residue_name, 4), a->residue_number, insertion_text(a->insertion));
  };
  return py::make_tuple(name) + end(ends.first) + end(ends.last) + axis_values(axis);
}

py::object StructureHandle::path() const {
  if (file_->file_name == nullptr) return py::none();
  return fs_text(file_->file_name);
}

py::object StructureHandle::header() const {
  if (file_->header == nullptr) return py::none();
  std::string line = file_->header;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Latin-1 maps every byte to a character, so a header with bytes that are not valid UTF-8 still
  // decodes.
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
