// The record reader: record types, atom columns, flags, hydrogens, the line
// buffer and kept non-atom records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// A column-exact atom line; name is the field of columns 13 to 16.
std::string atom_line(const char* record, int serial, const char* name, char alt,
                      const char* residue, char chain, int number, char insertion, double x,
                      double y, double z, double occ = 1.0, double b = 0.0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-6s%5d %-4.4s%c%3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f\n",
                record, serial, name, alt, residue, chain, number, insertion, x, y, z, occ, b);
  return buf;
}

std::string atom_line(const char* record, const char* name, const char* residue, char chain = 'A',
                      char alt = ' ') {
  return atom_line(record, 1, name, alt, residue, chain, 5, ' ', 1.0, 2.0, 3.0);
}

// Every record read_record gives for a text, released at the end.
struct Records {
  Records(const std::string& text, int options) {
    current_file = nullptr;
    action_flag = 0;
    max_sg_atom = 0;
    FILE* stream = stream_from_string(text.c_str());
    while (PdbAtom* r = read_record(stream, options)) list.push_back(r);
    std::fclose(stream);
  }
  // Text that may hold NUL bytes, read through a temporary file.
  Records(const char* bytes, std::size_t size, int options) {
    current_file = nullptr;
    action_flag = 0;
    max_sg_atom = 0;
    FILE* stream = std::tmpfile();
    std::fwrite(bytes, 1, size, stream);
    std::rewind(stream);
    while (PdbAtom* r = read_record(stream, options)) list.push_back(r);
    std::fclose(stream);
  }
  ~Records() {
    for (PdbAtom* r : list) free_atom_record(r);
  }
  std::size_t size() const { return list.size(); }
  PdbAtom* operator[](std::size_t i) const { return list.at(i); }
  std::vector<PdbAtom*> list;
};

std::string name_of(const PdbAtom* a) {
  return std::string(a->atom_name, strnlen(a->atom_name, 4));
}

class ReadRecord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
};

TEST_F(ReadRecord, RecordTypeMatchesAllSixCharacters) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"ATOM      1", 1000},
      {"HETATM    1", 1001},
      {"DUMMY     1", 1002},
      {"SSBOND", 3},
      {"REMARK 1", 0},
      {"EXPDTA", 4},
      {"MODEL     1", 6},
      {"ENDMDL", 7},
      {"HEADER", 5},
      {"CRYST1", 1},
      {"SCALE1", 2},
      {"SCALE3", 2},
      {"SCALE4", 0},
      {"ATOMS 1", 0},
      {"ATOM1 1", 0},
      {"atom  1", 0},
      {"MODEL1", 0},
      {"ATOM", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_record_type(c.line), c.code) << c.line;
}

TEST_F(ReadRecord, AtomLineColumns) {
  // Serial, name, alt-loc, residue, chain, number, insertion, coordinates,
  // factors, then surface and volume in free format after column 67.
  std::string line =
      atom_line("ATOM", 1234, " CA ", 'A', "ALA", 'B', -12, 'C', -100.125, 20.5, 3.25, 0.5, 15.75);
  line.pop_back();
  line += "  12.5  3.25\n";
  Records r(line, 0);
  ASSERT_EQ(r.size(), 1u);
  const PdbAtom* a = r[0];
  EXPECT_EQ(a->record_type, 1000);
  EXPECT_STREQ(a->record_name, "ATOM  ");
  EXPECT_EQ(a->serial, 1234);
  EXPECT_EQ(std::memcmp(a->atom_name, "CA \0", 4), 0);
  EXPECT_EQ(a->alt_loc, 'A');
  EXPECT_STREQ(a->residue_name, "ALA");
  EXPECT_EQ(a->chain, 'B');
  EXPECT_EQ(a->residue_number, -12);
  EXPECT_EQ(a->insertion, 'C');
  EXPECT_DOUBLE_EQ(a->x, -100.125);
  EXPECT_DOUBLE_EQ(a->y, 20.5);
  EXPECT_DOUBLE_EQ(a->z, 3.25);
  EXPECT_DOUBLE_EQ(a->occ, 0.5);
  EXPECT_DOUBLE_EQ(a->b, 15.75);
  EXPECT_DOUBLE_EQ(a->surface, 12.5);
  EXPECT_DOUBLE_EQ(a->volume, 3.25);
  EXPECT_EQ(a->flags, ATOM_BACKBONE);
  EXPECT_EQ(a->residue_type, find_residue_type("ALA"));
  EXPECT_NE(a->residue_type, nullptr);
  EXPECT_EQ(a->atom_def, find_atom_definition(a->residue_type, "CA "));
  EXPECT_EQ(a->text, nullptr);
}

