// Residue chain, atom back-pointers and residue listings.
#pragma once
#pragma GCC visibility push(default)

#include "records.hpp"

namespace quillax {

void LinkUp_Residues_Atoms(StructureFile* file);
void LinkUp_OneResidue(FileResidue* previous, FileResidue* residue);
// Resets the spare slot and the labels of every atom record. The view's
// layout is checked at compile time; an atom with a coordinate that is not a
// number is kept as it is, with a soft warning.
void VectorizeAtoms(StructureFile* file);
void PrintResidueRecord(FileResidue* residue);
void PrintAllResidues(StructureFile* file);
void NewPrintResidueRecord(FileResidue* residue);
void NewPrintAllResidues(StructureFile* file);

}  // namespace quillax

#pragma GCC visibility pop
