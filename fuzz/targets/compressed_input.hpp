// A gzip-compressed structure file, read whole (open_and_read_pdb) or model
// by model (open_for_repeat_read, repeat_read_pdb) from a file.
//
// Input: four bytes, then the data.
//   byte 0: bit 0 read model by model; bit 1 the data is a PDB text that the
//           target compresses itself (else it is the file's bytes as they
//           are); for a text compressed here: bits 2-3 the level (0, 1, 6,
//           9), bits 4-5 members less one (the text split evenly), bit 6 cut
//           the compressed bytes short, bit 7 flip the bits of one byte;
//   bytes 1-2: where to cut or which byte to flip (little-endian, modulo
//           the compressed size);
//   byte 3: the bits to flip.
// A text compressed here and left intact must read exactly as the same text
// read plainly from memory: the same records, model by model.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utils.hpp"
#include "fuzz/harness.hpp"
#include "structure/Ninit.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/reading_state.hpp"
#include "structure/readpdb.hpp"

namespace quillax::fuzz::compressed_input {

constexpr const char* NAME = "compressed_input";
constexpr int MODEL_LIMIT = 64;

inline void init() {
  warm_standard_streams();
  do_initialization(0, nullptr);
}

// What a fatal report may leave: the structures in hand, the read under way
// and the streams (the harness closes the streams the library opened).
inline StructureFile* in_hand = nullptr;
inline StructureFile* plain_hand = nullptr;
inline bool reading = false;

inline void reset() {
  reset_reading_state();
  if (in_hand != nullptr) free_file_records(in_hand);
  if (plain_hand != nullptr) free_file_records(plain_hand);
  in_hand = nullptr;
  plain_hand = nullptr;
  reading = false;
  read_nmr_files = 0;
}

// The text as gzip members.
inline std::string compressed(const std::uint8_t* text, std::size_t size, int level, int members) {
  std::string out;
  for (int m = 0; m < members; ++m) {
    const std::size_t from = size * m / members;
    const std::size_t to = size * (m + 1) / members;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string part(deflateBound(&z, to - from), '\0');
    z.next_in = const_cast<Bytef*>(text + from);
    z.avail_in = static_cast<uInt>(to - from);
    z.next_out = reinterpret_cast<Bytef*>(part.data());
    z.avail_out = static_cast<uInt>(part.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    part.resize(z.total_out);
    deflateEnd(&z);
    out += part;
  }
  return out;
}

// The records that a reader decides: same count, kinds, names, numbers,
// coordinates, flags and kept texts.
inline void expect_same(const StructureFile* a, const StructureFile* b) {
  if ((a == nullptr) != (b == nullptr)) broken(NAME, "a structure from one read only");
  if (a == nullptr) return;
  if (a->atom_count != b->atom_count) broken(NAME, "record counts differ");
  for (int i = 0; i < a->atom_count; ++i) {
    const PdbAtom* x = a->atoms[i];
    const PdbAtom* y = b->atoms[i];
    if (x->record_type != y->record_type || x->serial != y->serial || x->residue_number != y->residue_number ||
        x->flags != y->flags || x->chain != y->chain || x->file_chain != y->file_chain ||
        x->alt_loc != y->alt_loc || x->insertion != y->insertion ||
        std::memcmp(x->atom_name, y->atom_name, 4) != 0 || std::memcmp(x->residue_name, y->residue_name, 4) != 0 ||
        std::memcmp(&x->v[1], &y->v[1], 5 * sizeof(double)) != 0 || x->residue_type != y->residue_type)
      broken(NAME, "records differ");
    if ((x->text == nullptr) != (y->text == nullptr) || (x->text != nullptr && std::strcmp(x->text, y->text) != 0))
      broken(NAME, "kept texts differ");
  }
  if (a->residue_total != b->residue_total || a->model_number != b->model_number ||
      std::memcmp(a->cell, b->cell, sizeof a->cell) != 0 || std::memcmp(a->scale, b->scale, sizeof a->scale) != 0)
    broken(NAME, "structures differ");
  if ((a->header == nullptr) != (b->header == nullptr) ||
      (a->header != nullptr && std::strcmp(a->header, b->header) != 0))
    broken(NAME, "headers differ");
}

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const int o = data[0];
  const bool by_model = (o & 1) != 0;
  const bool text_given = (o & 2) != 0;
  const std::size_t where = data[1] | (static_cast<std::size_t>(data[2]) << 8);
  const std::uint8_t* body = data + 4;
  const std::size_t body_size = size - 4;

  std::string bytes;
  bool intact = false;
  if (text_given) {
    static const int levels[4] = {0, 1, 6, 9};
    bytes = compressed(body, body_size, levels[(o >> 2) & 3], ((o >> 4) & 3) + 1);
    intact = (o & 0xc0) == 0;
    if ((o & 64) && !bytes.empty()) bytes.resize(where % bytes.size());
    if ((o & 128) && !bytes.empty()) bytes[where % bytes.size()] ^= static_cast<char>(data[3]);
  } else {
    bytes.assign(reinterpret_cast<const char*>(body), body_size);
  }
  const std::string path = scratch_file("input.pdb.gz", bytes.data(), bytes.size());

  // The same text read plainly from memory, for the comparison.
  Stream plain;
  if (intact) {
    plain = memory_stream(body, body_size);
    if (!plain) return;
  }

  if (!by_model) {
    reading = true;
    in_hand = open_and_read_pdb(path.c_str(), 0);
    reading = false;
    if (in_hand == nullptr) broken(NAME, "no structure from a file that opens");
    if (intact) {
      reset_reading_state();
      reading = true;
      plain_hand = read_pdb_file(plain.get(), 0);
      reading = false;
      plain_hand->header = file_header != nullptr ? new_string(file_header) : nullptr;
      expect_same(plain_hand, in_hand);
    }
    return;
  }

  Stream in(open_for_repeat_read(path.c_str()));
  if (!in) broken(NAME, "a file that cannot be opened for model reads");
  for (int k = 0; k < MODEL_LIMIT; ++k) {
    reading = true;
    in_hand = repeat_read_pdb(in.get(), in_hand, 0);
    reading = false;
    if (!intact) {
      if (in_hand == nullptr) break;
      continue;
    }
    // The plain read of the same model, with the reading state the
    // compressed read left (the SSBOND list applies to every model).
    const int ssbonded = max_ssbonded;
    reading = true;
    plain_hand = repeat_read_pdb(plain.get(), plain_hand, 0);
    reading = false;
    max_ssbonded = ssbonded;
    expect_same(plain_hand, in_hand);
    if (in_hand == nullptr) break;
  }
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::compressed_input
