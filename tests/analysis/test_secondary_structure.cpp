// Secondary structure assignment: the bond energy and the placed hydrogen
// by hand, the eight states on small fixtures against the strings the
// reference program (mkdssp 4.2.2) writes for them, the same answers from
// every input form, and hostile inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "analysis/secondary_structure.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/readpdb.hpp"
#include "structure/structure_builder.hpp"
#include "support/child.hpp"
#include "support/structures.hpp"

using namespace quillax;

namespace {

test::OwnedFile read_path(const std::string& relative) {
  return test::OwnedFile(test::read_path(test::source_path(relative)));
}

// States with '-' for a blank, as they are easier to read in a table.
std::string states_of(const StructureFile* file) {
  std::string s = state_string(assign_secondary_structure(file));
  for (char& c : s)
    if (c == ' ') c = '-';
  return s;
}

// Backbone atoms of one residue at the given positions.
void add_residue(std::vector<PdbAtom*>& records, const char* name, char chain, int number,
                 const double (&xyz)[4][3]) {
  static const char* const atoms[4] = {" N  ", " CA ", " C  ", " O  "};
  for (int k = 0; k < 4; ++k) {
    PdbAtom* a = test::make_atom(atoms[k], name, chain, number);
    a->x = xyz[k][0];
    a->y = xyz[k][1];
    a->z = xyz[k][2];
    records.push_back(a);
  }
}

// An ideal backbone from phi, psi and omega (degrees), built atom by atom
// from bond lengths and angles.
struct Point {
  double x, y, z;
};
Point place(Point a, Point b, Point c, double bond, double angle, double torsion) {
  const double pi = 3.14159265358979323846;
  angle *= pi / 180;
  torsion *= pi / 180;
  auto sub = [](Point p, Point q) { return Point{p.x - q.x, p.y - q.y, p.z - q.z}; };
  auto unit = [](Point p) {
    const double l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return Point{p.x / l, p.y / l, p.z / l};
  };
  auto cross = [](Point p, Point q) {
    return Point{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
  };
  const Point bc = unit(sub(c, b));
  const Point n = unit(cross(sub(b, a), bc));
  const Point m = cross(n, bc);
  const double d0 = -bond * std::cos(angle), d1 = bond * std::sin(angle) * std::cos(torsion),
               d2 = bond * std::sin(angle) * std::sin(torsion);
  return {c.x + d0 * bc.x + d1 * m.x + d2 * n.x, c.y + d0 * bc.y + d1 * m.y + d2 * n.y,
          c.z + d0 * bc.z + d1 * m.z + d2 * n.z};
}

std::vector<PdbAtom*> ideal_chain(int residues, double phi, double psi, char chain = 'A') {
  std::vector<PdbAtom*> records;
  Point n{0, 0, 0}, ca{1.458, 0, 0}, c{2.008, 1.42, 0}, pn{}, pca{}, pc{};
  for (int k = 0; k < residues; ++k) {
    if (k > 0) {
      n = place(pn, pca, pc, 1.329, 116.2, psi);
      ca = place(pca, pc, n, 1.458, 121.7, 180.0);
      c = place(pc, n, ca, 1.525, 111.2, phi);
    }
    const Point o = place(n, ca, c, 1.231, 120.5, psi + 180.0);
    const double xyz[4][3] = {{n.x, n.y, n.z}, {ca.x, ca.y, ca.z}, {c.x, c.y, c.z}, {o.x, o.y, o.z}};
    add_residue(records, "ALA", chain, k + 1, xyz);
    pn = n;
    pca = ca;
    pc = c;
  }
  return records;
}

TEST(SecondaryStructure, EnergyAndPlacedHydrogenByHand) {
  // Residue 1 gives the C=O direction for residue 2's hydrogen: C - O is
  // (0, -1.23, 0), so H = N + (0, -1, 0). Residue 3 accepts along the line:
  // r(ON) = 2.9, r(CH) = 3.13, r(OH) = 1.9, r(CN) = 4.13, and
  // E = 27.888 * (1/2.9 + 1/3.13 - 1/1.9 - 1/4.13) = -2.904 (three decimals).
  std::vector<PdbAtom*> records;
  add_residue(records, "GLY", 'A', 1, {{-1.0, 2.0, 0.5}, {-0.5, 1.5, 0.0}, {0.0, 1.0, 0.0}, {0.0, 2.23, 0.0}});
  add_residue(records, "ALA", 'A', 2, {{0.0, 0.0, 0.0}, {1.4, 0.3, 0.0}, {2.0, 1.5, 0.5}, {2.5, 2.0, 1.5}});
  add_residue(records, "ALA", 'B', 7, {{1.0, -6.0, 0.5}, {0.8, -5.0, 0.0}, {0.0, -4.13, 0.0}, {0.0, -2.9, 0.0}});
  test::OwnedFile file(records);
  const SecondaryStructure s = assign_secondary_structure(file);
  ASSERT_EQ(s.residues.size(), 3u);
  const SecondaryResidue& donor = s.residues[1];
  ASSERT_TRUE(donor.has_hydrogen);
  EXPECT_NEAR(donor.hydrogen[0], 0.0, 1e-6);
  EXPECT_NEAR(donor.hydrogen[1], -1.0, 1e-6);
  EXPECT_NEAR(donor.hydrogen[2], 0.0, 1e-6);
  EXPECT_EQ(donor.nh_o[0].residue, 2);
  EXPECT_DOUBLE_EQ(donor.nh_o[0].energy, -2.904);
  EXPECT_EQ(s.residues[2].o_hn[0].residue, 1);
  EXPECT_DOUBLE_EQ(s.residues[2].o_hn[0].energy, -2.904);
  EXPECT_FALSE(s.residues[0].has_hydrogen);  // the first residue has none

  const float n[3] = {0, 0, 0}, h[3] = {0, -1, 0}, c[3] = {0, -4.13f, 0}, o[3] = {0, -2.9f, 0};
  EXPECT_DOUBLE_EQ(hbond_energy(n, h, c, o), -2.904);
  // Atoms closer than half an angstrom give the lower bound; so does a sum below it.
  const float o_close[3] = {0, -1.2f, 0};
  EXPECT_DOUBLE_EQ(hbond_energy(n, h, c, o_close), -9.9);
  const float h_on_o[3] = {0, -2.9f, 0};
  EXPECT_DOUBLE_EQ(hbond_energy(n, h_on_o, c, o), -9.9);
}

TEST(SecondaryStructure, ProlineDonatesNoBond) {
  std::vector<PdbAtom*> records = ideal_chain(8, -57, -47);
  for (int k = 16; k < 20; ++k) std::memcpy(records[k]->residue_name, "PRO", 3);  // residue 5
  test::OwnedFile file(records);
  const SecondaryStructure s = assign_secondary_structure(file);
  EXPECT_FALSE(s.residues[4].has_hydrogen);
  EXPECT_EQ(s.residues[4].nh_o[0].residue, -1);
  EXPECT_TRUE(s.residues[5].has_hydrogen);
}

// Expected strings: what mkdssp 4.2.2 writes for the same files (its
// summary column, a blank as '-').
struct StateCase {
  const char* path;
  const char* states;
};

class States : public ::testing::TestWithParam<StateCase> {};

TEST_P(States, AsTheReferenceAssigns) {
  test::OwnedFile file = read_path(GetParam().path);
  ASSERT_NE(file.file, nullptr);
  EXPECT_EQ(states_of(file), GetParam().states);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, States,
    ::testing::Values(
        // G, P (polyproline), B, E, T, S and H in one protein.
        StateCase{"tests/data/bpti.pdb",
                  "--SGGGSPP---S----EEEEEEETTTTEEEEEEE-SSS--SS-BSSHHHHHHHHTT-"},
        // Ladders with bulges, a sheet of many strands.
        StateCase{"tests/data/1cbs.pdb",
                  "----EEEEEEEEESHHHHHHHTT--HHHHHHHHHHHTS-EEEEEEETTEEEEEEE-SS-EEEEEEETTS-EEEE-TTS-"
                  "EEEEEEEEEETTEEEEEEEESSS----EEEEEEE-TTS-EEEEEEETTEEEEEEEEE-"},
        StateCase{"tests/data/2drp1.pdb", "-EEEETTEEE-TTT--EESSHHHHHHHHHHHS--"},
        // A blank chain name; the file's hydrogens are passed over.
        StateCase{"tests/data/1a1p.pdb", "-----SSS-----"},
        // Ideal backbones: pi, 3-10 and polyproline II angles, and a pi
        // stretch inside an alpha helix (pi wins).
        StateCase{"tests/data/secondary/pi.pdb", "-IIIIIIIIIIIIII-"},
        StateCase{"tests/data/secondary/g310.pdb", "-GGGGGGGG-"},
        StateCase{"tests/data/secondary/ppii.pdb", "-PPPPPP-"},
        StateCase{"tests/data/secondary/bulge.pdb", "-HHHHHHIIIIIIIIIHHHHH-"},
        // CA atoms only: nothing takes part.
        StateCase{"tests/data/hivp.pdb", ""}));

// The states alone give every field they carry as the whole assignment
// does: of the bonds, those of the N-H side below HBOND_MAX_ENERGY; no C=O
// side and no angles.
void expect_states_alone_agree(const StructureFile* file, int stretch = 3) {
  SecondaryOptions options;
  options.polyproline_stretch = stretch;
  const SecondaryStructure whole = assign_secondary_structure(file, options);
  options.states_only = true;
  const SecondaryStructure alone = assign_secondary_structure(file, options);
  ASSERT_EQ(alone.residues.size(), whole.residues.size());
  EXPECT_EQ(alone.assigned_count, whole.assigned_count);
  for (std::size_t k = 0; k < whole.residues.size(); ++k) {
    const SecondaryResidue &a = alone.residues[k], &w = whole.residues[k];
    SCOPED_TRACE("residue " + std::to_string(k));
    EXPECT_EQ(a.assigned, w.assigned);
    EXPECT_EQ(a.state, w.state);
    EXPECT_EQ(std::string(a.turn, 3), std::string(w.turn, 3));
    EXPECT_EQ(a.polyproline, w.polyproline);
    EXPECT_EQ(a.bend, w.bend);
    EXPECT_EQ(a.break_before, w.break_before);
    EXPECT_EQ(a.sheet, w.sheet);
    for (int s = 0; s < 2; ++s) {
      const bool bond = w.nh_o[s].energy < HBOND_MAX_ENERGY;
      EXPECT_EQ(a.nh_o[s].residue, bond ? w.nh_o[s].residue : -1);
      EXPECT_EQ(a.nh_o[s].energy, bond ? w.nh_o[s].energy : 0.0);
      EXPECT_EQ(a.bridge_partner[s], w.bridge_partner[s]);
      EXPECT_EQ(a.ladder[s], w.ladder[s]);
      EXPECT_EQ(a.o_hn[s].residue, -1);
    }
    EXPECT_EQ(a.phi, 360.0);
    EXPECT_EQ(a.kappa, 360.0);
    EXPECT_EQ(a.chirality, ' ');
  }
  ASSERT_EQ(alone.helices.size(), whole.helices.size());
  for (std::size_t k = 0; k < whole.helices.size(); ++k) {
    EXPECT_EQ(alone.helices[k].first_index, whole.helices[k].first_index);
    EXPECT_EQ(alone.helices[k].last_index, whole.helices[k].last_index);
    EXPECT_EQ(alone.helices[k].type, whole.helices[k].type);
  }
}

TEST(SecondaryStructure, TheStatesAloneAgreeWithTheWholeAssignment) {
  for (const char* path : {"tests/data/bpti.pdb", "tests/data/1cbs.pdb", "tests/data/2drp1.pdb",
                           "tests/data/1a1p.pdb", "tests/data/secondary/pi.pdb", "tests/data/secondary/g310.pdb",
                           "tests/data/secondary/ppii.pdb", "tests/data/secondary/bulge.pdb"}) {
    SCOPED_TRACE(path);
    expect_states_alone_agree(read_path(path));
    expect_states_alone_agree(read_path(path), 2);
  }
  // phi and psi at the ends of the PP-II ranges and a hair either side,
  // where the cheap test of the states alone hands over to the angles.
  for (const double offset : {-1e-2, -1e-4, -1e-6, 0.0, 1e-6, 1e-4, 1e-2}) {
    for (const double phi : {-104.0, -46.0}) {
      SCOPED_TRACE("phi " + std::to_string(phi + offset));
      expect_states_alone_agree(test::OwnedFile(ideal_chain(6, phi + offset, 145.0)), 2);
    }
    for (const double psi : {116.0, 174.0}) {
      SCOPED_TRACE("psi " + std::to_string(psi + offset));
      expect_states_alone_agree(test::OwnedFile(ideal_chain(6, -75.0, psi + offset)), 2);
    }
  }
  // Bends of every size, from backbones over the whole map of phi and psi;
  // then kappa within a hair of 70 degrees, found by halving a step of phi
  // over which it crosses 70.
  auto kappa = [](double phi, double psi) {
    return assign_secondary_structure(test::OwnedFile(ideal_chain(7, phi, psi))).residues[3].kappa - 70.0;
  };
  int crossings = 0;
  for (int phi = -180; phi < 180; phi += 15)
    for (int psi = -180; psi < 180; psi += 15) {
      SCOPED_TRACE("phi " + std::to_string(phi) + " psi " + std::to_string(psi));
      expect_states_alone_agree(test::OwnedFile(ideal_chain(7, phi, psi)));
      if (phi + 15 >= 180 || psi % 60 != 0 || (kappa(phi, psi) > 0) == (kappa(phi + 15, psi) > 0)) continue;
      double low = phi, high = phi + 15;
      for (int step = 0; step < 60; ++step) {
        const double mid = (low + high) / 2;
        ((kappa(mid, psi) > 0) == (kappa(low, psi) > 0) ? low : high) = mid;
      }
      for (const double at : {low, high}) expect_states_alone_agree(test::OwnedFile(ideal_chain(7, at, psi)));
      ++crossings;
    }
  EXPECT_GT(crossings, 0);
}

// Stretches of PP-II angles on a backbone whose residues 1 to 6 have them:
// the flags of their ends, insides and overlaps in both modes; none where
// the stretch is longer than the residues that have them, or below one.
TEST(SecondaryStructure, PolyprolineStretchesOfEveryLength) {
  struct Case {
    int stretch;
    const char *states, *flags;
  };
  const test::OwnedFile file = read_path("tests/data/secondary/ppii.pdb");
  for (const Case& c : {Case{3, "-PPPPPP-", " >>XX<< "}, Case{6, "-PPPPPP-", " >PPPP< "},
                        Case{1, "-PPPPPP-", " XXXXXX "}, Case{7, "--------", "        "},
                        Case{0, "--------", "        "}, Case{-1, "--------", "        "}})
    for (const bool alone : {false, true}) {
      SCOPED_TRACE("stretch " + std::to_string(c.stretch) + (alone ? ", states alone" : ""));
      SecondaryOptions options;
      options.polyproline_stretch = c.stretch;
      options.states_only = alone;
      const SecondaryStructure s = assign_secondary_structure(file, options);
      std::string states = state_string(s), flags;
      std::replace(states.begin(), states.end(), ' ', '-');
      for (const SecondaryResidue& r : s.residues) flags += r.polyproline;
      EXPECT_EQ(states, c.states);
      EXPECT_EQ(flags, c.flags);
    }
}

// More ladders than 26 letters and more than the labelling keeps room for
// on the stack (64): copies of one protein far apart, each labelled as it
// is alone but for the ladders and sheets of the copies before it.
TEST(SecondaryStructure, LaddersAndSheetsOfManyCopies) {
  const test::OwnedFile protein = read_path("tests/data/1cbs.pdb");
  auto copies = [&](int count) {
    std::vector<PdbAtom*> records;
    for (int c = 0; c < count; ++c)
      for (int k = 0; k < protein->atom_count; ++k) {
        const PdbAtom* a = protein->atoms[k];
        if (a == nullptr || a->record_type != ATOM_RECORD) continue;
        char name[5] = {' ', a->atom_name[0], a->atom_name[1], a->atom_name[2], '\0'};
        if (a->atom_name[3] != '\0') std::copy(a->atom_name, a->atom_name + 4, name);
        PdbAtom* b = test::make_atom(name, a->residue_name, static_cast<char>('A' + c), a->residue_number,
                                     a->insertion);
        b->x = a->x + 200.0 * c;
        b->y = a->y;
        b->z = a->z;
        records.push_back(b);
      }
    return records;
  };
  const SecondaryStructure one = assign_secondary_structure(test::OwnedFile(copies(1)));
  int ladders = 0, sheets = 0;
  for (const SecondaryResidue& r : one.residues) {
    for (const char l : r.ladder)
      if (l != ' ') ladders = std::max(ladders, (l | 0x20) - 'a' + 1);
    if (r.sheet != ' ') sheets = std::max(sheets, r.sheet - 'A' + 1);
  }
  ASSERT_EQ(ladders, 9);
  ASSERT_EQ(sheets, 1);
  constexpr int COPIES = 30;
  const test::OwnedFile file(copies(COPIES));
  const SecondaryStructure many = assign_secondary_structure(file);
  const int n = static_cast<int>(one.residues.size());
  ASSERT_EQ(many.residues.size(), static_cast<std::size_t>(COPIES * n));
  ASSERT_EQ(many.helices.size(), COPIES * one.helices.size());
  for (int c = 0; c < COPIES; ++c)
    for (int k = 0; k < n; ++k) {
      const SecondaryResidue &a = one.residues[k], &m = many.residues[c * n + k];
      SCOPED_TRACE("copy " + std::to_string(c) + " residue " + std::to_string(k));
      EXPECT_EQ(m.state, a.state);
      EXPECT_EQ(m.sheet, a.sheet == ' ' ? ' ' : static_cast<char>('A' + (a.sheet - 'A' + c * sheets) % 26));
      for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(m.bridge_partner[s], a.bridge_partner[s] < 0 ? -1 : a.bridge_partner[s] + c * n);
        EXPECT_EQ(m.bridge_kind[s], a.bridge_kind[s]);
        const char base = a.ladder[s] < 'a' ? 'A' : 'a';
        EXPECT_EQ(m.ladder[s], a.ladder[s] == ' ' ? ' ' : static_cast<char>(base + (a.ladder[s] - base + 9 * c) % 26));
      }
    }
  expect_states_alone_agree(file);
}

TEST(SecondaryStructure, SameAnswerFromMmcifAndCompressedCopies) {
  const std::string plain = states_of(read_path("tests/data/1cbs.pdb"));
  EXPECT_EQ(states_of(read_path("tests/data/1cbs.cif.gz")), plain);
  EXPECT_EQ(states_of(read_path("tests/data/mmcif/1cbs.cif")), plain);
  EXPECT_EQ(states_of(read_path("tests/data/mmcif/bpti.cif")), states_of(read_path("tests/data/bpti.pdb")));
}

TEST(SecondaryStructure, LongMmcifChainNames) {
  // bpti's chain I renamed INHIBITOR in its mmCIF copy: the same states, the
  // residues under the chain byte that stands for the long name.
  std::string text = test::read_file(test::source_path("tests/data/mmcif/bpti.cif"));
  std::string renamed;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Rows of atom_site: an id first, auth_asym_id before the model number.
    if (!line.empty() && line[0] >= '0' && line[0] <= '9' && line.size() > 4 &&
        line.compare(line.size() - 4, 4, " I 1") == 0)
      line.replace(line.size() - 4, 4, " INHIBITOR 1");
    renamed += line + "\n";
    at = end + 1;
  }
  test::initialize_library();
  FILE* stream = fmemopen(renamed.data(), renamed.size(), "r");
  ASSERT_NE(stream, nullptr);
  StructureFile* file = nullptr;
  test::capture_stderr([&] { file = read_pdb_file(stream, 0); });
  forget_mmcif_stream();
  std::fclose(stream);
  test::OwnedFile owned(file);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(states_of(file), states_of(read_path("tests/data/bpti.pdb")));
  const SecondaryStructure s = assign_secondary_structure(file);
  ASSERT_FALSE(s.residues.empty());
  EXPECT_EQ(chain_name(file, s.residues[0].id.chain), "INHIBITOR");
}

