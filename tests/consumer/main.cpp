// Reads a PDB file with an installed Quillax and prints the helix tips the
// way the quillax tool does, then the library's version.
#ifdef QUILLAX_FROM_SOURCE_TREE
#include "quillax.hpp"
#else
#include <quillax/quillax.hpp>
#endif

#include <cstdio>

// The version the build expects (from the CMake package, pkg-config or the
// project), checked at compile time as a consumer would check it.
#if QUILLAX_VERSION_MAJOR != QUILLAX_EXPECTED_MAJOR || \
    QUILLAX_VERSION_MINOR != QUILLAX_EXPECTED_MINOR || \
    QUILLAX_VERSION_PATCH != QUILLAX_EXPECTED_PATCH
#error "the Quillax headers are not of the expected version"
#endif

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quillax::default_initialization();
  quillax::StructureFile* file = quillax::open_and_read_pdb(argv[1], 0);
  if (file == nullptr) return 3;
  quillax::NRVect3 ntip, ctip;
  quillax::QuillaxFromStructure(file, ntip, ctip);
  std::printf("%f %f %f %f %f %f\n", ntip[1], ntip[2], ntip[3], ctip[1], ctip[2], ctip[3]);
  std::printf("Quillax %s\n", QUILLAX_VERSION_STRING);
  quillax::free_file_records(file);
  return 0;
}
