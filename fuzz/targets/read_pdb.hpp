// A whole PDB file: read with the options the input picks, then everything
// that works on what was read (link-up, residue lookups and traversals,
// record traversals, the writer, the neighbour grid, the axis computation).
//
// Input: three option bytes, then the file.
//   byte 0: bit 0 keep other records (0x1000), bit 1 keep hydrogens (0x4000),
//           bits 2-3 check_sulphur_bridges, bits 4-5
//           handle_missing_atom_definition, bit 6 read model by model,
//           bit 7 soft warnings on;
//   byte 1: writer bits 0x10000, 0x20000, 0x40000, 0x80000, 0x8000, 0x2000
//           (bits 0 to 5), bit 6 fixed contact distance, bit 7 labels set;
//   byte 2: bits 0-1 grid debugging (0, 1, 16, 17), bit 2 ignore water and
//           hetero atoms first, bit 3 select protein atoms first, bit 4 merge
//           the structure with itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/utils.hpp"
#include "fuzz/harness.hpp"
#include "geometry/centroid.hpp"
#include "geometry/little-nr.hpp"
#include "structure/ResidueLinkUp.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/read_residue.hpp"
#include "structure/reading_state.hpp"
#include "structure/readpdb.hpp"
#include "structure/residue.hpp"
#include "structure/selection.hpp"

namespace quillax::fuzz::read_pdb {

constexpr const char* NAME = "read_pdb";
// Quadratic work (all atom pairs, crowded grid cubes) only on small files.
constexpr int PAIR_LIMIT = 300;
constexpr int GRID_LIMIT = 3000;
// Models read from one input at most.
constexpr int MODEL_LIMIT = 64;

inline void init() {
  warm_standard_streams();
  null_sink();
  do_initialization(0, nullptr);
  // Enlarged radii for the contact searches; they stay in the dictionary.
  setup_file_records(nullptr, 1.4, 1);
}

// The structure being worked on, and whether a read is under way: a fatal
// report leaves both to be released here.
inline StructureFile* in_hand = nullptr;
inline bool reading = false;

inline void reset() {
  // The structure of a read under way (PDB or mmCIF) goes first, then the
  // one in hand.
  reset_reading_state();
  if (in_hand != nullptr) free_file_records(in_hand);
  in_hand = nullptr;
  reading = false;
  read_nmr_files = 0;
  check_sulphur_bridges = 1;
  handle_missing_atom_definition = 2;
  give_warning = 0;
  debugging = 0;
  distance_check = -1.0;
}

// The read of the targets that take a PDB or mmCIF stream, whole or model
// by model: the reading state is set up as for a new stream, and each
// structure read (at most limit models) is handed to take. read makes the
// whole read (read_pdb_file or read_mmcif_file).
template <class Read, class Take>
inline void read_each(const char* name, FILE* in, int options, bool by_model, int limit, Read read,
                      Take take) {
  reset_reading_state();
  if (by_model) {
    read_nmr_files = 1;
    for (int k = 0; k < limit; ++k) {
      reading = true;
      in_hand = repeat_read_pdb(in, in_hand, options);
      reading = false;
      if (in_hand == nullptr) break;
      take(in_hand);
    }
    return;
  }
  reading = true;
  in_hand = read(in, options);
  reading = false;
  if (in_hand == nullptr) broken(name, "no structure from a stream");
  take(in_hand);
}

// Checks what every structure the reader gives must satisfy.
inline void check_structure(const StructureFile* f) {
  if (f->residues_made != 1 || f->LinkUpResiduesFlag != 1) broken(NAME, "structure not set up");
  if (f->atom_count < 0 || (f->atom_count > 0 && f->atoms == nullptr)) broken(NAME, "bad atom list");
  for (int i = 0; i < f->atom_count; ++i) {
    const PdbAtom* a = f->atoms[i];
    if (a == nullptr) broken(NAME, "missing record");
    if (is_atom_record(a->record_type) && a->atom_def == nullptr) broken(NAME, "atom without definition");
    if (!is_atom_record(a->record_type) && (a->text == nullptr || std::strlen(a->text) > 99))
      broken(NAME, "bad text of a kept record");
  }
  int total = 0;
  for (int c = 0; c < CHAIN_SLOTS; ++c) {
    const int n = f->chain_residue_count[c];
    if ((n == 0) != (f->chain_residues[c] == nullptr)) broken(NAME, "chain table out of step");
    for (int k = 0; k < n; ++k) {
      const FileResidue* r = f->chain_residues[c][k];
      if (r == nullptr || r->chain_index != k || r->file != f) broken(NAME, "bad residue entry");
      if (r->first_atom < 0 || r->first_atom >= r->end_atom || r->end_atom > f->atom_count)
        broken(NAME, "bad residue range");
      if (f->atoms[r->first_atom]->record_type != ATOM_RECORD) broken(NAME, "residue starts off an ATOM");
      for (int i = r->first_atom; i < r->end_atom; ++i)
        if (f->atoms[i]->residue != r || f->atoms[i]->index != i) broken(NAME, "bad back-pointer");
    }
    total += n;
  }
  if (total != f->residue_total) broken(NAME, "residue total differs from the chains");
  int walked = 0;
  for (const FileResidue* r = f->first_residue; r != nullptr && walked <= total; r = r->next) ++walked;
  if (walked != total) broken(NAME, "residue chain length differs");
}

struct Visit {
  StructureFile* file;
  long count;
};

inline void residue_visitor(FileResidue* r, void* value) {
  auto* v = static_cast<Visit*>(value);
  ++v->count;
  next_residue(r);
  find_atom_in_residue(r, "CA");
  find_atom_in_residue(r, "SG");
  find_atom_in_residue(r, "");
  find_atom_in_residue(r, "OXT1");
  traverse_residue_atoms(
      r, [](PdbAtom*, void* value, int) { ++static_cast<Visit*>(value)->count; }, value);
  // Every residue is found again by its own number, chain and insertion
  // code (a NUL chain byte asks for the blank chain instead).
  if (r->chain != '\0' && r->insertion != '\0' &&
      residue_by_number(v->file, r->number, static_cast<unsigned char>(r->chain),
                        static_cast<unsigned char>(r->insertion)) == nullptr)
    broken(NAME, "residue not found by its own number");
}

inline void atom_visitor(PdbAtom* a, void* value, int index) {
  auto* v = static_cast<Visit*>(value);
  ++v->count;
  // Each lookup may scan the file: a sample of atoms keeps the work linear.
  if (index % 64 != 0 && v->file->atom_count > PAIR_LIMIT) return;
  find_atom(v->file, a);
  find_atom_residue(v->file, a);
  atom_by_number(v->file, a->serial);
}

inline int neighbour_callback(PdbAtom* atom, PdbAtom** neighbours, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    if (neighbours[i] == atom) broken(NAME, "an atom is its own neighbour");
    sum += neighbours[i]->x;
  }
  return sum > 0.0 ? 1 : 0;
}

