// The one builder of the readers' records and structures.
#include "structure/internal/record_builder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/utils.hpp"
#include "structure/ResidueLinkUp.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/record_pool.hpp"
#include "structure/residue.hpp"

namespace quillax {

namespace {

// The first storage of each list is a static array of this room, so a list that stays within it
// costs no allocation.
constexpr int SSBOND_INITIAL_ROOM = 200;
constexpr int SG_INITIAL_ROOM = 300;
constexpr int RECORD_LIST_INITIAL_ROOM = 200;

int ss_bonded_initial[SSBOND_INITIAL_ROOM];
int ss_bonded_c_initial[SSBOND_INITIAL_ROOM];
int ss_bonded_x_initial[SSBOND_INITIAL_ROOM];
// One room serves all three SSBOND columns, so they must grow together and stay equally long.
int ss_bonded_room = SSBOND_INITIAL_ROOM;

PdbAtom* sg_atoms_initial[SG_INITIAL_ROOM];
int sg_atoms_room = SG_INITIAL_ROOM;

// Room after doubling; a list cannot grow beyond what an int counts.
int doubled_room(int room) {
  // Testing before doubling keeps the product from overflowing an int.
  if (room > INT_MAX / 2) reader_out_of_memory();
  return room * 2;
}

// A list of twice the room holding the first count entries of list; the old
// list is released unless it is the initial static one.
template <typename T>
T* grown_list(T* list, const T* initial, int count, int new_room) {
  // realloc cannot be used here because the first list is a static array.
  T* bigger = static_cast<T*>(std::malloc(static_cast<std::size_t>(new_room) * sizeof(T)));
  if (bigger == nullptr) reader_out_of_memory();
  if (count > 0) std::memcpy(bigger, list, static_cast<std::size_t>(count) * sizeof(T));
  if (list != initial) std::free(list);
  return bigger;
}

// Expects a name whose blank first column is already removed: "CA " or "N  " passes, "CB " and
// "OXT" do not.
bool is_backbone_name(const char* name) {
  if (name[1] == ' ') return name[0] == 'C' || name[0] == 'O' || name[0] == 'N';
  return name[0] == 'C' && name[1] == 'A' && name[2] == ' ';
}

// Needs the residues to be built already. A listed residue that the structure lacks is skipped,
// and one without an SG atom is still marked itself.
void mark_ssbond_residues(StructureFile* file) {
  if (max_ssbonded <= 0) return;
  std::vector<ResidueKey> keys(static_cast<std::size_t>(max_ssbonded));
  for (int k = 0; k < max_ssbonded; ++k) keys[k] = {ss_bonded[k], ss_bonded_c[k], ss_bonded_x[k]};
  std::vector<FileResidue*> found(keys.size());
  residues_by_number(file, keys.data(), max_ssbonded, found.data());
  for (FileResidue* residue : found) {
    if (residue == nullptr) continue;
    if (PdbAtom* sg = find_atom_in_residue(residue, "SG")) sg->flags |= ATOM_SS_BONDED;
    residue->flags |= ATOM_SS_BONDED;
  }
}

}  // namespace

// Callers do not handle a return: they would go on to use the null pointer or the room they just
// rejected.
void reader_out_of_memory() {
  serious_error(REPORT_TEXT, "Out of memory while reading a PDB file", "");
}

int* ss_bonded = ss_bonded_initial;
int* ss_bonded_c = ss_bonded_c_initial;
int* ss_bonded_x = ss_bonded_x_initial;
int max_ssbonded = 0;
PdbAtom** sg_atoms = sg_atoms_initial;
int max_sg_atom = 0;

void add_ssbond_residue(int number, int chain, int insertion) {
  if (max_ssbonded == ss_bonded_room) {
    int room = doubled_room(ss_bonded_room);
    ss_bonded = grown_list(ss_bonded, ss_bonded_initial, max_ssbonded, room);
    ss_bonded_c = grown_list(ss_bonded_c, ss_bonded_c_initial, max_ssbonded, room);
    ss_bonded_x = grown_list(ss_bonded_x, ss_bonded_x_initial, max_ssbonded, room);
    // Set only after all three columns have grown, so the room never overstates a column. The
    // 201st entry takes it from 200 to 400.
    ss_bonded_room = room;
  }
  ss_bonded[max_ssbonded] = number;
  ss_bonded_c[max_ssbonded] = chain;
  ss_bonded_x[max_ssbonded] = insertion;
  ++max_ssbonded;
}

// The list borrows its pointers; the records belong to the read, whose destructor empties the list
// before it frees them.
void record_sg_atom(PdbAtom* atom) {
  if (max_sg_atom == sg_atoms_room) {
    int room = doubled_room(sg_atoms_room);
    sg_atoms = grown_list(sg_atoms, sg_atoms_initial, max_sg_atom, room);
    sg_atoms_room = room;
  }
  sg_atoms[max_sg_atom++] = atom;
}

PendingRecord::PendingRecord() : record_(new_atom_record()) {}

// Covers an exit before release(): a record not handed on is freed here.
PendingRecord::~PendingRecord() {
  if (record_ != nullptr) free_atom_record(record_);
}

// Relies on new records being zero-filled: a three-character atom name gets its terminating NUL
// from that, not from the copy.
PdbAtom* atom_record_from_fields(const AtomFields& f) {
  PendingRecord pending;
  PdbAtom* atom = pending.get();
  int flags = 0;
  atom->record_type = f.code;
  std::memcpy(atom->record_name, f.record_name, 6);
  atom->serial = f.serial;
  atom->residue_number = f.residue_number;
  atom->x = f.x;
  atom->y = f.y;
  atom->z = f.z;
  atom->occ = f.occ;
  atom->b = f.b;
  atom->surface = f.surface;
  atom->volume = f.volume;
  std::memcpy(atom->residue_name, f.residue_name, 3);
  // A blank first column is dropped, so " CA " is stored as "CA " and a NUL, while a name starting
  // in that column, such as calcium's "CA  ", keeps all four characters and is not tested for
  // backbone.
  if (f.name_columns[0] == ' ') {
    std::memcpy(atom->atom_name, f.name_columns + 1, 3);
    const char* name = atom->atom_name;
    if (name[0] == 'S') {
      // The residue name must have been copied before this test. The record type is not looked at,
      // so a CYS sulphur on a HETATM line is listed too.
      if (name[1] == 'G' && name[2] == ' ' && std::memcmp(atom->residue_name, "CYS", 3) == 0)
        record_sg_atom(atom);
    } else if (f.code == ATOM_RECORD && is_backbone_name(name)) {
      flags |= ATOM_BACKBONE;
    }
  } else {
    std::memcpy(atom->atom_name, f.name_columns, 4);
  }
  atom->alt_loc = f.alt_loc;
  // Decided from this line alone: location 'B' is marked even if the atom has no 'A' location.
  if (atom->alt_loc != ' ' && atom->alt_loc != 'A') flags |= ATOM_IGNORED;
  atom->file_chain = f.chain;
  // Chain 'A' on a HETATM line becomes 'a'; file_chain keeps the 'A' so that change_record_type
  // can restore it.
  atom->chain = f.code != ATOM_RECORD ? lower_case(f.chain) : f.chain;
  atom->insertion = f.insertion;
  atom->element[0] = f.element[0];
  atom->element[1] = f.element[1];
  atom->residue_type = find_residue_type(atom->residue_name);
  // The definition is looked up within the residue type, so the type has to be set first.
  atom->atom_def = find_atom_definition(atom->residue_type, atom->atom_name);
  atom->flags = flags;
  return pending.release();
}

// The test comes before building, so a passed-over atom uses no record and never enters the
// sulphur list.
PdbAtom* build_atom_record(const AtomFields& fields, int options) {
  return is_passed_over(fields, options) ? nullptr : atom_record_from_fields(fields);
}

// Redoes what depends on the record type: name, chain and backbone mark. Other flags stay, and any
// code besides ATOM_RECORD and HETATM_RECORD is named "DUMMY ".
void change_record_type(PdbAtom* atom, int code) {
  atom->record_type = code;
  std::memcpy(atom->record_name, code == ATOM_RECORD ? "ATOM  " : code == HETATM_RECORD ? "HETATM" : "DUMMY ", 6);
  atom->chain = code != ATOM_RECORD ? lower_case(atom->file_chain) : atom->file_chain;
  atom->flags &= ~ATOM_BACKBONE;
  // A NUL in the fourth place tells a name stored without its blank first column from a
  // four-character one, so calcium's "CA  " is not taken for an alpha carbon.
  if (code == ATOM_RECORD && atom->atom_name[3] == '\0' && atom->atom_name[0] != 'S' &&
      is_backbone_name(atom->atom_name))
    atom->flags |= ATOM_BACKBONE;
}

StructureRead::StructureRead() : room_(RECORD_LIST_INITIAL_ROOM) {
  records_ =
      static_cast<PdbAtom**>(std::malloc(static_cast<std::size_t>(room_) * sizeof(PdbAtom*)));
  file_ = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
  // Both are freed here because the destructor does not run for an object whose constructor has
  // not finished.
  if (records_ == nullptr || file_ == nullptr) {
    std::free(records_);
    std::free(file_);
    reader_out_of_memory();
  }
  current_file = file_;
  max_sg_atom = 0;
  model_number = -1;
  action_flag = 0;
}

// Cleans up a read that did not reach the end of finish(), which otherwise clears file_ and leaves
// nothing to do.
StructureRead::~StructureRead() {
  if (file_ == nullptr) return;
  current_file = nullptr;
  max_sg_atom = 0;  // the sulphurs listed were records of this read
  // Records not yet attached are handed to the structure first, so that one call frees both.
  if (file_->atoms == nullptr) {
    file_->atoms = records_;
    file_->atom_count = count_;
  }
  free_file_records(file_);
}

void StructureRead::grow(PdbAtom* record) {
  // -1 stands for a room that an int cannot hold and takes the same path as a failed realloc.
  const int bigger = room_ > INT_MAX / 2 ? -1 : room_ * 2;
  auto** moved = bigger < 0 ? nullptr
                            : static_cast<PdbAtom**>(std::realloc(
                                  records_, static_cast<std::size_t>(bigger) * sizeof(PdbAtom*)));
  if (moved == nullptr) {
    // This record is not in the list yet, so nothing else would free it. The old list survives a
    // failed realloc and is left to the destructor.
    free_atom_record(record);
    reader_out_of_memory();
  }
  records_ = moved;
  room_ = bigger;
}

void StructureRead::keep_header_line(const char* text, std::size_t size) {
  // The first header line wins; later ones are ignored until file_header is cleared.
  if (file_header != nullptr) return;
  // Two extra bytes hold the newline and the NUL, so text should come without its line end.
  char* line = static_cast<char*>(std::malloc(size + 2));
  if (line == nullptr) reader_out_of_memory();
  std::memcpy(line, text, size);
  line[size] = '\n';
  line[size + 1] = '\0';
  file_header = line;
}

void StructureRead::set_model(int number, bool ended) {
  model_number = number;
  if (ended) action_flag = 2;
}

StructureFile* StructureRead::finish() {
  StructureFile* file = file_;
  invert_the_scale(file);
  file->model_number = model_number;
  file->atoms = records_;
  file->atom_count = count_;
  // Residues are made from the attached atoms, and the SSBOND marking below looks them up, so this
  // order matters.
  make_residues(file);
  mark_ssbond_residues(file);
  // With check_sulphur_bridges at 0 no search runs; at 2 it runs even when SSBOND residues were
  // listed; any other value searches only when none were.
  if (max_sg_atom != 0 &&
      ((max_ssbonded == 0 && check_sulphur_bridges != 0) || check_sulphur_bridges == 2))
    add_suphur_bridges(file);
  LinkUp_Residues_Atoms(file);
  // The caller owns the structure from here on and may release it: the
  // header handlers must not write into it any more.
  current_file = nullptr;
  // Ownership has passed on, so the destructor must find nothing to free.
  file_ = nullptr;
  return file;
}

// An estimate, rounded down: 8100 bytes left at 81 a record give 100. bytes_per_record must not be
// zero.
std::size_t expected_records(FILE* stream, std::size_t bytes_per_record) {
  if (is_decompressing(stream)) return decompressed_bytes_expected(stream) / bytes_per_record;
  // A stream without a descriptor or position is no error here, so the errno such calls may set is
  // undone.
  const int saved_errno = errno;
  std::size_t expected = 0;
  struct stat status;
  const int fd = fileno(stream);
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const long at = std::ftell(stream);
    // Without this test, a position past the end would turn a negative difference into a huge
    // unsigned count.
    if (at >= 0 && at < status.st_size)
      expected = static_cast<std::size_t>(status.st_size - at) / bytes_per_record;
  }
  errno = saved_errno;
  return expected;
}

}  // namespace quillax
