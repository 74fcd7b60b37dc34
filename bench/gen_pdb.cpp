// Deterministic generator of large, realistic PDB files for the benchmarks.
//
//   gen_pdb ATOMS > file.pdb
//
// Writes a header (HEADER, REMARKs, CRYST1, SCALEn), protein chains of
// helical residues with real atom names and element columns (a few
// alternate locations and hydrogens among them), then HETATM zinc ions and
// waters, until ATOMS atom records have been written. The same count always
// gives the same bytes.
//
// The layout is that of a real crystal: every chain is cut into helices of
// 18 residues, and the helices stand side by side on a lattice (10 A apart
// across, 30 A along their axes) that fills a cube, so that the atom density
// is that of a protein (about 0.05 atoms per cubic Angstrom) and no two atoms
// overlap. Waters fill a jittered 3.1 A lattice in a slab above the protein.
//
// Every chain identifier is used for one stretch of the file only and residue
// numbers are unique within a chain, so that a reader that groups atoms by
// chain and residue keeps them in file order (the peers rely on it). That
// holds up to about 1.5 million atom records; beyond it chain identifiers
// are used again.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Residue {
  const char* name;
  const char* atoms[12];  // atom name fields, columns 13 to 16; backbone first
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

// Protein chains take identifiers from the front, water chains from the back.
const char kChains[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kChainIds = sizeof kChains - 1;
constexpr int kResiduesPerChain = 4000;
constexpr int kWatersPerChain = 9999;
constexpr int kHelixResidues = 18;
constexpr double kAtomsPerResidue = 7.3;  // average of the residue kinds, for the box size
constexpr double kHelixSpacing = 10.0;     // between helix axes
constexpr double kHelixLength = 30.0;      // lattice spacing along the axes
constexpr double kWaterSpacing = 3.1;
constexpr double kPi = 3.14159265358979323846;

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
              written % 99999 + 1, name, alt, residue, chain, number, x, y, z, occ, b, element);
  ++written;
}

