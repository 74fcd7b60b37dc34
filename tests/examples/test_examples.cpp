// The example programs of the library guide, run as processes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace {

using quillax::test::example_path;
using quillax::test::run_program;
using quillax::test::source_path;

// The last column agrees with the atoms of a residue without hydrogens: 4 for GLY (N, CA, C, O)
// and 5 for ALA, which adds CB.
TEST(Examples, ListResidues) {
  auto r = run_program({example_path("list_residues"), source_path("examples/helix.pdb")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "I   47  SER   6\nI   48  ALA   5\nI   49  GLU   9\nI   50  ASP   8\nI   51  CYS   6\n"
            "I   52  MET   8\nI   53  ARG  11\nI   54  THR   7\nI   55  CYS   6\nI   56  GLY   4\n");
}

// The few fields the distance check needs, filled without the library so that the expected
// contacts do not depend on its reader.
struct Atom {
  int serial, residue;
  char chain;
  double x, y, z;
};

// Cuts fixed PDB columns, with offsets from 0: the serial in columns 7 to 11 is substr(6, 5). The
// insertion code after the residue number is not read. A blank or cut-off number makes stoi or
// stod throw, which fails the test.
std::vector<Atom> atoms_of(const std::string& path) {
  std::vector<Atom> atoms;
  std::istringstream in(quillax::test::read_file(path));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ATOM  ", 0) == 0 || line.rfind("HETATM", 0) == 0)
      atoms.push_back({std::stoi(line.substr(6, 5)), std::stoi(line.substr(22, 4)), line[21],
                       std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)),
                       std::stod(line.substr(46, 8))});
  return atoms;
}

TEST(Examples, ContactsAgreeWithAllPairs) {
  const std::string path = source_path("tests/data/bpti.pdb");
  auto r = run_program({example_path("contacts"), path, "I", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int> got;
  std::istringstream out(r.out);
  // The example's output lines carry the serial in the same columns as an ATOM record.
  for (std::string line; std::getline(out, line);) got.push_back(std::stoi(line.substr(6, 5)));

  std::vector<Atom> atoms = atoms_of(path);
  std::vector<int> want;
  for (const Atom& a : atoms) {
    // Atoms of the chosen residue are not contacts of themselves.
    if (a.chain == 'I' && a.residue == 30) continue;
    for (const Atom& b : atoms) {
      if (b.chain != 'I' || b.residue != 30) continue;
      double d = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                           (a.z - b.z) * (a.z - b.z));
      // The limit is strict: an atom at exactly 4.0 is no contact.
      if (d < 4.0) {
        want.push_back(a.serial);
        // One near atom is enough; without the break, an atom close to several atoms of residue 30
        // would be listed more than once.
        break;
      }
    }
  }
  // Two empty lists would compare equal and prove nothing.
  EXPECT_FALSE(want.empty());
  // Order counts as well: the contacts must come in the order of the file.
  EXPECT_EQ(got, want);
}

TEST(Examples, HelixTipsOfAResidueRangeMatchTheToolOnTheCutHelix) {
  auto r = run_program({example_path("helix_tips"), source_path("tests/data/bpti.pdb"), "I", "47", "56"});
  EXPECT_EQ(r.status, 0);
  // The zinc test below expects the same six numbers, so a change in the tip calculation affects
  // both.
  EXPECT_EQ(r.out, "3.027667 88.807608 3.544634 10.362230 99.141280 5.758747\n");
}

TEST(Examples, HelixTipsTakeTheAtomRecordsOfTheRangeOnly) {
  // Three zinc ions after the last ATOM record of residue 56 lie in its atom
  // range; the tips are those of the helix without them.
  auto r = run_program({example_path("helix_tips"), source_path("tests/data/helix_zinc.pdb"), "I", "47", "56"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "3.027667 88.807608 3.544634 10.362230 99.141280 5.758747\n");
}

// Tab-separated fields of each line.
std::vector<std::vector<std::string>> table(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    // An empty field between tabs is kept, but one after the last tab is lost: "a", tab, tab, "b"
    // gives three fields, while "a", tab gives one. Columns therefore keep their index up to the
    // last filled one.
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// Each helix record made into a residue range gives the row quillax-helices
// prints for it: identifier, chain, first and last residue, atoms, tips.
TEST(Examples, HelixRecordsGiveTheRangesOfTheHelicesCommand) {
  // The files cover both PDB and mmCIF input.
  for (const char* file : {"tests/data/hivp.pdb", "tests/data/1cbs.pdb", "tests/data/mmcif/bpti.cif"}) {
    SCOPED_TRACE(file);
    auto example = run_program({example_path("helix_records"), source_path(file)});
    auto command = run_program({quillax::test::helices_path(), source_path(file)});
    ASSERT_EQ(example.status, 0);
    ASSERT_EQ(command.status, 0) << command.err;
    auto rows = table(command.out);
    // The first row is the heading, so at least one helix must follow or the comparison would be
    // empty.
    ASSERT_GT(rows.size(), 1u);
    std::vector<std::vector<std::string>> expected;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const auto& c = rows[r];  // file model helix chain first_residue first_number first_insertion ...
      // Number and insertion code are joined, so 47 with an empty code gives "47" and 47 with A
      // gives "47A". The residue names and column 10 are left out. Indexing is unchecked, so a row
      // needs at least 18 fields.
      expected.push_back({c[2], c[3], c[5] + c[6], c[8] + c[9], c[11], c[12], c[13], c[14], c[15], c[16], c[17]});
    }
    EXPECT_EQ(table(example.out), expected);
  }
}

TEST(Examples, UsageErrors) {
  for (const char* name : {"list_residues", "contacts", "helix_tips", "helix_records"}) {
    auto r = run_program({example_path(name)});
    // Called without arguments, each program must end with status 2 and keep standard output
    // empty.
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace

namespace {

// The guide shows each example program whole: "File `examples/NAME.cpp`:"
// followed by a cpp block that must equal the file.
TEST(Examples, GuideShowsTheProgramsAsTheyAre) {
  const std::string guide = quillax::test::read_file(source_path("docs/library.md"));
  for (const char* name : {"list_residues", "contacts", "helix_tips", "helix_records"}) {
    SCOPED_TRACE(name);
    // The marker takes in the opening fence and its line break, so the position after it is the
    // first character of the program.
    const std::string marker = std::string("File `examples/") + name + ".cpp`:\n\n```cpp\n";
    std::size_t at = guide.find(marker);
    ASSERT_NE(at, std::string::npos);
    at += marker.size();
    // The block ends at the next fence, so an example containing three backquotes at a line end
    // would be cut short here.
    std::size_t end = guide.find("```\n", at);
    ASSERT_NE(end, std::string::npos);
    // The comparison is exact, including blanks and the final line break; an edit to an example
    // must be repeated in the guide.
    EXPECT_EQ(guide.substr(at, end - at),
              quillax::test::read_file(source_path(std::string("examples/") + name + ".cpp")));
  }
}

}  // namespace
