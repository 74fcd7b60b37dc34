// The PDB writer: atom columns, the label form, appended columns, flag
// filters, kept text records and whole files.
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

// The ALA CA 5 line, 66 columns, then a surface and a volume after column 67.
const std::string CA_LINE = "ATOM      1  CA  ALA A   5       1.000   2.000   3.000  1.00 10.00";

// Runs the writer on a temporary stream and gives the exact bytes it produced, line end included.
// An empty string is what a filtered record gives, and also what comes back when no temporary
// stream can be made.
std::string written(const PdbAtom* atom, int options) {
  return test::written_to_stream([&](FILE* stream) { write_pdb_record(stream, atom, options); });
}

// A structure read from a text, released at the end.
struct Read {
  // The stream is closed as soon as the structure is built, so everything the tests look at later
  // has to live in the records themselves.
  explicit Read(const std::string& text, int options = 0) {
    FILE* stream = stream_from_string(text.c_str());
    file = read_pdb_file(stream, options);
    std::fclose(stream);
  }
  // Each Read is the only owner of its structure. A copy would release the same records twice, so
  // keep it a local of the test, and take no atom pointer beyond its scope.
  ~Read() { free_file_records(file); }
  PdbAtom* atom(int i) const { return file->atoms[i]; }
  StructureFile* file = nullptr;
};

class WritePdb : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A dumm_residue that is already set means the
  // library tables exist, for instance from another suite in the same process, and they are not
  // built again.
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
};

