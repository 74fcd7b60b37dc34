// Residue definitions: residue types with their atom definitions, and the
// fall-back rules for atom names a residue does not define.
#pragma once

#include <cstdio>

namespace quillax {

struct AtomDef {
  double charge;
  double vdw_radius;
  double covalent_radius;
  double extended_radius;     // work value (neighbour grid, standard volumes)
  double extended_radius_sq;  // work value
  char name[4];  // 3 characters and a NUL, or 4 characters with no NUL
  int alias_index;
  int atom_type;
};

// A residue type. Header and slots are one block: atom_defs points right
// behind the header, at atom_capacity consecutive slots.
struct ResidueType {
  int type_number;
  int atom_capacity;
  char name[4];
  AtomDef* atom_defs;
};

// The residue type list.
extern ResidueType** residue_types;
extern int residue_type_number;
extern int max_resuidue_type;

extern int handle_missing_atom_definition;
extern ResidueType* dumm_residue;
extern AtomDef* default_atom;
extern AtomDef* default_C_atom;
extern AtomDef* default_O_atom;
extern AtomDef* default_N_atom;

// The built-in residue definitions, in the format read_residue_definitions
// reads.
extern const char* const builtin_residue_definitions_text;

// Most atom slots a residue type may declare.
constexpr int MAX_RESIDUE_ATOMS = 200;

void read_residue_definitions(FILE* stream);
ResidueType* alloc_residue(const char* name, int count, int alias);
void read_residue_atoms(FILE* stream, ResidueType* residue);

// Lookups take names as stored in records: an atom name may fill all four
// characters with no terminator, so at most 4 (atom) or 3 (residue)
// characters are read.
// find_residue_type remembers its last answer for the next lookup of the
// same name; any change of the list made through this module (reading
// definitions, alloc_residue) forgets it, so the answer is always the scan's.
ResidueType* find_residue_type(const char* name);
AtomDef* find_atom_definition_1(ResidueType* residue, const char* name);
AtomDef* find_atom_definition(ResidueType* residue, const char* name);
AtomDef* assign_dummy_atom_definition(const char* name);

using AtomDefFunction = void (*)(AtomDef* def, double* value);
using ResidueDefFunction = void (*)(ResidueType* residue, AtomDefFunction function, double* value);
void traverse_residue_definition(ResidueType* residue, AtomDefFunction function, double* value);
void traverse_all_residue_definitions(ResidueDefFunction residue_function,
                                      AtomDefFunction atom_function, double* value);
void traverse_atom_definitions(AtomDefFunction function, double* value);

// Reads 21 blocks of standard atom volumes (the twenty amino acids, the
// block after the first CYS block for the disulphide-bonded cysteine). A file
// that cannot be opened, ends before its 21st block or names a residue that
// is not defined is fatal.
void read_standard_volumes(const char* path);
void ShowAllResidueTypes();

}  // namespace quillax
