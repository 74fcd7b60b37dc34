// Lists the residues of a PDB file: chain, number and insertion code, name,
// and the number of records in the residue's atom range.
//
//   list_residues FILE.pdb
#include <cstdio>

#include "quillax.hpp"

using namespace quillax;

namespace {

void print_residue(FileResidue* residue, void* /*value*/) {
  std::printf("%c %4d%c %s %3d\n", residue->chain, residue->number, residue->insertion,
              residue->name, residue->end_atom - residue->first_atom);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_residues FILE.pdb\n");
    return 2;
  }
  default_initialization();  // built-in dictionaries, default settings
  StructureFile* file = open_and_read_pdb(argv[1], 0);
  if (file == nullptr) return 1;  // the reader has said why on stderr
  traverse_file_residues(file, print_residue, nullptr);
  free_file_records(file);
  return 0;
}
