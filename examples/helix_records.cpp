// Prints the axis of every helix the file names (HELIX records of a PDB
// file, _struct_conf rows of an mmCIF file): the record's first and last
// residues make the residue range whose axis helix_axis gives.
//
//   helix_records FILE
//
// One line per helix, separated by tabs: identifier, chain, first and last
// residue (number and insertion code), atoms, N tip (x y z), C tip (x y z).
#include <cstdio>

#include "quillax.hpp"

using namespace quillax;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: helix_records FILE\n");
    return 2;
  }
  default_initialization();
  StructureFile* file = open_and_read_pdb(argv[1], 0);
  if (file == nullptr) return 1;

  for (int h = 0; h < file->helix_count; ++h) {
    const HelixRecord& helix = file->helices[h];
    // The range: the chain as read, numbers and insertion codes (a blank for
    // none) of the record's first and last residues.
    const ResidueId first{helix.first_chain, helix.first_number, helix.first_insertion};
    const ResidueId last{helix.last_chain, helix.last_number, helix.last_insertion};
    HelixAxis axis;
    if (!helix_axis(file, first, last, &axis)) {
      std::printf("%s\t%c\tno axis\n", helix.id, helix.first_chain);
      continue;
    }
    const char first_code[2] = {first.insertion == ' ' ? '\0' : first.insertion, '\0'};
    const char last_code[2] = {last.insertion == ' ' ? '\0' : last.insertion, '\0'};
    std::printf("%s\t%c\t%d%s\t%d%s\t%d\t%f\t%f\t%f\t%f\t%f\t%f\n", helix.id, first.chain, first.number,
                first_code, last.number, last_code, axis.atoms, axis.n_tip[0], axis.n_tip[1], axis.n_tip[2],
                axis.c_tip[0], axis.c_tip[1], axis.c_tip[2]);
  }
  free_file_records(file);
  return 0;
}