TEST_F(WritePdb, AtomLineFormsAndAppendedColumns) {
  // The two numbers behind the atom columns are free in form: 12.5 is read as the surface and
  // comes back as 12.50, which shows that the value is formatted again and not copied.
  Read r(CA_LINE + "  12.5 3.25\n");
  PdbAtom* a = r.atom(0);
  // One blank, three columns for the short label and ten for the long one: 1 + 3 + 10 = 14.
  const std::string blank_labels(14, ' ');  // " %3s%-10s" of "   " and " "
  struct Case {
    int options;
    std::string line;
  };
  // The label form replaces all 66 atom columns by 12 characters, with the residue number padded
  // to three digits (5 gives 005). Appended columns follow either form in one fixed order: labels,
  // surface, volume.
  const Case cases[] = {
      {0, CA_LINE},
      {WRITE_LABEL_FORM, "ALA005: CA  "},
      {WRITE_LABELS, CA_LINE + blank_labels},
      {WRITE_SURFACE, CA_LINE + "  12.50"},
      {WRITE_VOLUME, CA_LINE + "         3.25  0"},  // blanks in columns 67 to 73
      {WRITE_VOLUME | WRITE_SURFACE, CA_LINE + "  12.50   3.25  0"},
      {WRITE_LABEL_FORM | WRITE_SURFACE, "ALA005: CA    12.50"},
      {WRITE_LABEL_FORM | WRITE_LABELS | WRITE_SURFACE | WRITE_VOLUME,
       "ALA005: CA  " + blank_labels + "  12.50   3.25  0"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(a, c.options), c.line + "\n") << c.options;

  a->short_label = "H";
  a->long_label = "first helix";  // longer than 10: widens the line
  a->volume_extra = 7;
  // The short label is right-aligned in its three columns, so H follows three blanks. The long
  // label has 11 characters and is not cut at 10, so the labels take 15 columns here and the
  // volume moves one to the right.
  EXPECT_EQ(written(a, WRITE_LABELS | WRITE_VOLUME), CA_LINE + "   Hfirst helix         3.25  7\n");
  // The labels point at string literals, which must never be freed. They are cleared before the
  // destructor of r releases the record.
  a->short_label = nullptr;
  a->long_label = nullptr;

  // The columns of the volume when it stands alone.
  std::string volume = written(a, WRITE_VOLUME);
  // String index 66 is column 67, so this looks at columns 67 to 73 and the next check at columns
  // 74 to 79.
  EXPECT_EQ(volume.substr(66, 7), "       ");
  EXPECT_EQ(volume.substr(73, 6), "  3.25");
}

TEST_F(WritePdb, ReadBackGivesTheSameFields) {
  // The second line brings in what the first lacks: another record type, negative coordinates and
  // an atom name that starts in column 13.
  Read original(CA_LINE + "\n" +
                "HETATM    2 FE   HEM B   1      -1.500  22.250 -33.125  0.50  7.25\n");
  std::string text = written(original.atom(0), 0) + written(original.atom(1), 0);
  // With no options the line ends right after column 66. A written line is therefore 67 characters
  // long, which is the offset of the second line below.
  EXPECT_EQ(text.substr(66, 1), "\n");
  EXPECT_EQ(text.substr(67 + 12, 4), "FE  ");  // columns 13 to 16 of the second line
  Read back(text);
  ASSERT_EQ(back.file->atom_count, 2);
  for (int i = 0; i < 2; ++i) {
    const PdbAtom* a = original.atom(i);
    const PdbAtom* b = back.atom(i);
    EXPECT_EQ(b->record_type, a->record_type);
    EXPECT_EQ(b->serial, a->serial);
    // The name is compared as four raw characters, since its blanks count: " CA " and "CA  " are
    // different names.
    EXPECT_EQ(std::memcmp(b->atom_name, a->atom_name, 4), 0);
    EXPECT_STREQ(b->residue_name, a->residue_name);
    EXPECT_EQ(b->chain, a->chain);
    EXPECT_EQ(b->residue_number, a->residue_number);
    // Exact equality holds because the input has no more decimals than the columns can show, so
    // printing and parsing lose nothing.
    EXPECT_EQ(b->x, a->x);
    EXPECT_EQ(b->y, a->y);
    EXPECT_EQ(b->z, a->z);
    EXPECT_EQ(b->occ, a->occ);
    EXPECT_EQ(b->b, a->b);
  }
  EXPECT_EQ(back.atom(1)->chain, 'b');  // the HETATM chain stays lower case
}

// The chain column holds the chain as read; the lower-cased lookup chain of
// HETATM and DUMMY records is written only where nothing was read, or where
// the caller has changed the chain since.
TEST_F(WritePdb, ChainIsWrittenAsRead) {
  // The lines cover an upper-case and a lower-case chain on HETATM, a DUMMY and an ATOM record.
  // The element symbol after column 66 of the first line is not written back.
  Read f("HETATM  700 ZN    ZN A 201      10.000  20.000  30.000  1.00 20.00          ZN\n"
         "DUMMY   701  X   DUM B 202       1.000   2.000   3.000  1.00  0.00\n"
         "HETATM  702  O   HOH c 203       1.000   2.000   3.000  1.00  0.00\n" +
         CA_LINE + "\n");
  ASSERT_EQ(f.file->atom_count, 4);
  EXPECT_EQ(f.atom(0)->chain, 'a');
  EXPECT_EQ(written(f.atom(0), 0),
            "HETATM  700 ZN    ZN A 201      10.000  20.000  30.000  1.00 20.00\n");
  EXPECT_EQ(written(f.atom(1), 0),
            "DUMMY   701  X   DUM B 202       1.000   2.000   3.000  1.00  0.00\n");
  EXPECT_EQ(written(f.atom(2), 0),
            "HETATM  702  O   HOH c 203       1.000   2.000   3.000  1.00  0.00\n");
  EXPECT_EQ(written(f.atom(3), 0), CA_LINE + "\n");
  // A chain the caller changed is written as changed.
  f.atom(0)->chain = 'q';
  f.atom(3)->chain = 'B';
  // Index 21 is column 22, the chain.
  EXPECT_EQ(written(f.atom(0), 0).substr(21, 1), "q");
  EXPECT_EQ(written(f.atom(3), 0).substr(21, 1), "B");
  // A record built in memory has no chain as read.
  PdbAtom* built = new_atom_record();
  built->record_type = HETATM_RECORD;
  std::memcpy(built->record_name, "HETATM", 7);
  // Four bytes without a terminator, as the name fills its field. The record name above and the
  // residue name below are copied with their NUL.
  std::memcpy(built->atom_name, "ZN  ", 4);
  std::memcpy(built->residue_name, " ZN", 4);
  built->chain = 'a';
  built->serial = 1;
  built->residue_number = 1;
  EXPECT_EQ(written(built, 0),
            "HETATM    1 ZN    ZN a   1       0.000   0.000   0.000  0.00  0.00\n");
  // This record belongs to no structure, so no Read releases it.
  free_atom_record(built);
}

// Every atom line of each sample, read and written back: columns 1-27 and
// 31-66 as in the input, the numbers equal in value.
TEST_F(WritePdb, SamplesRoundTrip) {
  struct Number {
    std::size_t column, width;
  };
  // The serial, the residue number, x, y, z, the occupancy and the B value, with columns counted
  // from 1 as in the PDB format.
  const Number numbers[] = {{7, 5}, {23, 4}, {31, 8}, {39, 8}, {47, 8}, {55, 6}, {61, 6}};
  // strtod skips leading blanks and gives 0 for a blank field, so differently padded fields
  // compare equal when their values do.
  auto value = [](const std::string& line, const Number& n) {
    return std::strtod(line.substr(n.column - 1, n.width).c_str(), nullptr);
  };
  for (const char* sample : {"tests/data/bpti.pdb", "tests/data/1a1p.pdb", "tests/data/hivp.pdb",
                             "tests/data/1zaa1.pdb", "tests/data/2drp1.pdb", "examples/helix.pdb"}) {
    const std::string text = test::read_file(test::source_path(sample));
    std::vector<std::string> input;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(start, end - start);
      start = end;
      if (line.rfind("ATOM  ", 0) == 0 || line.rfind("HETATM", 0) == 0) {
        line = line.substr(0, line.find('\n'));
        // Short lines are padded and long ones cut, so that input and output can be compared
        // column by column.
        line.resize(66, ' ');
        input.push_back(line);
      }
    }
    std::vector<std::string> output;
    test::capture_stderr([&] {
      FILE* stream = stream_from_string(text.c_str());
      // Hydrogens have to be kept: each ATOM or HETATM line of the input needs a record at the
      // same index for the comparison below.
      StructureFile* read = read_pdb_file(stream, READ_KEEP_HYDROGENS);
      std::fclose(stream);
      for (int i = 0; i < read->atom_count; ++i) {
        std::string line = written(read->atoms[i], 0);
        output.push_back(line.substr(0, line.size() - 1));
      }
      free_file_records(read);
    });
    // Fatal for this test, because the loop below indexes output by the length of input.
    ASSERT_EQ(output.size(), input.size()) << sample;
    int differing = 0;
    // Stops after five differing lines per sample, which keeps a general failure readable.
    for (std::size_t i = 0; i < input.size() && differing < 5; ++i) {
      std::string in = input[i], out = output[i];
      bool same = out.size() == 66;
      for (const Number& n : numbers) {
        same = same && value(in, n) == value(out, n);
        // Once compared by value, the number columns are overwritten with # in both lines, so the
        // text comparison below sees only the other columns.
        in.replace(n.column - 1, n.width, n.width, '#');
        out.replace(n.column - 1, n.width, n.width, '#');
      }
      same = same && in.substr(0, 27) == out.substr(0, 27) && in.substr(30) == out.substr(30);
      if (!same) {
        ADD_FAILURE() << sample << "\n" << input[i] << "\n" << output[i];
        ++differing;
      }
    }
  }
}

