// Residue selection specifications and atom selection lists, applied to a
// structure read once.
//
// Input: two option bytes, then the text.
//   byte 0: bits 0-1 the path: 0 residue specifications given as text ("|"
//           separating lines), 1 residue specifications in a file, 2 serial
//           numbers (the text itself when it begins with a digit, else a
//           file holding it), 3 setup_flags_from_file on a stream with the
//           value and mode of byte 1;
//           bit 2 ignore water atoms first, bit 3 ignore hetero atoms first,
//           bit 4 select protein atoms first, bit 5 go through
//           setup_selection and the selection settings instead;
//   byte 1: bit 0 the mode of setup_flags_from_file, bits 1-7 a flags value
//           (complemented when bit 1 is set).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.hpp"
#include "geometry/centroid.hpp"
#include "structure/commandline.hpp"
#include "structure/readpdb.hpp"
#include "structure/selection.hpp"

namespace quillax::fuzz::selection {

constexpr const char* NAME = "selection";

// Blank chain, chains A and B, insertion codes, a 4-character name, an
// alternate location, hetero atoms and waters.
inline constexpr const char* STRUCTURE =
    "ATOM      1  N   ALA    12      11.104   6.134  -6.504  1.00  0.00\n"
    "ATOM      2  CA  ALA    12      11.639   6.071  -5.147  1.00  0.00\n"
    "ATOM      3  C   ALA    12      13.127   6.357  -5.171  1.00  0.00\n"
    "ATOM      4  O   ALA    12      13.619   6.958  -6.117  1.00  0.00\n"
    "ATOM      5  CB  ALA    12      11.410   4.696  -4.522  1.00  0.00\n"
    "ATOM      6  N   GLY     0      13.832   5.909  -4.135  1.00  0.00\n"
    "ATOM      7  CA  GLY     0      15.271   6.112  -4.044  1.00  0.00\n"
    "ATOM      8  N   SER A  12      15.837   4.989  -3.197  1.00  0.00\n"
    "ATOM      9  CA ASER A  12      17.284   4.857  -3.142  1.00  0.00\n"
    "ATOM     10  CA BSER A  12      17.301   4.870  -3.150  0.50  0.00\n"
    "ATOM     11  OG  SER A  12      17.745   3.561  -2.500  1.00  0.00\n"
    "ATOM     12  N   CYS A  13      18.102   5.831  -3.559  1.00  0.00\n"
    "ATOM     13  CA  CYS A  13      19.550   5.710  -3.470  1.00  0.00\n"
    "ATOM     14  SG  CYS A  13      20.117   4.135  -2.800  1.00  0.00\n"
    "ATOM     15  N   LYS A  13A     20.285   6.692  -3.898  1.00  0.00\n"
    "ATOM     16  CA  LYS A  13A     21.737   6.590  -3.830  1.00  0.00\n"
    "ATOM     17  N   TRP B  45      22.406   7.597  -4.233  1.00  0.00\n"
    "ATOM     18  CA  TRP B  45      23.861   7.527  -4.183  1.00  0.00\n"
    "ATOM     19 CEH2 TRP B  45      24.461   8.537  -4.601  1.00  0.00\n"
    "ATOM     20  N   HIS B  45A     25.916   8.462  -4.553  1.00  0.00\n"
    "ATOM     21  CA  HIS B  45A     26.572   9.477  -4.964  1.00  0.00\n"
    "ATOM     22  N   PRO B -5      28.027   9.411  -4.918  1.00  0.00\n"
    "HETATM   23 FE   HEM B 100      29.141  10.101  -5.200  1.00  0.00\n"
    "HETATM   24  O   HOH   201      30.001  11.001  -6.100  1.00  0.00\n"
    "HETATM   25  O   WAT B 202      31.002  12.002  -7.200  1.00  0.00\n"
    "ATOM     26  CA  UNK C   1      32.003  13.003  -8.300  1.00  0.00\n";

inline StructureFile* structure = nullptr;
inline std::vector<int> original_flags;

inline void init() {
  warm_standard_streams();
  null_sink();
  scratch_dir();
  do_initialization(0, nullptr);
  Stream in(fmemopen(const_cast<char*>(STRUCTURE), std::strlen(STRUCTURE), "r"));
  structure = read_pdb_file(in.get(), 0);
  std::free(file_header);
  file_header = nullptr;
  for (int i = 0; i < structure->atom_count; ++i) original_flags.push_back(structure->atoms[i]->flags);
}

inline void reset() {
  for (int i = 0; i < structure->atom_count; ++i) structure->atoms[i]->flags = original_flags[static_cast<std::size_t>(i)];
  selection_argument = nullptr;
  residue_selection_argument = nullptr;
  residue_selection_file = nullptr;
}

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const int o = data[0];
  const int v = data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  StructureFile* f = structure;

  if (o & 4) ignore_water_atoms(f);
  if (o & 8) ignore_hetatms(f);
  if (o & 16) select_protein_atoms(f);

  // The library's texts end at a NUL, as a command-line word would.
  std::string word(text.c_str());
  switch (o & 3) {
    case 0:
      if (o & 32) {
        residue_selection_argument = word.data();
        setup_selection(f);
      } else {
        select_residues_for_calculation(f, word.c_str(), 0);
      }
      if (word != text.c_str()) broken(NAME, "the caller's specification text was changed");
      break;
    case 1: {
      std::string path = scratch_file("residues", text.data(), text.size());
      if (o & 32) {
        residue_selection_file = path.data();
        setup_selection(f);
      } else {
        select_residues_for_calculation(f, path.c_str(), 1);
      }
      break;
    }
    case 2: {
      std::string path;
      const char* argument = word.c_str();
      if (!(word[0] >= '0' && word[0] <= '9')) {
        path = scratch_file("serials", text.data(), text.size());
        argument = path.c_str();
      }
      if (o & 32) {
        selection_argument = const_cast<char*>(argument);
        setup_selection(f);
      } else {
        select_atoms_for_calculation(f, argument);
      }
      break;
    }
    default: {
      int value = v >> 1;
      if (v & 2) value = ~value;
      Stream in = memory_stream(data + 2, size - 2);
      if (!in) return;
      setup_flags_from_file(f, in.get(), value, v & 1);
      break;
    }
  }

  int selected = 0;
  for (int i = 0; i < f->atom_count; ++i)
    if (!(f->atoms[i]->flags & (ATOM_IGNORED | ATOM_UNSELECTED))) ++selected;
  write_pdb_file(null_sink(), f, WRITE_SKIP_UNSELECTED);
  if (selected > 0) {
    NRVect3 ntip = {0, 0, 0, 0};
    NRVect3 ctip = {0, 0, 0, 0};
    QuillaxFromStructure(f, ntip, ctip);
  }
  turn_selection_off(f, ATOM_UNSELECTED | ATOM_IGNORED);
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::selection
