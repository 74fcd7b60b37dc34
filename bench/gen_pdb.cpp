// Deterministic generator of large, realistic PDB files for the benchmarks.
//
//   gen_pdb ATOMS [SHAPE] > file.pdb
//
// The same arguments always give the same bytes. SHAPE is one of:
//
// helices (the default): a header (HEADER, REMARKs, CRYST1, SCALEn), protein
//   chains of helical residues with real atom names and element columns (a
//   few alternate locations and hydrogens among them), then HETATM zinc ions
//   and waters, until ATOMS atom records have been written.
// replicas: one protein of about 1,000 atoms with three disulphide bridges
//   (and their SSBOND records), replicated as chains A..Z, then A..Z again
//   with new residue numbers, and so on: every chain identifier recurs in
//   many stretches of the file. Protein atoms only, no hydrogens, whole
//   rounds of A..Z (about ATOMS records).
// chains: long chains, each in one stretch of the file, each followed by its
//   waters in the same chain identifier; disulphide bridges without SSBOND
//   records, so that the reader searches for them.
// elements: the helices' protein with element columns and every hydrogen
//   in the file (about one a heavy atom, passed over by readers that leave
//   hydrogens out), and alternate locations A and B on one heavy atom in ten.
// protein FILE: the ATOM records of a real protein (FILE, a PDB file; the
//   bench takes tests/data/1cbs.pdb, 1,091 atoms), replicated as chains
//   A..Z, then A..Z again with residue numbers running on from the last
//   round's, each copy moved to a place of its own on a cubic lattice, until
//   at least ATOMS atom records have been written (whole copies).
//
// The layout is that of a real crystal: every chain is cut into helices of
// 18 residues, and the helices stand side by side on a lattice (10 A apart
// across, 30 A along their axes) that fills a cube, so that the atom density
// is that of a protein (about 0.05 atoms per cubic Angstrom) and no two atoms
// overlap. Waters fill a jittered 3.1 A lattice in a slab above the protein.
//
// In helices, chains and elements every chain identifier is used for one
// stretch of the file only and residue numbers are unique within a chain, so
// that a reader that groups atoms by chain and residue keeps them in file
// order (the peers rely on it; replicas ends on chain Z for the same
// reason). That holds up to about 1.5 million atom records; beyond it chain
// identifiers are used again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Residue {
  const char* name;
  const char* atoms[12];  // atom name fields, columns 13 to 16; backbone first
};

const Residue RESIDUES[] = {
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
constexpr int RESIDUE_KINDS = sizeof RESIDUES / sizeof RESIDUES[0];

// Protein chains take identifiers from the front, water chains from the back.
const char CHAINS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int CHAIN_IDS = sizeof CHAINS - 1;
constexpr int RESIDUES_PER_CHAIN = 4000;
constexpr int WATERS_PER_CHAIN = 9999;
constexpr int HELIX_RESIDUES = 18;
constexpr double ATOMS_PER_RESIDUE = 7.3;  // average of the residue kinds, for the box size
constexpr double HELIX_SPACING = 10.0;     // between helix axes
constexpr double HELIX_LENGTH = 30.0;      // lattice spacing along the axes
constexpr double WATER_SPACING = 3.1;
constexpr double PI = 3.14159265358979323846;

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
  static const double BACKBONE[4][3] = {
      // angle offset (rad), radius, height offset
      {-0.35, 1.9, -0.7},  // N
      {0.0, 2.3, 0.0},     // CA
      {0.35, 1.9, 0.7},    // C
      {0.45, 1.1, 1.6},    // O
  };
  double angle, radius, dz;
  if (a < 4) {
    angle = t + BACKBONE[a][0];
    radius = BACKBONE[a][1];
    dz = BACKBONE[a][2];
  } else {
    angle = t + ((a & 1) ? 0.25 : -0.25);
    radius = 2.3 + 1.4 * (a - 3);
    dz = 0.3 * ((a & 2) ? 1 : -1);
  }
  *x = ox + radius * std::cos(angle) + jitter() * 0.4;
  *y = oy + radius * std::sin(angle) + jitter() * 0.4;
  *z = cz + dz + jitter() * 0.4;
}