TEST_F(WritePdb, FlagFilters) {
  Read r(CA_LINE + "\n");
  PdbAtom* a = r.atom(0);
  struct Case {
    int flags;
    int options;
    bool shown;
  };
  // Flags hide a record only when an option asks for it. Skipping unselected atoms also hides
  // ignored ones, but not the other way round, and unrelated flags change nothing.
  const Case cases[] = {
      {ATOM_UNSELECTED, WRITE_SKIP_IGNORED, true},
      {ATOM_UNSELECTED, WRITE_SKIP_UNSELECTED, false},
      {ATOM_IGNORED, WRITE_SKIP_IGNORED, false},
      {ATOM_IGNORED, WRITE_SKIP_UNSELECTED, false},
      {ATOM_IGNORED | ATOM_UNSELECTED, 0, true},
      {ATOM_BACKBONE | ATOM_SS_BONDED, WRITE_SKIP_UNSELECTED | WRITE_SKIP_IGNORED, true},
  };
  for (const Case& c : cases) {
    a->flags = c.flags;
    EXPECT_EQ(written(a, c.options), c.shown ? CA_LINE + "\n" : "") << c.flags << " " << c.options;
  }
}

TEST_F(WritePdb, TextRecordsMissingRecordsAndBlankColumns) {
  Read r("REMARK   1 kept as it stands\n" + CA_LINE + "\n", READ_KEEP_OTHER_RECORDS);
  PdbAtom* remark = r.atom(0);
  remark->flags = ATOM_IGNORED;  // options never concern text records
  EXPECT_EQ(written(remark, WRITE_SKIP_IGNORED | WRITE_LABEL_FORM | WRITE_VOLUME),
            "REMARK   1 kept as it stands\n");

  std::string out;
  // A null atom is reported on standard error and writes nothing to the stream.
  std::string err = test::capture_stderr([&] { out = written(nullptr, 0); });
  EXPECT_EQ(err, "write_pdb_record(): atom == NULL\n");
  EXPECT_EQ(out, "");

  // A record built with no character columns writes blanks, never NUL bytes.
  auto* bare = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
  bare->record_type = ATOM_RECORD;
  // The number columns still show their zeros: the serial ends in column 11 and the residue number
  // in column 26.
  EXPECT_EQ(written(bare, 0),
            "          0              0       0.000   0.000   0.000  0.00  0.00\n");
  free_atom_record(bare);
}

