// Hostile inputs for the readers: bytes no PDB file should hold, lines at and
// beyond the read buffer, numbers that are not numbers, lists and arrays
// driven past their first room, and texts longer than any work area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/HandleOptions.hpp"
#include "common/utils.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/internal/readpdb.hpp"
#include "structure/residue.hpp"
#include "structure/selection.hpp"
#include "support/child.hpp"
#include "text/myawk.hpp"

using namespace quillax;

namespace {

// An atom line with the PDB columns; name is columns 13 to 16.
std::string atom_line(int serial, const char* name, const char* residue, char chain, int number,
                      double x, double y, double z, const char* record = "ATOM  ") {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-6.6s%5d %-4.4s %3.3s %c%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                record, serial, name, residue, chain, number, x, y, z);
  return buf;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int count_lines(const std::string& text, const std::string& wanted) {
  int n = 0;
  for (const std::string& line : lines_of(text)) n += line == wanted ? 1 : 0;
  return n;
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) do_initialization(0, nullptr);
  }
  void TearDown() override {
    for (StructureFile* f : structures) free_file_records(f);
  }
  // Reads the text as a file; the structure is released after the test.
  StructureFile* read(const std::string& text, int options = 0) {
    const std::string path = dir + "/in.pdb";
    test::write_file(path, text);
    StructureFile* f = nullptr;
    err = test::capture_stderr([&] { f = open_and_read_pdb(path.c_str(), options); });
    if (f != nullptr) structures.push_back(f);
    return f;
  }
  std::string dir = test::make_temp_dir();
  std::vector<StructureFile*> structures;
  std::string err;
};

// Each file of the table is read with the option word; check looks at what
// came back.
struct FileCase {
  const char* name;
  std::function<std::string()> text;
  int options;
  std::function<void(StructureFile*)> check;
};

std::string padded(std::string line, std::size_t length, const char* tail) {
  line.pop_back();  // the newline
  const std::size_t t = std::strlen(tail);
  while (line.size() + t < length) line += ' ';
  return line + tail + "\n";
}

const std::string CA1 = atom_line(1, " CA ", "ALA", 'A', 1, 1.0, 2.0, 3.0);