// Each fixed-column number is read from its own columns, whether the line
// takes the conversion of whole lines (element columns after column 66) or
// that of single fields (a line of 66 columns), with "\n" or "\r\n".
TEST_F(ReadRecord, NumbersThatFillTheirColumnsKeepTheirNeighboursDigits) {
  const std::string columns =
      "ATOM   1234  CA  LEU A  123     11.556   1.9161234.500  1.00100.00";
  for (const char* tail : {"", "           C", "  7.5"}) {
    for (const char* end : {"\n", "\r\n"}) {
      const std::string line = columns + tail + end;
      Records r(line, 0);
      ASSERT_EQ(r.size(), 1u) << line;
      const PdbAtom* a = r[0];
      EXPECT_EQ(a->serial, 1234) << line;
      EXPECT_EQ(a->residue_number, 12) << line;  // the 3 in column 27 is the insertion code
      EXPECT_EQ(a->insertion, '3') << line;
      EXPECT_EQ(a->x, 11.556) << line;
      EXPECT_EQ(a->y, 1.916) << line;
      EXPECT_EQ(a->z, 1234.5) << line;
      EXPECT_EQ(a->occ, 1.0) << line;
      EXPECT_EQ(a->b, 100.0) << line;
      EXPECT_EQ(a->surface, std::string(tail) == "  7.5" ? 7.5 : 0.0) << line;
    }
  }
  // A blank serial is 0: the digit of a name from column 13 is not taken.
  Records h("ATOM        1HB2 ALA A   5       1.000   2.000   3.000  1.00  0.00\n",
            READ_KEEP_HYDROGENS);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]->serial, 0);
}