TEST(SecondaryStructure, HelixSegmentsAndFlags) {
  test::OwnedFile file = read_path("tests/data/secondary/bulge.pdb");
  const SecondaryStructure s = assign_secondary_structure(file);
  ASSERT_EQ(s.helices.size(), 3u);
  const char types[] = {'H', 'I', 'H'};
  const int first[] = {2, 8, 17}, last[] = {7, 16, 21};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(s.helices[k].type, types[k]);
    EXPECT_EQ(s.helices[k].first.number, first[k]);
    EXPECT_EQ(s.helices[k].last.number, last[k]);
    EXPECT_EQ(s.helices[k].length, last[k] - first[k] + 1);
    EXPECT_EQ(s.helices[k].first.chain, 'A');
  }
  // The first residue starts a 4-turn; the last ends one.
  EXPECT_EQ(s.residues.front().turn[1], '>');
  EXPECT_EQ(s.residues.back().turn[1], '<');
  EXPECT_EQ(s.residues[5].turn[1], 'X');
}

TEST(SecondaryStructure, ChainBreaksAndModifiedResidues) {
  // A gap in the middle of a helix: C-N longer than 2.5 A breaks the chain,
  // and no turn or helix runs across it.
  std::vector<PdbAtom*> records = ideal_chain(24, -57, -47);
  for (std::size_t k = 48; k < records.size(); ++k) records[k]->x += 4.0;
  // A HETATM residue within the chain takes part; a free one does not.
  records[20]->record_type = records[21]->record_type = records[22]->record_type =
      records[23]->record_type = HETATM_RECORD;
  std::vector<PdbAtom*> ligand = ideal_chain(1, -57, -47, 'Z');
  for (PdbAtom* a : ligand) {
    a->record_type = HETATM_RECORD;
    a->x += 40;
    records.push_back(a);
  }
  test::OwnedFile file(records);
  const SecondaryStructure s = assign_secondary_structure(file);
  EXPECT_EQ(s.assigned_count, 24);
  EXPECT_TRUE(s.residues[5].assigned);
  EXPECT_FALSE(s.residues[24].assigned);
  EXPECT_TRUE(s.residues[12].break_before);
  std::string states;
  for (int k = 0; k < 24; ++k) states += s.residues[k].state == ' ' ? '-' : s.residues[k].state;
  EXPECT_EQ(states, "-HHHHHHHHHH--HHHHHHHHHH-");
  EXPECT_EQ(s.residues[11].psi, 360.0);
  EXPECT_EQ(s.residues[12].phi, 360.0);
  ASSERT_EQ(s.helices.size(), 2u);
  EXPECT_EQ(s.helices[0].last.number, 11);
  EXPECT_EQ(s.helices[1].first.number, 14);
}

