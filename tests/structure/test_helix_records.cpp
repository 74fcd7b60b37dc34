// HELIX records: their columns, the helix list of a structure read, and the
// line itself kept as an ordinary record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "structure/commandline.hpp"
#include "structure/helix_records.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/structures.hpp"

using namespace quillax;

namespace {

// Every field goes into one string, so a wrong column shows up whatever field it lands in. The
// brackets around the id and the insertion codes make a blank or an empty value visible.
std::string describe(const HelixRecord& h) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%d [%s] %s %c %d [%c] %s %c %d [%c] class %d length %d", h.serial,
                h.id, h.first_residue_name, h.first_chain, h.first_number, h.first_insertion,
                h.last_residue_name, h.last_chain, h.last_number, h.last_insertion, h.helix_class,
                h.length);
  return buf;
}

TEST(HelixRecords, ColumnsOfOneLine) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"HELIX    1  H4 SER I   47  GLY I   56  1                                  10\n",
       "1 [H4] SER I 47 [ ] GLY I 56 [ ] class 1 length 10"},
      {"HELIX    2   2 GLN A   92  GLY A   94  5                                   3\r\n",
       "2 [2] GLN A 92 [ ] GLY A 94 [ ] class 5 length 3"},
      {"HELIX   12 AB3 LYS H 1047A ASP H -999B10 comment here                    -12",
       "12 [AB3] LYS H 1047 [A] ASP H -999 [B] class 10 length -12"},
      // Cut after the first residue: the rest reads as blanks.
      {"HELIX    3 H1  ALA B  5\n", "3 [H1] ALA B 5 [ ]    0 [ ] class 0 length 0"},
  };
  for (const Case& c : cases) {
    HelixRecord h;
    // The length covers the line end when there is one: the cases end in a newline, in a carriage
    // return and newline, or in nothing. In the third case fields touch, so 1047A must split into
    // number 1047 and insertion A, and -999B10 into -999, B and class 10.
    helix_record_from_line(c.line, std::strlen(c.line), &h);
    EXPECT_EQ(describe(h), c.expected) << c.line;
  }
  HelixRecord h;
  // The 7 counts the five letters, the blank and the newline, so no field has any text. The four
  // blanks before each 0 are three separators and a blank chain, which means the residue names
  // come out empty.
  helix_record_from_line("HELIX \n", 7, &h);
  EXPECT_EQ(describe(h), "0 []    0 [ ]    0 [ ] class 0 length 0");
}

// The caller owns the result and releases it with free_file_records, after checking it for null.
StructureFile* read(const std::string& text, int options) {
  std::string path = test::make_temp_dir() + "/in.pdb";
  test::write_file(path, text);
  return test::read_path(path, options);
}

TEST(HelixRecords, ReadIntoTheStructureInFileOrderAndKeptAsOrdinaryRecords) {
  std::string text;
  for (int i = 1; i <= 20; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "HELIX  %3d %3d ALA A %4d  GLY A %4d  1                                  %5d\n", i,
                  i, 10 * i, 10 * i + 5, 6);
    text += line;
  }
  // The name differs only in its sixth letter, so a test of the first five would count 21 helices.
  text += "HELIXX   1   1 ALA A    1  GLY A    5  1\n";  // not a HELIX record
  text += "ATOM      1  CA  ALA A  10       1.000   2.000   3.000  1.00 20.00\n";
  StructureFile* file = read(text, READ_KEEP_OTHER_RECORDS);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->helix_count, 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(file->helices[i].serial, i + 1);
    EXPECT_EQ(file->helices[i].first_number, 10 * (i + 1));
    EXPECT_EQ(file->helices[i].last_number, 10 * (i + 1) + 5);
  }
  // Twenty HELIX lines, the HELIXX line and the ATOM line make 22 records, with the atom last at
  // position 21.
  ASSERT_EQ(file->atom_count, 22);
  // A kept line has the type REMARK_RECORD whatever its own name is, and its text includes the
  // newline.
  EXPECT_EQ(file->atoms[0]->record_type, REMARK_RECORD);
  EXPECT_STREQ(file->atoms[0]->text, text.substr(0, text.find('\n') + 1).c_str());
  EXPECT_EQ(file->atoms[21]->record_type, ATOM_RECORD);
  free_file_records(file);

  // Without kept records, and only the first model's read gets the helices.
  file = read("HELIX    1   1 ALA A    1  GLY A    5  1\nMODEL        1\nENDMDL\n", 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->helix_count, 1);
  EXPECT_EQ(file->atom_count, 0);
  free_file_records(file);
}

TEST(HelixRecords, AHelixLineReadWithNoStructureInProgressIsIgnored) {
  // The call below needs a null structure to prove its point; with a read still in progress the
  // helix would have a structure to go to.
  ASSERT_EQ(current_file, nullptr);
  record_helix_line(current_file, "HELIX    1   1 ALA A    1  GLY A    5  1\n");
  SUCCEED();
}

}  // namespace
