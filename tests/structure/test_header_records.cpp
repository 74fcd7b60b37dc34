// Header record handlers, the scale inverse and the disulphide-bridge search.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/residue.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

std::string sg_line(int serial, int residue, double x, char alt = ' ', char chain = 'A') {
  char buf[128];
  std::snprintf(buf, sizeof buf, "ATOM  %5d  SG %cCYS %c%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                serial, alt, chain, residue, x, 0.0, 0.0);
  return buf;
}

std::string ssbond_line(int serial, int first, int second) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "SSBOND %3d CYS A %4d    CYS A %4d\n", serial, first, second);
  return buf;
}

// A structure read from a text, released at the end; stderr is kept.
struct Read {
  explicit Read(const std::string& text, int options = 0) {
    max_ssbonded = 0;
    err = test::capture_stderr([&] {
      FILE* stream = stream_from_string(text.c_str());
      file = read_pdb_file(stream, options);
      std::fclose(stream);
    });
  }
  ~Read() { free_file_records(file); }
  StructureFile* file = nullptr;
  std::string err;
};

using Entry = std::tuple<int, int, int>;  // number, chain, insertion

std::vector<Entry> ssbond_list() {
  std::vector<Entry> list;
  for (int i = 0; i < max_ssbonded; ++i)
    list.emplace_back(ss_bonded[i], ss_bonded_c[i], ss_bonded_x[i]);
  return list;
}

class HeaderRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
  void SetUp() override {
    file = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
    current_file = file;
  }
  void TearDown() override {
    current_file = nullptr;
    std::free(file);
  }
  StructureFile* file = nullptr;
};

TEST_F(HeaderRecords, SsbondPartners) {
  struct Case {
    const char* line;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"SSBOND   1 CYS A    5    CYS A   55                                   \n",
       {{5, 'A', ' '}, {55, 'A', ' '}}},
      {"SSBOND   2 SER A    5    CYS B   55A\n", {{55, 'B', 'A'}}},
      {"SSBOND   3 CYS C   12B   ALA A   55\n", {{12, 'C', 'B'}}},
      {"SSBOND   4 CYS A   77\n", {{77, 'A', ' '}}},  // number up to the line end
      {"SSBOND   5 CYS\n", {}},                       // no residue columns at all
      {"SSBOND   6 SER A    5    SER A   55\n", {}},
  };
  for (const Case& c : cases) {
    max_ssbonded = 0;
    maybe_call_specific_function(SSBOND_RECORD, c.line);
    EXPECT_EQ(ssbond_list(), c.entries) << c.line;
  }
  max_ssbonded = 0;
}

TEST_F(HeaderRecords, ExperimentModelAndHeaderLines) {
  action_flag = 0;
  maybe_call_specific_function(EXPDTA_RECORD, "EXPDTA    X-RAY DIFFRACTION\n");
  EXPECT_EQ(action_flag, 0);
  maybe_call_specific_function(EXPDTA_RECORD, "EXPDTA    SOLUTION NMR\n");
  EXPECT_EQ(action_flag, -1);
  maybe_call_specific_function(ENDMDL_RECORD, "ENDMDL\n");
  EXPECT_EQ(action_flag, 2);
  action_flag = 0;

  struct Case {
    const char* line;
    int number;
  };
  const Case models[] = {
      {"MODEL        3\n", 3},
      {"MODEL       -2\n", -2},
      {"MODEL \n", 0},
      {"MODEL        x\n", 0},
      {"MODEL     99999999999\n", INT_MAX},
  };
  for (const Case& c : models) {
    model_number = -1;
    maybe_call_specific_function(MODEL_RECORD, c.line);
    EXPECT_EQ(model_number, c.number) << c.line;
  }

  maybe_call_specific_function(HEADER_RECORD, "HEADER    first\n");
  maybe_call_specific_function(HEADER_RECORD, "HEADER    second\n");
  EXPECT_STREQ(file_header, "HEADER    second\n");
}

