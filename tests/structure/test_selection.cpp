/*
 * Drives the selection and filter functions over a small PDB text of 19 records and reads the
 * outcome from the flag bits of each atom. The text is written once for the suite and read anew
 * for each test, so marks left by one test do not reach the next. Most tests list the serials that
 * lack ATOM_UNSELECTED after a call. Requests that are fatal run in a child process, where exit
 * status and error text can be compared. The three global request pointers are cleared after each
 * test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"
#include "structure/selection.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// One PDB atom line; name is the 4 columns 13 to 16.
std::string atom_line(const char* record, int serial, const char* name, char alt,
                      const char* residue, char chain, int number, char insertion) {
  // The widths add up to 66 characters plus the newline, so 100 bytes leave room for the
  // terminating NUL.
  char line[100];
  // The widths are what put each value in its PDB column: 6 + 5 + 1 fill columns 1 to 12, so the
  // name starts at 13, the chain falls in 22 and the insertion code in 27. The serial doubles as
  // x, which keeps the atoms apart.
  std::snprintf(line, sizeof line, "%-6s%5d %-4s%c%3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f\n",
                record, serial, name, alt, residue, chain, number, insertion, serial * 1.0, 0.0,
                0.0, 1.0, 10.0);
  return line;
}

// Serials 1 to 19 at positions 0 to 18. Atom 10 (alternate location B) is
// ignored by the reader; 16 is an ATOM of an unknown residue; 17 to 19 are
// a water, a zinc and a DUMMY atom.
std::string fixture_text() {
  std::string t;
  t += atom_line("ATOM", 1, " N  ", ' ', "ALA", 'A', 12, ' ');
  t += atom_line("ATOM", 2, " CA ", ' ', "ALA", 'A', 12, ' ');
  t += atom_line("ATOM", 3, " CB ", ' ', "ALA", 'A', 12, ' ');
  t += atom_line("ATOM", 4, " N  ", ' ', "GLY", 'A', 13, ' ');
  t += atom_line("ATOM", 5, " CA ", ' ', "GLY", 'A', 13, ' ');
  t += atom_line("ATOM", 6, " C  ", ' ', "GLY", 'A', 13, ' ');
  t += atom_line("ATOM", 7, " N  ", ' ', "SER", 'A', 45, 'A');
  t += atom_line("ATOM", 8, " CA ", ' ', "SER", 'A', 45, 'A');
  t += atom_line("ATOM", 9, " N  ", ' ', "LYS", ' ', 12, ' ');
  t += atom_line("ATOM", 10, " CA ", 'B', "LYS", ' ', 12, ' ');
  t += atom_line("ATOM", 11, " CB ", ' ', "LYS", ' ', 12, ' ');
  t += atom_line("ATOM", 12, " N  ", ' ', "VAL", 'B', 45, ' ');
  t += atom_line("ATOM", 13, " CA ", ' ', "VAL", 'B', 45, ' ');
  t += atom_line("ATOM", 14, " N  ", ' ', "THR", 'B', 45, 'A');
  t += atom_line("ATOM", 15, " CA ", ' ', "THR", 'B', 45, 'A');
  t += atom_line("ATOM", 16, " C1 ", ' ', "QQQ", 'C', 1, ' ');
  t += atom_line("HETATM", 17, " O  ", ' ', "HOH", ' ', 99, ' ');
  t += atom_line("HETATM", 18, "ZN  ", ' ', " ZN", 'A', 100, ' ');
  t += atom_line("DUMMY", 19, " X  ", ' ', "QQQ", 'C', 2, ' ');
  return t;
}

class Selection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once, before any test reads the fixture.
    default_initialization();
    dir_ = test::make_temp_dir();
    test::write_file(dir_ + "/fixture.pdb", fixture_text());
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  void SetUp() override {
    file_ = open_and_read_pdb((dir_ + "/fixture.pdb").c_str(), 0);
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(file_->atom_count, 19);
    // Position 9 holds serial 10. Several expected lists depend on this atom being ignored, so
    // setup stops here if the reader did not mark it.
    ASSERT_EQ(file_->atoms[9]->flags & ATOM_IGNORED, ATOM_IGNORED);
  }
  void TearDown() override {
    free_file_records(file_);
    // Tests point these globals at their own local strings, which are gone once the test body
    // returns; clearing them keeps a later test from following a dangling pointer.
    selection_argument = residue_selection_argument = residue_selection_file = nullptr;
  }

  // Serials of the atoms without the unselected bit.
  std::vector<int> selected() const {
    // Only the unselected bit counts here, so an atom that is ignored but not unselected is still
    // listed, as atom 10 is for "12 CA".
    std::vector<int> serials;
    for (int i = 0; i < file_->atom_count; ++i)
      if (!(file_->atoms[i]->flags & ATOM_UNSELECTED)) serials.push_back(file_->atoms[i]->serial);
    return serials;
  }
  std::vector<int> flags() const {
    std::vector<int> all;
    for (int i = 0; i < file_->atom_count; ++i) all.push_back(file_->atoms[i]->flags);
    return all;
  }
  std::string path(const std::string& name, const std::string& text) const {
    std::string p = dir_ + "/" + name;
    test::write_file(p, text);
    return p;
  }

  // Static because the suite-wide setup, which has no test object, fills it in.
  static std::string dir_;
  StructureFile* file_ = nullptr;
};

std::string Selection::dir_;

TEST_F(Selection, ResidueSpecificationsGivenDirectly) {
  struct Case {
    std::string text;
    std::vector<int> serials;
  };
  // A bar ends a line and an underscore counts as a blank. Names apply to their own line only:
  // "A12|A13 N CA" gives all of A12 (1, 2, 3) but just N and CA of A13 (4, 5). A letter before the
  // number is the chain and one after it the insertion code, as in A45A; with none in front, as in
  // 12A, the letter behind picks the chain.
  const Case cases[] = {
      {"12", {9, 11}},  // the blank chain; atom 10 is ignored
      {"12 CA", {10}},  // a named atom is taken although ignored
      {"12_ca", {10}},
      {"A12", {1, 2, 3}},
      {"12A CA CB", {2, 3}},
      {"A12|A13 N CA", {1, 2, 3, 4, 5}},
      {"a12 ca", {2}},
      {"B45", {12, 13}},
      {"B45A_N_CA", {14, 15}},
      {"A45A", {7, 8}},
      {"A 12 N", {1}},
      {" __A13 C", {6}},
      {"A12|", {1, 2, 3}},  // lines without a residue are skipped
      {"A12|| _ |B45", {1, 2, 3, 12, 13}},
      {"", {}},
      // Each read takes 199 characters: the rest is a line of its own.
      {"A12" + std::string(196, ' ') + "B45", {1, 2, 3, 12, 13}},
  };
  for (const Case& c : cases) {
    // Earlier marks must not survive: every atom starts selected.
    for (int i = 0; i < file_->atom_count; ++i) file_->atoms[i]->flags &= ~ATOM_UNSELECTED;
    // The call gets a copy, so that any write through its pointer would show up in the comparison
    // with c.text below.
    std::string text = c.text;
    select_residues_for_calculation(file_, text.c_str(), 0);
    EXPECT_EQ(selected(), c.serials) << "[" << c.text << "]";
    EXPECT_EQ(text, c.text);  // the caller's text is not changed
  }
  // A literal works too.
  select_residues_for_calculation(file_, "A13 C|B45A CA", 0);
  // No reset came before this call, although the last case left 1, 2, 3, 12 and 13 selected. Their
  // absence shows that the call unselects everything before it applies its own lines.
  EXPECT_EQ(selected(), (std::vector<int>{6, 15}));
}

TEST_F(Selection, ResidueFileLinesWithCrLfNulAndTrailingBlankLines) {
  std::string text = "a12 ca\r\nB45";
  // Appended as a single char because a NUL inside a literal would end the text there. The residue
  // line ends at the NUL too, so "junk" is not taken for atom names of B45.
  text += '\0';
  text += "junk\n\n   \n_\n";
  select_residues_for_calculation(file_, path("residues.txt", text).c_str(), 1);
  EXPECT_EQ(selected(), (std::vector<int>{2, 12, 13}));
}

TEST_F(Selection, ModeZeroOrsTheValue) {
  FILE* stream = stream_from_string("12\nA12 CA\n");
  // The caller still owns the stream and closes it afterwards. In this mode the atoms that match
  // gain bit 64 and the others keep their flags, so atom 1 stays selected although no line names
  // it.
  setup_flags_from_file(file_, stream, 64, 0);
  std::fclose(stream);
  std::vector<int> with_bit;
  for (int i = 0; i < file_->atom_count; ++i)
    if (file_->atoms[i]->flags & 64) with_bit.push_back(file_->atoms[i]->serial);
  EXPECT_EQ(with_bit, (std::vector<int>{2, 9, 11}));
  EXPECT_EQ(file_->atoms[0]->flags & ATOM_UNSELECTED, 0);  // nothing else touched
}

TEST_F(Selection, FatalResidueSpecifications) {
  struct Case {
    std::string text;
    int flag;
    std::string err;
  };
  // The message quotes the line in upper case but with its underscores, so " _z7 ca" comes back as
  // " _Z7 CA". A byte such as 0xC3 passes through unchanged. That literal is split because a hex
  // escape would otherwise swallow the digits 12. A bad line is fatal even after a good one, as in
  // "A12|A99".
  const Case cases[] = {
      {"A12|A99", 0, "serious error: Failed to find residue for selection [ A99 ]\n"},
      {" _z7 ca", 0, "serious error: Failed to find residue for selection [  _Z7 CA ]\n"},
      {"\xC3"
       "12",
       0, "serious error: Failed to find residue for selection [ \xC3" "12 ]\n"},
      {"A12 XX CA", 0, "serious error: Failed to find atom in residue for selection [ A12 XX ]\n"},
      // The detail ends with the first name, whichever name is missing.
      {"a12 ca xx", 0, "serious error: Failed to find atom in residue for selection [ A12 CA ]\n"},
      {"/nonexistent/residues.txt", 1,
       "serious error: Failed to open residue file [ /nonexistent/residues.txt ]\n"},
  };
  for (const Case& c : cases) {
    // The call ends its process with status 100, which would take the whole test program down if
    // it ran here.
    auto r = test::run_in_child(
        [&] { select_residues_for_calculation(file_, c.text.c_str(), c.flag); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 100) << c.text;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Selection, AtomsBySerialNumber) {
  struct Case {
    std::string text;
    std::vector<int> serials;
    std::string err;
  };
  // Reading stops at the first thing that is not a number: "12 x 15" yields 12 alone, and "7 12x
  // 13" yields 7 and 12. A number without an atom only brings a warning, and the ones after it
  // still count. 99999999999 does not fit an int and is reported as 2147483647.
  const Case cases[] = {
      {"12 15 200", {12, 15}, "warning :  Failed to find atom  for selection [ 200 ]\n"},
      {"12 x 15", {12}, ""},
      {"7 12x 13", {7, 12}, ""},
      {"3\n4\t5\n", {3, 4, 5}, ""},
      {"1 99999999999 -4 2",
       {1, 2},
       "warning :  Failed to find atom  for selection [ 2147483647 ]\n"
       "warning :  Failed to find atom  for selection [ -4 ]\n"},
  };
  for (const Case& c : cases) {
    // The flags are not reset between cases: 15 is selected by the first case and must be gone
    // after the second, so the call itself starts by unselecting all atoms.
    std::string err = test::capture_stderr([&] { select_atoms_for_calculation(file_, c.text.c_str()); });
    EXPECT_EQ(selected(), c.serials) << c.text;
    EXPECT_EQ(err, c.err);
  }
  // Not beginning with a digit: a file of numbers.
  select_atoms_for_calculation(file_, path("serials.txt", "2\n 4 \n").c_str());
  EXPECT_EQ(selected(), (std::vector<int>{2, 4}));

  // A missing atom is a warning, but a selection file that cannot be opened is fatal, hence the
  // child.
  auto r = test::run_in_child([&] { select_atoms_for_calculation(file_, "/nonexistent/serials"); });
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "serious error: Failed to open selection file [ /nonexistent/serials ]\n");
}

TEST_F(Selection, SetupSelectionLastRequestDecides) {
  std::string atoms = "1 2";
  std::string residues = "A13";
  std::string residue_file = path("res.txt", "B45\n\n");
  struct Case {
    bool by_atoms, by_residues, by_file;
    std::vector<int> serials;
  };
  // Requests replace each other instead of adding up: atoms "1 2" together with residue A13 leave
  // 4, 5, 6 and not 1, 2 as well. The residue file wins over both others.
  const Case cases[] = {
      {true, false, false, {1, 2}},
      {false, true, false, {4, 5, 6}},
      {true, true, false, {4, 5, 6}},
      {true, false, true, {12, 13}},
      {true, true, true, {12, 13}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < file_->atom_count; ++i) file_->atoms[i]->flags &= ~ATOM_UNSELECTED;
    selection_argument = c.by_atoms ? atoms.data() : nullptr;
    residue_selection_argument = c.by_residues ? residues.data() : nullptr;
    residue_selection_file = c.by_file ? residue_file.data() : nullptr;
    setup_selection(file_);
    EXPECT_EQ(selected(), c.serials) << c.by_atoms << c.by_residues << c.by_file;
  }
  // Nothing asked for: nothing changes.
  selection_argument = residue_selection_argument = residue_selection_file = nullptr;
  // All bits are compared here, not just the unselected one, so an unwanted change to any flag is
  // noticed.
  std::vector<int> before = flags();
  setup_selection(file_);
  EXPECT_EQ(flags(), before);
}

TEST_F(Selection, ProteinWaterAndHeteroFilters) {
  std::vector<int> before = flags();
  ignore_hetatms(file_);
  for (int i = 0; i < file_->atom_count; ++i) {
    // Positions 16 to 18 are serials 17 to 19, so the DUMMY record is ignored along with the two
    // HETATMs. Atom 16 keeps its flags, being an ATOM record despite its unknown residue. The OR
    // demands that earlier bits survive.
    int expected = i >= 16 ? (before[i] | ATOM_IGNORED) : before[i];
    EXPECT_EQ(file_->atoms[i]->flags, expected) << "serial " << i + 1;
  }

  // Without putting the old flags back, the zinc and DUMMY atoms would still be ignored and fail
  // the check for water alone.
  for (int i = 0; i < file_->atom_count; ++i) file_->atoms[i]->flags = before[i];
  ignore_water_atoms(file_);
  for (int i = 0; i < file_->atom_count; ++i) {
    int expected = i == 16 ? (before[i] | ATOM_IGNORED) : before[i];
    EXPECT_EQ(file_->atoms[i]->flags, expected) << "serial " << i + 1;
  }

  // Unknown residues, water, zinc and the DUMMY atom are not protein.
  select_protein_atoms(file_);
  // Atom 10 is listed although it is ignored, since this filter works on the unselected bit. Atom
  // 16 is left out although its record is ATOM: the residue decides.
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

}  // namespace
