#include "structure/read_residue.hpp"

#include <climits>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/utils.hpp"
#include "structure/atom_types.hpp"

namespace quillax {

ResidueType** residue_types = nullptr;
int residue_type_number = 0;
int max_resuidue_type = 0;

int handle_missing_atom_definition = 2;
ResidueType* dumm_residue = nullptr;
AtomDef* default_atom = nullptr;
AtomDef* default_C_atom = nullptr;
AtomDef* default_O_atom = nullptr;
AtomDef* default_N_atom = nullptr;

// Headers stand on lines of their own, atom lines are indented; a blank line
// ends the atom lines of a residue.
const char* const builtin_residue_definitions_text =
    "GLY 4\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "\n"
    "ALA 5\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HHH\n"
    "\n"
    "VAL 7\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4H\n"
    "  CG1 C4HHH\n"
    "  CG2 C4HHH\n"
    "\n"
    "LEU 8\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C4H\n"
    "  CD1 C4HHH\n"
    "  CD2 C4HHH\n"
    "\n"
    "ILE 8\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4H\n"
    "  CG1 C4HH\n"
    "  CG2 C4HHH\n"
    "  CD1 C4HHH\n"
    "\n"
    "\n"
    "PRO 7\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C4HH\n"
    "  CD CPRO\n"
    "\n"
    "MET 9\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C4HH\n"
    "  SD S2\n"
    "  CE C4HHH\n"
    "\n"
    "PHE 11\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C3\n"
    "  CD1 C3H\n"
    "  CD2 C3H\n"
    "  CE1 C3H\n"
    "  CE2 C3H\n"
    "  CZ C3H\n"
    "\n"
    "TYR 12\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C3\n"
    "  CD1 C3H\n"
    "  CD2 C3H\n"
    "  CE1 C3H\n"
    "  CE2 C3H\n"
    "  CZ C3\n"
    "  OH O2H\n"
    "\n"
    "\n"
    "TRP 15\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C3\n"
    "  CD1 C3H\n"
    "  NE1 N3H\n"
    "  CD2 C3\n"
    "  CE2 C3\n"
    "  CE3 C3H\n"
    "  CZ3 C3H\n"
    "  CZ2 C3H\n"
    "  CH2 C3H\n"
    "  CEH2 =CH2\n"
    "\n"
    "SER 7\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  OG O2H\n"
    "  OG1 =OG\n"
    "\n"
    "THR 8\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4H\n"
    "  OG1 O2H\n"
    "  CG2 C4HHH\n"
    "  CG =CG2\n"
    "\n"
    "ASN 9\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C3\n"
    "  OD1 O1\n"
    "  ND2 N3HH\n"
    "\n"
    "\n"
    "GLN 10\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C4HH\n"
    "  CD C3\n"
    "  OE1 O1\n"
    "  NE2 N3HH\n"
    "\n"
    "\n"
    "\n"
    "CYS 6\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  SG S2\n"
    "\n"
    "HIS 10\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C3\n"
    "  ND1 N3\n"
    "  CD2 C3H\n"
    "  CE1 C3H\n"
    "  NE2 N3H\n"
    "\n"
    "\n"
    "GLU 10\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C4HH\n"
    "  CD C3\n"
    "  OE1 O1O2H\n"
    "  OE2 O1O2H\n"
    "\n"
    "\n"
    "ASP 9\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C3\n"
    "  OD1 O1O2H\n"
    "  OD2 O1O2H\n"
    "\n"
    "\n"
    "\n"
    "ARG 11\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C4HH\n"
    "  CD C4HH\n"
    "  NE N3H\n"
    "  CZ C3\n"
    "  NH1 N3HH\n"
    "  NH2 N3HH\n"
    "\n"
    "LYS 9\n"
    "  O O1\n"
    "  C C3\n"
    "  CA C4H\n"
    "  N N3H\n"
    "  CB C4HH\n"
    "  CG C4HH\n"
    "  CD C4HH\n"
    "  CE C4HH\n"
    "  NZ N4HHH\n"
    "\n"
    "ZN 1\n"
    "   ZN Z2ION\n"
    "\n"
    "HEM 39\n"
    "  FE FE\n"
    "  CMA C4HHH\n"
    "  CMB C4HHH\n"
    "  CMC C4HHH\n"
    "  CMD C4HHH\n"
    "  CAA C4HH\n"
    "  CBA C4HH\n"
    "  CAD C4HH\n"
    "  CBD C4HH\n"
    "  CAB C3H\n"
    "  CH C3H\n"
    "  CAC C3H\n"
    "  CBC C3HH\n"
    "  CBB C3HH\n"
    "  NA N3\n"
    "  NB N3\n"
    "  NC N3\n"
    "  ND N3\n"
    "  O1A O1O2H\n"
    "  O1B O1O2H\n"
    "  O1C O1O2H\n"
    "  O1D O1O2H\n"
    "  C1A C3\n"
    "  C2A C3\n"
    "  C3A C3\n"
    "  C4A C3\n"
    "  CGA C3\n"
    "  C1B C3\n"
    "  C2B C3\n"
    "  C3B C3\n"
    "  C4B C3\n"
    "  C1C C3\n"
    "  C2C C3\n"
    "  C3C C3\n"
    "  C4C C3\n"
    "  C1D C3\n"
    "  C2D C3\n"
    "  C3D C3\n"
    "  C4D C3\n"
    "\n"
    "\n"
    "ACE 10\n"
    "  CH3 C4HHH\n"
    "\n"
    "ASH 1\n"
    "\n"
    "WAT 2\n"
    "  O OWAT\n"
    "  OW =O\n"
    "\n"
    "HOH 2\n"
    "  O OWAT\n"
    "  OW =O\n"
    "\n"
    "DOD =HOH\n"
    "\n"
    "DUM 20\n"
    "  OT O1O2H\n"
    "  OXT O1O2H\n"
    "  OT1 O1O2H\n"
    "  OT2 O1O2H\n"
    "  OE O1O2H\n"
    "  NT N4HHH\n"
    "  Z Z2ION\n"
    "  DUM DEFAULT\n"
    "  NDUM N4HHH\n"
    "  ODUM O2H\n"
    "  CDUM C4HH\n";

namespace {

constexpr int INITIAL_ROOM = 5;

// Counts the changes of the residue list (entries added or replaced, alias
// targets set, the list created or moved); the last-lookup shortcut of
// find_residue_type is valid only within one generation.
unsigned long long residue_list_generation = 0;
void residue_list_changed() { ++residue_list_generation; }
// Amino acids (type numbers 0 to 19) are strict under the lenient-1 policy.
constexpr int LAST_AMINO_ACID_TYPE = 19;

// Names of 1 or 2 characters are padded with blanks to 3 (the buffer has
// room for them).
void pad_to_three(char* name) {
  std::size_t n = std::strlen(name);
  if (n == 1 || n == 2) {
    while (n < 3) name[n++] = ' ';
    name[3] = '\0';
  }
}

// Index within the list of the record that a lookup of the name gives, or -1.
int residue_index(const char* name) {
  if (residue_types == nullptr || name == nullptr) return -1;
  for (int i = 0; i < residue_type_number; ++i) {
    const char* stored = residue_types[i]->name;
    int k = 0;
    // Stored names never hold a NUL in their first 3 characters, so the
    // comparison stops at the end of a shorter given name.
    while (k < 3 && stored[k] == name[k]) ++k;
    if (k == 3) return residue_types[i]->type_number;
  }
  return -1;
}

void ensure_list() {
  if (residue_types != nullptr) return;
  residue_types =
      static_cast<ResidueType**>(malloc_and_zero(INITIAL_ROOM * sizeof(ResidueType*)));
  max_resuidue_type = INITIAL_ROOM;
  residue_type_number = 0;
  residue_list_changed();
}

void grow_list() {
  if (max_resuidue_type > INT_MAX / 2) out_of_memory(SIZE_MAX);
  int room = max_resuidue_type * 2;
  auto** bigger =
      static_cast<ResidueType**>(malloc_and_zero(static_cast<std::size_t>(room) * sizeof(ResidueType*)));
  std::memcpy(bigger, residue_types,
              static_cast<std::size_t>(residue_type_number) * sizeof(ResidueType*));
  std::free(residue_types);
  residue_types = bigger;
  max_resuidue_type = room;
  residue_list_changed();
}

ResidueType* new_residue_record(const char* name, int count, int type) {
  std::size_t size = sizeof(ResidueType) + static_cast<std::size_t>(count) * sizeof(AtomDef);
  auto* block = static_cast<ResidueType*>(malloc_and_zero(size));
  block->atom_defs = reinterpret_cast<AtomDef*>(reinterpret_cast<char*>(block) + sizeof(ResidueType));
  // Callers pad names to 3 characters; a shorter one is padded here rather
  // than read past its end.
  int k = 0;
  for (; k < 3 && name[k] != '\0'; ++k) block->name[k] = name[k];
  for (; k < 3; ++k) block->name[k] = ' ';
  block->name[3] = '\0';
  block->atom_capacity = count;
  block->type_number = type;
  return block;
}

bool is_free_slot(const AtomDef& def) {
  return def.name[0] == '\0' && def.name[1] == '\0' && def.name[2] == '\0' && def.name[3] == '\0';
}

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

static_assert(sizeof(ResidueType) % alignof(AtomDef) == 0,
              "atom slots must be aligned right behind the residue header");

void read_residue_definitions(FILE* stream) {
  char line[DICT_LINE_SIZE];
  char name[DICT_LINE_SIZE];
  if (stream == nullptr) return;
  while (dict_read_line(line, stream)) {
    const char* rest = dict_scan_word(line, name, sizeof name);
    if (rest == nullptr || name[0] == '!' || name[0] == ';') continue;
    int count = 0;
    bool has_count = dict_scan_int(rest, &count) != nullptr;
    pad_to_three(name);
    if (std::strlen(name) >= 4) serious_error(REPORT_TEXT, "Wrong residue name (too long)", name);
    int alias = 0;
    int alias_target = 0;
    if (!has_count) {
      while (is_white_space(*rest)) ++rest;
      if (*rest == '=') {
        // The three characters right after "=" name the residue, as written.
        ResidueType* other = find_residue_type(rest + 1);
        if (other == nullptr) serious_error(REPORT_TEXT, "Failed to find alias residue", line);
        alias = 1;
        alias_target = other->type_number;
        count = 0;
      } else {
        count = -1;
      }
    }
    if (count < 0 || count > MAX_RESIDUE_ATOMS)
      serious_error(REPORT_TEXT, "Wrong atom number in residue type", name);
    ResidueType* residue = alloc_residue(name, count, alias);
    if (alias) {
      residue->type_number = alias_target;
      residue_list_changed();
    }
    read_residue_atoms(stream, residue);
  }
}

ResidueType* alloc_residue(const char* name, int count, int alias) {
  if (name == nullptr) name = "";
  if (count < 0 || count > MAX_RESIDUE_ATOMS)
    serious_error(REPORT_TEXT, "Wrong atom number in residue type", name);
  ensure_list();
  int index = residue_index(name);
  int type;
  if (index < 0) {
    if (count == 0 && alias == 0)
      serious_error(REPORT_TEXT, "Trying to modify non-existing residue", name);
    if (residue_type_number == max_resuidue_type) grow_list();
    type = residue_type_number++;
    residue_types[type] = nullptr;
  } else {
    ResidueType* existing = residue_types[index];
    if (count == 0 || count == existing->atom_capacity) return existing;  // re-opened
    // Replaced by an empty record of the new capacity in the same list
    // entry, so that no entry is left pointing at the released record.
    std::free(existing);
    residue_types[index] = nullptr;
    type = index;
  }
  ResidueType* record = new_residue_record(name, count, type);
  residue_types[type] = record;
  residue_list_changed();
  return record;
}

void read_residue_atoms(FILE* stream, ResidueType* residue) {
  char line[DICT_LINE_SIZE];
  char atom[DICT_LINE_SIZE];
  char second[DICT_LINE_SIZE];
  if (stream == nullptr || residue == nullptr) return;
  while (dict_read_line(line, stream)) {
    const char* rest = dict_scan_word(line, atom, sizeof atom);
    if (rest == nullptr) return;
    int fields = 1;
    double numbers[3] = {0.0, 0.0, 0.0};
    const char* next = dict_scan_word(rest, second, sizeof second);
    if (next != nullptr) {
      fields = 2;
      rest = next;
      while (fields < 5 && (next = dict_scan_double(rest, &numbers[fields - 2])) != nullptr) {
        rest = next;
        ++fields;
      }
    }
    pad_to_three(atom);
    if (std::strlen(atom) >= 5) serious_error(REPORT_TEXT, "Wrong Atom name (too long)", atom);

    AtomDef* slot = find_atom_definition_1(residue, atom);
    if (slot == nullptr) {
      for (int i = 0; i < residue->atom_capacity && slot == nullptr; ++i)
        if (is_free_slot(residue->atom_defs[i])) slot = &residue->atom_defs[i];
      if (slot == nullptr)
        serious_error(REPORT_TEXT, "Too many atoms in residue definition", residue->name);
      std::memcpy(slot->name, atom, 4);
    }
    if (fields == 1) continue;

    if (second[0] == '=') {
      AtomDef* real = find_atom_definition(residue, second + 1);
      slot->vdw_radius = real->vdw_radius;
      slot->covalent_radius = real->covalent_radius;
      slot->charge = real->charge;
      // Outside set-up the lookup may fall back to the dummy residue; an atom
      // that is not in this residue has no index here and none is recorded.
      AtomDef* first = residue->atom_defs;
      if (real >= first && real < first + residue->atom_capacity)
        slot->alias_index = static_cast<int>(real - first);
      continue;
    }

    int type = find_type_definition(second);
    slot->atom_type = type;
    slot->alias_index = 0;
    slot->vdw_radius = fields >= 3 && numbers[0] != 0.0 ? numbers[0] : atom_vdw[type];
    slot->covalent_radius = fields >= 4 && numbers[1] != 0.0 ? numbers[1] : atom_covalent[type];
    slot->charge = fields >= 5 && numbers[2] != 0.0 ? numbers[2] : atom_charge[type];
  }
}

namespace {

// The last residue name looked up and what it gave. Records come residue by
// residue, so most lookups repeat the one before. The answer is reused only
// within the generation of the residue list it was found in: every change of
// the list through this module starts a new one, so that a record that
// replaces a released one at the same address is never taken for it. The
// list and its count are checked as well, for a program that empties the
// list by hand.
struct LastResidueLookup {
  char name[3] = {'\0', '\0', '\0'};
  unsigned long long generation = 0;
  ResidueType** list = nullptr;
  int count = -1;
  ResidueType* found = nullptr;
};
LastResidueLookup last_lookup;

bool reusable(const LastResidueLookup& last, const char* name) {
  if (last.generation != residue_list_generation || last.list != residue_types ||
      last.list == nullptr || last.count != residue_type_number)
    return false;
  for (int k = 0; k < 3; ++k)
    if (name[k] != last.name[k]) return false;  // stops at the end of a shorter name
  return true;
}

}  // namespace

ResidueType* find_residue_type(const char* name) {
  if (name == nullptr || residue_types == nullptr) return nullptr;
  // Stored names hold no NUL in their first 3 characters: a shorter name
  // matches none.
  if (name[0] == '\0' || name[1] == '\0' || name[2] == '\0') return nullptr;
  if (reusable(last_lookup, name)) return last_lookup.found;
  LastResidueLookup lookup;
  std::memcpy(lookup.name, name, 3);
  lookup.generation = residue_list_generation;
  lookup.list = residue_types;
  lookup.count = residue_type_number;
  for (int i = 0; i < residue_type_number; ++i) {
    const char* stored = residue_types[i]->name;
    if (stored[0] == name[0] && stored[1] == name[1] && stored[2] == name[2]) {
      const int index = residue_types[i]->type_number;
      lookup.found = index < 0 ? nullptr : residue_types[index];
      break;
    }
  }
  last_lookup = lookup;
  return lookup.found;
}

AtomDef* find_atom_definition_1(ResidueType* residue, const char* name) {
  if (residue == nullptr || name == nullptr) return nullptr;
  // 4-character key: at most 4 characters of the name are read.
  char key[4] = {'\0', '\0', '\0', '\0'};
  int length = 0;
  while (length < 4 && name[length] != '\0') {
    key[length] = name[length];
    ++length;
  }
  // An empty name would only match free slots, which define nothing.
  if (length == 0) return nullptr;
  for (int k = length; k < 3; ++k) key[k] = ' ';
  AtomDef* defs = residue->atom_defs;
  for (int i = 0; i < residue->atom_capacity; ++i) {
    if (std::memcmp(defs[i].name, key, 4) != 0) continue;
    int alias = defs[i].alias_index;
    if (alias > 0 && alias < residue->atom_capacity) return &defs[alias];
    return &defs[i];
  }
  return nullptr;
}

AtomDef* find_atom_definition(ResidueType* residue, const char* name) {
  if (name == nullptr) name = "";
  AtomDef* def = find_atom_definition_1(residue, name);
  if (def == nullptr && dumm_residue != nullptr) def = find_atom_definition_1(dumm_residue, name);
  if (def == nullptr) {
    if (handle_missing_atom_definition == 2) {
      def = assign_dummy_atom_definition(name);
    } else if (handle_missing_atom_definition == 1) {
      if (residue == nullptr || residue->type_number > LAST_AMINO_ACID_TYPE)
        def = assign_dummy_atom_definition(name);
    }
  }
  if (def == nullptr) {
    // Names from atom records may fill 4 characters with no terminator.
    char shown[5] = {'\0', '\0', '\0', '\0', '\0'};
    for (int k = 0; k < 4 && name[k] != '\0'; ++k) shown[k] = name[k];
    serious_error(REPORT_TEXT, "Failed to find atom deinition", shown);
  }
  return def;
}

AtomDef* assign_dummy_atom_definition(const char* name) {
  char first = name != nullptr ? name[0] : '\0';
  switch (first) {
    case 'C':
      return default_C_atom;
    case 'N':
      return default_N_atom;
    case 'O':
      return default_O_atom;
    default:
      return default_atom;
  }
}

void traverse_residue_definition(ResidueType* residue, AtomDefFunction function, double* value) {
  if (residue == nullptr || function == nullptr) return;
  for (int i = 0; i < residue->atom_capacity; ++i)
    if (residue->atom_defs[i].name[0] != '\0') function(&residue->atom_defs[i], value);
}

void traverse_all_residue_definitions(ResidueDefFunction residue_function,
                                      AtomDefFunction atom_function, double* value) {
  if (residue_types == nullptr || residue_function == nullptr) return;
  for (int i = 0; i < residue_type_number; ++i) residue_function(residue_types[i], atom_function, value);
}

void traverse_atom_definitions(AtomDefFunction function, double* value) {
  traverse_all_residue_definitions(traverse_residue_definition, function, value);
}

void read_standard_volumes(const char* path) {
  FILE* stream = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (stream == nullptr)
    serious_error(REPORT_TEXT, "Failed to open standard volumes file", path);
  char line[DICT_LINE_SIZE];
  char atom[DICT_LINE_SIZE];
  bool bonded = false;
  // The twenty amino acids, with CYS twice.
  for (int block = 0; block < 21; ++block) {
    do {
      if (!dict_read_line(line, stream))
        serious_error(REPORT_TEXT, "Standard volumes file ends early", path);
    } while (!(is_capital(line[0]) && is_capital(line[1]) && is_capital(line[2])));
    ResidueType* residue = find_residue_type(line);
    if (residue == nullptr) {
      char name[4] = {line[0], line[1], line[2], '\0'};
      serious_error(REPORT_TEXT, "Unknown residue in standard volumes file", name);
    }
    while (dict_read_line(line, stream)) {
      int unused = 0;
      double volume = 0.0;
      const char* rest = dict_scan_word(line, atom, sizeof atom);
      if (rest == nullptr || (rest = dict_scan_int(rest, &unused)) == nullptr ||
          dict_scan_double(rest, &volume) == nullptr)
        break;
      AtomDef* def = find_atom_definition(residue, atom);
      if (bonded)
        def->extended_radius_sq = volume;
      else
        def->extended_radius = volume;
    }
    bonded = !bonded && std::strcmp(residue->name, "CYS") == 0;
  }
  std::fclose(stream);
}

void ShowAllResidueTypes() {
  if (residue_types == nullptr) return;
  for (int i = 0; i < residue_type_number; ++i) {
    const ResidueType* r = residue_types[i];
    std::printf("@ %8" PRIxPTR "  %3d : %3s = %4d (%4d atoms)\n", reinterpret_cast<std::uintptr_t>(r), i,
                r->name, r->type_number, r->atom_capacity);
  }
}

}  // namespace quillax
