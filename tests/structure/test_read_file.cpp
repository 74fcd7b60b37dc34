// Reading whole files, standard input and files model by model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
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

// Fills the fixed columns of one ATOM line. The name takes exactly four columns, so callers pass
// it with its leading blank, as in " CA ". y and z are fixed at 2.0 and 3.0, which leaves x as the
// one coordinate a test can vary.
std::string atom_line(int serial, const char* name, const char* residue, int number, double x = 1.0,
                      char chain = 'A') {
  char buf[128];
  std::snprintf(buf, sizeof buf, "ATOM  %5d %-4.4s %3s %c%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                serial, name, residue, chain, number, x, 2.0, 3.0);
  return buf;
}

// A lone sulphur in chain A whose serial equals its residue number. y and z are the same on all
// these lines, so the distance between two of them is the difference of their x values.
std::string sg_line(int number, double x) { return atom_line(number, " SG ", "CYS", number, x); }

// A successful read writes this line first and the finished() line last; other reports, such as
// those of the bridge search, stand between the two.
std::string trying(const std::string& path) {
  return "open_and_read_pdb(): Trying to read " + path + "\n";
}
std::string finished(const std::string& path) {
  return "open_and_read_pdb(): Finished reading " + path + "\n";
}

// The flags in record order, so that a test can compare them with a plain list.
std::vector<int> flags_of(const StructureFile* f) {
  std::vector<int> flags;
  for (int i = 0; i < f->atom_count; ++i) flags.push_back(f->atoms[i]->flags);
  return flags;
}

// Owns the structures that read() returns and frees them after the test. A test that frees one
// itself must also take it out of the list, or TearDown frees it twice.
class ReadFile : public ::testing::Test {
 protected:
  // The residue tables are global and the reader refuses to run without them. They are set up only
  // when no earlier suite in the same program has done so.
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
  // Runs even when an ASSERT has ended the test body early, so the structures are released on that
  // path too.
  void TearDown() override {
    for (StructureFile* f : structures) free_file_records(f);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    test::write_file(path, text);
    return path;
  }
  // Reads a file, keeps what was written to standard error, releases the
  // structure at the end of the test.
  StructureFile* read(const std::string& path, int options = 0) {
    StructureFile* f = nullptr;
    // Each read replaces err, so a test has to look at the reports of one read before it starts
    // the next.
    err = test::capture_stderr([&] { f = open_and_read_pdb(path.c_str(), options); });
    // A file that could not be opened gives a null pointer, which is kept out of the list that
    // TearDown frees.
    if (f != nullptr) structures.push_back(f);
    return f;
  }
  std::string dir = test::make_temp_dir();
  std::string err;
  std::vector<StructureFile*> structures;
};

// A file without any lines still counts as read: the result is a structure with no records, not a
// null pointer, and both usual lines are reported.
TEST_F(ReadFile, EmptyFile) {
  std::string path = write("empty.pdb", "");
  StructureFile* f = read(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(err, trying(path) + finished(path));
  EXPECT_EQ(f->atom_count, 0);
  // The residue step is marked as done although there was nothing to group.
  EXPECT_EQ(f->residues_made, 1);
  EXPECT_EQ(f->LinkUpResiduesFlag, 1);
  EXPECT_EQ(f->residue_total, 0);
  EXPECT_EQ(f->first_residue, nullptr);
  EXPECT_EQ(f->header, nullptr);
  EXPECT_STREQ(f->file_name, path.c_str());
  EXPECT_STREQ(f->space_group, "");
  // Exact zeros are expected here, so the cell and the matrix must be cleared when no CRYST1 or
  // SCALE record fills them.
  for (double c : f->cell) EXPECT_EQ(c, 0.0);
  for (auto& column : f->inverse_scale)
    for (double v : column) EXPECT_EQ(v, 0.0);
}

TEST_F(ReadFile, FileThatCannotBeOpened) {
  std::string path = dir + "/missing.pdb";
  EXPECT_EQ(read(path), nullptr);
  EXPECT_EQ(err, trying(path) + "open_and_read_pdb(): Unable to open file, returning NULL.\n");
}

// The error ends the process with status 100, so each call runs in a child. Clearing the pointer
// there leaves the parent's tables in place for the other tests.
TEST_F(ReadFile, ReadingBeforeSetUpIsFatal) {
  const std::string message =
      "serious error: do_initialization was not called before reading a file [  ]\n";
  std::string path = write("one.pdb", atom_line(1, " CA ", "ALA", 1));
  auto from_file = test::run_in_child([&] {
    dumm_residue = nullptr;
    open_and_read_pdb(path.c_str(), 0);
  });
  EXPECT_TRUE(from_file.exited);
  EXPECT_EQ(from_file.status, 100);
  // The message is the whole output. The check therefore comes before the "Trying to read" line is
  // written.
  EXPECT_EQ(from_file.err, message);
  auto from_stdin = test::run_in_child([] {
    dumm_residue = nullptr;
    open_pdb_stdin(0);
  });
  EXPECT_EQ(from_stdin.status, 100);
  EXPECT_EQ(from_stdin.err, message);
}

TEST_F(ReadFile, StandardInput) {
  std::string text =
      "REMARK  from stdin\n" + atom_line(1, " CA ", "ALA", 1) + atom_line(2, " CB ", "ALA", 1);
  auto r = test::run_in_child(
      [] {
        StructureFile* f = open_pdb_stdin(0);
        // The format has no line end of its own; the one expected in the output belongs to the
        // header text, which is stored with its newline.
        std::printf("%d %s %s", f->atom_count, f->file_name, f->header);
        free_file_records(f);
      },
      text);
  EXPECT_EQ(r.status, 0);
  // Unlike a named file, standard input gets no "Finished reading" line.
  EXPECT_EQ(r.err, "Trying to read stdin\n");
  EXPECT_EQ(r.out, "2 stdin REMARK  from stdin\n");
}

// The record handlers store cell and scale values through current_file. It has to be null once a
// read is over, or the later CRYST1 and SCALE1 lines would be written into freed memory.
TEST_F(ReadFile, HandlersDoNotWriteIntoAReleasedStructure) {
  StructureFile* f =
      read(write("cell.pdb", "CRYST1   10.000   20.000   30.000  90.00  90.00  90.00\n"));
  EXPECT_EQ(f->cell[0], 10.0);
  EXPECT_EQ(current_file, nullptr);
  free_file_records(f);
  // The structure was freed by hand just above, so the list is emptied before TearDown walks it.
  structures.clear();
  // Records read on their own after the structure is gone.
  FILE* stream = stream_from_string("CRYST1   40.000\nSCALE1      1.0 0.0 0.0 0.0\n");
  EXPECT_EQ(read_record(stream, 0), nullptr);
  std::fclose(stream);
}

TEST_F(ReadFile, RecordListGrowsAndKeepsFileOrder) {
  std::string text;
  // Odd serials are CA and even ones CB, two to a residue: serials 1 and 2 fall in residue 1, and
  // 401 stands alone in residue 201.
  for (int i = 1; i <= 401; ++i) text += atom_line(i, i % 2 ? " CA " : " CB ", "ALA", (i + 1) / 2);
  StructureFile* f = read(write("many.pdb", text));
  ASSERT_EQ(f->atom_count, 401);
  // Comparing serials with positions shows both a lost record and one out of order.
  for (int i = 0; i < 401; ++i) EXPECT_EQ(f->atoms[i]->serial, i + 1);
}

TEST_F(ReadFile, HeaderLine) {
  const std::string atoms = atom_line(1, " CA ", "ALA", 1);
  struct Case {
    std::string text;
    const char* header;
  };
  // The first non-atom line is kept until a HEADER line replaces it, and a later HEADER replaces
  // an earlier one. The case without such lines comes last, so a header left over from the first
  // two would show up.
  const Case cases[] = {
      {"REMARK a\n" + atoms + "REMARK b\n", "REMARK a\n"},
      {"REMARK a\nHEADER    one\n" + atoms + "HEADER    two\n", "HEADER    two\n"},
      {atoms, nullptr},  // nothing remembered from an earlier file
  };
  for (const Case& c : cases) {
    StructureFile* f = read(write("header.pdb", c.text));
    if (c.header == nullptr) {
      EXPECT_EQ(f->header, nullptr);
    } else {
      EXPECT_STREQ(f->header, c.header);
    }
  }
}

TEST_F(ReadFile, ModelsOneByOne) {
  const std::string cryst = "CRYST1   10.000   20.000   30.000  90.00  90.00  90.00 P 1\n";
  const std::string text = cryst + "MODEL        1\n" + atom_line(1, " CA ", "ALA", 1) +
                           atom_line(2, " CB ", "ALA", 1) + "ENDMDL\nMODEL        2\n" +
                           atom_line(1, " CA ", "GLY", 1) + atom_line(2, " C  ", "GLY", 1) +
                           atom_line(3, " O  ", "GLY", 1) + "ENDMDL\nEND\n";
  std::string path = write("models.pdb", text);

  // A whole-file read stops after the first model.
  StructureFile* whole = read(path);
  // ENDMDL ends the read without an extra report, so the error output is that of an ordinary file.
  EXPECT_EQ(err, trying(path) + finished(path));
  EXPECT_EQ(whole->atom_count, 2);
  EXPECT_EQ(whole->cell[0], 10.0);
  EXPECT_EQ(model_number, 1);
  EXPECT_EQ(action_flag, 2);
  // With this option the non-atom lines become records of their own in the same list, in file
  // order. The ENDMDL that stops the read is still included, and nothing of model 2 follows it.
  StructureFile* kept = read(path, READ_KEEP_OTHER_RECORDS);
  ASSERT_EQ(kept->atom_count, 5);  // CRYST1, MODEL, two atoms, ENDMDL
  EXPECT_EQ(kept->atoms[4]->record_type, ENDMDL_RECORD);

  // Cleared first, so that the 1 expected below can only come from open_for_repeat_read.
  read_nmr_files = 0;
  FILE* stream = open_for_repeat_read(path.c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(read_nmr_files, 1);
  StructureFile* first = repeat_read_pdb(stream, nullptr, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->atom_count, 2);
  EXPECT_STREQ(first->atoms[0]->residue_name, "ALA");
  // The model reader is given a stream and no path, so the name stays null until the caller fills
  // it in.
  EXPECT_EQ(first->file_name, nullptr);
  EXPECT_EQ(std::string(first->header), cryst);
  EXPECT_EQ(first->cell[2], 30.0);
  // This name is later expected on the second structure, which shows that it is handed on from the
  // previous one.
  first->file_name = new_string("given name");

  // Passing first releases it, so it must not be used after this call. That is also why these
  // structures are not put in the fixture's list.
  StructureFile* second = repeat_read_pdb(stream, first, READ_KEEP_OTHER_RECORDS);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(model_number, 2);
  ASSERT_EQ(second->atom_count, 5);  // MODEL, three atoms, ENDMDL
  EXPECT_EQ(second->atoms[0]->record_type, MODEL_RECORD);
  EXPECT_STREQ(second->atoms[1]->residue_name, "GLY");
  EXPECT_EQ(second->atoms[4]->record_type, ENDMDL_RECORD);
  EXPECT_STREQ(second->file_name, "given name");
  // The second model keeps the header line from the top of the file, but the cell is not carried
  // over: cell[2] was 30.0 in the first structure and is 0.0 here.
  EXPECT_EQ(std::string(second->header), cryst);
  EXPECT_EQ(second->cell[2], 0.0);

  EXPECT_EQ(repeat_read_pdb(stream, second, 0), nullptr);  // releases second
  std::fclose(stream);

  std::string single = write("single.pdb", atom_line(1, " CA ", "ALA", 1));
  stream = open_for_repeat_read(single.c_str());
  // The file has an atom but no MODEL record, and reading it model by model gives no structure at
  // all.
  EXPECT_EQ(repeat_read_pdb(stream, nullptr, 0), nullptr);
  std::fclose(stream);
  EXPECT_EQ(open_for_repeat_read((dir + "/missing.pdb").c_str()), nullptr);
  // The flag is global and opening a stream for repeated reads sets it, so it is put back for the
  // tests that follow.
  read_nmr_files = 0;
}

// Everything a read gives, as text: the structure's fields and every field
// of every record.
std::string described(const StructureFile* f) {
  std::string out;
  char buf[512];
  // Formats into the shared buffer and appends the result. Output beyond 511 characters is cut, so
  // the tail of a longer piece would not take part in the comparison.
  auto add = [&](const char* format, auto... values) {
    std::snprintf(buf, sizeof buf, format, values...);
    out += buf;
  };
  add("records %d residues %d protein %d model %d group '%s'\n", f->atom_count, f->residue_total,
      f->protein_residue_count, f->model_number, f->space_group);
  out += "header " + std::string(f->header != nullptr ? f->header : "(none)\n");
  // %a writes a double exactly, in hexadecimal, so two values that differ only in the last bit
  // still give different text.
  for (double v : f->cell) add("%a ", v);
  for (const auto& column : f->scale)
    for (double v : column) add("%a ", v);
  for (const auto& column : f->inverse_scale)
    for (double v : column) add("%a ", v);
  out += "\n";
  for (int i = 0; i < f->atom_count; ++i) {
    const PdbAtom* a = f->atoms[i];
    // Records other than atoms are compared by their type and text alone. The text brings its own
    // line end, so the format adds none.
    if (!is_atom_record(a->record_type)) {
      add("%d text %s", a->record_type, a->text);
      continue;
    }
    // The precisions keep printing within the name fields, which need not end in a zero byte. The
    // two pointers are printed as addresses, so both reads must refer to the very same table
    // entries.
    add("%d %.6s %d %.4s %c %.3s %c %c %d %c %a %a %a %a %a %a %a flags %d %p %p\n",
        a->record_type, a->record_name, a->serial, a->atom_name, a->alt_loc, a->residue_name,
        a->chain, a->file_chain, a->residue_number, a->insertion, a->x, a->y, a->z, a->occ, a->b,
        a->surface, a->volume, a->flags, static_cast<const void*>(a->residue_type),
        static_cast<const void*>(a->atom_def));
  }
  return out;
}

// Standard error without the lines that name the file.
std::string without_file_lines(const std::string& err) {
  std::string out;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // A last line without a newline is taken up to the end of the text, which also ends the loop.
    end = end == std::string::npos ? err.size() : end + 1;
    // The prefix is 19 characters long and begins both the "Trying" and the "Finished" line.
    // Bridge reports start with a blank and are kept.
    if (err.compare(start, 19, "open_and_read_pdb()") != 0) out += err.substr(start, end - start);
    start = end;
  }
  return out;
}

// A copy of each sample with "\r\n" line ends gives the same structure, the
// same flags and the same reports as the sample itself.
TEST_F(ReadFile, CrlfCopiesGiveTheSameStructures) {
  for (const char* sample : {"tests/data/bpti.pdb", "tests/data/1a1p.pdb", "tests/data/hivp.pdb",
                             "tests/data/1zaa1.pdb", "tests/data/2drp1.pdb", "examples/helix.pdb"}) {
    const std::string text = test::read_file(test::source_path(sample));
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string lf_path = write("lf.pdb", text);
    const std::string crlf_path = write("crlf.pdb", crlf);
    // The second set of options keeps hydrogens and non-atom lines, so line ends inside stored
    // text are compared as well.
    for (int options : {0, READ_KEEP_OTHER_RECORDS | READ_KEEP_HYDROGENS}) {
      // With 1 the bridge search runs only for files without SSBOND records, with 2 for the others
      // too.
      for (int check : {1, 2}) {
        check_sulphur_bridges = check;
        StructureFile* lf = read(lf_path, options);
        // Saved now, because the next read overwrites err.
        const std::string lf_err = without_file_lines(err);
        StructureFile* cr = read(crlf_path, options);
        ASSERT_NE(lf, nullptr);
        ASSERT_NE(cr, nullptr);
        EXPECT_EQ(described(cr), described(lf)) << sample << " options " << options;
        EXPECT_EQ(without_file_lines(err), lf_err) << sample;
      }
    }
    check_sulphur_bridges = 1;
  }
}

// A trajectory of 1,200 models read model by model: every structure names
// the model it comes from, those of four digits included.
TEST_F(ReadFile, ModelByModelReadsLabelEveryModel) {
  std::string text;
  for (int model = 1; model <= 1200; ++model) {
    char line[32];
    std::snprintf(line, sizeof line, "MODEL     %4d\n", model);
    // Each model has one atom whose x is the model number. The largest, 1200.000, just fills the
    // eight columns of the field.
    text += line + atom_line(1, " CA ", "ALA", 1, model) + "ENDMDL\n";
  }
  const std::string path = write("trajectory.pdb", text + "END\n");
  FILE* stream = open_for_repeat_read(path.c_str());
  ASSERT_NE(stream, nullptr);
  std::vector<int> numbers;
  StructureFile* f = nullptr;
  // Passing f back releases the previous structure. At the end f is null, so nothing is left to
  // free.
  while ((f = repeat_read_pdb(stream, f, 0)) != nullptr) {
    numbers.push_back(f->model_number);
    // The count of models so far must equal x, so a model skipped or read twice is noticed at
    // once.
    EXPECT_EQ(f->atoms[0]->x, static_cast<double>(numbers.size()));
  }
  std::fclose(stream);
  read_nmr_files = 0;
  std::vector<int> expected;
  for (int model = 1; model <= 1200; ++model) expected.push_back(model);
  EXPECT_EQ(numbers, expected);
  // A whole-file read gives the first model, and a file without MODEL -1.
  EXPECT_EQ(read(path)->model_number, 1);
  EXPECT_EQ(read(write("plain.pdb", atom_line(1, " CA ", "ALA", 1)))->model_number, -1);
}

// An experiment line that names NMR does not make the reader refuse the file, even with
// read_nmr_files at 0. As with other files, only the first model is taken.
TEST_F(ReadFile, NmrFilesAreRead) {
  read_nmr_files = 0;
  std::string text = "EXPDTA    SOLUTION NMR\nMODEL        1\n" + atom_line(1, " CA ", "ALA", 1) +
                     "ENDMDL\nMODEL        2\n" + atom_line(1, " CA ", "ALA", 1) + "ENDMDL\n";
  StructureFile* f = read(write("nmr.pdb", text));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->atom_count, 1);
  EXPECT_STREQ(f->header, "EXPDTA    SOLUTION NMR\n");
}

TEST_F(ReadFile, SsbondResiduesAreMarked) {
  std::string path = test::source_path("tests/data/bpti.pdb");
  StructureFile* f = read(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(err, trying(path) + finished(path));  // no bridge search
  EXPECT_EQ(f->atom_count, 454);
  EXPECT_STREQ(f->header, "HEADER   BPTI (from 2PTC.BRK)\n");
  std::vector<int> bonded;
  for (int i = 0; i < f->atom_count; ++i)
    if (f->atoms[i]->flags & ATOM_SS_BONDED) {
      // Four bytes are compared, the closing zero included: the name is stored without its leading
      // blank.
      EXPECT_EQ(std::memcmp(f->atoms[i]->atom_name, "SG ", 4), 0);
      bonded.push_back(f->atoms[i]->residue_number);
    }
  EXPECT_EQ(bonded, (std::vector<int>{5, 14, 30, 38, 51, 55}));
  // The mark is set on the residue as well as on its sulphur atom. Residue 6, which has no bond,
  // is the counter-check below.
  for (int number : bonded)
    EXPECT_EQ(residue_by_number(f, number, 'I', ' ')->flags & ATOM_SS_BONDED, ATOM_SS_BONDED);
  EXPECT_EQ(residue_by_number(f, 6, 'I', ' ')->flags & ATOM_SS_BONDED, 0);
}

TEST_F(ReadFile, WhenTheBridgeSearchRuns) {
  // The sulphurs lie at x = 0, 2, 100 and 102, so residues 1 and 2 are 2.0 apart, as are 3 and 4,
  // while any other pair is at least 98 apart.
  const std::string sulphurs =
      sg_line(1, 0.0) + sg_line(2, 2.0) + sg_line(3, 100.0) + sg_line(4, 102.0);
  const std::string named = "SSBOND   1 CYS A    1    CYS A    2\n" + sulphurs;
  const std::string absent = "SSBOND   1 CYS A    9    CYS B    1\n" + sulphurs;
  const std::string bridge12 = " CYS1   / SG  CYS2   / SG   adding sulpur bridge\n";
  const std::string bridge34 = " CYS3   / SG  CYS4   / SG   adding sulpur bridge\n";
  struct Case {
    const std::string& text;
    int check;
    std::string report;
    std::vector<int> flags;
  };
  // A bonded sulphur shows 8, an unbonded one 0. An SSBOND record switches the search off at level
  // 1 even when its residues are absent; at level 2 the search still runs and reports only the
  // pair not yet marked. Level 0 never searches here, and level 1 without a record finds both
  // pairs.
  const Case cases[] = {
      {named, 1, "", {8, 8, 0, 0}},    {named, 2, bridge34, {8, 8, 8, 8}},
      {absent, 1, "", {0, 0, 0, 0}},  // a residue the file lacks: nothing, silently
      {sulphurs, 0, "", {0, 0, 0, 0}}, {sulphurs, 1, bridge12 + bridge34, {8, 8, 8, 8}},
  };
  const int saved = check_sulphur_bridges;
  for (const Case& c : cases) {
    check_sulphur_bridges = c.check;
    std::string path = write("ss.pdb", c.text);
    StructureFile* f = read(path);
    // The reports of the search must stand between the opening and the closing line.
    EXPECT_EQ(err, trying(path) + c.report + finished(path)) << c.check;
    EXPECT_EQ(flags_of(f), c.flags) << c.check;
  }
  check_sulphur_bridges = saved;
}

TEST_F(ReadFile, HydrogensAndKeptRecords) {
  std::string path = test::source_path("tests/data/1a1p.pdb");
  StructureFile* plain = read(path);
  EXPECT_EQ(plain->atom_count, 108);
  const std::string text = test::read_file(path);
  // TER is the last line of the file, so the substring is that line alone: 80 columns and the
  // newline.
  const std::string ter = text.substr(text.find("TER "));
  EXPECT_EQ(ter.size(), 81u);
  EXPECT_EQ(std::string(plain->header), ter);  // the only non-atom line
  StructureFile* hydrogens = read(path, READ_KEEP_HYDROGENS);
  // The 100 atoms gained over the plain read are hydrogens. Keeping other records as well adds
  // just one more, the TER line.
  EXPECT_EQ(hydrogens->atom_count, 208);
  EXPECT_EQ(std::memcmp(hydrogens->atoms[8]->atom_name, "1H  ", 4), 0);
  StructureFile* kept = read(path, READ_KEEP_OTHER_RECORDS | READ_KEEP_HYDROGENS);
  ASSERT_EQ(kept->atom_count, 209);
  // The TER line is stored under the general REMARK type, and its text equals the header because
  // it is the only candidate for it.
  EXPECT_EQ(kept->atoms[208]->record_type, REMARK_RECORD);
  EXPECT_STREQ(kept->atoms[208]->text, kept->header);
}

}  // namespace