void helices() {
  const long protein_atoms = wanted * 9 / 10;
  // Helix lattice: a cube that holds every helix of the protein part.
  const double helices = std::ceil(protein_atoms / ATOMS_PER_RESIDUE / HELIX_RESIDUES) + 1;
  const double side = std::cbrt(helices * HELIX_SPACING * HELIX_SPACING * HELIX_LENGTH);
  const int across = static_cast<int>(std::ceil(side / HELIX_SPACING));
  const int layers = static_cast<int>(std::ceil(helices / (static_cast<double>(across) * across)));
  const double box_xy = across * HELIX_SPACING;
  const double box_z = layers * HELIX_LENGTH;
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
    char chain = CHAINS[chain_index % CHAIN_IDS];
    for (int r = 1; r <= RESIDUES_PER_CHAIN && written < protein_atoms; ++r) {
      if ((r - 1) % HELIX_RESIDUES == 0 && r > 1) ++slot;
      const long column = slot % (static_cast<long>(across) * across);
      const double ox = (column % across) * HELIX_SPACING + 5.0;
      const double oy = (column / across) * HELIX_SPACING + 5.0;
      const double base_z = (slot / (static_cast<long>(across) * across)) * HELIX_LENGTH + 2.0;
      const Residue& res = RESIDUES[(r * 7 + chain_index) % RESIDUE_KINDS];
      const int step = (r - 1) % HELIX_RESIDUES;
      const double t = (r * 100.0 + chain_index * 37.0) * PI / 180.0;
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
                RESIDUES_PER_CHAIN);
    ++chain_index;
    ++slot;
  }

  // Zinc ions and waters on a jittered lattice above the protein, in chains
  // of their own taken from the back of the identifier list.
  const int per_row = static_cast<int>(box_xy / WATER_SPACING);
  long site = 0;
  int water_chain = 0;
  int number = 0;
  while (written < wanted) {
    if (number == WATERS_PER_CHAIN) {
      number = 0;
      ++water_chain;
    }
    ++number;
    const char chain = CHAINS[CHAIN_IDS - 1 - water_chain % CHAIN_IDS];
    const double x = (site % per_row) * WATER_SPACING + 1.5 + jitter();
    const double y = (site / per_row % per_row) * WATER_SPACING + 1.5 + jitter();
    const double z = box_z + 5.0 + (site / per_row / per_row) * WATER_SPACING + jitter();
    ++site;
    if (number % 20 == 0) {
      atom_line("HETATM", "ZN  ", ' ', " ZN", chain, number, x, y, z, 1.00, 30.0, "ZN");
    } else {
      atom_line("HETATM", " O  ", ' ', "HOH", chain, number, x, y, z, 1.00, 35.0, "O");
    }
  }
  std::printf("END\n");
}

// ---- the other shapes ----

// The helix lattice of a shape: a cube of helix slots for about `atoms`
// protein atoms.
struct Lattice {
  int across = 1;
  double box_xy = 0, box_z = 0;
  explicit Lattice(long atoms) {
    const double helices = std::ceil(atoms / ATOMS_PER_RESIDUE / HELIX_RESIDUES) + 1;
    const double side = std::cbrt(helices * HELIX_SPACING * HELIX_SPACING * HELIX_LENGTH);
    across = static_cast<int>(std::ceil(side / HELIX_SPACING));
    const int layers = static_cast<int>(std::ceil(helices / (static_cast<double>(across) * across)));
    box_xy = across * HELIX_SPACING;
    box_z = layers * HELIX_LENGTH;
  }
  // Axis position of a helix slot.
  void slot_origin(long slot, double* ox, double* oy, double* base_z) const {
    const long column = slot % (static_cast<long>(across) * across);
    *ox = (column % across) * HELIX_SPACING + 5.0;
    *oy = (column / across) * HELIX_SPACING + 5.0;
    *base_z = (slot / (static_cast<long>(across) * across)) * HELIX_LENGTH + 2.0;
  }
};

