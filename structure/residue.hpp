// Grouping of ATOM records into residues, residue lookups and traversals.
#pragma once

#include "structure/records.hpp"

namespace quillax {

// Visitor of atom records: the record, the caller's value, its index.
using AtomVisitor = void (*)(PdbAtom* atom, void* value, int index);
// Visitor of residues: the residue and the caller's value.
using ResidueVisitor = void (*)(FileResidue* residue, void* value);

// Protein residues counted by the last make_residues.
extern int residue_count;

int make_residues(StructureFile* file);
FileResidue* allocate_residue_record(PdbAtom* first, StructureFile* file, int index);
void free_file_residues(StructureFile* file);
// chain is a character code (0 stands for a blank), insertion likewise.
FileResidue* residue_by_number(StructureFile* file, int number, int chain, int insertion);
PdbAtom* find_atom_in_residue(FileResidue* residue, const char* name);
PdbAtom* find_atom(StructureFile* file, const PdbAtom* atom);
FileResidue* find_atom_residue(StructureFile* file, const PdbAtom* atom);
FileResidue* next_residue(FileResidue* residue);
void traverse_residue_atoms(FileResidue* residue, AtomVisitor function, void* value);
int traverse_file_residues(StructureFile* file, ResidueVisitor function, void* value);
int traverse_file_protein_residues(StructureFile* file, ResidueVisitor function, void* value);

}  // namespace quillax