TEST_F(ReadRecord, FourCharacterNameFromColumn13) {
  Records r(atom_line("HETATM", "FE  ", "HEM") + atom_line("ATOM", "CEH2", "XYZ"), 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(std::memcmp(r[0]->atom_name, "FE  ", 4), 0);
  EXPECT_EQ(std::memcmp(r[1]->atom_name, "CEH2", 4), 0);
  EXPECT_EQ(r[1]->residue_type, nullptr);
  EXPECT_NE(r[1]->atom_def, nullptr);
}

TEST_F(ReadRecord, FlagsAndPassedOverAtoms) {
  // Each line alone: kept or passed over, and the flags it gets.
  struct Case {
    std::string line;
    int options;
    bool kept;
    int flags;
  };
  const Case cases[] = {
      {atom_line("ATOM", " CA ", "ALA"), 0, true, ATOM_BACKBONE},
      {atom_line("ATOM", " C  ", "ALA"), 0, true, ATOM_BACKBONE},
      {atom_line("ATOM", " N  ", "ALA"), 0, true, ATOM_BACKBONE},
      {atom_line("ATOM", " O  ", "ALA"), 0, true, ATOM_BACKBONE},
      {atom_line("ATOM", " CB ", "ALA"), 0, true, 0},
      {atom_line("ATOM", " OXT", "ALA"), 0, true, 0},
      {atom_line("ATOM", "CA  ", "ALA"), 0, true, 0},  // calcium-like name from column 13
      {atom_line("HETATM", " CA ", "ALA"), 0, true, 0},
      {atom_line("DUMMY", " CA ", "ALA"), 0, true, 0},
      {atom_line("ATOM", " CA ", "ALA", 'A', 'B'), 0, true, ATOM_BACKBONE | ATOM_IGNORED},
      {atom_line("ATOM", " CB ", "ALA", 'A', 'A'), 0, true, 0},
      {atom_line("ATOM", " CB ", "ALA", 'A', '1'), 0, true, ATOM_IGNORED},
      {atom_line("ATOM", " HA ", "ALA"), 0, false, 0},
      {atom_line("ATOM", "1HB2", "ALA"), 0, false, 0},
      {atom_line("ATOM", " D  ", "ALA"), 0, false, 0},
      {atom_line("HETATM", "HG  ", "HG"), 0, false, 0},
      {atom_line("ATOM", " HA ", "ALA"), READ_KEEP_HYDROGENS, true, 0},
      {atom_line("ATOM", "1HB2", "ALA"), READ_KEEP_HYDROGENS, true, 0},
      {atom_line("HETATM", "HG  ", "HG"), READ_KEEP_HYDROGENS, true, 0},
      {atom_line("ATOM", " NH1", "ARG"), 0, true, 0},
      {atom_line("ATOMS", " CA ", "ALA"), 0, false, 0},  // not an atom record
  };
  for (const Case& c : cases) {
    Records r(c.line, c.options);
    ASSERT_EQ(r.size(), c.kept ? 1u : 0u) << c.line;
    if (c.kept) {
      EXPECT_EQ(r[0]->flags, c.flags) << c.line;
    }
  }
}

TEST_F(ReadRecord, ChainIsLowerCasedUnlessAtom) {
  struct Case {
    const char* record;
    char chain;
    char expected;
  };
  // Bytes above 127 stay as they are.
  const Case cases[] = {
      {"ATOM", 'A', 'A'},   {"HETATM", 'A', 'a'}, {"DUMMY", 'Z', 'z'},        {"HETATM", 'b', 'b'},
      {"HETATM", '1', '1'}, {"HETATM", ' ', ' '}, {"HETATM", '\xC4', '\xC4'},
  };
  for (const Case& c : cases) {
    Records r(atom_line(c.record, " CB ", "ALA", c.chain), 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->chain, c.expected) << c.record << " " << c.chain;
    EXPECT_EQ(r[0]->file_chain, c.chain) << c.record << " " << c.chain;  // as read
  }
}

// Columns 77-78, where they hold an element symbol, decide whether an atom is
// a hydrogen; elsewhere the first letter of the name does.
TEST_F(ReadRecord, ElementColumnsDecideHydrogens) {
  // An atom line with columns 67 to 80 as given.
  auto with_element = [](const char* record, const char* name, const char* residue,
                         const char* tail) {
    std::string line = atom_line(record, name, residue);
    line.pop_back();
    return line + tail + "\n";
  };
  struct Case {
    std::string line;
    bool kept;
  };
  const Case cases[] = {
      // Metals whose symbol begins with H or D.
      {with_element("HETATM", "HG  ", " HG", "          HG  "), true},
      {with_element("HETATM", "HO  ", " HO", "          HO  "), true},
      {with_element("HETATM", "HF  ", " HF", "          HF  "), true},
      {with_element("HETATM", "DY  ", " DY", "          DY  "), true},
      {with_element("HETATM", "HG  ", " HG", "          Hg2+"), true},
      {with_element("HETATM", "HG  ", " HG", "          hg"), true},
      // Hydrogens and deuteriums named so in the element columns, either case.
      {with_element("ATOM", " HG ", "SER", "           H  "), false},
      {with_element("ATOM", "HD21", "ASN", "           H  "), false},
      {with_element("ATOM", " HA ", "ALA", "           h"), false},
      {with_element("ATOM", " D1 ", "ALA", "           D"), false},
      {with_element("ATOM", " CA ", "ALA", "           d"), false},
      // Other elements; a name beginning with H is kept.
      {with_element("ATOM", " CA ", "ALA", "           C  "), true},
      {with_element("HETATM", "HX1 ", "LIG", "           C"), true},
      // Columns that hold no element symbol: the name decides.
      {with_element("HETATM", "HG  ", " HG", ""), false},
      {with_element("HETATM", "HG  ", " HG", "            "), false},
      {with_element("ATOM", " HG ", "SER", "          H   "), false},  // left-aligned
      {with_element("ATOM", " HG ", "SER", "          XX  "), false},  // no such element
      {with_element("ATOM", " HG ", "SER", "          1+"), false},
      {with_element("ATOM", " CA ", "ALA", "          H "), true},
      {with_element("ATOM", " CA ", "ALA", "          " "\t" "H"), true},
  };
  for (const Case& c : cases) {
    for (const char* end : {"\n", "\r\n"}) {
      std::string line = c.line;
      line.replace(line.size() - 1, 1, end);
      Records r(line, 0);
      EXPECT_EQ(r.size(), c.kept ? 1u : 0u) << line;
      Records all(line, READ_KEEP_HYDROGENS);
      EXPECT_EQ(all.size(), 1u) << line;
    }
  }
}

TEST_F(ReadRecord, CysteineSulphursAreRecorded) {
  std::string text = atom_line("ATOM", " SG ", "CYS") +    // recorded
                     atom_line("HETATM", " SG ", "CYS") +  // recorded
                     atom_line("ATOM", " SG ", "SER") +    // not a cysteine
                     atom_line("ATOM", " SG1", "CYS") +    // not SG exactly
                     atom_line("ATOM", "SG  ", "CYS") +    // name from column 13
                     atom_line("ATOM", " SD ", "MET") +    // neither SG nor backbone
                     atom_line("ATOM", " SG ", "CYX");     // not a cysteine name
  Records r(text, 0);
  ASSERT_EQ(r.size(), 7u);
  ASSERT_EQ(max_sg_atom, 2);
  EXPECT_EQ(sg_atoms[0], r[0]);
  EXPECT_EQ(sg_atoms[1], r[1]);
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i]->flags, 0) << i;
}

