// Hostile mmCIF input: files cut at every value, quotes and text fields left
// open, values of 10,000 characters and tokens longer than the reader's
// block. Every input ends normally or with the reader's fatal report, never
// with a crash, and what is long is kept whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// Feeds mmCIF text held in memory to the reader and judges how the child process that reads it
// ends. The truncation test takes any outcome ended_soundly accepts, the open-quote test wants
// exact reports with their line numbers, and the two size tests compare values the child prints
// after a good read. HEADER and ROWS are shared by the first two tests. Each child frees the
// records, makes the reader forget the stream, and closes the stream last.
class MmcifHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The null check skips the set-up when another suite in this process has already done it.
    if (dumm_residue == nullptr) default_initialization();
  }
};

// Reads the text in a child process: gives its result.
test::ChildResult read_in_child(const std::string& text, int options = 0) {
  // A fatal report ends the process, so the read runs in a child and the remaining cuts or cases
  // still get their turn.
  return test::run_in_child([&] {
    FILE* s = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    StructureFile* f = read_pdb_file(s, options);
    std::printf("%d\n", f->atom_count);
    free_file_records(f);
    forget_mmcif_stream();
    std::fclose(s);
  });
}

// Status 0 needs an empty standard error. Status 100 needs exactly one line, with the mmCIF
// prefix: the first newline must also be the last character, so a second line or a missing newline
// fails.
bool ended_soundly(const test::ChildResult& r) {
  if (!r.exited) return false;
  if (r.status == 0) return r.err.empty();
  return r.status == 100 && r.err.rfind("serious error: mmCIF ", 0) == 0 &&
         r.err.find('\n') == r.err.size() - 1;
}

const char* const HEADER =
    "data_cut\n"
    "_cell.length_a 10.5 _cell.length_b 20 _cell.length_c '30'\n"
    "_exptl.details\n;text\nfield\n;\n"
    "loop_\n_entity.id\n_entity.type\n1 polymer\n2 water\n"
    "_struct_conn.conn_type_id disulf _struct_conn.ptnr1_auth_comp_id CYS\n"
    "_struct_conn.ptnr1_auth_asym_id A _struct_conn.ptnr1_auth_seq_id 2\n"
    "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.auth_atom_id\n"
    "_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n_atom_site.label_entity_id\n"
    "_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
    "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.pdbx_PDB_model_num\n";

// Each row fills the 14 _atom_site columns of HEADER. Row 4 has a quote mark inside a quoted name,
// a chain name with a blank, and the null values . and ?; the last row opens model 2.
const char* const ROWS =
    "ATOM 1 N N CYS A 1 2 1.0 2.0 3.0 1.00 10.0 1\n"
    "ATOM 2 C CA CYS A 1 2 2.0 2.0 3.0 1.00 10.0 1\n"
    "ATOM 3 S SG CYS A 1 2 3.0 2.0 3.0 1.00 10.0 1\n"
    "HETATM 4 O \"O'\" HOH 'B B' 2 100 4.0 2.0 3.0 . ? 1\n"
    "ATOM 5 N N CYS A 1 2 1.0 2.0 3.0 1.00 10.0 2\n";

TEST_F(MmcifHostile, CutAtEveryValue) {
  const std::string text = std::string(HEADER) + ROWS;
  int cuts = 0;
  // Starts at 1 because text[at - 1] is read, which also keeps the cut from being empty.
  for (std::size_t at = 1; at < text.size(); ++at) {
    // Where a value or word ends and where one begins.
    const bool boundary = (text[at] == ' ' || text[at] == '\n') != (text[at - 1] == ' ' || text[at - 1] == '\n');
    // Blanks inside quotes count too, so 'B B' is also cut after its first B, with the quote still
    // open.
    if (!boundary) continue;
    ++cuts;
    const std::string cut = text.substr(0, at);
    test::ChildResult r = read_in_child(cut);
    EXPECT_TRUE(ended_soundly(r)) << "cut at " << at << ":\n" << cut << "\n--\n" << r.err;
  }
  // Keeps the loop from passing with hardly a cut tried.
  EXPECT_GT(cuts, 200);
}

