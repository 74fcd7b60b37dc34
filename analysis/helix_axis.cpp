#include "analysis/helix_axis.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/call-exit.hpp"
#include "geometry/centroid.hpp"

namespace quillax {

namespace {

// Thrown by the exit routine installed around the tip computation.
struct FatalReport {
  int status;
};

[[noreturn]] void throw_fatal_report(int status) { throw FatalReport{status}; }

// Installs the throwing exit routine for its lifetime and puts the
// caller's routine back afterwards.
class CatchFatalReports {
 public:
  CatchFatalReports() : saved_(current_exit_routine()) { set_exit_routine(throw_fatal_report); }
  ~CatchFatalReports() { set_exit_routine(saved_); }
  CatchFatalReports(const CatchFatalReports&) = delete;
  CatchFatalReports& operator=(const CatchFatalReports&) = delete;

 private:
  ExitRoutine saved_;
};

char chain_as_read(const PdbAtom* atom) {
  return atom->file_chain != '\0' ? atom->file_chain : atom->chain;
}

// Insertion codes in order: a blank (or none) first, then by byte value.
int insertion_rank(char code) {
  return code == ' ' || code == '\0' ? -1 : static_cast<unsigned char>(code);
}

// Negative, zero or positive as (number, insertion) of a lies before, at or
// after that of b.
int compare_residue(int number_a, char insertion_a, int number_b, char insertion_b) {
  if (number_a != number_b) return number_a < number_b ? -1 : 1;
  return insertion_rank(insertion_a) - insertion_rank(insertion_b);
}

int record_count(const StructureFile* file) {
  return file != nullptr && file->atoms != nullptr && file->atom_count > 0 ? file->atom_count : 0;
}

// Counts the atoms that take part and their residues, then the tips.
bool axis_of(const StructureFile* file, HelixAxis* axis) {
  *axis = HelixAxis{};
  const PdbAtom* previous = nullptr;
  for (int i = 0; i < record_count(file); ++i) {
    const PdbAtom* atom = file->atoms[i];
    if (!atom_takes_part(atom)) continue;
    ++axis->atoms;
    if (previous == nullptr || chain_as_read(previous) != chain_as_read(atom) ||
        previous->residue_number != atom->residue_number ||
        previous->insertion != atom->insertion)
      ++axis->residues;
    previous = atom;
  }
  if (axis->atoms == 0) return false;

  double ntip[4] = {0.0, 0.0, 0.0, 0.0};
  double ctip[4] = {0.0, 0.0, 0.0, 0.0};
  try {
    const CatchFatalReports catching;
    QuillaxFromStructure(file, ntip, ctip);
  } catch (const FatalReport&) {
    return false;
  }
  double squares = 0.0;
  for (int k = 0; k < 3; ++k) {
    axis->n_tip[k] = ntip[k + 1];
    axis->c_tip[k] = ctip[k + 1];
    const double d = ctip[k + 1] - ntip[k + 1];
    squares += d * d;
  }
  axis->length = std::sqrt(squares);
  for (int k = 0; k < 3; ++k)
    axis->direction[k] = axis->length > 0.0 ? (ctip[k + 1] - ntip[k + 1]) / axis->length : 0.0;
  return true;
}

// The name key of an atom as the reader keeps a name written from column
// 14: three characters and a NUL.
bool has_name(const PdbAtom* atom, const char (&key)[4]) {
  return std::memcmp(atom->atom_name, key, 4) == 0;
}

}  // namespace

bool atom_takes_part(const PdbAtom* atom) {
  return atom != nullptr && is_atom_record(atom->record_type) &&
         (atom->flags & (ATOM_IGNORED | ATOM_UNSELECTED)) == 0;
}

bool axis_atoms_from_name(const char* name, AxisAtoms* atoms) {
  if (name == nullptr) return false;
  for (AxisAtoms a : {AxisAtoms::all, AxisAtoms::backbone, AxisAtoms::ca}) {
    if (std::strcmp(name, axis_atoms_name(a)) == 0) {
      *atoms = a;
      return true;
    }
  }
  return false;
}

const char* axis_atoms_name(AxisAtoms atoms) {
  switch (atoms) {
    case AxisAtoms::backbone: return "backbone";
    case AxisAtoms::ca: return "ca";
    case AxisAtoms::all: break;
  }
  return "all";
}

bool is_axis_atom(const PdbAtom* atom, AxisAtoms atoms) {
  static constexpr char N[4] = {'N', ' ', ' ', '\0'};
  static constexpr char CA[4] = {'C', 'A', ' ', '\0'};
  static constexpr char C[4] = {'C', ' ', ' ', '\0'};
  static constexpr char O[4] = {'O', ' ', ' ', '\0'};
  switch (atoms) {
    case AxisAtoms::all: return true;
    case AxisAtoms::ca: return has_name(atom, CA);
    case AxisAtoms::backbone:
      return has_name(atom, N) || has_name(atom, CA) || has_name(atom, C) || has_name(atom, O);
  }
  return false;
}

bool residue_in_range(const PdbAtom* atom, ResidueId first, ResidueId last) {
  if (atom == nullptr || !is_atom_record(atom->record_type) || chain_as_read(atom) != first.chain)
    return false;
  return compare_residue(atom->residue_number, atom->insertion, first.number, first.insertion) >= 0 &&
         compare_residue(atom->residue_number, atom->insertion, last.number, last.insertion) <= 0;
}

bool helix_axis(const StructureFile* file, ResidueId first, ResidueId last, HelixAxis* axis,
                AxisAtoms atoms) {
  // The range's records in file order, in a structure of their own that
  // borrows them: QuillaxFromStructure reads only the record list.
  std::vector<PdbAtom*> records;
  for (int i = 0; i < record_count(file); ++i)
    if (residue_in_range(file->atoms[i], first, last) && is_axis_atom(file->atoms[i], atoms))
      records.push_back(file->atoms[i]);
  StructureFile range{};
  range.atoms = records.data();
  range.atom_count = static_cast<int>(records.size());
  return axis_of(&range, axis);
}

bool structure_axis(const StructureFile* file, HelixAxis* axis) { return axis_of(file, axis); }

}  // namespace quillax