// Each fixed-column field is read on its own: a blank or malformed field
// gives 0 and the fields after it are still read. A coordinate field that
// holds no number is reported, naming the line.
TEST_F(ReadRecord, EachColumnFieldIsReadOnItsOwn) {
  std::string full = atom_line("ATOM", 1, " CA ", ' ', "ALA", 'A', 5, ' ', 1.5, 2.5, 3.5, 1.0, 9.0);
  full.pop_back();
  struct Case {
    std::string line;  // without line end
    int serial, number;
    double x, y, z, occ, b;
    bool reported;
  };
  const Case cases[] = {
      // 54 columns: coordinates only.
      {full.substr(0, 54), 1, 5, 1.5, 2.5, 3.5, 0, 0, false},
      // A last line without line end that stops inside the z field.
      {full.substr(0, 50), 1, 5, 1.5, 2.5, 3.0, 0, 0, false},
      // Fields touching each other: each conversion takes at most its width.
      {"ATOM  123456 CA  ALA A12345   -100.123-200.456 300.789 1.234 5.678", 12345, 1234,
       -100.123, -200.456, 300.789, 1.234, 5.678, false},
      {"ATOM      1  CA  ALA A   5    1000.1232000.4563000.789100.00100.00", 1, 5, 1000.123,
       2000.456, 3000.789, 100.0, 100.0, false},
      // A blank occupancy keeps the B factor after it.
      {"ATOM      1  CA  ALA A   5      11.104  13.207   2.100        20.00", 1, 5, 11.104,
       13.207, 2.1, 0, 20.0, false},
      // A malformed B factor, serial or residue number is 0 without a report.
      {"ATOM      x  CA  ALA A   y       1.000   2.000   3.000  0.50   abc", 0, 0, 1, 2, 3, 0.5,
       0, false},
      // A coordinate that is not a number, or blank, keeps the fields after it.
      {"ATOM      1  CA  ALA A   5       1.000     abc   3.000  1.00  2.00", 1, 5, 1.0, 0, 3.0,
       1.0, 2.0, true},
      {"ATOM      1  CA  ALA A   5               2.000   3.000  1.00  2.00", 1, 5, 0, 2.0, 3.0,
       1.0, 2.0, true},
      // Coordinates beyond the line's end.
      {"ATOM      1  CA  ALA A   5       1.000", 1, 5, 1.0, 0, 0, 0, 0, true},
      {"ATOM      1  CA  ALA A   5", 1, 5, 0, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    for (const char* end : {"\n", "\r\n"}) {
      const std::string line = c.line + end;
      std::vector<PdbAtom*> read;
      const std::string reported = test::capture_stderr([&] {
        Records r(line, 0);
        read.swap(r.list);
      });
      ASSERT_EQ(read.size(), 1u) << c.line;
      const PdbAtom* a = read[0];
      EXPECT_EQ(a->serial, c.serial) << c.line;
      EXPECT_EQ(a->residue_number, c.number) << c.line;
      EXPECT_DOUBLE_EQ(a->x, c.x) << c.line;
      EXPECT_DOUBLE_EQ(a->y, c.y) << c.line;
      EXPECT_DOUBLE_EQ(a->z, c.z) << c.line;
      EXPECT_DOUBLE_EQ(a->occ, c.occ) << c.line;
      EXPECT_DOUBLE_EQ(a->b, c.b) << c.line;
      EXPECT_EQ(a->surface, 0.0);
      EXPECT_EQ(a->volume, 0.0);
      EXPECT_EQ(reported, c.reported ? "warning: coordinate field of an atom line holds no number [ " +
                                           c.line + " ]\n"
                                     : "")
          << c.line;
      free_atom_record(read[0]);
    }
  }
}

TEST_F(ReadRecord, ShortLineReadsBlankColumnsNotAnEarlierLine) {
  // A long line fills the buffer first; the short line after it must not
  // pick up any of its characters. The NUL in column 7 stops the serial
  // conversion but the fixed columns after it are still the line's own.
  std::string first = atom_line("ATOM", 1, " CA ", 'B', "ALA", 'A', 5, 'X', 1.5, 2.5, 3.5);
  first.pop_back();
  first += "  7.0 8.0\n";
  const char second[] = "ATOM  \0   2  SG  CYS B   7\n";
  std::string text = first + std::string(second, sizeof second - 1) + "ATOM      3  C\n" +
                     "HETATM    4 ZN    ZN A   1\r\n";
  Records r(text.data(), text.size(), 0);
  ASSERT_EQ(r.size(), 4u);
  const PdbAtom* a = r[1];
  EXPECT_EQ(a->serial, 0);
  EXPECT_EQ(name_of(a), "SG ");
  EXPECT_STREQ(a->residue_name, "CYS");
  EXPECT_EQ(a->chain, 'B');
  EXPECT_EQ(a->residue_number, 7);
  EXPECT_EQ(a->insertion, ' ');  // column 27 is the line end
  EXPECT_EQ(a->alt_loc, ' ');
  EXPECT_EQ(a->x, 0.0);
  EXPECT_EQ(a->surface, 0.0);
  EXPECT_EQ(a->volume, 0.0);
  const PdbAtom* c = r[2];
  EXPECT_EQ(c->serial, 3);
  EXPECT_EQ(std::memcmp(c->atom_name, "C  \0", 4), 0);  // line end and beyond read as blanks
  EXPECT_STREQ(c->residue_name, "   ");
  EXPECT_EQ(c->chain, ' ');
  EXPECT_EQ(c->alt_loc, ' ');
  EXPECT_EQ(c->flags, ATOM_BACKBONE);
  EXPECT_EQ(r[3]->residue_number, 1);
  EXPECT_EQ(r[3]->insertion, ' ');  // a "\r\n" line end is no column either
}

TEST_F(ReadRecord, KeptNonAtomRecords) {
  const std::string long_remark = "REMARK " + std::string(120, 'x') + "\n";
  std::string text =
      "REMARK   1 first\n"
      "TER \n"   // 5 characters: passed over even when kept
      "TER  \n"  // 6 characters: kept, unknown type
      + long_remark + atom_line("ATOM", " CA ", "ALA") + "HEADER    x\n";
  Records kept(text, READ_KEEP_OTHER_RECORDS);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0]->record_type, 0);
  EXPECT_STREQ(kept[0]->text, "REMARK   1 first\n");
  EXPECT_EQ(kept[1]->record_type, 0);
  EXPECT_STREQ(kept[1]->text, "TER  \n");
  EXPECT_EQ(kept[2]->record_type, 0);
  EXPECT_EQ(std::string(kept[2]->text), long_remark.substr(0, 99));
  EXPECT_EQ(kept[3]->record_type, 1000);
  EXPECT_EQ(kept[4]->record_type, 5);
  EXPECT_STREQ(kept[4]->text, "HEADER    x\n");

  Records passed(text, 0);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0]->record_type, 1000);
}