// The model number stands in columns 11 to 14; one written wider than them
// is read whole.
TEST_F(HeaderRecords, ModelNumberFromColumns11To14) {
  struct Case {
    const char* line;
    int number;
  };
  const Case models[] = {
      {"MODEL        1\n", 1},       {"MODEL       99\n", 99},
      {"MODEL      999\n", 999},     {"MODEL     1000\n", 1000},
      {"MODEL     1234\n", 1234},    {"MODEL     9999\n", 9999},
      {"MODEL         \n", 0},       {"MODEL     12\n", 12},  // cut after column 12
      {"MODEL     1234\r\n", 1234},  {"MODEL\n", 0},
      {"MODEL      123\n", 123},     // left-aligned from column 12, as read before
      {"MODEL       999\n", 999},    // running on past column 14
      {"MODEL     12345\n", 12345},  {"MODEL    10000\n", 10000},  // wider than the columns
      {"MODEL   1\n", 0},            // a digit before column 11 alone is not the number
  };
  for (const Case& c : models) {
    model_number = -1;
    maybe_call_specific_function(MODEL_RECORD, c.line);
    EXPECT_EQ(model_number, c.number) << c.line;
  }
}

// Each handler gives the same state for a line ending "\r\n" as for the same
// line ending "\n".
TEST_F(HeaderRecords, CarriageReturnBeforeTheLineEndIsPartOfTheLineEnd) {
  struct State {
    std::vector<Entry> ssbonds;
    int model = 0;
    int action = 0;
    std::vector<double> numbers;  // cell and scale
    std::string space_group;
    std::string header;
    bool operator==(const State&) const = default;
  };
  auto state_after = [this](int code, const std::string& line) {
    max_ssbonded = 0;
    model_number = -1;
    action_flag = 0;
    std::free(file_header);
    file_header = nullptr;
    *file = StructureFile{};
    maybe_call_specific_function(code, line.c_str());
    State s{ssbond_list(), model_number, action_flag, {}, file->space_group,
            file_header != nullptr ? file_header : ""};
    s.numbers.assign(file->cell, file->cell + 6);
    for (const auto& column : file->scale) s.numbers.insert(s.numbers.end(), column, column + 3);
    return s;
  };
  const std::pair<int, std::string> lines[] = {
      {SSBOND_RECORD, "SSBOND   1 CYS A    5    CYS A   55"},
      {SSBOND_RECORD, "SSBOND   1 CYS A    5    CYS B   55A"},
      {SSBOND_RECORD, "SSBOND   4 CYS A   77"},
      {SSBOND_RECORD, "SSBOND   4 CYS A"},
      {MODEL_RECORD, "MODEL        7"},
      {MODEL_RECORD, "MODEL     1234"},
      {MODEL_RECORD, "MODEL     12"},
      {MODEL_RECORD, "MODEL"},
      {CRYST1_RECORD, "CRYST1   52.500   62.300   71.400  90.00  95.50 120.00 P 21 21 21    8"},
      {CRYST1_RECORD, "CRYST1   52.500   62.300   71.400  90.00  95.50 120.00 P 1"},
      {CRYST1_RECORD, "CRYST1   40.000"},
      {SCALE_RECORD, "SCALE2      0.000000  0.250000  0.000000        2.00000"},
      {SCALE_RECORD, "SCALE3      0.500000"},
      {HEADER_RECORD, "HEADER    HYDROLASE                               01-JAN-00   1ABC"},
      {EXPDTA_RECORD, "EXPDTA    SOLUTION NMR"},
      {EXPDTA_RECORD, "EXPDTA    X-RAY DIFFRACTION"},
  };
  for (const auto& [code, text] : lines) {
    const State lf = state_after(code, text + "\n");
    const State crlf = state_after(code, text + "\r\n");
    EXPECT_TRUE(lf == crlf) << text;
  }
  // The second cysteine of a CRLF line has no insertion code; the header
  // line is kept with the line end "\n".
  EXPECT_EQ(state_after(SSBOND_RECORD, "SSBOND   1 CYS A    5    CYS A   55\r\n").ssbonds,
            (std::vector<Entry>{{5, 'A', ' '}, {55, 'A', ' '}}));
  EXPECT_EQ(state_after(HEADER_RECORD, "HEADER    X\r\n").header, "HEADER    X\n");
  max_ssbonded = 0;
  std::free(file_header);
  file_header = nullptr;
}

