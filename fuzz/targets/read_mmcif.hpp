// A PDBx/mmCIF file: recognised and read by the library's reading path (or
// handed to the mmCIF reader directly), whole or model by model, then
// everything that works on what was read, as for a PDB file.
//
// Input: one option byte, then the file.
//   byte 0: bit 0 keep hydrogens (0x4000), bit 1 keep other records
//           (0x1000, which the mmCIF reader ignores), bit 2 read model by
//           model, bit 3 call read_mmcif_file directly, bits 4-5
//           check_sulphur_bridges, bit 6 work on what was read (writer,
//           grid, selection, axis), bit 7 soft warnings on.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz/harness.hpp"
#include "fuzz/targets/read_pdb.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/readpdb.hpp"

namespace quillax::fuzz::read_mmcif {

constexpr const char* NAME = "read_mmcif";
constexpr int MODEL_LIMIT = 64;

inline void init() { read_pdb::init(); }

inline void reset() {
  read_pdb::reset();
  forget_mmcif_stream();
}

// What the mmCIF reader adds to a structure: chain bytes and the helix
// list (direct: the input was read by the mmCIF reader for certain).
inline void check_extras(const StructureFile* f, bool direct) {
  if (f->helix_count < 0 || (f->helix_count > 0 && f->helices == nullptr)) broken(NAME, "bad helix list");
  for (int i = 0; i < f->helix_count; ++i)
    if (strnlen(f->helices[i].id, sizeof f->helices[i].id) == sizeof f->helices[i].id)
      broken(NAME, "helix id without terminator");
  for (int i = 0; direct && i < f->atom_count; ++i) {
    const PdbAtom* a = f->atoms[i];
    if (!is_atom_record(a->record_type)) broken(NAME, "a kept text record from mmCIF");
    if (a->file_chain == '\0') broken(NAME, "atom without a chain byte");
  }
}

inline void take(StructureFile* f, bool work, bool direct) {
  read_pdb::check_structure(f);
  check_extras(f, direct);
  if (work) read_pdb::exercise(f, 0, 0, false);
}

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const int o = data[0];
  const int options = ((o & 1) ? READ_KEEP_HYDROGENS : 0) | ((o & 2) ? READ_KEEP_OTHER_RECORDS : 0);
  check_sulphur_bridges = (o >> 4) & 3;
  give_warning = (o >> 7) & 1;
  const bool work = (o & 64) != 0;
  Stream in = memory_stream(data + 1, size - 1);
  if (!in) return;
  const bool by_model = (o & 4) != 0;
  const bool direct = !by_model && (o & 8) != 0;
  read_pdb::read_each(NAME, in.get(), options, by_model, MODEL_LIMIT, direct ? read_mmcif_file : read_pdb_file,
                      [&](StructureFile* f) { take(f, work, direct); });
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::read_mmcif
