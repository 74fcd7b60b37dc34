// Grouping of ATOM records into residues, residue lookups and traversals.
#pragma once
#pragma GCC visibility push(default)

#include "records.hpp"

namespace quillax {

// Visitor of atom records: the record, the caller's value, its index.
using AtomVisitor = void (*)(PdbAtom* atom, void* value, int index);
// Visitor of residues: the residue and the caller's value.
using ResidueVisitor = void (*)(FileResidue* residue, void* value);

// Protein residues counted by the last make_residues.
extern int residue_count;

// Builds the residues (releasing those of an earlier build first); always 0.
int make_residues(StructureFile* file);
// A residue of file starting at record index, from the record first; it
// belongs to the file's residue storage and goes with free_file_residues.
FileResidue* allocate_residue_record(PdbAtom* first, StructureFile* file, int index);
// Releases every residue and chain array and resets the residue tables, the
// residue chain and the records' links to the released residues, so that
// nothing is left pointing at them; the next lookup builds them again.
void free_file_residues(StructureFile* file);
// chain and insertion are character codes (a signed char's negative codes
// name the same bytes); chain 0 stands for a blank, the insertion code is
// compared exactly. A code that is no byte finds nothing.
FileResidue* residue_by_number(StructureFile* file, int number, int chain, int insertion);
// What residue_by_number gives for each of count keys, into found[0..count),
// in one pass over the chains the keys name: no lookup index is built, so
// marking a few residues of a large structure costs no memory for one.
struct ResidueKey {
  int number;
  int chain;
  int insertion;
};
void residues_by_number(StructureFile* file, const ResidueKey* keys, int count, FileResidue** found);
// Only atom records are matched: kept text lines carry no atom name.
PdbAtom* find_atom_in_residue(FileResidue* residue, const char* name);
PdbAtom* find_atom(StructureFile* file, const PdbAtom* atom);
FileResidue* find_atom_residue(StructureFile* file, const PdbAtom* atom);
FileResidue* next_residue(FileResidue* residue);
void traverse_residue_atoms(FileResidue* residue, AtomVisitor function, void* value);
int traverse_file_residues(StructureFile* file, ResidueVisitor function, void* value);
int traverse_file_protein_residues(StructureFile* file, ResidueVisitor function, void* value);

}  // namespace quillax

#pragma GCC visibility pop
