// Principal axis and tips of one residue range of a structure: the atoms
// the quillax tool would take if the range were cut into a file of its own.
#pragma once
#pragma GCC visibility push(default)

#include "../structure/records.hpp"
#include "../structure/residue_range.hpp"
#include "range_index.hpp"

namespace quillax {

// Which atoms of a range make its principal axis: all of them (the atoms
// the quillax tool takes), the backbone (atoms named N, CA, C and O) or the
// alpha carbons (atoms named CA). Names are compared as the reader keeps
// them, so that calcium (named from column 13 in PDB files, or with the
// element CA in mmCIF files) is no alpha carbon.
enum class AxisAtoms { ALL, BACKBONE, CA };

// The choice named "all", "backbone" or "ca"; false for any other text.
bool axis_atoms_from_name(const char* name, AxisAtoms* atoms);
// The name of a choice, as axis_atoms_from_name takes it.
const char* axis_atoms_name(AxisAtoms atoms);

// True when the atom record is one of the choice's atoms (for all, any
// record).
bool is_axis_atom(const PdbAtom* atom, AxisAtoms atoms);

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
// With a choice other than all, only the range's atoms of that choice take
// part (their order is still the file's).
// An index of the structure (built over it, as it is) finds the range's
// records without a pass over all records: the same axis, faster for many
// ranges of one structure.
bool helix_axis(const StructureFile* file, ResidueId first, ResidueId last, HelixAxis* axis,
                AxisAtoms atoms = AxisAtoms::ALL, const RangeIndex* index = nullptr);

// The same for every record of the structure: the axis that the quillax
// tool prints for the file (with all atoms), or the axis of the choice's
// atoms of the structure.
bool structure_axis(const StructureFile* file, HelixAxis* axis, AxisAtoms atoms = AxisAtoms::ALL);

// The first and the last record that take part in the axis of a range (or
// of the whole structure), in file order, both none when no record does;
// one_chain: every record that takes part has the first one's chain (as
// read).
struct AxisEnds {
  const PdbAtom* first;
  const PdbAtom* last;
  bool one_chain;
};
// With an index of the structure's records, a range costs no pass over
// every record.
AxisEnds range_axis_ends(const StructureFile* file, ResidueId first, ResidueId last,
                         const RangeIndex* index = nullptr);
AxisEnds structure_axis_ends(const StructureFile* file);

}  // namespace quillax

#pragma GCC visibility pop