const FileCase file_cases[] = {
    {"ChainByteAbove127",
     [] {
       return atom_line(1, " N  ", "ALA", '\xC8', 1, 1, 1, 1) + atom_line(2, " CA ", "ALA", '\xC8', 2, 2, 2, 2) +
              atom_line(3, " O  ", "HOH", '\xC8', 3, 3, 3, 3, "HETATM");
     },
     0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 3);
       EXPECT_EQ(f->chain_residue_count[200], 2);
       EXPECT_EQ(f->atoms[2]->chain, '\xC8');  // not a letter: no lower case for it
       FileResidue* r = residue_by_number(f, 2, 200, ' ');
       ASSERT_NE(r, nullptr);
       EXPECT_EQ(r->number, 2);
       EXPECT_EQ(residue_by_number(f, 2, -56, ' '), r);  // the same byte as a signed char
       EXPECT_EQ(f->residue_total, 2);
     }},
    {"NulByteInsideALine",
     [] {
       std::string bad = atom_line(1, " CA ", "ALA", 'A', 1, 1.5, 2.25, 3.0);
       bad[19] = '\0';  // column 20, the last letter of the residue name
       bad[43] = '\0';  // column 44, inside y
       return bad + atom_line(2, " CA ", "GLY", 'A', 2, 4.0, 5.0, 6.0);
     },
     0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 2);
       const PdbAtom* a = f->atoms[0];
       EXPECT_EQ(std::string(a->residue_name, 3), std::string("AL\0", 3));
       EXPECT_EQ(a->residue_type, nullptr);
       EXPECT_NE(a->atom_def, nullptr);
       EXPECT_EQ(a->x, 1.5);
       EXPECT_EQ(a->y, 2.0);  // "   2." before the NUL byte
       // The NUL ends the field it stands in; the next fields have columns
       // of their own.
       EXPECT_EQ(a->z, 3.0);
       EXPECT_EQ(a->occ, 1.0);
       EXPECT_EQ(f->atoms[1]->z, 6.0);
       std::string written = test::capture_stdout([&] { write_pdb_file(stdout, f, 0); });
       EXPECT_EQ(written.find('\0'), std::string::npos);
     }},
    // A line of 198 or 199 characters fits the 200-byte buffer; of 200, its
    // last character is read as a line of its own (and passed over, being
    // short). The surface column at the end shows which.
    {"LineOf198", [] { return padded(CA1, 198, "7"); }, 0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 1);
       EXPECT_EQ(f->atoms[0]->surface, 7.0);
     }},
    {"LineOf199", [] { return padded(CA1, 199, "7"); }, 0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 1);
       EXPECT_EQ(f->atoms[0]->surface, 7.0);
     }},
    {"LineOf200", [] { return padded(CA1, 200, "7") + CA1; }, 0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 2);
       EXPECT_EQ(f->atoms[0]->surface, 0.0);
       EXPECT_EQ(f->atoms[1]->x, 1.0);
     }},
    // 10,000 characters: the atom, then 50 pieces of blanks, each a record
    // of its own when other records are kept.
    {"LineOf10000KeptRecords", [] { return padded(CA1, 10000, " ") + CA1; }, READ_KEEP_OTHER_RECORDS,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 52);
       EXPECT_EQ(f->atoms[0]->record_type, ATOM_RECORD);
       for (int i = 1; i <= 50; ++i) {
         ASSERT_EQ(f->atoms[i]->record_type, REMARK_RECORD);
         EXPECT_LE(std::strlen(f->atoms[i]->text), 99u);
       }
       EXPECT_EQ(f->atoms[51]->record_type, ATOM_RECORD);
       EXPECT_EQ(f->atoms[51]->z, 3.0);
     }},
    // The last piece of a 10,000-character line starts with an atom record
    // of its own: 50 pieces of 199 characters come before it.
    {"LineOf10000",
     [] {
       std::string line = CA1.substr(0, CA1.size() - 1);
       line.resize(9950, ' ');
       line += atom_line(2, " CA ", "GLY", 'A', 2, 4.0, 5.0, 6.0).substr(0, 50);
       return line + "\n" + CA1;
     },
     0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 3);
       EXPECT_EQ(std::string(f->atoms[1]->residue_name), "GLY");
       EXPECT_EQ(f->atoms[1]->x, 4.0);
       EXPECT_EQ(f->atoms[1]->y, 5.0);
       EXPECT_EQ(f->atoms[1]->z, 6.0);
       EXPECT_EQ(f->atoms[2]->x, 1.0);
     }},
    {"CoordinatesThatAreNotNumbers",
     [] {
       return std::string("ATOM      1  CA  ALA A   1         nan     inf    -inf  0.50  9.00\n") +
              "ATOM      2  CA  ALA A   2         abc   2.000   3.000  1.00  0.00\n" +
              "ATOM      3  CA  ALA A   3       1.000   x.000   3.000  1.00  0.00\n";
     },
     0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 3);
       const PdbAtom* a = f->atoms[0];
       EXPECT_TRUE(std::isnan(a->x));
       EXPECT_TRUE(std::isinf(a->y) && a->y > 0);
       EXPECT_TRUE(std::isinf(a->z) && a->z < 0);
       EXPECT_EQ(a->occ, 0.5);
       EXPECT_EQ(a->b, 9.0);
       // A field that is no number is 0; the fields after it are read.
       EXPECT_EQ(f->atoms[1]->x, 0.0);
       EXPECT_EQ(f->atoms[1]->y, 2.0);
       EXPECT_EQ(f->atoms[1]->z, 3.0);
       EXPECT_EQ(f->atoms[1]->occ, 1.0);
       EXPECT_EQ(f->atoms[2]->x, 1.0);
       EXPECT_EQ(f->atoms[2]->y, 0.0);
       EXPECT_EQ(f->atoms[2]->z, 3.0);
     }},
    // 301 sulphurs: the last two, one past the first room of the list, are
    // 2 A apart and make the only bridge.
    {"SulphursBeyondTheirList",
     [] {
       std::string text;
       for (int i = 1; i <= 301; ++i) {
         const double x = i == 301 ? 10.0 * 300 + 2.0 : 10.0 * i;
         text += atom_line(i, " SG ", "CYS", 'A', i, x, 0, 0);
       }
       return text;
     },
     0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 301);
       for (int i = 0; i < 299; ++i) ASSERT_EQ(f->atoms[i]->flags & ATOM_SS_BONDED, 0) << i;
       EXPECT_NE(f->atoms[299]->flags & ATOM_SS_BONDED, 0);
       EXPECT_NE(f->atoms[300]->flags & ATOM_SS_BONDED, 0);
       EXPECT_NE(residue_by_number(f, 301, 'A', ' ')->flags & ATOM_SS_BONDED, 0);
     }},
    // 201 residues named in SSBOND records, one past the first room of the
    // list: every one of them is marked, and no distance search runs.
    {"SsbondResiduesBeyondTheirList",
     [] {
       std::string text;
       char buf[96];
       for (int k = 1; k <= 101; ++k) {
         std::snprintf(buf, sizeof buf, "SSBOND %3d CYS A %4d    %s A %4d\n", k, 2 * k - 1,
                       k == 101 ? "ALA" : "CYS", 2 * k);
         text += buf;
       }
       for (int i = 1; i <= 202; ++i) text += atom_line(i, " SG ", i == 202 ? "ALA" : "CYS", 'A', i, i % 2 ? 0 : 2.0, 5.0 * i, 0);
       return text;
     },
     0,
     [](StructureFile* f) {
       ASSERT_EQ(f->atom_count, 202);
       for (int i = 0; i < 201; ++i) {
         ASSERT_NE(f->atoms[i]->flags & ATOM_SS_BONDED, 0) << i;
         ASSERT_NE(residue_by_number(f, i + 1, 'A', ' ')->flags & ATOM_SS_BONDED, 0) << i;
       }
       EXPECT_EQ(f->atoms[201]->flags & ATOM_SS_BONDED, 0);
     }},
    {"ChainOf6000Residues",
     [] {
       std::string text;
       for (int i = 1; i <= 6000; ++i) text += atom_line(i, " CA ", "GLY", 'A', i, i % 100 * 3.8, i / 100 * 3.8, 0);
       return text;
     },
     0,
     [](StructureFile* f) {
       EXPECT_EQ(f->chain_residue_count['A'], 6000);
       EXPECT_EQ(f->residue_total, 6000);
       FileResidue* last = residue_by_number(f, 6000, 'A', ' ');
       ASSERT_NE(last, nullptr);
       EXPECT_EQ(last->chain_index, 5999);
       EXPECT_EQ(last->first_atom, 5999);
       EXPECT_EQ(next_residue(f->chain_residues['A'][4999]), f->chain_residues['A'][5000]);
     }},
};