TEST(SecondaryStructure, RecordOrderAndRecordsBetweenAtoms) {
  // The backbone of a residue is the first atom of each name wherever it
  // lies in the residue's run; other records within a run or between runs
  // split nothing and lie in no residue's range.
  std::vector<PdbAtom*> plain = ideal_chain(8, -57, -47), records = ideal_chain(8, -57, -47);
  auto at = [&](int residue, int slot) { return records[4 * residue + slot]; };
  PdbAtom* const hydrogen = test::make_atom(" H  ", "ALA", 'A', 2);
  PdbAtom* const beta = test::make_atom(" CB ", "ALA", 'A', 5);
  beta->x = beta->y = beta->z = 100.0;
  PdbAtom* const ca_padded = test::make_atom("CA  ", "ALA", 'A', 6);  // 4 characters, no NUL
  ca_padded->x = at(5, 1)->x, ca_padded->y = at(5, 1)->y, ca_padded->z = at(5, 1)->z;
  std::free(at(5, 1));
  records[4 * 5 + 1] = ca_padded;
  std::vector<PdbAtom*> shuffled;
  for (int k = 0; k < 8; ++k) {
    if (k == 1) {
      // N, H, CA, O, C
      shuffled.insert(shuffled.end(), {at(1, 0), hydrogen, at(1, 1), at(1, 3), at(1, 2)});
      continue;
    }
    for (int slot = 0; slot < 4; ++slot) {
      if (k == 2 && slot == 2) shuffled.push_back(test::make_text_record(REMARK_RECORD, "REMARK   within\n"));
      if (k == 4 && slot == 3) shuffled.push_back(beta);  // N, CA, C, CB, O
      shuffled.push_back(at(k, slot));
    }
    if (k == 3) shuffled.push_back(test::make_text_record(REMARK_RECORD, "REMARK   between\n"));
  }
  test::OwnedFile expected_file(plain), file(shuffled);
  const SecondaryStructure expected = assign_secondary_structure(expected_file),
                           s = assign_secondary_structure(file);
  // [first_atom, end_atom) of each residue.
  const int ranges[8][2] = {{0, 4}, {4, 9}, {9, 14}, {14, 18}, {19, 24}, {24, 28}, {28, 32}, {32, 36}};
  ASSERT_EQ(s.residues.size(), 8u);
  EXPECT_EQ(s.assigned_count, 8);
  for (int k = 0; k < 8; ++k) {
    const SecondaryResidue &r = s.residues[k], &e = expected.residues[k];
    EXPECT_EQ(r.first_atom, ranges[k][0]) << k;
    EXPECT_EQ(r.end_atom, ranges[k][1]) << k;
    EXPECT_EQ(r.state, e.state) << k;
    EXPECT_EQ(r.phi, e.phi) << k;
    EXPECT_EQ(r.psi, e.psi) << k;
    EXPECT_EQ(r.has_hydrogen, e.has_hydrogen) << k;
    for (int d = 0; d < 3; ++d) EXPECT_EQ(r.hydrogen[d], e.hydrogen[d]) << k;
    EXPECT_EQ(r.nh_o[0].residue, e.nh_o[0].residue) << k;
  }
}

