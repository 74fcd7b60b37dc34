// The record builder: an atom given as fields is the record of the same
// atom read from a PDB line; the hydrogen rule; a read cut short by a fatal
// report leaves no structure behind, whatever the format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/fatal_report.hpp"
#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/commandline.hpp"
#include "structure/internal/readpdb.hpp"
#include "structure/internal/record_builder.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/record_pool.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// Checks that an atom record comes out the same whether it is built from a PDB line or from an
// AtomFields. fields_of cuts a line into fields, and the two resulting records are compared field
// by field. The other tests cover which atoms is_passed_over drops as hydrogens, and what remains
// after read_pdb_file is stopped by a fatal report. The tests work on global state such as
// max_sg_atom, handle_missing_atom_definition and current_file, so a changed setting or counter is
// put back before the next case.
class RecordBuilder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
};

// The fields of an atom line as its columns hold them.
AtomFields fields_of(const std::string& line, int code) {
  // Takes a column number counted from 1, as PDB columns are. The newline and anything past the
  // end read as a blank, so the HETATM 101 line, which stops at column 66, gives a blank element.
  auto column = [&](std::size_t n) { return n <= line.size() && line[n - 1] != '\n' ? line[n - 1] : ' '; };
  AtomFields f;
  f.code = code;
  for (int i = 0; i < 6; ++i) f.record_name[i] = column(1 + i);
  for (int i = 0; i < 4; ++i) f.name_columns[i] = column(13 + i);
  f.alt_loc = column(17);
  for (int i = 0; i < 3; ++i) f.residue_name[i] = column(18 + i);
  f.chain = column(22);
  f.insertion = column(27);
  f.element[0] = column(77);
  f.element[1] = column(78);
  // Columns beyond the line read as blank: no number.
  auto columns = [&](std::size_t from, std::size_t width) {
    // substr throws when its start lies past the end of the string, hence the test; a field that
    // only runs over the end is cut short.
    return from < line.size() ? line.substr(from, width) : std::string();
  };
  // Offsets here count from 0, unlike those of column: (6, 5) is columns 7-11.
  f.serial = std::atoi(columns(6, 5).c_str());
  f.residue_number = std::atoi(columns(22, 4).c_str());
  f.x = std::strtod(columns(30, 8).c_str(), nullptr);
  f.y = std::strtod(columns(38, 8).c_str(), nullptr);
  f.z = std::strtod(columns(46, 8).c_str(), nullptr);
  // The DUMMY line ends at column 54, so this field holds just the newline and the next one is
  // empty; strtod gives 0 for both.
  f.occ = std::strtod(columns(54, 6).c_str(), nullptr);
  f.b = std::strtod(columns(60, 6).c_str(), nullptr);
  return f;
}

TEST_F(RecordBuilder, FieldsGiveTheRecordOfTheLine) {
  const struct {
    const char* line;
    int code;
  } atoms[] = {
      {"ATOM      2  CA  ALA A   5      11.104   6.134  -6.504  1.00  0.00           C\n", ATOM_RECORD},
      {"ATOM      3  CB BALA A   5A     11.804   4.134  -5.504  0.50 10.00           C\n", ATOM_RECORD},
      {"HETATM  100 FE   HEM A 154      14.000  -2.500   1.250  1.00 20.00          FE\n", HETATM_RECORD},
      {"HETATM  101  CA  ALA B   7       1.000   2.000   3.000  1.00  0.00\n", HETATM_RECORD},
      {"ATOM     10  SG  CYS A  22       0.000   0.000   0.000  1.00  0.00           S\n", ATOM_RECORD},
      {"DUMMY    11  XX  UNK z  23       1.000   1.000   1.000\n", DUMMY_RECORD},
  };
  for (const auto& a : atoms) {
    const std::string line = a.line;
    // Taken before both builds, since each builder adds the cysteine SG once: the count must rise
    // by two for that line and stay put for the others.
    const int sulphurs = max_sg_atom;
    PdbAtom* from_line = atom_record_from_line(line.c_str(), line.size(), a.code, 0);
    PdbAtom* from_fields = build_atom_record(fields_of(line, a.code), 0);
    // ASSERT leaves the test on a null record, so the comparisons below can dereference both.
    ASSERT_NE(from_line, nullptr) << line;
    ASSERT_NE(from_fields, nullptr) << line;
    // The character fields are compared by width, as fields_of fills them to the last byte with no
    // terminator.
    EXPECT_EQ(std::memcmp(from_line->record_name, from_fields->record_name, 6), 0) << line;
    EXPECT_EQ(std::memcmp(from_line->atom_name, from_fields->atom_name, 4), 0) << line;
    EXPECT_EQ(std::memcmp(from_line->residue_name, from_fields->residue_name, 3), 0) << line;
    EXPECT_EQ(std::memcmp(from_line->element, from_fields->element, 2), 0) << line;
    EXPECT_EQ(from_line->record_type, from_fields->record_type) << line;
    EXPECT_EQ(from_line->serial, from_fields->serial) << line;
    EXPECT_EQ(from_line->residue_number, from_fields->residue_number) << line;
    EXPECT_EQ(from_line->alt_loc, from_fields->alt_loc) << line;
    EXPECT_EQ(from_line->chain, from_fields->chain) << line;
    EXPECT_EQ(from_line->file_chain, from_fields->file_chain) << line;
    EXPECT_EQ(from_line->insertion, from_fields->insertion) << line;
    EXPECT_EQ(from_line->flags, from_fields->flags) << line;
    EXPECT_EQ(from_line->residue_type, from_fields->residue_type) << line;
    EXPECT_EQ(from_line->x, from_fields->x) << line;
    EXPECT_EQ(from_line->z, from_fields->z) << line;
    EXPECT_EQ(from_line->b, from_fields->b) << line;
    // Both records of a cysteine SG join the sulphur atoms.
    EXPECT_EQ(max_sg_atom - sulphurs, std::strncmp(a.line + 12, " SG  CYS", 8) == 0 ? 2 : 0) << line;
    // Drops the two records from the count of sulphur atoms before they are freed.
    max_sg_atom = sulphurs;
    free_atom_record(from_line);
    free_atom_record(from_fields);
  }
}

