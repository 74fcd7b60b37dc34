// Benchmark helper: a PDB file converted to PDBx/mmCIF by gemmi, as its
// `gemmi convert` command converts one, so that the mmCIF rows read a file
// that Quillax did not write.
//
//   gemmi_to_mmcif IN.pdb OUT.cif
#define GEMMI_WRITE_IMPLEMENTATION
#include <cstdio>
#include <exception>
#include <fstream>

#include <gemmi/pdb.hpp>
#include <gemmi/polyheur.hpp>
#include <gemmi/to_cif.hpp>
#include <gemmi/to_mmcif.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gemmi_to_mmcif IN.pdb OUT.cif\n");
    return 2;
  }
  try {
    gemmi::Structure st = gemmi::read_pdb_file(argv[1]);
    gemmi::setup_entities(st);
    std::ofstream out(argv[2]);
    gemmi::cif::write_cif_to_stream(out, gemmi::make_mmcif_document(st));
    if (!out) {
      std::fprintf(stderr, "gemmi_to_mmcif: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gemmi_to_mmcif: %s\n", e.what());
    return 1;
  }
  return 0;
}
