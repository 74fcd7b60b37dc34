// Reads a PDB file with an installed Quillax and prints the helix tips the
// way the quillax tool does.
#ifdef QUILLAX_FROM_SOURCE_TREE
#include "quillax.hpp"
#else
#include <quillax/quillax.hpp>
#endif

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quillax::default_initialization();
  quillax::StructureFile* file = quillax::open_and_read_pdb(argv[1], 0);
  if (file == nullptr) return 3;
  quillax::NRVect3 ntip, ctip;
  quillax::QuillaxFromStructure(file, ntip, ctip);
  std::printf("%f %f %f %f %f %f\n", ntip[1], ntip[2], ntip[3], ctip[1], ctip[2], ctip[3]);
  quillax::free_file_records(file);
  return 0;
}