void header(double cell) {
  std::printf("HEADER    SYNTHETIC ASSEMBLY                      18-DEC-26   0QLX              \n");
  std::printf("REMARK   1 GENERATED FOR BENCHMARKS: %ld ATOM RECORDS\n", wanted);
  std::printf("CRYST1%9.3f%9.3f%9.3f  90.00  90.00  90.00 P 1           1          \n", cell, cell,
              cell);
}

const Residue CYSTEINE = {"CYS", {" N  ", " CA ", " C  ", " O  ", " CB ", " SG ", nullptr}};

// Hydrogen names of a heavy atom (columns 13 to 16), none for most atoms
// other than carbons and the backbone N.
int hydrogen_names(const char* heavy, char names[3][5]) {
  if (std::strcmp(heavy, " N  ") == 0) {
    std::strcpy(names[0], " H  ");
    return 1;
  }
  if (std::strcmp(heavy, " CA ") == 0) {
    std::strcpy(names[0], " HA ");
    return 1;
  }
  if (heavy[1] != 'C' || heavy[2] == ' ') return 0;  // the carbonyl C, O, N, S
  // A side-chain carbon C<g>[<d>]: H<g>2 and H<g>3, or H<g><d>1 and H<g><d>2.
  if (heavy[3] == ' ') {
    std::snprintf(names[0], 5, " H%c2", heavy[2]);
    std::snprintf(names[1], 5, " H%c3", heavy[2]);
  } else {
    std::snprintf(names[0], 5, "H%c%c1", heavy[2], heavy[3]);
    std::snprintf(names[1], 5, "H%c%c2", heavy[2], heavy[3]);
  }
  return 2;
}

struct ChainOptions {
  char chain = 'A';
  int first_number = 1;     // residue number of the first residue
  int residues = 0;         // residues to write (0: until the atom budget is spent)
  long budget = 0;          // atom records to stop at (residues == 0)
  bool hydrogens = false;   // every hydrogen written
  bool alternates = false;  // A and B on one heavy atom in ten
  double angle_offset = 0;  // rotation of every helix about its axis
};

// Residue r (from 1) of a replicated or generated chain: a cysteine every
// 40 residues at 10 and at 25 (the bridge partners), else the usual kinds.
const Residue& residue_kind(int r, int salt) {
  if (r % 40 == 10 || r % 40 == 25) return CYSTEINE;
  return RESIDUES[(r * 7 + salt) % RESIDUE_KINDS];
}

long alternate_counter = 0;

// Writes one chain on the lattice from slot *slot on; gives the residues
// written. Partner cysteines (residue 25 of every 40) put their SG 2.0 A from
// the SG of residue 10, so that the two form a bridge.
int write_chain(const Lattice& lattice, long* slot, const ChainOptions& o, int salt) {
  double bridge_sg[3] = {0, 0, 0};
  int r = 1;
  for (;; ++r) {
    if (o.residues > 0 ? r > o.residues : written >= o.budget) break;
    if ((r - 1) % HELIX_RESIDUES == 0 && r > 1) ++*slot;
    double ox, oy, base_z;
    lattice.slot_origin(*slot, &ox, &oy, &base_z);
    const Residue& res = residue_kind(r, salt);
    const int number = o.first_number + r - 1;
    const int step = (r - 1) % HELIX_RESIDUES;
    const double t = r * 100.0 * PI / 180.0 + o.angle_offset;
    const double cz = base_z + 1.5 * step;
    for (int a = 0; res.atoms[a] != nullptr; ++a) {
      double x, y, z;
      atom_position(a, t, ox, oy, cz, &x, &y, &z);
      const bool sg = res.atoms[a][1] == 'S';
      if (sg && r % 40 == 10) bridge_sg[0] = x, bridge_sg[1] = y, bridge_sg[2] = z;
      if (sg && r % 40 == 25) x = bridge_sg[0] + 2.0, y = bridge_sg[1], z = bridge_sg[2];
      const char element[2] = {res.atoms[a][1], '\0'};
      if (o.alternates && ++alternate_counter % 10 == 0) {
        atom_line("ATOM", res.atoms[a], 'A', res.name, o.chain, number, x, y, z, 0.60, 20.0,
                  element);
        atom_line("ATOM", res.atoms[a], 'B', res.name, o.chain, number, x + 0.4, y, z, 0.40, 22.0,
                  element);
      } else {
        atom_line("ATOM", res.atoms[a], ' ', res.name, o.chain, number, x, y, z, 1.00, 15.0 + a,
                  element);
      }
      if (o.hydrogens) {
        char names[3][5];
        const int count = hydrogen_names(res.atoms[a], names);
        for (int h = 0; h < count; ++h)
          atom_line("ATOM", names[h], ' ', res.name, o.chain, number, x + 0.6 - 1.2 * h, y + 0.7,
                    z + 0.3, 1.00, 18.0, "H");
      }
    }
  }
  std::printf("TER   %5ld      %-3s %c%4d\n", written % 99999 + 1,
              residue_kind(r - 1, salt).name, o.chain, o.first_number + r - 2);
  ++*slot;
  return r - 1;
}