class HostileFile : public Hostile, public ::testing::WithParamInterface<FileCase> {};

TEST_P(HostileFile, IsReadAsSpecified) {
  StructureFile* f = read(GetParam().text(), GetParam().options);
  ASSERT_NE(f, nullptr) << err;
  GetParam().check(f);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFile, ::testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Hostile, BridgeBeyondTheSulphurListIsReportedOnce) {
  std::string text;
  for (int i = 1; i <= 301; ++i) text += atom_line(i, " SG ", "CYS", 'A', i, i == 301 ? 3002.0 : 10.0 * i, 0, 0);
  ASSERT_NE(read(text), nullptr);
  EXPECT_EQ(count_lines(err, " CYS300 / SG  CYS301 / SG   adding sulpur bridge"), 1) << err;
}

TEST_F(Hostile, SulphursSharingAPointCostTheBridgeSearchLittle) {
  // 64,000 SG atoms of one cysteine at one point (a 5 MB file), and 2 x 8,000
  // of two cysteines at two points 3 A apart: no pair may bridge, and the
  // search measures a handful of distances instead of every pair.
  struct Case {
    const char* what;
    int count;
    std::size_t most_measured;
  };
  for (const Case& c : {Case{"one residue, one point", 64000, 0},
                        Case{"two residues, two points", 16000, 16000}}) {
    SCOPED_TRACE(c.what);
    std::string text;
    text.reserve(static_cast<std::size_t>(c.count) * 81);
    for (int i = 0; i < c.count; ++i) {
      const bool second = c.count == 16000 && i % 2 == 1;
      text += atom_line(i % 99999 + 1, " SG ", "CYS", 'A', second ? 2 : 1, second ? 13.0 : 10.0, 20.0, 30.0);
    }
    StructureFile* f = read(text);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->atom_count, c.count);
    EXPECT_EQ(err.find("adding sulpur bridge"), std::string::npos);
    int bonded = 0;
    for (int i = 0; i < f->atom_count; ++i) bonded += (f->atoms[i]->flags & ATOM_SS_BONDED) != 0;
    EXPECT_EQ(bonded, 0);
    EXPECT_LE(bridge_distances_measured, c.most_measured);
  }
}

TEST_F(Hostile, AllOf1100AtomsInContactAreDelivered) {
  std::string text;
  for (int i = 0; i <= 1100; ++i)
    text += atom_line(i + 1, " O  ", "HOH", 'W', i + 1, (i % 11) * 0.05, (i / 11 % 10) * 0.05, (i / 110) * 0.05, "HETATM");
  StructureFile* f = read(text);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->atom_count, 1101);
  distance_check = 4.0;
  setup_neibouring_cube(f, 4.0);
  static std::set<const PdbAtom*> seen;
  static int count;
  seen.clear();
  count = -1;
  call_with_neibours(f->atoms[0], [](PdbAtom* atom, PdbAtom** neibours, int n) {
    count = n;
    for (int i = 0; i < n; ++i)
      if (neibours[i] != atom) seen.insert(neibours[i]);
    return 0;
  }, 0);
  distance_check = -1.0;
  EXPECT_EQ(count, 1100);
  EXPECT_EQ(seen.size(), 1100u);
}

