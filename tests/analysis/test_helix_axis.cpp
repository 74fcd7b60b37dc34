// Axis of a residue range against the quillax tool run on the range's lines
// cut into a file of their own, and the range rule on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/call-exit.hpp"
#include "analysis/helix_axis.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/structures.hpp"

using namespace quillax;

namespace {

using test::read_path;

StructureFile* read_text(const std::string& text) {
  test::initialize_library();
  std::string dir = test::make_temp_dir();
  std::string path = dir + "/in.pdb";
  test::write_file(path, text);
  StructureFile* file = nullptr;
  test::capture_stderr([&] { file = open_and_read_pdb(path.c_str(), 0); });
  return file;
}

// (number, insertion) order of the range rule: a blank insertion first.
int rank(char insertion) { return insertion == ' ' ? -1 : static_cast<unsigned char>(insertion); }
bool residue_between(int number, char insertion, ResidueId first, ResidueId last) {
  auto before = [](int n1, char i1, int n2, char i2) {
    return n1 != n2 ? n1 < n2 : rank(i1) < rank(i2);
  };
  return !before(number, insertion, first.number, first.insertion) &&
         !before(last.number, last.insertion, number, insertion);
}

// The lines of a PDB text that belong to the range, up to the first ENDMDL:
// what a user would cut out of the file for the tool.
std::string cut_range(const std::string& text, ResidueId first, ResidueId last) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "ENDMDL") == 0) break;
    if (line.compare(0, 6, "ATOM  ") != 0 && line.compare(0, 6, "HETATM") != 0) continue;
    if (line.size() < 27 || line[21] != first.chain) continue;
    int number = std::atoi(line.substr(22, 4).c_str());
    if (residue_between(number, line[26], first, last)) out += line + "\n";
  }
  return out;
}

// The tool's result line for a file.
std::string tool_line(const std::string& path) {
  test::ChildResult r = test::run_program({test::tool_path(), "-i", path});
  EXPECT_TRUE(r.exited && r.status == 0) << r.err;
  return r.out;
}

std::string axis_line(const HelixAxis& a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%f %f %f %f %f %f\n", a.n_tip[0], a.n_tip[1], a.n_tip[2],
                a.c_tip[0], a.c_tip[1], a.c_tip[2]);
  return buf;
}

struct Range {
  std::string file;
  ResidueId first;
  ResidueId last;
};

// Ranges of the sample structures: every HELIX record of the samples that
// have them (checked against the records read), and stretches of the others
// (hydrogens, a HETATM cap, several chains).
std::vector<Range> sample_ranges() {
  std::vector<Range> ranges;
  for (const char* name : {"bpti.pdb", "hivp.pdb", "1cbs.pdb"}) {
    std::string path = test::source_path(std::string("tests/data/") + name);
    StructureFile* file = read_path(path);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) continue;
    for (int h = 0; h < file->helix_count; ++h) {
      const HelixRecord& r = file->helices[h];
      EXPECT_EQ(r.first_chain, r.last_chain);
      ranges.push_back({name, {r.first_chain, r.first_number, r.first_insertion},
                        {r.last_chain, r.last_number, r.last_insertion}});
    }
    free_file_records(file);
  }
  EXPECT_EQ(ranges.size(), 7u);
  ranges.push_back({"1a1p.pdb", {' ', 1, ' '}, {' ', 14, ' '}});
  ranges.push_back({"1a1p.pdb", {' ', 3, ' '}, {' ', 9, ' '}});
  ranges.push_back({"1zaa1.pdb", {'A', 1, ' '}, {'A', 12, ' '}});
  ranges.push_back({"1zaa1.pdb", {'A', 20, ' '}, {'A', 31, ' '}});
  ranges.push_back({"2drp1.pdb", {'J', 100, ' '}, {'J', 120, ' '}});
  ranges.push_back({"bpti.pdb", {'I', 2, ' '}, {'I', 7, ' '}});
  return ranges;
}

