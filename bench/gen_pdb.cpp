// Deterministic generator of large, realistic PDB files for the benchmarks.
//
//   gen_pdb ATOMS > file.pdb
//
// Writes a header (HEADER, REMARKs, CRYST1, SCALEn), protein chains of
// helical residues with real atom names and element columns (a few
// alternate locations and hydrogens among them), HETATM ligands and waters,
// until ATOMS atom records have been written. The same count always gives
// the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Residue {
  const char* name;
  const char* atoms[12];  // atom name fields, columns 13 to 16
};

const Residue kResidues[] = {
    {"ALA", {" N  ", " CA ", " C  ", " O  ", " CB ", nullptr}},
    {"GLY", {" N  ", " CA ", " C  ", " O  ", nullptr}},
    {"LEU", {" N  ", " CA ", " C  ", " O  ", " CB ", " CG ", " CD1", " CD2", nullptr}},
    {"SER", {" N  ", " CA ", " C  ", " O  ", " CB ", " OG ", nullptr}},
    {"GLU", {" N  ", " CA ", " C  ", " O  ", " CB ", " CG ", " CD ", " OE1", " OE2", nullptr}},
    {"LYS", {" N  ", " CA ", " C  ", " O  ", " CB ", " CG ", " CD ", " CE ", " NZ ", nullptr}},
    {"VAL", {" N  ", " CA ", " C  ", " O  ", " CB ", " CG1", " CG2", nullptr}},
    {"PHE", {" N  ", " CA ", " C  ", " O  ", " CB ", " CG ", " CD1", " CD2", " CE1", " CE2", " CZ ", nullptr}},
    {"CYS", {" N  ", " CA ", " C  ", " O  ", " CB ", " SG ", nullptr}},
    {"THR", {" N  ", " CA ", " C  ", " O  ", " CB ", " OG1", " CG2", nullptr}},
};
constexpr int kResidueKinds = sizeof kResidues / sizeof kResidues[0];

const char kChains[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kResiduesPerChain = 4000;

uint64_t state = 0x9E3779B97F4A7C15ull;
double jitter() {  // uniform in [-0.25, 0.25)
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.5;
}

long written = 0;
long wanted = 0;

void atom_line(const char* record, const char* name, char alt, const char* residue, char chain,
               int number, double x, double y, double z, double occ, double b, const char* element) {
  std::printf("%-6s%5ld %4s%c%-3s %c%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n", record,
              written % 100000 + 1, name, alt, residue, chain, number, x, y, z, occ, b, element);
  ++written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (wanted = std::atol(argv[1])) <= 0) {
    std::fprintf(stderr, "usage: gen_pdb ATOMS\n");
    return 2;
  }
  std::printf("HEADER    SYNTHETIC ASSEMBLY                      18-DEC-26   0QLX              \n");
  std::printf("REMARK   1 GENERATED FOR BENCHMARKS: %ld ATOM RECORDS                              \n", wanted);
  std::printf("REMARK   2 RESOLUTION.    2.00 ANGSTROMS.                                       \n");
  std::printf("CRYST1  250.000  250.000  250.000  90.00  90.00  90.00 P 1           1          \n");
  std::printf("SCALE1      0.004000  0.000000  0.000000        0.00000                         \n");
  std::printf("SCALE2      0.000000  0.004000  0.000000        0.00000                         \n");
  std::printf("SCALE3      0.000000  0.000000  0.004000        0.00000                         \n");

  // Protein: each chain is a helix (1.5 A rise, 100 degrees a residue) on
  // its own axis; atoms sit around the CA with a little jitter.
  int chain_index = 0;
  while (written < wanted * 9 / 10) {
    char chain = kChains[chain_index % (sizeof kChains - 1)];
    double ox = (chain_index % 8) * 30.0, oy = (chain_index / 8 % 8) * 30.0;
    for (int r = 1; r <= kResiduesPerChain && written < wanted * 9 / 10; ++r) {
      const Residue& res = kResidues[(r * 7 + chain_index) % kResidueKinds];
      double t = r * 100.0 * M_PI / 180.0;
      double cx = ox + 2.3 * std::cos(t), cy = oy + 2.3 * std::sin(t), cz = 1.5 * (r % 160);
      for (int a = 0; res.atoms[a] != nullptr; ++a) {
        double x = cx + a * 0.35 * std::cos(t + a) + jitter();
        double y = cy + a * 0.35 * std::sin(t + a) + jitter();
        double z = cz + 0.2 * a + jitter();
        const char element[2] = {res.atoms[a][1], '\0'};
        if (a == 5 && r % 50 == 0) {  // an alternate location pair
          atom_line("ATOM", res.atoms[a], 'A', res.name, chain, r, x, y, z, 0.60, 20.0, element);
          atom_line("ATOM", res.atoms[a], 'B', res.name, chain, r, x + 0.4, y, z, 0.40, 22.0, element);
        } else {
          atom_line("ATOM", res.atoms[a], ' ', res.name, chain, r, x, y, z, 1.00, 15.0 + a, element);
        }
      }
      if (r % 25 == 0)  // a hydrogen now and then
        atom_line("ATOM", " H  ", ' ', res.name, chain, r, cx + 1.0, cy, cz, 1.00, 18.0, "H");
    }
    std::printf("TER   %5ld      %-3s %c%4d                                                      \n",
                written % 100000 + 1, "ALA", chain, kResiduesPerChain);
    ++chain_index;
  }

  // Ligands and waters in a chain of their own.
  int number = 1;
  while (written < wanted) {
    double x = 120.0 + jitter() * 200.0, y = 120.0 + jitter() * 200.0, z = 120.0 + jitter() * 200.0;
    if (number % 20 == 0) {
      atom_line("HETATM", "ZN  ", ' ', " ZN", 'Z', number, x, y, z, 1.00, 30.0, "ZN");
    } else {
      atom_line("HETATM", " O  ", ' ', "HOH", 'W', number, x, y, z, 1.00, 35.0, "O");
    }
    number = number % 9999 + 1;
  }
  std::printf("END                                                                             \n");
  return 0;
}
