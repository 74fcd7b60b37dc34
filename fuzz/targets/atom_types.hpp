// An atom types text, read into an empty atom type table.
//
// Input: the text itself.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz/harness.hpp"
#include "structure/atom_types.hpp"

namespace quillax::fuzz::atom_types {

constexpr const char* NAME = "atom_types";

inline void clear_table() {
  std::memset(atom_type_names, 0, sizeof atom_type_names);
  std::memset(atom_vdw, 0, sizeof atom_vdw);
  std::memset(atom_covalent, 0, sizeof atom_covalent);
  std::memset(atom_charge, 0, sizeof atom_charge);
}

inline void init() {
  warm_standard_streams();
  clear_table();
}

inline void reset() { clear_table(); }

inline void run(const std::uint8_t* data, std::size_t size) {
  Stream in = memory_stream(data, size);
  if (!in) return;
  read_atom_types(in.get());

  // Slots are used from 1 without gaps, and every stored name finds its own
  // slot again.
  bool ended = false;
  for (int i = 1; i < ATOM_TYPE_SLOTS; ++i) {
    char name[ATOM_TYPE_NAME_LENGTH + 1] = {};
    std::memcpy(name, atom_type_name(i), ATOM_TYPE_NAME_LENGTH);
    if (name[0] == '\0') {
      ended = true;
      continue;
    }
    if (ended) broken(NAME, "a used slot after an empty one");
    if (find_type_definition(name) != i) broken(NAME, "a name does not find its own slot");
    if (allocate_atom_type(name) != i) broken(NAME, "a name is given a second slot");
  }
  if (atom_type_name(0)[0] != '\0' || atom_type_name(-1)[0] != '\0' ||
      atom_type_name(ATOM_TYPE_SLOTS)[0] != '\0')
    broken(NAME, "a slot outside the table has a name");
  if (atom_vdw[0] != 0.0 || atom_covalent[0] != 0.0 || atom_charge[0] != 0.0)
    broken(NAME, "type 0 has values");
  // A name longer than a slot is the type of its first 8 characters.
  allocate_atom_type("LONGTYPENAME");
  find_type_definition("LONGTYPE");
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::atom_types