TEST_F(HeaderRecords, CrystalCellAndSpaceGroup) {
  maybe_call_specific_function(
      CRYST1_RECORD, "CRYST1   52.500   62.300   71.400  90.00  95.50 120.00 P 21 21 21    8\n");
  const double cell[6] = {52.5, 62.3, 71.4, 90.0, 95.5, 120.0};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(file->cell[i], cell[i]) << i;
  EXPECT_STREQ(file->space_group, "P212121");

  // A cut-off line: the numbers it lacks give 0, the space group is empty.
  maybe_call_specific_function(CRYST1_RECORD, "CRYST1   40.000   abc\n");
  EXPECT_DOUBLE_EQ(file->cell[0], 40.0);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(file->cell[i], 0.0) << i;
  EXPECT_STREQ(file->space_group, "");
}

TEST_F(HeaderRecords, ScaleRowsAndInverse) {
  // S = [[0.5 0 0.25] [0 0.25 0] [0 0 0.125]], U = (1, 2, 3).
  maybe_call_specific_function(SCALE_RECORD,
                               "SCALE1      0.500000  0.000000  0.250000        1.00000\n");
  maybe_call_specific_function(SCALE_RECORD,
                               "SCALE2      0.000000  0.250000  0.000000        2.00000\n");
  maybe_call_specific_function(SCALE_RECORD,
                               "SCALE3      0.000000  0.000000  0.125000        3.00000\n");
  EXPECT_EQ(file->scale[0][0], 0.5);   // S11
  EXPECT_EQ(file->scale[2][0], 0.25);  // S13
  EXPECT_EQ(file->scale[1][1], 0.25);  // S22
  EXPECT_EQ(file->scale[2][2], 0.125);
  EXPECT_EQ(file->scale[3][0], 1.0);
  EXPECT_EQ(file->scale[3][2], 3.0);
  invert_the_scale(file);
  // Inverse: [[2 0 -4] [0 4 0] [0 0 8]], element (i,j) in inverse_scale[j-1][i-1].
  const double inverse[3][3] = {{2, 0, -4}, {0, 4, 0}, {0, 0, 8}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_DOUBLE_EQ(file->inverse_scale[j][i], inverse[i][j]) << i << j;

  // A row cut short keeps the values that were not read.
  maybe_call_specific_function(SCALE_RECORD, "SCALE2      0.750000      x\n");
  EXPECT_EQ(file->scale[0][1], 0.75);
  EXPECT_EQ(file->scale[1][1], 0.25);
  EXPECT_EQ(file->scale[3][1], 2.0);
}

TEST_F(HeaderRecords, SingularOrUnreadableScaleLeavesInverse) {
  struct Case {
    double d1, d2, d3;
  };
  const Case cases[] = {
      {0.01, 0.01, 0.001},  // determinant 1e-7
      {0, 0, 0},            // no SCALE records
      {NAN, 1, 1},
  };
  for (const Case& c : cases) {
    StructureFile f{};
    f.scale[0][0] = c.d1;
    f.scale[1][1] = c.d2;
    f.scale[2][2] = c.d3;
    invert_the_scale(&f);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(f.inverse_scale[i][j], 0.0) << c.d1;
  }
  StructureFile identity{};
  for (int i = 0; i < 3; ++i) identity.scale[i][i] = 1.0;
  invert_the_scale(&identity);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(identity.inverse_scale[i][j], i == j ? 1.0 : 0.0);
}

TEST_F(HeaderRecords, BridgeSearchByDistance) {
  const std::string bridge12 = " CYS1   / SG  CYS2   / SG   adding sulpur bridge\n";
  struct Case {
    const char* what;
    std::string text;
    std::string err;
    std::vector<int> flags;  // per sulphur, in file order
  };
  const Case cases[] = {
      {"2.49 apart", sg_line(1, 1, 0.0) + sg_line(2, 2, 2.49), bridge12, {8, 8}},
      {"2.5 apart", sg_line(1, 1, 0.0) + sg_line(2, 2, 2.5), "", {0, 0}},
      {"same residue", sg_line(1, 1, 0.0, 'A') + sg_line(2, 1, 1.0), "", {0, 0}},
      {"other chain",
       sg_line(1, 1, 0.0) + sg_line(2, 1, 1.0, ' ', 'B'),
       " CYS1   / SG  CYS1   / SG   adding sulpur bridge\n",
       {8, 8}},
      {"alternate B", sg_line(1, 1, 0.0) + sg_line(2, 2, 1.0, 'B'), "", {0, 1}},
      // The first sulphur keeps looking after a partner; the second is then
      // skipped as a first partner, but is still a partner of later ones.
      {"three close",
       sg_line(1, 1, 0.0) + sg_line(2, 2, 1.0) + sg_line(3, 3, 2.0),
       bridge12 + " CYS1   / SG  CYS3   / SG   adding sulpur bridge\n",
       {8, 8, 8}},
  };
  for (const Case& c : cases) {
    Read r(c.text);
    EXPECT_EQ(r.err, c.err) << c.what;
    ASSERT_EQ(r.file->atom_count, static_cast<int>(c.flags.size())) << c.what;
    for (int i = 0; i < r.file->atom_count; ++i) {
      const PdbAtom* a = r.file->atoms[i];
      EXPECT_EQ(a->flags, c.flags[i]) << c.what << " atom " << i;
      FileResidue* residue = find_atom_residue(r.file, a);
      ASSERT_NE(residue, nullptr);
      if (c.flags[i] & ATOM_SS_BONDED) {
        EXPECT_EQ(residue->flags & ATOM_SS_BONDED, ATOM_SS_BONDED);
      }
    }
  }
}

namespace {

// The reports and flags of trying every pair i < j in order, for the
// sulphurs of the last read.
std::string all_pairs_reports(std::vector<int>& flags) {
  const int n = max_sg_atom;
  flags.clear();
  for (int i = 0; i < n; ++i) flags.push_back(sg_atoms[i]->flags & ATOM_IGNORED);
  std::string expected;
  auto label = [](const PdbAtom* a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %3.3s%-4d/%4.4s", a->residue_name, a->residue_number,
                  a->atom_name);
    return std::string(buf);
  };
  for (int i = 0; i < n - 1; ++i) {
    const PdbAtom* a = sg_atoms[i];
    if (flags[i] != 0) continue;
    for (int j = i + 1; j < n; ++j) {
      const PdbAtom* b = sg_atoms[j];
      if ((flags[j] & ATOM_IGNORED) || !(atoms_distance(a, b) < 2.5) ||
          (a->residue_number == b->residue_number && a->chain == b->chain &&
           a->insertion == b->insertion))
        continue;
      expected += label(a) + label(b) + "  adding sulpur bridge\n";
      flags[i] |= ATOM_SS_BONDED;
      flags[j] |= ATOM_SS_BONDED;
    }
  }
  return expected;
}

}  // namespace

