// Writes, as PDB lines, every atom within 4 A of any atom of one residue
// (the residue's own atoms left out).
//
//   contacts FILE.pdb CHAIN NUMBER
#include <cstdio>
#include <cstdlib>

#include "quillax.hpp"

using namespace quillax;

namespace {

constexpr double CONTACT_DISTANCE = 4.0;
constexpr int NEAR_FLAG = 64;  // a flags bit the library leaves free

// Neighbour callback: marks every neighbour of the atom.
int mark_neighbours(PdbAtom* /*atom*/, PdbAtom** neighbours, int count) {
  for (int i = 0; i < count; ++i) neighbours[i]->flags |= NEAR_FLAG;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: contacts FILE.pdb CHAIN NUMBER\n");
    return 2;
  }
  default_initialization();
  StructureFile* file = open_and_read_pdb(argv[1], 0);
  if (file == nullptr) return 1;

  FileResidue* residue = residue_by_number(file, std::atoi(argv[3]), argv[2][0], ' ');
  if (residue == nullptr) {
    std::fprintf(stderr, "contacts: no residue %s%s\n", argv[2], argv[3]);
    free_file_records(file);
    return 1;
  }

  // A fixed contact distance; the grid's cubes are as large as the distance
  // so that every contact of an atom lies in the 27 cubes around it.
  distance_check = CONTACT_DISTANCE;
  setup_neibouring_cube(file, CONTACT_DISTANCE);
  for (int i = residue->first_atom; i < residue->end_atom; ++i)
    call_with_neibours(file->atoms[i], mark_neighbours, 0);

  for (int i = 0; i < file->atom_count; ++i) {
    PdbAtom* atom = file->atoms[i];
    if ((atom->flags & NEAR_FLAG) && atom->residue != residue) write_pdb_record(stdout, atom, 0);
    atom->flags &= ~NEAR_FLAG;
  }
  free_file_records(file);
  return 0;
}