TEST(HelixAxis, EveryHelixAndRangeOfTheSamplesPrintsWhatTheToolPrintsForItsCut) {
  std::string dir = test::make_temp_dir();
  int k = 0;
  for (const Range& range : sample_ranges()) {
    std::string path = test::source_path("tests/data/" + range.file);
    std::string cut = cut_range(test::read_file(path), range.first, range.last);
    ASSERT_FALSE(cut.empty()) << range.file << " " << range.first.number;
    std::string cut_path = dir + "/cut" + std::to_string(k++) + ".pdb";
    test::write_file(cut_path, cut);

    StructureFile* file = read_path(path);
    ASSERT_NE(file, nullptr);
    HelixAxis axis;
    std::string err = test::capture_stderr(
        [&] { EXPECT_TRUE(helix_axis(file, range.first, range.last, &axis)); });
    EXPECT_EQ(axis_line(axis), tool_line(cut_path))
        << range.file << " " << range.first.chain << range.first.number << "-" << range.last.number;
    EXPECT_GT(axis.atoms, 0);
    free_file_records(file);
  }
}

// The same entries as mmCIF (plain and compressed): the same helix list
// from _struct_conf, and for each helix the numbers the tool prints for the
// helix's lines cut out of the PDB file.
TEST(HelixAxis, HelicesOfMmcifFilesAreThoseOfTheirPdbFiles) {
  const std::string dir = test::make_temp_dir();
  const std::pair<const char*, const char*> pairs[] = {
      {"bpti.pdb", "mmcif/bpti.cif"}, {"hivp.pdb", "mmcif/hivp.cif"}, {"1cbs.pdb", "1cbs.cif.gz"}};
  int k = 0;
  for (const auto& [pdb_name, cif_name] : pairs) {
    const std::string pdb_path = test::source_path(std::string("tests/data/") + pdb_name);
    StructureFile* pdb = read_path(pdb_path);
    StructureFile* cif = read_path(test::source_path(std::string("tests/data/") + cif_name));
    ASSERT_NE(pdb, nullptr);
    ASSERT_NE(cif, nullptr);
    ASSERT_EQ(cif->helix_count, pdb->helix_count) << cif_name;
    EXPECT_GT(cif->helix_count, 0);
    for (int h = 0; h < cif->helix_count; ++h) {
      const HelixRecord& a = pdb->helices[h];
      const HelixRecord& b = cif->helices[h];
      EXPECT_EQ(b.first_chain, a.first_chain);
      EXPECT_EQ(b.first_number, a.first_number);
      EXPECT_EQ(b.first_insertion, a.first_insertion);
      EXPECT_EQ(b.last_chain, a.last_chain);
      EXPECT_EQ(b.last_number, a.last_number);
      EXPECT_EQ(b.last_insertion, a.last_insertion);
      const ResidueId first{b.first_chain, b.first_number, b.first_insertion};
      const ResidueId last{b.last_chain, b.last_number, b.last_insertion};
      const std::string cut_path = dir + "/cut" + std::to_string(k++) + ".pdb";
      test::write_file(cut_path, cut_range(test::read_file(pdb_path), first, last));
      HelixAxis axis;
      test::capture_stderr([&] { EXPECT_TRUE(helix_axis(cif, first, last, &axis)); });
      EXPECT_EQ(axis_line(axis), tool_line(cut_path)) << cif_name << " helix " << h;
    }
    free_file_records(pdb);
    free_file_records(cif);
  }
}

TEST(HelixAxis, WholeStructureIsTheToolsAxisOfTheFile) {
  for (const char* name : {"bpti.pdb", "hivp.pdb", "1a1p.pdb", "1zaa1.pdb", "2drp1.pdb", "1cbs.pdb",
                           "1cbs.cif.gz", "mmcif/bpti.cif"}) {
    std::string path = test::source_path(std::string("tests/data/") + name);
    StructureFile* file = read_path(path);
    ASSERT_NE(file, nullptr);
    HelixAxis axis;
    test::capture_stderr([&] { EXPECT_TRUE(structure_axis(file, &axis)); });
    EXPECT_EQ(axis_line(axis), tool_line(path)) << name;
    free_file_records(file);
  }
}