TEST_F(HeaderRecords, BridgeSearchReportsEveryClosePairInOrder) {
  // Sulphurs packed so densely that many pairs lie near the bridge distance,
  // across cell borders and zero, some with alternate location B and two per
  // residue, then a few with huge and unreadable coordinates: the reports
  // are those of trying every pair i < j in order.
  std::string text;
  unsigned seed = 12345;
  auto coordinate = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 12000) / 1000.0 - 6.0;
  };
  int serial = 0;
  for (; serial < 600; ++serial) {
    double x = coordinate(), y = coordinate(), z = coordinate();
    char line[128];
    std::snprintf(line, sizeof line, "ATOM  %5d  SG %cCYS A%4d    %8.3f%8.3f%8.3f\n", serial,
                  serial % 7 == 0 ? 'B' : ' ', serial / 2 + 1, x, y, z);
    text += line;
  }
  for (const char* x : {"1.00e+99", "1.00e+99", "     nan", "     inf", "     inf", "-1.0e+99"}) {
    char line[128];
    std::snprintf(line, sizeof line, "ATOM  %5d  SG  CYS B%4d    %8s   0.000   0.000\n", serial,
                  serial, x);
    text += line;
    ++serial;
  }
  Read r(text);
  ASSERT_EQ(max_sg_atom, serial);
  std::vector<int> flags;
  const std::string expected = all_pairs_reports(flags);
  EXPECT_GT(expected.size(), 1000u);
  EXPECT_NE(expected.find(" CYS600 / SG  CYS601 / SG "), std::string::npos);  // both at 1e99
  EXPECT_EQ(r.err, expected);
  for (int i = 0; i < serial; ++i) EXPECT_EQ(sg_atoms[i]->flags, flags[i]) << i;
}