// Atom records of one chain of `residues` residues (no hydrogens, no
// alternates).
long chain_atoms(int residues, int salt) {
  long atoms = 0;
  for (int r = 1; r <= residues; ++r) {
    const Residue& res = residue_kind(r, salt);
    for (int a = 0; res.atoms[a] != nullptr; ++a) ++atoms;
  }
  return atoms;
}

void replicas() {
  // The protein: the fewest residues that make 1,000 atoms (three bridges).
  int residues = 1;
  while (chain_atoms(residues, 0) < 1000) ++residues;
  const long per_copy = chain_atoms(residues, 0);
  long rounds = std::lround(static_cast<double>(wanted) / (26.0 * per_copy));
  if (rounds < 1) rounds = 1;
  const Lattice lattice(rounds * 26 * per_copy);
  header(std::fmax(lattice.box_xy, lattice.box_z) + 60.0);
  // SSBOND records of every copy: residues 10 and 25 of every 40.
  long serial = 0;
  for (long round = 0; round < rounds; ++round)
    for (int c = 0; c < 26; ++c)
      for (int r = 10; r + 15 <= residues; r += 40) {
        const int first = static_cast<int>(round * residues) + r;
        std::printf("SSBOND %3ld CYS %c %4d    CYS %c %4d                                       \n",
                    serial++ % 999 + 1, 'A' + c, first, 'A' + c, first + 15);
      }
  long slot = 0;
  for (long round = 0; round < rounds; ++round)
    for (int c = 0; c < 26; ++c) {
      ChainOptions o;
      o.chain = static_cast<char>('A' + c);
      o.first_number = static_cast<int>(round * residues) + 1;
      o.residues = residues;
      write_chain(lattice, &slot, o, 0);
    }
  std::printf("END\n");
}

void chains() {
  // Sixty chains, nine parts protein to one part water each.
  constexpr int CHAINS_IN_FILE = 60;
  const long per_chain = wanted / CHAINS_IN_FILE;
  const Lattice lattice(wanted * 9 / 10);
  const int per_row = static_cast<int>(lattice.box_xy / WATER_SPACING);
  header(std::fmax(lattice.box_xy, lattice.box_z) + 60.0);
  long slot = 0, site = 0;
  for (int c = 0; c < CHAINS_IN_FILE; ++c) {
    ChainOptions o;
    o.chain = CHAINS[c];
    o.budget = written + per_chain * 9 / 10;
    const int residues = write_chain(lattice, &slot, o, c);
    const long end = c + 1 == CHAINS_IN_FILE ? wanted : per_chain * (c + 1);
    for (int number = residues + 1; written < end; ++number) {
      const double x = (site % per_row) * WATER_SPACING + 1.5 + jitter();
      const double y = (site / per_row % per_row) * WATER_SPACING + 1.5 + jitter();
      const double z = lattice.box_z + 5.0 + (site / per_row / per_row) * WATER_SPACING + jitter();
      ++site;
      atom_line("HETATM", " O  ", ' ', "HOH", o.chain, number, x, y, z, 1.00, 35.0, "O");
    }
  }
  std::printf("END\n");
}