std::string atom(const char* record, int serial, const char* name, char alt, char chain,
                 int number, char insertion, double x, double y, double z) {
  char line[128];
  std::snprintf(line, sizeof line, "%-6s%5d %-4s%cALA %c%4d%c   %8.3f%8.3f%8.3f  1.00 20.00\n",
                record, serial, name, alt, chain, number, insertion, x, y, z);
  return line;
}

TEST(HelixAxis, RangeTakesItsResiduesByNumberAndInsertionCodeInFileOrder) {
  // Residues 46, 47, 47A, 47B, 48, 56, 56A of chain A, a HETATM of chain A
  // inside, chain B with the same numbers, an alternate location B.
  std::string text;
  int serial = 1;
  struct Res {
    int number;
    char insertion;
  };
  const Res residues[] = {{46, ' '}, {47, ' '}, {47, 'A'}, {47, 'B'}, {48, ' '}, {56, ' '}, {56, 'A'}};
  double x = 0.0;
  for (const Res& r : residues) {
    text += atom("ATOM", serial++, " CA ", ' ', 'A', r.number, r.insertion, x, 0.5 * x, 0.0);
    text += atom("ATOM", serial++, " CB ", ' ', 'B', r.number, r.insertion, -x, 1.0, 2.0);
    x += 1.5;
  }
  text += atom("HETATM", serial++, " O  ", ' ', 'A', 48, ' ', 4.0, 9.0, 1.0);
  text += atom("ATOM", serial++, " CA ", 'B', 'A', 48, ' ', 99.0, 99.0, 99.0);
  StructureFile* file = read_text(text);
  ASSERT_NE(file, nullptr);

  struct Case {
    ResidueId first, last;
    int atoms, residues;
  } cases[] = {
      {{'A', 47, 'A'}, {'A', 56, ' '}, 5, 5},  // 47A 47B 48 56 + HETATM 48 (a run of its own)
      {{'A', 47, ' '}, {'A', 47, 'B'}, 3, 3},
      {{'A', 56, ' '}, {'A', 60, ' '}, 2, 2},
      {{'A', 46, ' '}, {'A', 46, ' '}, 1, 1},
      {{'B', 47, 'B'}, {'B', 48, ' '}, 2, 2},
  };
  for (const Case& c : cases) {
    HelixAxis axis;
    test::capture_stderr([&] { EXPECT_TRUE(helix_axis(file, c.first, c.last, &axis)); });
    EXPECT_EQ(axis.atoms, c.atoms) << c.first.chain << c.first.number << c.first.insertion;
    EXPECT_EQ(axis.residues, c.residues) << c.first.chain << c.first.number << c.first.insertion;
    double norm = std::sqrt(axis.direction[0] * axis.direction[0] +
                            axis.direction[1] * axis.direction[1] +
                            axis.direction[2] * axis.direction[2]);
    if (c.atoms > 1) {
      EXPECT_NEAR(norm, 1.0, 1e-12);
    } else {
      EXPECT_EQ(axis.length, 0.0);
      EXPECT_EQ(norm, 0.0);
    }
  }

  // Nothing in the range: false, no atoms, nothing computed.
  for (ResidueId first : {ResidueId{'A', 49, ' '}, ResidueId{'C', 46, ' '}, ResidueId{'a', 48, ' '}}) {
    HelixAxis axis;
    std::string err = test::capture_stderr(
        [&] { EXPECT_FALSE(helix_axis(file, first, {first.chain, 55, ' '}, &axis)); });
    EXPECT_EQ(axis.atoms, 0);
    EXPECT_EQ(err, "");
  }
  free_file_records(file);
}