TEST_F(WritePdb, WholeFiles) {
  std::string path = test::source_path("tests/data/bpti.pdb");
  Read original(test::read_file(path), READ_KEEP_OTHER_RECORDS);
  std::string dir = test::make_temp_dir();
  std::string out = dir + "/out.pdb";
  // Success is told by getting the same structure back, with no message. A path that can't be
  // opened gives null, as checked further down.
  std::string err = test::capture_stderr(
      [&] { EXPECT_EQ(open_and_write_pdb(out.c_str(), original.file, 0), original.file); });
  EXPECT_EQ(err, "");

  // Every line comes back: text records as read, atoms in PDB columns.
  Read back(test::read_file(out), READ_KEEP_OTHER_RECORDS);
  ASSERT_EQ(back.file->atom_count, original.file->atom_count);
  for (int i = 0; i < original.file->atom_count; ++i) {
    const PdbAtom* a = original.atom(i);
    const PdbAtom* b = back.atom(i);
    ASSERT_EQ(b->record_type, a->record_type) << i;
    // Text records are compared by their text alone, and the atom fields are skipped for them.
    if (!is_atom_record(a->record_type)) {
      EXPECT_STREQ(b->text, a->text) << i;
      continue;
    }
    EXPECT_EQ(b->serial, a->serial) << i;
    EXPECT_EQ(std::memcmp(b->atom_name, a->atom_name, 4), 0) << i;
    EXPECT_EQ(b->residue_number, a->residue_number) << i;
    EXPECT_EQ(b->x, a->x) << i;
    EXPECT_EQ(b->b, a->b) << i;
    EXPECT_EQ(b->flags, a->flags) << i;
  }

  EXPECT_EQ(open_and_write_pdb((dir + "/no/such/dir.pdb").c_str(), original.file, 0), nullptr);
  FILE* stream = std::tmpfile();
  // The stream form leaves the stream open, so closing it stays with the caller.
  EXPECT_EQ(write_pdb_file(stream, original.file, 0), original.file);
  std::fclose(stream);
}

}  // namespace