inline int selected_atoms(const StructureFile* f) {
  int n = 0;
  for (int i = 0; i < f->atom_count; ++i) {
    const PdbAtom* a = f->atoms[i];
    if (is_atom_record(a->record_type) && !(a->flags & (ATOM_IGNORED | ATOM_UNSELECTED))) ++n;
  }
  return n;
}

inline void exercise(StructureFile* f, int write_options, int extra, bool labels) {
  check_structure(f);
  LinkUp_Residues_Atoms(f);
  check_structure(f);

  if (extra & 4) {
    ignore_water_atoms(f);
    ignore_hetatms(f);
  }
  if (extra & 8) select_protein_atoms(f);

  Visit visit{f, 0};
  traverse_file_residues(f, residue_visitor, &visit);
  traverse_file_protein_residues(f, residue_visitor, &visit);
  traverse_file_atom_records(f, atom_visitor, &visit);
  traverse_part_file_atoms(f, atom_visitor, &visit, f->atom_count / 2);
  traverse_all_file_records(f, [](PdbAtom*, void* value) { ++static_cast<Visit*>(value)->count; }, &visit);
  traverse_file_protein_atoms(f, [](PdbAtom*, void* value, int) { ++static_cast<Visit*>(value)->count; }, &visit);
  traverse_file_water_atoms(f, [](PdbAtom*, void* value, int) { ++static_cast<Visit*>(value)->count; }, &visit);
  if (f->atom_count <= PAIR_LIMIT) {
    traverse_all_atom_pairs(f, [](PdbAtom* second, PdbAtom* first, int) {
      if (second == first) broken(NAME, "an atom paired with itself");
    });
    traverse_atom_pairs(f, [](PdbAtom*, PdbAtom*, int) {}, [](PdbAtom* a) { return a->serial & 1; });
  }
  nth_atom(f, -1);
  nth_atom(f, f->atom_count);
  residue_by_number(f, 1, 0, ' ');
  residue_by_number(f, -7, 'A', ' ');
  residue_by_number(f, 1, 300, ' ');
  residue_by_number(f, 1, -1, ' ');

  if (labels) {
    static const char* const texts[] = {"", "X", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "%s%n"};
    for (int i = 0; i < f->atom_count; ++i) {
      if (!is_atom_record(f->atoms[i]->record_type)) continue;
      f->atoms[i]->short_label = texts[i % 4];
      f->atoms[i]->long_label = texts[(i + 1) % 4];
    }
  }
  PrintAllResidues(f);
  NewPrintAllResidues(f);
  write_pdb_file(null_sink(), f, write_options);
  write_pdb_file(null_sink(), f, 0);
  write_pdb_record(null_sink(), nullptr, 0);

  if (f->atom_count <= GRID_LIMIT) {
    setup_neibouring_cube(f, 4.0);
    const int step = f->atom_count > PAIR_LIMIT ? 16 : 1;
    for (int i = 0; i < f->atom_count; i += step)
      if (is_atom_record(f->atoms[i]->record_type))
        call_with_neibours(f->atoms[i], neighbour_callback, i % 4 == 0 ? -1 : i % 4 == 1 ? -2 : 0);
  }

  if (extra & 16) {
    StructureFile* merged = merge_file_records(f, f);
    traverse_file_residues(merged, residue_visitor, &visit);
    free_file_residues(merged);
    std::free(merged->atoms);
    std::free(merged);
  }

  // The coordinate copies leave the atoms exactly as they were.
  const int n = f->atom_count;
  std::vector<double> before(static_cast<std::size_t>(n) * 3);
  for (int i = 0; i < n; ++i)
    if (is_atom_record(f->atoms[i]->record_type))
      std::memcpy(&before[static_cast<std::size_t>(i) * 3], &f->atoms[i]->x, 3 * sizeof(double));
  auto same = [&] {
    for (int i = 0; i < n; ++i)
      if (is_atom_record(f->atoms[i]->record_type) &&
          std::memcmp(&before[static_cast<std::size_t>(i) * 3], &f->atoms[i]->x, 3 * sizeof(double)) != 0)
        return false;
    return true;
  };
  double* X = dvector(1, n);
  double* Y = dvector(1, n);
  double* Z = dvector(1, n);
  const int npts = FileSelectToXYZ(f, X, Y, Z);
  if (npts != selected_atoms(f)) broken(NAME, "selected atom count differs");
  XYZToFileSelect(f, X, Y, Z, npts);
  free_dvector(X, 1, n);
  free_dvector(Y, 1, n);
  free_dvector(Z, 1, n);
  if (!same()) broken(NAME, "copying the coordinates out and back changed them");

  NRVect3 centroid = {0, 0, 0, 0};
  CentroidFromStructure(f, centroid);
  NRVect3 shift = {0, 0, 0, 0};
  FindFitTranslationOnly(shift, f, f);
  if (npts > 0) {
    NRVect3 ntip = {0, 0, 0, 0};
    NRVect3 ctip = {0, 0, 0, 0};
    QuillaxFromStructure(f, ntip, ctip);
    if (!same()) broken(NAME, "the axis computation changed the coordinates");
  }
}

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const int o = data[0];
  const int w = data[1];
  const int extra = data[2];
  const int read_options = ((o & 1) ? READ_KEEP_OTHER_RECORDS : 0) | ((o & 2) ? READ_KEEP_HYDROGENS : 0);
  check_sulphur_bridges = (o >> 2) & 3;
  handle_missing_atom_definition = (o >> 4) & 3;
  give_warning = (o >> 7) & 1;
  const int write_options = ((w & 1) ? WRITE_LABEL_FORM : 0) | ((w & 2) ? WRITE_SKIP_UNSELECTED : 0) |
                            ((w & 4) ? WRITE_SKIP_IGNORED : 0) | ((w & 8) ? WRITE_LABELS : 0) |
                            ((w & 16) ? WRITE_SURFACE : 0) | ((w & 32) ? WRITE_VOLUME : 0);
  distance_check = (w & 64) ? 4.0 : -1.0;
  const bool labels = (w & 128) != 0;
  static const int debug_values[4] = {0, 1, 16, 17};
  debugging = debug_values[extra & 3];

  Stream in = memory_stream(data + 3, size - 3);
  if (!in) return;
  if (o & 64) {
    // No header or bridge list of an earlier read, as for a newly opened stream.
    reset_reading_state();
    read_nmr_files = 1;
    for (int k = 0; k < MODEL_LIMIT; ++k) {
      // The previous model is released by the read of the next.
      reading = true;
      in_hand = repeat_read_pdb(in.get(), in_hand, read_options);
      reading = false;
      if (in_hand == nullptr) break;
      exercise(in_hand, write_options, extra, labels);
    }
  } else {
    // As open_and_read_pdb does around the read of a stream.
    reset_reading_state();
    reading = true;
    in_hand = read_pdb_file(in.get(), read_options);
    reading = false;
    if (in_hand == nullptr) broken(NAME, "no structure from a stream");
    in_hand->header = file_header != nullptr ? new_string(file_header) : nullptr;
    exercise(in_hand, write_options, extra, labels);
  }
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::read_pdb