// Ends found through an index of the records are those of a pass over
// every record, for every stretch of six residues of every chain and for
// ranges of no atoms, with records that take no part (marked ignored)
// among them.
TEST(HelixAxis, RangeEndsThroughAnIndexAreThoseOfAPass) {
  for (const char* name : {"bpti.pdb", "hivp.pdb", "1a1p.pdb", "2drp1.pdb"}) {
    SCOPED_TRACE(name);
    StructureFile* file = read_path(test::source_path(std::string("tests/data/") + name));
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < file->atom_count; i += 7) file->atoms[i]->flags |= ATOM_IGNORED;
    const RangeIndex index(file);
    int ranges = 0;
    for (int i = 0; i < file->atom_count; ++i) {
      const PdbAtom* a = file->atoms[i];
      if (i > 0 && a->residue_number == file->atoms[i - 1]->residue_number) continue;
      const char chain = chain_as_read(a);
      const ResidueId lasts[] = {{chain, a->residue_number + 5, ' '}, {chain, a->residue_number - 1, ' '}};
      for (const ResidueId& last : lasts) {
        const ResidueId first{chain, a->residue_number, a->insertion};
        const AxisEnds pass = range_axis_ends(file, first, last);
        const AxisEnds indexed = range_axis_ends(file, first, last, &index);
        EXPECT_EQ(indexed.first, pass.first) << chain << first.number;
        EXPECT_EQ(indexed.last, pass.last) << chain << first.number;
        EXPECT_EQ(indexed.one_chain, pass.one_chain) << chain << first.number;
        ++ranges;
      }
    }
    EXPECT_GT(ranges, 20);
    free_file_records(file);
  }
}

int previous_routine_calls = 0;
void counting_routine(int) { ++previous_routine_calls; }

TEST(HelixAxis, NumericFailureIsCaughtAndTheNextRangeStillComputed) {
  // Coordinates that read as nan make the eigen-decomposition give up.
  std::string text = atom("ATOM", 1, " CA ", ' ', 'A', 1, ' ', 1.0, 2.0, 3.0);
  text += "ATOM      2  CA  ALA A   2         nan     nan     nan  1.00 20.00\n";
  text += atom("ATOM", 3, " CA ", ' ', 'A', 3, ' ', 4.0, 2.0, 3.0);
  text += atom("ATOM", 4, " CA ", ' ', 'A', 4, ' ', 7.0, 3.0, 3.0);
  StructureFile* file = read_text(text);
  ASSERT_NE(file, nullptr);
  set_exit_routine(counting_routine);
  HelixAxis axis;
  std::string err = test::capture_stderr(
      [&] { EXPECT_FALSE(helix_axis(file, {'A', 1, ' '}, {'A', 4, ' '}, &axis)); });
  EXPECT_EQ(axis.atoms, 4);
  EXPECT_NE(err.find("Run-time error...\nToo many iterations in routine jacobi\n"), std::string::npos)
      << err;
  EXPECT_EQ(current_exit_routine(), &counting_routine);
  EXPECT_EQ(previous_routine_calls, 0);
  set_exit_routine(nullptr);

  test::capture_stderr([&] { EXPECT_TRUE(helix_axis(file, {'A', 3, ' '}, {'A', 4, ' '}, &axis)); });
  EXPECT_EQ(axis_line(axis), "4.000000 2.000000 3.000000 7.000000 3.000000 3.000000\n");
  EXPECT_NEAR(axis.length, std::sqrt(10.0), 1e-5);
  free_file_records(file);
}

}  // namespace