TEST(SecondaryStructure, HostileBackbones) {
  // Missing O in residue 4, a second N in residue 6 (the first is taken),
  // a NaN CA in residue 9: these residues that miss atoms take no part.
  std::vector<PdbAtom*> records = ideal_chain(14, -57, -47);
  std::free(records[15]);
  records.erase(records.begin() + 15);  // O of residue 4
  PdbAtom* extra = test::make_atom(" N  ", "ALA", 'A', 6);
  extra->x = extra->y = extra->z = 500.0;
  records.insert(records.begin() + 23, extra);  // after residue 6's atoms
  records[8 * 4 + 1]->y = std::numeric_limits<double>::quiet_NaN();  // CA of residue 9
  test::OwnedFile file(records);
  const SecondaryStructure s = assign_secondary_structure(file);
  ASSERT_EQ(s.residues.size(), 14u);
  EXPECT_FALSE(s.residues[3].assigned);
  EXPECT_TRUE(s.residues[5].assigned);
  EXPECT_NEAR(s.residues[5].phi, -57.0, 0.1);  // from the first N, not the stray one
  EXPECT_FALSE(s.residues[8].assigned);
  EXPECT_EQ(s.residues[3].state, ' ');
  EXPECT_EQ(s.assigned_count, 12);
}

TEST(SecondaryStructure, DegenerateStructures) {
  // Every atom at one point: far more CA atoms in one place than any
  // structure holds. They bond to no one, and the run stays linear.
  std::vector<PdbAtom*> records;
  for (int k = 0; k < 5000; ++k) add_residue(records, "ALA", 'A', k + 1, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  {
    test::OwnedFile file(records);
    const SecondaryStructure s = assign_secondary_structure(file);
    EXPECT_EQ(s.assigned_count, 5000);
    EXPECT_EQ(s.crowded_count, 5000);
    EXPECT_EQ(state_string(s), std::string(5000, ' '));
  }
  // A few residues at one point: within the limits, all bonds at the lower
  // energy bound, where the lowest partners win (none from the N-H of i + 1
  // to the C=O of i); no crash, no NaN state.
  records.clear();
  for (int k = 0; k < 8; ++k) add_residue(records, "ALA", 'A', k + 1, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  {
    test::OwnedFile file(records);
    const SecondaryStructure s = assign_secondary_structure(file);
    EXPECT_EQ(s.crowded_count, 0);
    const SecondaryResidue& r = s.residues[3];
    EXPECT_EQ(r.nh_o[0].energy, -9.9);
    EXPECT_EQ(r.nh_o[1].energy, -9.9);
    EXPECT_EQ(r.nh_o[0].residue, 0);
    EXPECT_EQ(r.nh_o[1].residue, 1);
    EXPECT_EQ(r.o_hn[0].residue, 1);  // residue 0 has no hydrogen, residue 4 may not bond to 3
    EXPECT_EQ(r.o_hn[1].residue, 2);
    for (const SecondaryResidue& r : s.residues)
      EXPECT_NE(std::string(" HBEGITSP").find(r.state), std::string::npos);
  }
  // Chains of one residue each, and an empty structure.
  records.clear();
  for (int k = 0; k < 30; ++k) {
    std::vector<PdbAtom*> one = ideal_chain(1, -57, -47, static_cast<char>('A' + k % 26));
    for (PdbAtom* a : one) a->x += 10.0 * k, a->residue_number = k;
    records.insert(records.end(), one.begin(), one.end());
  }
  {
    test::OwnedFile file(records);
    EXPECT_EQ(states_of(file), std::string(30, '-'));
  }
  test::OwnedFile empty(std::vector<PdbAtom*>{});
  EXPECT_TRUE(assign_secondary_structure(empty).residues.empty());
  EXPECT_TRUE(assign_secondary_structure(nullptr).residues.empty());
}

TEST(SecondaryStructure, HundredThousandResiduesInOneChain) {
  test::OwnedFile file(ideal_chain(100000, -57, -47));
  const SecondaryStructure s = assign_secondary_structure(file);
  EXPECT_EQ(state_string(s), " " + std::string(99998, 'H') + " ");
  ASSERT_EQ(s.helices.size(), 1u);
  EXPECT_EQ(s.helices[0].length, 99998);
}

}  // namespace