TEST_F(HeaderRecords, BridgeSearchOverSharedPointsAndResidues) {
  // Sulphurs of a few residues (numbers, chains, insertion codes) on a
  // coarse lattice, so that many share a point, a residue or both, in
  // shuffled file order: the reports and flags are still those of every pair.
  std::string text;
  unsigned seed = 99;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
  };
  for (int serial = 1; serial <= 700; ++serial) {
    const double x = next(8) * 1.25, y = next(3) * 1.25, z = next(2) * 2.0;
    const char chain = "AB"[next(2)];
    const char insertion = " A"[next(4) == 0 ? 1 : 0];
    const char alt = next(9) == 0 ? 'B' : ' ';
    char line[128];
    std::snprintf(line, sizeof line, "ATOM  %5d  SG %cCYS %c%4d%c   %8.3f%8.3f%8.3f\n", serial, alt,
                  chain, 1 + next(3), insertion, x, y, z);
    text += line;
  }
  Read r(text);
  ASSERT_EQ(max_sg_atom, 700);
  std::vector<int> flags;
  const std::string expected = all_pairs_reports(flags);
  EXPECT_GT(expected.size(), 10000u);
  EXPECT_EQ(r.err, expected);
  for (int i = 0; i < 700; ++i) EXPECT_EQ(sg_atoms[i]->flags, flags[i]) << i;
}

TEST_F(HeaderRecords, ListsGrowBeyondTheirFirstRoom) {
  // 201 SSBOND residues: 100 lines with two partners and one with one.
  std::string text;
  for (int k = 0; k < 100; ++k) text += ssbond_line(k + 1, 2 * k + 1, 2 * k + 2);
  text += "SSBOND 101 CYS A  201\n";
  for (int i = 1; i <= 201; ++i) text += sg_line(i, i, 10.0 * i);
  {
    Read r(text);
    EXPECT_EQ(max_ssbonded, 201);
    EXPECT_EQ(ss_bonded[200], 201);
    EXPECT_EQ(ss_bonded_c[200], 'A');
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < r.file->atom_count; ++i)
      EXPECT_EQ(r.file->atoms[i]->flags, ATOM_SS_BONDED) << i;
  }
  // 301 sulphurs without SSBOND records; only the last two are close.
  text.clear();
  for (int i = 1; i <= 300; ++i) text += sg_line(i, i, 10.0 * i);
  text += sg_line(301, 301, 3002.0);
  {
    Read r(text);
    EXPECT_EQ(max_sg_atom, 301);
    EXPECT_EQ(sg_atoms[300], r.file->atoms[300]);
    EXPECT_EQ(r.err, " CYS300 / SG  CYS301 / SG   adding sulpur bridge\n");
    EXPECT_EQ(r.file->atoms[300]->flags, ATOM_SS_BONDED);
  }
  max_ssbonded = 0;
}

}  // namespace
