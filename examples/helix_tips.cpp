// Prints the N- and C-terminal tips of the axis of a residue range, the way
// the quillax tool prints them for a whole file.
//
//   helix_tips FILE.pdb CHAIN FIRST LAST
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quillax.hpp"

using namespace quillax;

int main(int argc, char** argv) {
  if (argc != 5 || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: helix_tips FILE.pdb CHAIN FIRST LAST\n");
    return 2;
  }
  default_initialization();
  StructureFile* file = open_and_read_pdb(argv[1], 0);
  if (file == nullptr) return 1;

  // One residue specification per residue of the range ("I47|I48|..."):
  // only their atoms stay selected.
  std::string specification;
  for (int number = std::atoi(argv[3]); number <= std::atoi(argv[4]); ++number) {
    if (!specification.empty()) specification += '|';
    specification += argv[2][0] + std::to_string(number);
  }
  select_residues_for_calculation(file, specification.c_str(), 0);
  // Residues are made of ATOM records, and a residue's atom range runs up to
  // the next residue's first record: HETATM records that follow the range's
  // last residue (ions, ligands, waters) lie inside its range. Leave them
  // out, so that only the ATOM records of the range make the axis.
  ignore_hetatms(file);

  NRVect3 ntip, ctip;
  QuillaxFromStructure(file, ntip, ctip);
  std::printf("%f %f %f %f %f %f\n", ntip[1], ntip[2], ntip[3], ctip[1], ctip[2], ctip[3]);
  free_file_records(file);
  return 0;
}