TEST_F(MmcifHostile, QuotesAndTextFieldsLeftOpen) {
  const std::string atoms = std::string(HEADER) + "ATOM 1 N N CYS A 1 2 1.0 2.0 3.0 1.00 10.0 1\n";
  const struct {
    std::string text;
    std::string report;
  } cases[] = {
      {"data_x\n_cell.length_a 'open", "mmCIF quoted value left open [ line 2 ]"},
      {"data_x\n_cell.length_a \"open\n_cell.length_b 1\n", "mmCIF quoted value left open [ line 2 ]"},
      {"data_x\n_cell.length_a 'it's open\n", "mmCIF quoted value left open [ line 2 ]"},
      {"data_x\n_cell.length_a\n;never\nclosed\n", "mmCIF text field never closed [ line 3 ]"},
      {"data_x\n_cell.length_a\n;", "mmCIF text field never closed [ line 3 ]"},
      {atoms + "ATOM 2 N 'N CYS A 1 2 1.0 2.0 3.0 1.00 10.0 1\n", "mmCIF quoted value left open [ line 30 ]"},
      {atoms + "ATOM 2 N\n;N\n", "mmCIF text field never closed [ line 31 ]"},
  };
  for (const auto& c : cases) {
    test::ChildResult r = read_in_child(c.text);
    EXPECT_EQ(r.status, 100) << c.text;
    EXPECT_EQ(r.err, "serious error: " + c.report + "\n") << c.text;
  }
}

TEST_F(MmcifHostile, TenThousandCharacterValues) {
  const std::string long_name(10000, 'Q');
  // This is 1e9999, beyond the range of a double, so x prints as inf; the y of the same row is
  // 1e-10000 and prints as 0.
  const std::string digits = "1" + std::string(9999, '0');
  std::string text = std::string("data_x\n#") + std::string(10000, '#') + "\n";
  text += "_" + std::string(10000, 't') + " " + long_name + "\n";
  text += "_exptl.details\n;" + std::string(10000, 'x') + "\n";
  for (int i = 0; i < 10000; ++i) text += "line\n";
  text += ";\n";
  text += "loop_\n_atom_site.auth_atom_id\n_atom_site.auth_comp_id\n_atom_site.auth_asym_id\n"
          "_atom_site.auth_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n";
  // Both rows name the same chain, once bare and once in quotes. The expected output finds the
  // full 10,000 characters under the letter A, while the residue name is held as three.
  text += long_name + " " + long_name + " " + long_name + " 1 1 2 3\n";
  text += "CA ALA '" + long_name + "' 1 " + digits + " 0." + std::string(9999, '0') + "1 3\n";
  test::ChildResult r = test::run_in_child([&] {
    FILE* s = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    StructureFile* f = read_pdb_file(s, 0);
    std::printf("%d %zu %.4s %s %g %g\n", f->atom_count, std::strlen(f->chain_names['A']),
                f->atoms[0]->atom_name, f->atoms[0]->residue_name, f->atoms[1]->x, f->atoms[1]->y);
    free_file_records(f);
    forget_mmcif_stream();
    std::fclose(s);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // A number of 10,000 digits is still a number: too large for a double, or
  // too small.
  EXPECT_EQ(r.out, "2 10000 QQQQ QQQ inf 0\n");
}

TEST_F(MmcifHostile, TokensLongerThanTheReadersBlock) {
  // A row whose text field is larger than the reader's block of 1 MiB,
  // between rows before and after it.
  std::string text = "data_x\nloop_\n_atom_site.auth_atom_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
                     "_atom_site.Cartn_z\n";
  for (int i = 0; i < 20000; ++i) text += "CA 1 2 3\n";
  // The semicolon must begin a line to open a text field. The 3 MiB value is the atom name of row
  // 20000, counted from 0, and "4 5 6" completes that row.
  text += "\n;" + std::string(3 << 20, 'C') + "\n;\n4 5 6\n";
  for (int i = 0; i < 20000; ++i) text += "CB 7 8 9\n";
  test::ChildResult r = test::run_in_child([&] {
    FILE* s = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    StructureFile* f = read_pdb_file(s, 0);
    // Index 20000 is the long row, 20001 the first CB row and 40000 the last one, so a row lost or
    // split around the long value shows up.
    std::printf("%d %.4s %g %.4s %g\n", f->atom_count, f->atoms[20000]->atom_name, f->atoms[20000]->z,
                f->atoms[20001]->atom_name, f->atoms[40000]->z);
    free_file_records(f);
    forget_mmcif_stream();
    std::fclose(s);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "40001 CCCC 6 CB  9\n");
}

}  // namespace