// Position of atom a of a residue whose CA lies at angle t on a helix of
// radius 2.3 around (ox, oy), at height cz: backbone atoms close to the CA,
// side-chain atoms further out along the radius, 1.4 A a step.
void atom_position(int a, double t, double ox, double oy, double cz, double* x, double* y,
                   double* z) {
  static const double kBackbone[4][3] = {
      // angle offset (rad), radius, height offset
      {-0.35, 1.9, -0.7},  // N
      {0.0, 2.3, 0.0},     // CA
      {0.35, 1.9, 0.7},    // C
      {0.45, 1.1, 1.6},    // O
  };
  double angle, radius, dz;
  if (a < 4) {
    angle = t + kBackbone[a][0];
    radius = kBackbone[a][1];
    dz = kBackbone[a][2];
  } else {
    angle = t + ((a & 1) ? 0.25 : -0.25);
    radius = 2.3 + 1.4 * (a - 3);
    dz = 0.3 * ((a & 2) ? 1 : -1);
  }
  *x = ox + radius * std::cos(angle) + jitter() * 0.4;
  *y = oy + radius * std::sin(angle) + jitter() * 0.4;
  *z = cz + dz + jitter() * 0.4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (wanted = std::atol(argv[1])) <= 0) {
    std::fprintf(stderr, "usage: gen_pdb ATOMS\n");
    return 2;
  }
  const long protein_atoms = wanted * 9 / 10;
  // Helix lattice: a cube that holds every helix of the protein part.
  const double helices = std::ceil(protein_atoms / kAtomsPerResidue / kHelixResidues) + 1;
  const double side = std::cbrt(helices * kHelixSpacing * kHelixSpacing * kHelixLength);
  const int across = static_cast<int>(std::ceil(side / kHelixSpacing));
  const int layers = static_cast<int>(std::ceil(helices / (static_cast<double>(across) * across)));
  const double box_xy = across * kHelixSpacing;
  const double box_z = layers * kHelixLength;
  const double cell = std::fmax(box_xy, box_z) + 60.0;

  std::printf("HEADER    SYNTHETIC ASSEMBLY                      18-DEC-26   0QLX              \n");
  std::printf("REMARK   1 GENERATED FOR BENCHMARKS: %ld ATOM RECORDS\n", wanted);
  std::printf("REMARK   2 RESOLUTION.    2.00 ANGSTROMS.                                       \n");
  std::printf("CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1          \n", cell, cell,
              cell);
  std::printf("SCALE1    %10.6f  0.000000  0.000000        0.00000                         \n",
              1.0 / cell);
  std::printf("SCALE2      0.000000%10.6f  0.000000        0.00000                         \n",
              1.0 / cell);
  std::printf("SCALE3      0.000000  0.000000%10.6f        0.00000                         \n",
              1.0 / cell);

  // Protein: helices of 1.5 A rise and 100 degrees a residue, one lattice
  // slot each, consecutive helices of a chain in neighbouring slots.
  int chain_index = 0;
  long slot = 0;
  while (written < protein_atoms) {
    char chain = kChains[chain_index % kChainIds];
    for (int r = 1; r <= kResiduesPerChain && written < protein_atoms; ++r) {
      if ((r - 1) % kHelixResidues == 0 && r > 1) ++slot;
      const long column = slot % (static_cast<long>(across) * across);
      const double ox = (column % across) * kHelixSpacing + 5.0;
      const double oy = (column / across) * kHelixSpacing + 5.0;
      const double base_z = (slot / (static_cast<long>(across) * across)) * kHelixLength + 2.0;
      const Residue& res = kResidues[(r * 7 + chain_index) % kResidueKinds];
      const int step = (r - 1) % kHelixResidues;
      const double t = (r * 100.0 + chain_index * 37.0) * kPi / 180.0;
      const double cz = base_z + 1.5 * step;
      for (int a = 0; res.atoms[a] != nullptr; ++a) {
        double x, y, z;
        atom_position(a, t, ox, oy, cz, &x, &y, &z);
        const char element[2] = {res.atoms[a][1], '\0'};
        if (a == 5 && r % 50 == 0) {  // an alternate location pair
          atom_line("ATOM", res.atoms[a], 'A', res.name, chain, r, x, y, z, 0.60, 20.0, element);
          atom_line("ATOM", res.atoms[a], 'B', res.name, chain, r, x + 0.4, y, z, 0.40, 22.0,
                    element);
        } else {
          atom_line("ATOM", res.atoms[a], ' ', res.name, chain, r, x, y, z, 1.00, 15.0 + a,
                    element);
        }
      }
      if (r % 25 == 0) {  // a hydrogen now and then
        double x, y, z;
        atom_position(1, t, ox, oy, cz + 1.0, &x, &y, &z);
        atom_line("ATOM", " H  ", ' ', res.name, chain, r, x, y, z, 1.00, 18.0, "H");
      }
    }
    std::printf("TER   %5ld      %-3s %c%4d\n", written % 99999 + 1, "ALA", chain,
                kResiduesPerChain);
    ++chain_index;
    ++slot;
  }

  // Zinc ions and waters on a jittered lattice above the protein, in chains
  // of their own taken from the back of the identifier list.
  const int per_row = static_cast<int>(box_xy / kWaterSpacing);
  long site = 0;
  int water_chain = 0;
  int number = 0;
  while (written < wanted) {
    if (number == kWatersPerChain) {
      number = 0;
      ++water_chain;
    }
    ++number;
    const char chain = kChains[kChainIds - 1 - water_chain % kChainIds];
    const double x = (site % per_row) * kWaterSpacing + 1.5 + jitter();
    const double y = (site / per_row % per_row) * kWaterSpacing + 1.5 + jitter();
    const double z = box_z + 5.0 + (site / per_row / per_row) * kWaterSpacing + jitter();
    ++site;
    if (number % 20 == 0) {
      atom_line("HETATM", "ZN  ", ' ', " ZN", chain, number, x, y, z, 1.00, 30.0, "ZN");
    } else {
      atom_line("HETATM", " O  ", ' ', "HOH", chain, number, x, y, z, 1.00, 35.0, "O");
    }
  }
  std::printf("END\n");
  return 0;
}
