// Every fuzz target, by name.
#pragma once

#include <cstring>

#include "fuzz/harness.hpp"
#include "fuzz/targets/atom_types.hpp"
#include "fuzz/targets/compressed_input.hpp"
#include "fuzz/targets/options.hpp"
#include "fuzz/targets/read_mmcif.hpp"
#include "fuzz/targets/read_pdb.hpp"
#include "fuzz/targets/residue_definitions.hpp"
#include "fuzz/targets/secondary_structure.hpp"
#include "fuzz/targets/selection.hpp"
#include "fuzz/targets/tokenizer.hpp"

namespace quillax::fuzz {

// Gathers pointers to the targets' constant objects in one table, which the lookup below scans by
// name; a new target needs its include and an entry here to be found.
inline constexpr const Target* ALL_TARGETS[] = {
    &read_pdb::target,  &atom_types::target, &residue_definitions::target,
    &selection::target, &tokenizer::target,  &options::target,
    &compressed_input::target, &read_mmcif::target, &secondary_structure::target,
};

// The target of that name, or none.
inline const Target* find_target(const char* name) {
  // The match is exact and case-sensitive, and the first entry wins if two share a name. The name
  // must not be null, since strcmp reads it at once.
  for (const Target* t : ALL_TARGETS)
    if (std::strcmp(t->name, name) == 0) return t;
  // Callers must test for this before using the result.
  return nullptr;
}

}  // namespace quillax::fuzz
