#include "analysis/helix_axis.hpp"

#include <cmath>
#include <vector>

#include "common/fatal_report.hpp"
#include "geometry/centroid.hpp"

namespace quillax {

namespace {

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
  if (axis->atoms == 0) return false;

  double ntip[4] = {0.0, 0.0, 0.0, 0.0};
  double ctip[4] = {0.0, 0.0, 0.0, 0.0};
  try {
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

}  // namespace

bool helix_axis(const StructureFile* file, ResidueId first, ResidueId last, HelixAxis* axis) {
  // The range's records in file order, in a structure of their own that
  // borrows them: QuillaxFromStructure reads only the record list.
  std::vector<PdbAtom*> records;
  for (int i = 0; i < record_count(file); ++i)
    if (residue_in_range(file->atoms[i], first, last)) records.push_back(file->atoms[i]);
  StructureFile range{};
  range.atoms = records.data();
  range.atom_count = static_cast<int>(records.size());
  return axis_of(&range, axis);
}

bool structure_axis(const StructureFile* file, HelixAxis* axis) { return axis_of(file, axis); }

}  // namespace quillax
