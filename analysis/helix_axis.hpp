// Principal axis and tips of one residue range of a structure: the atoms
// the quillax tool would take if the range were cut into a file of its own.
#pragma once
#pragma GCC visibility push(default)

#include "../structure/records.hpp"
#include "../structure/residue_range.hpp"

namespace quillax {

// The axis of a range. atoms: atoms used; residues: residues among them
// (runs of consecutive used atoms with the same chain, number and
// insertion code); n_tip, c_tip: the tips QuillaxFromStructure gives;
// length: distance between the tips; direction: unit vector from the N to
// the C tip (all 0 when the tips coincide).
struct HelixAxis {
  int atoms;
  int residues;
  double n_tip[3];
  double c_tip[3];
  double length;
  double direction[3];
};

// The axis of the records of file in the range (residue_in_range), in file order, with the
// rule of QuillaxFromStructure for which atoms take part (neither left out,
// as alternate locations other than blank and "A" are, nor unselected).
// The structure holds the records of one model (the first, as the reader
// reads a file), hydrogens already passed over by the reader. Gives false
// when no atom takes part (axis->atoms is then 0) or when the numeric layer
// reports a fatal error (axis->atoms then holds the atoms taken; the
// report's lines are on standard error, and the process goes on: the
// report is caught through the exit routine, which is restored after the
// call). The debug lines of QuillaxFromStructure go to standard error.
bool helix_axis(const StructureFile* file, ResidueId first, ResidueId last, HelixAxis* axis);

// The same for every record of the structure: the axis that the quillax
// tool prints for the file.
bool structure_axis(const StructureFile* file, HelixAxis* axis);

}  // namespace quillax

#pragma GCC visibility pop