TEST(HostileTokenizer, A2049FieldLineKeepsTheFieldsThatHaveASlot) {
  // Fields "x", except the last one with a slot (L) and the one after it (M).
  std::string line;
  for (int i = 1; i <= 2049; ++i)
    line += std::string(i == MAX_FIELDS ? "L" : i == MAX_FIELDS + 1 ? "M" : "x") + (i < 2049 ? " " : "\n");
  const std::string text = line + "next line\n";
  std::unique_ptr<FILE, int (*)(FILE*)> in(stream_from_string(text.c_str()), std::fclose);
  auto d = std::make_unique<LineTokenizer>();
  d->stream = in.get();
  InitLexer(d.get());
  char** fields = nullptr;
  const std::string err = test::capture_stderr([&] { fields = TokenizeLine(d.get()); });
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(d->NF, MAX_FIELDS);
  EXPECT_STREQ(fields[MAX_FIELDS], "L");
  EXPECT_EQ(fields[MAX_FIELDS + 1], nullptr);
  EXPECT_EQ(std::string(fields[0]), line.substr(0, line.size() - 1));
  EXPECT_EQ(count_lines(err, "myawk [354]: (d->NF >= 1000)"), 1051);
  EXPECT_EQ(count_lines(err, "myawk [357]: (d->NF >= MAXTOK)"), 3);
  ASSERT_NE(TokenizeLine(d.get()), nullptr);
  EXPECT_EQ(d->NF, 2);
  EXPECT_STREQ(d->fields[1], "next");
}

// A selection line of 500 characters is read in pieces of 199.
class HostileSelection : public Hostile {
 protected:
  StructureFile* structure() {
    return read(atom_line(1, " N  ", "ALA", 'A', 12, 0, 0, 0) + atom_line(2, " CA ", "ALA", 'A', 12, 1, 0, 0) +
                atom_line(3, " CA ", "GLY", 'A', 13, 2, 0, 0));
  }
};

TEST_F(HostileSelection, PiecesOfBlanksAreSkipped) {
  StructureFile* f = structure();
  const std::string spec = "a12" + std::string(497, ' ');
  select_residues_for_calculation(f, spec.c_str(), 0);
  EXPECT_EQ(f->atoms[0]->flags & ATOM_UNSELECTED, 0);
  EXPECT_EQ(f->atoms[1]->flags & ATOM_UNSELECTED, 0);
  EXPECT_NE(f->atoms[2]->flags & ATOM_UNSELECTED, 0);
}

TEST_F(HostileSelection, TheSecondPieceIsALineOfItsOwn) {
  StructureFile* f = structure();
  std::string spec = "A12";
  while (spec.size() < 500) spec += " n";
  spec.resize(500);
  std::string piece = spec.substr(199, 199);
  for (char& c : piece) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::ChildResult r = test::run_in_child([&] { select_residues_for_calculation(f, spec.c_str(), 0); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "serious error: Failed to find residue for selection [ " + piece + " ]\n");
}

TEST(HostileTexts, EnvironmentValueOf5000Characters) {
  const std::string value(5000, 'v');
  setenv("QUILLAX_HOSTILE_LONG", value.c_str(), 1);
  const char* result = nullptr;
  const std::string err = test::capture_stderr([&] { result = Expand1stEnvVar("$QUILLAX_HOSTILE_LONG/x.pdb"); });
  unsetenv("QUILLAX_HOSTILE_LONG");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result), value + "/x.pdb");
  EXPECT_EQ(err, "[GetEnvAndJoin ] $QUILLAX_HOSTILE_LONG/x.pdb --> " + value + "/x.pdb\n");
  std::free(const_cast<char*>(result));
}

TEST_F(Hostile, PathOf5000CharactersCannotBeOpened) {
  const std::string path = "/" + std::string(4999, 'p');
  StructureFile* f = nullptr;
  const std::string err = test::capture_stderr([&] { f = open_and_read_pdb(path.c_str(), 0); });
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(err, "open_and_read_pdb(): Trying to read " + path +
                     "\nopen_and_read_pdb(): Unable to open file, returning NULL.\n");
  const char* argv[] = {"prog", "-f", path.c_str()};
  FILE* stream = nullptr;
  const std::string echo = test::capture_stderr([&] { stream = FileAfterOption(3, argv, "f", "x", "r"); });
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(echo, "[ File Open Failed ]  [Use New Value ] -f = " + path + "\n");
}

}  // namespace
