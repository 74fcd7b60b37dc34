// Structures as record sets: release, merge and traversals.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>

#include "record_pool.hpp"
#include "records.hpp"
#include "residue.hpp"

namespace quillax {

using RecordVisitor = void (*)(PdbAtom* record, void* value);
// Pair function: the second atom, the first atom, the index of the second.
using AtomPairFunction = void (*)(PdbAtom* second, PdbAtom* first, int index);
using AtomFilter = int (*)(PdbAtom* atom);

// The state of a pair traversal, handed to traverse_rest_of_atoms.
struct AtomPairContext {
  AtomPairFunction pair_function;
  StructureFile* file;
  AtomFilter filter;
};

// Caller's values of the running protein and water traversals.
extern void* protein_arg;
extern void* water_arg;

void free_atom_record(PdbAtom* atom);
void free_file_records(StructureFile* file);
// Records of first, then of second, shared with them; none counts as empty.
StructureFile* merge_file_records(StructureFile* first, StructureFile* second);
// As merge_file_records, then both inputs are released but not their
// records, which the result alone owns. A record listed twice (the same
// structure given twice, or inputs that share records) is kept once, at its
// first place.
StructureFile* merge_files_and_purge(StructureFile* first, StructureFile* second);

void traverse_all_file_records(StructureFile* file, RecordVisitor function, void* value);
// A negative start counts as 0.
void traverse_part_file_atoms(StructureFile* file, AtomVisitor function, void* value, int start);
void traverse_file_atom_records(StructureFile* file, AtomVisitor function, void* value);
void traverse_atom_pairs(StructureFile* file, AtomPairFunction function, AtomFilter filter);
void traverse_all_atom_pairs(StructureFile* file, AtomPairFunction function);
// context is an AtomPairContext.
void traverse_rest_of_atoms(PdbAtom* atom, void* context, int index);
// protein_arg / water_arg hold value while these run and get their previous
// value back afterwards.
void traverse_file_protein_atoms(StructureFile* file, AtomVisitor function, void* value);
void traverse_file_water_atoms(StructureFile* file, AtomVisitor function, void* value);
// Per-atom filters of the two traversals above; function is the caller's
// AtomVisitor.
void do_only_protein(PdbAtom* atom, AtomVisitor function, int index);
void do_only_water(PdbAtom* atom, AtomVisitor function, int index);

}  // namespace quillax

#pragma GCC visibility pop
