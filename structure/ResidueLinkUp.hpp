// Residue chain, atom back-pointers and residue listings.
#pragma once

#include "structure/records.hpp"

namespace quillax {

void LinkUp_Residues_Atoms(StructureFile* file);
void LinkUp_OneResidue(FileResidue* previous, FileResidue* residue);
void VectorizeAtoms(StructureFile* file);
void PrintResidueRecord(FileResidue* residue);
void PrintAllResidues(StructureFile* file);
void NewPrintResidueRecord(FileResidue* residue);
void NewPrintAllResidues(StructureFile* file);

}  // namespace quillax
