/*
 * Computes the axis of a range or of a whole structure by choosing atom records and passing them
 * to QuillaxFromStructure, which supplies the two tips. Both public axis functions end in axis_of,
 * which counts atoms and residues first and then derives length and direction from the tips. A
 * selection travels as a temporary StructureFile over borrowed record pointers, gathered from a
 * RangeIndex or by a pass over the file. The functions for axis ends fit nothing: they note the
 * first and last records that pass the same takes_part rule.
 */
#include "analysis/helix_axis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/fatal_report.hpp"
#include "geometry/centroid.hpp"

namespace quillax {

namespace {

// A null file, a null record list and a negative count all become 0, so loops bounded by this
// never touch the list in those cases.
int record_count(const StructureFile* file) {
  return file != nullptr && file->atoms != nullptr && file->atom_count > 0 ? file->atom_count : 0;
}

// Counts the atoms that take part and their residues, then the tips.
bool axis_of(const StructureFile* file, HelixAxis* axis) {
  *axis = HelixAxis{};
  const PdbAtom* previous = nullptr;
  for (int i = 0; i < record_count(file); ++i) {
    const PdbAtom* atom = file->atoms[i];
    if (!takes_part(atom)) continue;
    ++axis->atoms;
    if (previous == nullptr || chain_as_read(previous) != chain_as_read(atom) ||
        previous->residue_number != atom->residue_number ||
        previous->insertion != atom->insertion)
      ++axis->residues;
    previous = atom;
  }
  // With no atoms the numeric layer is not called, and the axis stays all zero from the reset
  // above.
  if (axis->atoms == 0) return false;

  // The numeric layer's vectors are one-based: element 0 is unused, and x, y, z sit at 1 to 3,
  // hence the k + 1 below.
  double ntip[4] = {0.0, 0.0, 0.0, 0.0};
  double ctip[4] = {0.0, 0.0, 0.0, 0.0};
  try {
    // The guard lives only inside the try block, so it is destroyed on both the normal and the
    // throwing way out. After a report the counts stay filled while tips, length and direction
    // stay zero.
    const FatalReportsThrow throwing;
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
  // All four bytes must match, padding blanks and NUL included, so a name with other spacing is a
  // different name.
  return std::memcmp(atom->atom_name, key, 4) == 0;
}

}  // namespace

bool axis_atoms_from_name(const char* name, AxisAtoms* atoms) {
  if (name == nullptr) return false;
  // Matching against axis_atoms_name keeps the two functions in step. On failure *atoms is left
  // unchanged.
  for (AxisAtoms a : {AxisAtoms::ALL, AxisAtoms::BACKBONE, AxisAtoms::CA}) {
    if (std::strcmp(name, axis_atoms_name(a)) == 0) {
      *atoms = a;
      return true;
    }
  }
  return false;
}

const char* axis_atoms_name(AxisAtoms atoms) {
  switch (atoms) {
    case AxisAtoms::BACKBONE: return "backbone";
    case AxisAtoms::CA: return "ca";
    case AxisAtoms::ALL: break;
  }
  return "all";
}

bool is_axis_atom(const PdbAtom* atom, AxisAtoms atoms) {
  static constexpr char N[4] = {'N', ' ', ' ', '\0'};
  static constexpr char CA[4] = {'C', 'A', ' ', '\0'};
  static constexpr char C[4] = {'C', ' ', ' ', '\0'};
  static constexpr char O[4] = {'O', ' ', ' ', '\0'};
  switch (atoms) {
    case AxisAtoms::ALL: return true;
    case AxisAtoms::CA: return has_name(atom, CA);
    case AxisAtoms::BACKBONE:
      return has_name(atom, N) || has_name(atom, CA) || has_name(atom, C) || has_name(atom, O);
  }
  return false;
}

namespace {

// The axis of the records a filter keeps, in file order, in a structure of
// their own that borrows them: QuillaxFromStructure reads only the record
// list.
template <class Keep>
bool axis_of_records(const StructureFile* file, HelixAxis* axis, Keep&& keep) {
  std::vector<PdbAtom*> records;
  for (int i = 0; i < record_count(file); ++i)
    if (keep(file->atoms[i])) records.push_back(file->atoms[i]);
  StructureFile part{};
  // The list points into the vector's buffer, so records must neither change nor go out of scope
  // before axis_of returns.
  part.atoms = records.data();
  part.atom_count = static_cast<int>(records.size());
  return axis_of(&part, axis);
}

}  // namespace

bool helix_axis(const StructureFile* file, ResidueId first, ResidueId last, HelixAxis* axis,
                AxisAtoms atoms, const RangeIndex* index) {
  if (index != nullptr) {
    // On this path file is not read at all. The index has already applied the range, so only the
    // choice of atoms remains to be filtered; axis_of applies takes_part later on both paths.
    std::vector<PdbAtom*> records = index->records(first, last);
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const PdbAtom* atom) { return !is_axis_atom(atom, atoms); }),
                  records.end());
    StructureFile part{};
    part.atoms = records.data();
    part.atom_count = static_cast<int>(records.size());
    return axis_of(&part, axis);
  }
  return axis_of_records(file, axis, [&](const PdbAtom* atom) {
    return residue_in_range(atom, first, last) && is_axis_atom(atom, atoms);
  });
}

bool structure_axis(const StructureFile* file, HelixAxis* axis, AxisAtoms atoms) {
  // With all atoms there is nothing to filter, so the file's own list is used without a copy.
  if (atoms == AxisAtoms::ALL) return axis_of(file, axis);
  return axis_of_records(file, axis, [&](const PdbAtom* atom) { return is_axis_atom(atom, atoms); });
}

namespace {

// The ends of the records that take part among count records in file order
// that a filter keeps.
template <class Records, class Keep>
AxisEnds ends_of(const Records& records, int count, Keep&& keep) {
  AxisEnds ends{nullptr, nullptr, true};
  for (int i = 0; i < count; ++i) {
    const PdbAtom* atom = records[i];
    if (!takes_part(atom) || !keep(atom)) continue;
    if (ends.first == nullptr) ends.first = atom;
    // Comparing with the first record is enough to detect any change of chain. With no record
    // taken, one_chain stays true.
    if (chain_as_read(atom) != chain_as_read(ends.first)) ends.one_chain = false;
    ends.last = atom;
  }
  return ends;
}

}  // namespace

AxisEnds range_axis_ends(const StructureFile* file, ResidueId first, ResidueId last,
                         const RangeIndex* index) {
  if (index != nullptr) {
    const std::vector<PdbAtom*> records = index->records(first, last);
    return ends_of(records, static_cast<int>(records.size()), [](const PdbAtom*) { return true; });
  }
  return ends_of(file->atoms, record_count(file),
                 [&](const PdbAtom* atom) { return residue_in_range(atom, first, last); });
}

AxisEnds structure_axis_ends(const StructureFile* file) {
  return ends_of(file->atoms, record_count(file), [](const PdbAtom*) { return true; });
}

}  // namespace quillax
