// A residue definitions text (or a standard volumes file), read into a fresh
// residue dictionary over the built-in atom types; then the lookups,
// traversals and listings of the dictionary.
//
// Input: one option byte, then the text.
//   bits 0-1 handle_missing_atom_definition;
//   bit 2    read through initial_residues from a file (the library's set-up
//            path: dummy residue, default atoms, water and amino-acid types),
//            with bit 3 choosing the radius set; else read the stream
//            directly, and with bit 4 set the dummy residue and default atoms
//            from it as set-up does;
//   bit 5    the text is a standard volumes file, read over the built-in
//            residue definitions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/utils.hpp"
#include "fuzz/harness.hpp"
#include "structure/Ninit.hpp"
#include "structure/atom_types.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/read_residue.hpp"

namespace quillax::fuzz::residue_definitions {

constexpr const char* NAME = "residue_definitions";

inline void clear_dictionary() {
  for (int i = 0; residue_types != nullptr && i < residue_type_number; ++i) std::free(residue_types[i]);
  std::free(residue_types);
  residue_types = nullptr;
  residue_type_number = 0;
  max_resuidue_type = 0;
  dumm_residue = nullptr;
  default_atom = default_C_atom = default_O_atom = default_N_atom = nullptr;
}

inline void init() {
  warm_standard_streams();
  scratch_dir();
  Stream types(stream_from_string(default_atom_types_text));
  read_atom_types(types.get());
}

inline void reset() {
  clear_dictionary();
  handle_missing_atom_definition = 2;
}

inline void check_dictionary() {
  if (residue_type_number < 0 || residue_type_number > max_resuidue_type) broken(NAME, "bad list count");
  for (int i = 0; i < residue_type_number; ++i) {
    ResidueType* r = residue_types[i];
    if (r == nullptr) broken(NAME, "empty list entry");
    if (r->atom_capacity < 0 || r->atom_capacity > MAX_RESIDUE_ATOMS) broken(NAME, "bad capacity");
    if (r->name[3] != '\0' || std::strlen(r->name) != 3) broken(NAME, "bad residue name");
    if (r->type_number < 0 || r->type_number >= residue_type_number) broken(NAME, "bad type number");
    if (find_residue_type(r->name) == nullptr) broken(NAME, "a residue does not find its name");
    for (int k = 0; k < r->atom_capacity; ++k) {
      const AtomDef& def = r->atom_defs[k];
      if (def.name[0] == '\0') continue;
      char name[5] = {};
      std::memcpy(name, def.name, 4);
      if (find_atom_definition_1(r, name) == nullptr) broken(NAME, "an atom does not find its name");
      if (def.atom_type < 0 || def.atom_type >= ATOM_TYPE_SLOTS) broken(NAME, "bad atom type");
    }
  }
}

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const int o = data[0];
  handle_missing_atom_definition = o & 3;
  if (o & 32) {
    const std::string path = scratch_file("volumes", data + 1, size - 1);
    Stream builtin(stream_from_string(builtin_residue_definitions_text));
    read_residue_definitions(builtin.get());
    dumm_residue = find_residue_type("DUM");
    read_standard_volumes(path.c_str());
  } else if (o & 4) {
    const std::string path = scratch_file("residues", data + 1, size - 1);
    initial_residues(nullptr, path.c_str(), (o & 8) ? 0 : 1);
  } else {
    Stream in = memory_stream(data + 1, size - 1);
    if (!in) return;
    read_residue_definitions(in.get());
    if (o & 16) {
      dumm_residue = find_residue_type("DUM");
      default_atom = find_atom_definition(dumm_residue, "DUM");
      default_C_atom = find_atom_definition(dumm_residue, "CDUM");
      default_O_atom = find_atom_definition(dumm_residue, "ODUM");
      default_N_atom = find_atom_definition(dumm_residue, "NDUM");
    }
  }
  check_dictionary();

  double sum = 0.0;
  traverse_atom_definitions([](AtomDef* def, double* value) { *value += def->vdw_radius; }, &sum);
  setup_file_records(nullptr, 1.4, 1);
  ShowAllResidueTypes();
  find_residue_type("");
  find_residue_type("ZN");
  assign_dummy_atom_definition("");
  assign_dummy_atom_definition("CX");
  for (int i = 0; i < residue_type_number; ++i) {
    ResidueType* r = residue_types[i];
    find_atom_definition_1(r, "");
    find_atom_definition_1(r, "CA");
    find_atom_definition_1(r, "ABCDEFG");
  }
  // Last: under the strict settings a miss ends the input.
  if (residue_type_number > 0) find_atom_definition(residue_types[0], "XQ9");
  find_atom_definition(nullptr, "OXT");
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::residue_definitions
