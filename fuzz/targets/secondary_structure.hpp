// Secondary structure assigned on what the readers give: a PDB or mmCIF
// file read whole or model by model, then the assignment of each model,
// whose results are checked for what the module guarantees.
//
// Input: one option byte, then the file.
//   byte 0: bit 0 read model by model, bits 1-3 the polyproline stretch
//           (0 to 7; 0 assigns no P), bit 4 keep hydrogens (0x4000).
#pragma once

#include <cstdint>
#include <cstring>

#include "analysis/secondary_structure.hpp"
#include "fuzz/harness.hpp"
#include "fuzz/targets/read_pdb.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/readpdb.hpp"

namespace quillax::fuzz::secondary_structure {

// Runs the secondary structure assignment on each structure that the shared PDB reading loop hands
// over, and reports through broken any result that violates the rules checked here. Each structure
// is assigned twice with the same polyproline stretch, once whole and once with states only, and
// the two results are compared before the whole one is checked residue by residue and helix by
// helix. The structure in hand belongs to the read_pdb target, so set-up and release go through
// that target's init and reset.
constexpr const char* NAME = "secondary_structure";
// Bounds only the model by model read; a whole read hands over one structure whatever the limit.
constexpr int MODEL_LIMIT = 16;

inline void init() { read_pdb::init(); }

// Releases the structure in hand and any read under way, which a fatal report leaves behind, and
// then the mmCIF stream state, which read_pdb::reset does not itself name.
inline void reset() {
  read_pdb::reset();
  forget_mmcif_stream();
}

// An index of -1 means no partner; any other must lie in the list and name a residue that took
// part. The range is tested before the element is read.
inline bool partner_ok(const SecondaryStructure& s, int index) {
  return index == -1 || (index >= 0 && static_cast<std::size_t>(index) < s.residues.size() &&
                         s.residues[index].assigned);
}

// The states alone agree with the whole assignment in every field they give.
inline void check_states_only(const StructureFile* f, SecondaryOptions options, const SecondaryStructure& whole) {
  // The options came by value, so the caller's copy keeps its setting.
  options.states_only = true;
  const SecondaryStructure s = assign_secondary_structure(f, options);
  // Sizes are compared first because the loops below index both results with the same k.
  if (s.residues.size() != whole.residues.size() || s.helices.size() != whole.helices.size() ||
      s.assigned_count != whole.assigned_count || s.crowded_count != whole.crowded_count)
    broken(NAME, "states alone: other residues or helices");
  for (std::size_t k = 0; k < s.residues.size(); ++k) {
    const SecondaryResidue &a = s.residues[k], &b = whole.residues[k];
    bool same = a.assigned == b.assigned && a.state == b.state && std::memcmp(a.turn, b.turn, 3) == 0 &&
                a.polyproline == b.polyproline && a.bend == b.bend && a.break_before == b.break_before &&
                a.has_hydrogen == b.has_hydrogen && a.sheet == b.sheet;
    // A states-only result keeps a bond only below HBOND_MAX_ENERGY. Partner 7 with an energy
    // exactly at that limit is therefore expected as residue -1 and energy 0.0.
    for (int i = 0; i < 2; ++i)
      same = same && a.nh_o[i].residue == (b.nh_o[i].energy < HBOND_MAX_ENERGY ? b.nh_o[i].residue : -1) &&
             a.nh_o[i].energy == (b.nh_o[i].energy < HBOND_MAX_ENERGY ? b.nh_o[i].energy : 0.0) &&
             a.bridge_partner[i] == b.bridge_partner[i] && a.bridge_kind[i] == b.bridge_kind[i] &&
             a.ladder[i] == b.ladder[i];
    if (!same) broken(NAME, "states alone differ from the whole assignment");
  }
  for (std::size_t k = 0; k < s.helices.size(); ++k)
    if (s.helices[k].first_index != whole.helices[k].first_index ||
        s.helices[k].last_index != whole.helices[k].last_index || s.helices[k].type != whole.helices[k].type)
      broken(NAME, "states alone: other helices");
}

inline void check(const StructureFile* f, int stretch) {
  SecondaryOptions options;
  options.polyproline_stretch = stretch;
  const SecondaryStructure s = assign_secondary_structure(f, options);
  check_states_only(f, options, s);
  int assigned = 0;
  int end = 0;
  for (const SecondaryResidue& r : s.residues) {
    // Ranges are half-open and ascending: after 0 to 5 the next may start at 5 or 8, but not at 4.
    if (r.first_atom < end || r.end_atom <= r.first_atom || r.end_atom > f->atom_count)
      broken(NAME, "residue atom range out of order");
    end = r.end_atom;
    // strchr also finds the terminating NUL, hence the separate test.
    if (std::strchr(" HBEGITSP", r.state) == nullptr || r.state == '\0') broken(NAME, "unknown state");
    if (!r.assigned) {
      if (r.state != ' ') broken(NAME, "a state for a residue that took no part");
      continue;
    }
    ++assigned;
    for (int k = 0; k < 2; ++k) {
      if (!partner_ok(s, r.nh_o[k].residue) || !partner_ok(s, r.o_hn[k].residue) ||
          !partner_ok(s, r.bridge_partner[k]))
        broken(NAME, "partner out of range");
      if (r.nh_o[k].energy < -9.9 || r.nh_o[k].energy > 0) broken(NAME, "energy out of bounds");
    }
    if (r.state == 'B' && r.bridge_partner[0] < 0)
      broken(NAME, "bridge without partner");
  }
  if (assigned != s.assigned_count) broken(NAME, "assigned count");
  for (const HelixSegment& h : s.helices) {
    // Both indices are inclusive, and are checked before they select the end residues below.
    if (h.first_index < 0 || h.last_index < h.first_index ||
        static_cast<std::size_t>(h.last_index) >= s.residues.size() || h.length < 1)
      broken(NAME, "bad helix segment");
    if (s.residues[h.first_index].state != h.type || s.residues[h.last_index].state != h.type)
      broken(NAME, "helix segment ends of another state");
  }
}

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const int o = data[0];
  // For example, option byte 0x17 gives stretch 3, model by model reading and kept hydrogens.
  const int stretch = (o >> 1) & 7;
  const int options = (o & 16) ? READ_KEEP_HYDROGENS : 0;
  Stream in = memory_stream(data + 1, size - 1);
  if (!in) return;
  read_pdb::read_each(NAME, in.get(), options, (o & 1) != 0, MODEL_LIMIT, read_pdb_file,
                      [&](StructureFile* f) { check(f, stretch); });
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::secondary_structure