TEST_F(ReadRecord, LongLinesComeBackInPieces) {
  // 199 characters per read: the rest of a longer line is a line of its own.
  std::string piece2 = "ATOM      9  CA  GLY A   3       1.000   2.000   3.000\n";
  std::string text = "REMARK" + std::string(193, 'y') + piece2 +  // 199 + the rest
                     "REMARK" + std::string(193, 'z') + "\n";     // 199 + a lone line end
  Records r(text, READ_KEEP_OTHER_RECORDS);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]->record_type, 0);
  EXPECT_EQ(std::strlen(r[0]->text), 99u);
  EXPECT_EQ(r[1]->record_type, 1000);
  EXPECT_EQ(r[1]->serial, 9);
  EXPECT_EQ(r[2]->record_type, 0);
  EXPECT_EQ(std::string(r[2]->text), "REMARK" + std::string(93, 'z'));
}

// Lines around the buffer's length end alike with "\n" and "\r\n": the same
// pieces, the same records, the same header line.
TEST_F(ReadRecord, CrlfLinesAroundTheBufferLengthComeBackAsLfLines) {
  const std::string atom = atom_line("ATOM", " CA ", "ALA");
  const std::string crlf_atom = atom.substr(0, atom.size() - 1) + "\r\n";
  auto header_after = [](const std::string& text, int options, std::vector<std::string>* seen) {
    std::free(file_header);
    file_header = nullptr;
    Records r(text, options);
    for (std::size_t i = 0; i < r.size(); ++i) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%d %a ", r[i]->record_type, r[i]->surface);
      seen->push_back(buf + std::string(r[i]->text != nullptr ? r[i]->text : ""));
    }
    std::string header = file_header != nullptr ? file_header : "(none)";
    std::free(file_header);
    file_header = nullptr;
    return header;
  };
  for (std::size_t content = 196; content <= 202; ++content) {
    for (const std::string& start : {atom.substr(0, atom.size() - 1), std::string("REMARK")}) {
      std::string line = start;
      line.resize(content - 1, ' ');
      line += "7";  // the surface column of an atom line: its last character
      for (int options : {0, READ_KEEP_OTHER_RECORDS}) {
        std::vector<std::string> lf, crlf;
        const std::string lf_header = header_after(line + "\n" + atom, options, &lf);
        const std::string crlf_header = header_after(line + "\r\n" + crlf_atom, options, &crlf);
        EXPECT_EQ(crlf, lf) << content;
        EXPECT_EQ(crlf_header, lf_header) << content;
      }
    }
  }
}