namespace {

// The atom choices on a short helix of 1hel, whose side chains pull the
// all-atom axis far from the helix axis: each choice against the axis of
// the tool run on the chosen lines cut into a file of their own.
TEST(HelixAxis, AtomChoiceTakesTheNamedAtomsOfTheRange) {
  const std::string path = test::source_path("tests/data/1hel.pdb");
  const ResidueId first{'A', 120, ' '}, last{'A', 124, ' '};
  const std::string cut = cut_range(test::read_file(path), first, last);
  auto lines_named = [&](std::initializer_list<const char*> names) {
    std::istringstream in(cut);
    std::string line, out;
    while (std::getline(in, line))
      for (const char* name : names)
        if (line.compare(12, 4, name) == 0) out += line + "\n";
    return out;
  };
  struct Case {
    AxisAtoms atoms;
    std::string lines;
    int atom_count;
    double direction[3];
    double length;
  };
  const Case cases[] = {
      {AxisAtoms::ALL, cut, 43, {-0.971, 0.228, 0.069}, 3.87},
      {AxisAtoms::BACKBONE, lines_named({" N  ", " CA ", " C  ", " O  "}), 20, {0, 0, 0}, 0},
      {AxisAtoms::CA, lines_named({" CA "}), 5, {-0.161, -0.849, -0.503}, 7.76},
  };
  const std::string dir = test::make_temp_dir();
  StructureFile* file = read_path(path);
  ASSERT_NE(file, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(axis_atoms_name(c.atoms));
    const std::string cut_path = dir + "/" + axis_atoms_name(c.atoms) + ".pdb";
    test::write_file(cut_path, c.lines);
    HelixAxis axis;
    test::capture_stderr([&] { EXPECT_TRUE(helix_axis(file, first, last, &axis, c.atoms)); });
    EXPECT_EQ(axis_line(axis), tool_line(cut_path));
    EXPECT_EQ(axis.atoms, c.atom_count);
    EXPECT_EQ(axis.residues, 5);
    if (c.length > 0) {
      EXPECT_NEAR(axis.length, c.length, 0.005);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(axis.direction[k], c.direction[k], 0.0005);
    }
  }
  free_file_records(file);
}

// Calcium is no alpha carbon: its name is written from column 13 in PDB
// files, and mmCIF names of a two-letter element are kept the same way.
TEST(HelixAxis, AtomChoiceByNameKeys) {
  std::string text = atom("ATOM", 1, " N  ", ' ', 'A', 1, ' ', 0, 0, 0);
  text += atom("ATOM", 2, " CA ", ' ', 'A', 1, ' ', 1, 0, 0);
  text += atom("ATOM", 3, " C  ", ' ', 'A', 1, ' ', 2, 0, 0);
  text += atom("ATOM", 4, " O  ", ' ', 'A', 1, ' ', 3, 0, 0);
  text += atom("ATOM", 5, " CB ", ' ', 'A', 1, ' ', 4, 0, 0);
  text += atom("ATOM", 6, " OG1", ' ', 'A', 1, ' ', 5, 0, 0);
  text += atom("HETATM", 7, "CA  ", ' ', 'A', 1, ' ', 6, 0, 0);
  StructureFile* file = read_text(text);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->atom_count, 7);
  const std::pair<AxisAtoms, std::string> cases[] = {
      {AxisAtoms::ALL, "1111111"}, {AxisAtoms::BACKBONE, "1111000"}, {AxisAtoms::CA, "0100000"}};
  for (const auto& [atoms, expected] : cases) {
    std::string got;
    for (int i = 0; i < file->atom_count; ++i) got += is_axis_atom(file->atoms[i], atoms) ? '1' : '0';
    EXPECT_EQ(got, expected) << axis_atoms_name(atoms);
    AxisAtoms parsed;
    EXPECT_TRUE(axis_atoms_from_name(axis_atoms_name(atoms), &parsed));
    EXPECT_EQ(parsed, atoms);
  }
  AxisAtoms parsed = AxisAtoms::CA;
  for (const char* bad : {"", "CA", "alpha", "all "}) EXPECT_FALSE(axis_atoms_from_name(bad, &parsed));
  EXPECT_EQ(parsed, AxisAtoms::CA);
  free_file_records(file);
}

}  // namespace