void elements() {
  // About one hydrogen a heavy atom, and a tenth more for the alternates.
  const Lattice lattice(wanted * 10 / 21);
  header(std::fmax(lattice.box_xy, lattice.box_z) + 60.0);
  long slot = 0;
  for (int c = 0; written < wanted; ++c) {
    ChainOptions o;
    o.chain = CHAINS[c % CHAIN_IDS];
    // Chains of about 4,000 residues, as in the helices.
    o.budget = std::min(wanted, written + 4000L * 15);
    o.hydrogens = true;
    o.alternates = true;
    write_chain(lattice, &slot, o, c);
  }
  std::printf("END\n");
}

// The ATOM lines of a PDB file, without line ends; false when it cannot be
// read or holds none.
bool read_atom_lines(const char* path, std::vector<std::string>* lines) {
  FILE* in = std::fopen(path, "r");
  if (in == nullptr) return false;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.compare(0, 6, "ATOM  ") == 0 && line.size() >= 54) lines->push_back(line);
  }
  std::fclose(in);
  return !lines->empty();
}

bool protein(const char* path) {
  std::vector<std::string> lines;
  if (!read_atom_lines(path, &lines)) {
    std::fprintf(stderr, "gen_pdb: no ATOM records read from %s\n", path);
    return false;
  }
  double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
  int last_number = 0;
  for (const std::string& line : lines) {
    for (int k = 0; k < 3; ++k) {
      const double v = std::atof(line.substr(30 + 8 * k, 8).c_str());
      low[k] = std::fmin(low[k], v);
      high[k] = std::fmax(high[k], v);
    }
    last_number = std::max(last_number, std::atoi(line.substr(22, 4).c_str()));
  }
  const long copies = (wanted + static_cast<long>(lines.size()) - 1) / static_cast<long>(lines.size());
  const int across = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(copies))));
  const double spacing = std::fmax(high[0] - low[0], std::fmax(high[1] - low[1], high[2] - low[2])) + 5.0;
  header(across * spacing + 10.0);
  for (long copy = 0; copy < copies; ++copy) {
    const char chain = static_cast<char>('A' + copy % 26);
    const int offset = static_cast<int>(copy / 26) * last_number;
    const double shift[3] = {(copy % across) * spacing + 5.0 - low[0],
                             (copy / across % across) * spacing + 5.0 - low[1],
                             (copy / across / across) * spacing + 5.0 - low[2]};
    int number = 0;
    std::string residue;
    for (const std::string& line : lines) {
      number = std::atoi(line.substr(22, 4).c_str()) + offset;
      residue = line.substr(17, 3);
      double xyz[3];
      for (int k = 0; k < 3; ++k) xyz[k] = std::atof(line.substr(30 + 8 * k, 8).c_str()) + shift[k];
      // Names and residue from the line, the rest of it from column 55 on.
      std::printf("ATOM  %5ld %.9s%c%4d%c   %8.3f%8.3f%8.3f%s\n", written % 99999 + 1,
                  line.c_str() + 12, chain, number, line.size() > 26 ? line[26] : ' ', xyz[0],
                  xyz[1], xyz[2], line.c_str() + 54);
      ++written;
    }
    std::printf("TER   %5ld      %-3s %c%4d\n", written % 99999 + 1, residue.c_str(), chain, number);
  }
  std::printf("END\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shape = argc >= 3 ? argv[2] : "helices";
  const int arguments = shape == "protein" ? 4 : 3;
  if (argc < 2 || argc > arguments || (wanted = std::atol(argv[1])) <= 0 ||
      (shape == "protein" && argc != 4) ||
      (shape != "helices" && shape != "replicas" && shape != "chains" && shape != "elements" &&
       shape != "protein")) {
    std::fprintf(stderr, "usage: gen_pdb ATOMS [helices|replicas|chains|elements|protein FILE]\n");
    return 2;
  }
  if (shape == "helices") helices();
  if (shape == "replicas") replicas();
  if (shape == "chains") chains();
  if (shape == "elements") elements();
  if (shape == "protein" && !protein(argv[3])) return 1;
  return 0;
}