// Every "\r" before the line feed is part of the line end: the header line,
// the kept text and the columns of a line are those of its "\n" form.
TEST_F(ReadRecord, CarriageReturnsBeforeTheLineFeedAreTheLineEnd) {
  for (const char* end : {"\r\n", "\r\r\n", "\r\r\r\n"}) {
    const std::string text = std::string("REMARK   1 X") + end + "HETATM    4 ZN    ZN A   1" + end;
    std::free(file_header);
    file_header = nullptr;
    {
      Records r(text, READ_KEEP_OTHER_RECORDS);
      ASSERT_EQ(r.size(), 2u) << end;
      EXPECT_STREQ(r[0]->text, "REMARK   1 X\n");
      ASSERT_NE(file_header, nullptr);
      EXPECT_STREQ(file_header, "REMARK   1 X\n");
      EXPECT_EQ(r[1]->residue_number, 1);
      EXPECT_EQ(r[1]->insertion, ' ');
    }
    std::free(file_header);
    file_header = nullptr;
  }
}

TEST_F(ReadRecord, EndOfModelEndsTheRecords) {
  std::string text =
      atom_line("ATOM", " CA ", "ALA") + "ENDMDL\n" + atom_line("ATOM", " CB ", "ALA");
  {
    Records r(text, 0);
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(action_flag, 2);
  }
  {
    Records r(text, READ_KEEP_OTHER_RECORDS);  // the ENDMDL record itself comes back
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1]->record_type, 7);
  }
}

TEST_F(ReadRecord, CopyAllRecordKeepsAtMost99Characters) {
  PdbAtom* record = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
  const std::string line(150, 'r');
  copy_all_record(line.c_str(), record);
  EXPECT_EQ(std::string(record->text), line.substr(0, 99));
  copy_all_record("short\n", record);  // replaces the earlier text
  EXPECT_STREQ(record->text, "short\n");
  free_atom_record(record);
}

}  // namespace