// An element in columns 77-78 decides over the name: "HG  " is kept as mercury with HG there, but
// passed over when they are blank. "1+" names no element, so " DA " is judged by its name and
// passed over as deuterium.
TEST_F(RecordBuilder, HydrogensByTheElementColumnsElseByTheName) {
  const struct {
    const char* name;     // columns 13-16
    const char* element;  // columns 77-78
    bool passed_over;
  } cases[] = {
      {" HA ", "  ", true},  {"1HB2", "  ", true},  {"HG  ", "  ", true},  {"HG  ", "HG", false},
      {" CA ", " H", true},  {" CA ", " d", true},  {"HE1 ", " C", false}, {"ZN  ", "Zn", false},
      {" CA ", "C+", false}, {" DA ", "1+", true},  {" N  ", "  ", false}, {"FE  ", "FE", false},
  };
  for (const auto& c : cases) {
    AtomFields f;
    std::memcpy(f.name_columns, c.name, 4);
    std::memcpy(f.element, c.element, 2);
    EXPECT_EQ(is_passed_over(f, 0), c.passed_over) << c.name << "|" << c.element;
    // With this option even the hydrogens of the table are kept.
    EXPECT_FALSE(is_passed_over(f, READ_KEEP_HYDROGENS)) << c.name << "|" << c.element;
  }
}

TEST_F(RecordBuilder, AReadCutShortByAFatalReportLeavesNoStructure) {
  // Each input has a good first atom and a bad second one, so the report comes when part of a
  // structure has already been read.
  const char* inputs[] = {
      "ATOM      1  CA  ALA A   1       0.000   0.000   0.000  1.00  0.00\n"
      "ATOM      2  XQ  ALA A   1       0.000   0.000   0.000  1.00  0.00\n",
      "data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
      "_atom_site.Cartn_z\n1 0 0 0\n2 0 zero 0\n",
  };
  for (const char* text : inputs) {
    const int blocks = record_blocks_in_use();
    const std::string err = test::capture_stderr([&] {
      // Turns a fatal report into an exception, which lets the clean-up below run.
      const FatalReportsThrow throwing;
      FILE* stream = memory_stream(text);
      // Unknown atoms are fatal: the PDB read stops at its second atom.
      const int missing = handle_missing_atom_definition;
      handle_missing_atom_definition = 0;
      try {
        StructureFile* file = read_pdb_file(stream, 0);
        free_file_records(file);
      } catch (const FatalReport&) {
      }
      // Reached with or without a report, so later tests find the setting as it was.
      handle_missing_atom_definition = missing;
      // Called while the stream is still open, before fclose makes the pointer invalid.
      forget_mmcif_stream();
      std::fclose(stream);
    });
    // The catch above is silent, so this is what shows that a report was really made.
    EXPECT_NE(err.find("serious error"), std::string::npos) << text;
    EXPECT_EQ(current_file, nullptr) << text;
    EXPECT_EQ(record_blocks_in_use(), blocks) << text;
  }
}

}  // namespace
