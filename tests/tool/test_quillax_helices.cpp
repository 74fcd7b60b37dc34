// The quillax-helices command run as a process: whole standard output,
// whole standard error and exit status, for every option, output format
// and error path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/child.hpp"
#include "support/gzip.hpp"

using quillax::test::ChildResult;

namespace {

// Each test lays out input files in a directory, calls helices() with that directory as the
// working directory, and compares the returned Outcome with expected text. Expected rows come from
// HEADER, BPTI_ROW and HIVP_ROWS, cut and renamed to fit the case, or from a second run whose
// output must agree. Tests that take samples_dir() share one directory for the life of the
// process, while make_temp_dir() gives a test its own. Synthetic inputs come from atom() and
// model_text(), whose points are simple enough to follow by hand, and JSON output goes through a
// small strict parser kept here.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Arguments are passed as a list, with no shell between, so names with tabs, quotes or newlines
// arrive unchanged. No environment entries are added, and an empty cwd leaves the command in the
// test's own directory.
Outcome helices(const std::vector<std::string>& args, const std::string& cwd = "",
            const std::string& stdin_text = "") {
  std::vector<std::string> argv{quillax::test::helices_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = quillax::test::run_program(argv, {}, stdin_text, cwd);
  // After a death by signal the status field holds the signal number, which could pass for an exit
  // status of 1 or 2. This check tells the two apart and, being an EXPECT, still lets the Outcome
  // be returned.
  EXPECT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
  return {r.status, r.out, r.err};
}

// The test process reads these paths itself; the command under test gets copies under short names.
std::string data(const std::string& name) { return quillax::test::source_path("tests/data/" + name); }

// A working directory holding copies of the sample files, so that the file
// column shows short names.
std::string samples_dir() {
  // Filled on the first call and reused afterwards. Files that a test adds here, such as list.txt
  // or ranges.tsv, stay visible to later tests in the same process, so a new file must not take a
  // name that another test expects to be missing, such as missing.pdb or x.pdb.
  static std::string dir;
  if (!dir.empty()) return dir;
  dir = quillax::test::make_temp_dir();
  for (const char* name : {"bpti.pdb", "hivp.pdb", "1a1p.pdb", "1zaa1.pdb", "2drp1.pdb"})
    quillax::test::write_file(dir + "/" + name, quillax::test::read_file(data(name)));
  return dir;
}

// There are 22 columns, counted from 0 in the tests below: n_x is 12, c_z is 17 and dir_x is 19.
// Tests also use HEADER.size() as the offset of the first row, so the final newline belongs to it.
const std::string HEADER =
    "file\tmodel\thelix\tchain\tfirst_residue\tfirst_number\tfirst_insertion\tlast_residue\t"
    "last_number\tlast_insertion\tresidues\tatoms\tn_x\tn_y\tn_z\tc_x\tc_y\tc_z\tlength\tdir_x\t"
    "dir_y\tdir_z\n";

// The last four columns follow from the tips. The difference c minus n is (7.334563, 10.333672,
// 2.214113), its length is 12.864015, and 7.334563 / 12.864015 gives dir_x 0.570161. The name
// bpti.pdb has 8 characters, which is why tests use substr(8) to put another file name in front of
// the same row.
const std::string BPTI_ROW =
    "bpti.pdb\t1\tH4\tI\tSER\t47\t\tGLY\t56\t\t10\t70\t3.027667\t88.807608\t3.544634\t10.362230\t"
    "99.141280\t5.758747\t12.864015\t0.570161\t0.803301\t0.172117\n";
// Both chains have the same two residue ranges. The rows of B are those of A with x and y
// exchanged and z negated, but some last digits differ (47.814853 against 47.814852), so one
// chain's rows cannot be generated from the other's.
const std::string HIVP_ROWS =
    "hivp.pdb\t1\t1\tA\tGLY\t86\t\tTHR\t91\t\t6\t6\t47.814853\t41.970087\t-7.206763\t55.265508\t"
    "45.862621\t-9.276337\t8.657207\t0.860630\t0.449629\t-0.239058\n"
    "hivp.pdb\t1\t2\tA\tGLN\t92\t\tGLY\t94\t\t3\t3\t55.623515\t47.240787\t-12.268512\t56.775022\t"
    "50.945402\t-8.652883\t5.303104\t0.217138\t0.698575\t0.681795\n"
    "hivp.pdb\t1\t3\tB\tGLY\t86\t\tTHR\t91\t\t6\t6\t41.970087\t47.814852\t7.206763\t45.862621\t"
    "55.265509\t9.276337\t8.657208\t0.449629\t0.860630\t0.239058\n"
    "hivp.pdb\t1\t4\tB\tGLN\t92\t\tGLY\t94\t\t3\t3\t47.240786\t55.623515\t12.268512\t50.945402\t"
    "56.775022\t8.652883\t5.303104\t0.698575\t0.217138\t-0.681795\n";

// The tool's result line for a file: the six tip numbers.
std::string tool_tips(const std::string& path) {
  // The text is returned with its line end, and row_tips() adds one to match. A failing tool is
  // reported here, and its output is still handed back for the comparison.
  ChildResult r = quillax::test::run_program({quillax::test::tool_path(), "-i", path});
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// Columns n_x to c_z of a TSV row as the tool prints them.
std::string row_tips(const std::string& row) {
  // The row is split at tabs, with empty fields kept so that the column numbers hold. For BPTI_ROW
  // the result is "3.027667 88.807608 3.544634 10.362230 99.141280 5.758747" and a newline.
  std::vector<std::string> f;
  std::size_t at = 0;
  for (;;) {
    std::size_t tab = row.find('\t', at);
    f.push_back(row.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  // Field 17 is the last one needed. In a full row it is followed by more columns and holds no
  // newline, so the cut at the line end leaves it whole; the cut matters for a row that stops at
  // c_z.
  if (f.size() < 18) return "";
  return f[12] + " " + f[13] + " " + f[14] + " " + f[15] + " " + f[16] + " " + f[17].substr(0, f[17].find('\n')) + "\n";
}

TEST(QuillaxHelices, EveryHelixRecordOfTheSamplesOneRowEach) {
  Outcome r = helices({"bpti.pdb", "hivp.pdb"}, samples_dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, HEADER + BPTI_ROW + HIVP_ROWS);
  EXPECT_EQ(r.err, "");
  // The row's tips are what the tool prints for the helix cut out.
  EXPECT_EQ(row_tips(BPTI_ROW), tool_tips(quillax::test::source_path("examples/helix.pdb")));
}

TEST(QuillaxHelices, StandardInputAndListsOfPaths) {
  const std::string dir = samples_dir();
  Outcome r = helices({"-"}, dir, quillax::test::read_file(data("bpti.pdb")));
  EXPECT_EQ(r.status, 0);
  // Dropping the 8 characters of bpti.pdb leaves the row from its first tab on, so the expected
  // file column is just "-".
  EXPECT_EQ(r.out, HEADER + "-" + BPTI_ROW.substr(8));
  EXPECT_EQ(r.err, "");

  // A list file (CRLF line ends, blank lines), then standard input as list.
  quillax::test::write_file(dir + "/list.txt", "hivp.pdb\r\n\nbpti.pdb\n");
  // The path on the command line comes first, then those of the list in their order. The carriage
  // return must not become part of the name hivp.pdb, the blank line is no path, and bpti.pdb
  // named twice gives its row twice.
  r = helices({"bpti.pdb", "--from", "list.txt"}, dir);
  EXPECT_EQ(r.out, HEADER + BPTI_ROW + HIVP_ROWS + BPTI_ROW);
  EXPECT_EQ(r.status, 0);
  // The last path has no newline after it and still counts.
  r = helices({"--from=-"}, dir, "hivp.pdb\nbpti.pdb");
  EXPECT_EQ(r.out, HEADER + HIVP_ROWS + BPTI_ROW);
  EXPECT_EQ(r.status, 0);
  // An empty list is a valid request for nothing: header, no message, status 0. Giving no input
  // and no list at all is a usage error with status 2.
  r = helices({"--from", "-"}, dir, "");
  EXPECT_EQ(r.out, HEADER);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(QuillaxHelices, WorkerProcessesKeepTheOrderOfTheInputs) {
  const std::string dir = samples_dir();
  std::vector<std::string> inputs;
  // This makes 18 inputs: hivp.pdb and bpti.pdb in turn, missing.pdb after i = 0, 5 and 10, and
  // 1zaa1.pdb after i = 0, 4 and 8. Files with rows, without rows and with errors are thus mixed,
  // and a result printed out of turn shows up in the comparison.
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(i % 2 ? "bpti.pdb" : "hivp.pdb");
    if (i % 5 == 0) inputs.push_back("missing.pdb");
    if (i % 4 == 0) inputs.push_back("1zaa1.pdb");
  }
  // The run with one job is the reference for the others. Its option has the value attached (-j1),
  // while the loop below passes the value as a separate word.
  Outcome one = helices([&] { auto a = inputs; a.insert(a.begin(), "-j1"); return a; }(), dir);
  EXPECT_EQ(one.status, 1);
  // 32 jobs are more than the 18 inputs, so the case of workers without a file of their own is
  // covered too.
  for (const char* jobs : {"2", "4", "32"}) {
    auto args = inputs;
    args.insert(args.begin(), {"-j", jobs});
    Outcome many = helices(args, dir);
    EXPECT_EQ(many.status, 1) << jobs;
    EXPECT_EQ(many.out, one.out) << jobs;
    EXPECT_EQ(many.err, one.err) << jobs;
  }
  // The default is one worker per core: the same rows.
  Outcome dflt = helices(inputs, dir);
  EXPECT_EQ(dflt.out, one.out);
  EXPECT_EQ(dflt.err, one.err);
  std::string expected_err;
  // A protein without helix records gives no rows and is no failure.
  for (int i = 0; i < 12; ++i)
    if (i % 5 == 0) expected_err += "quillax-helices: missing.pdb: No such file or directory\n";
  // Three lines are expected, for i = 0, 5 and 10. The runs above were compared with this same
  // text, so it holds for them as well.
  EXPECT_EQ(one.err, expected_err);
}

// A small fixture: chain A residues with insertion codes, a HELIX record
// naming 47A to 56, one model after another.
std::string atom(int serial, const char* name, const char* residue, char chain, int number,
                 char insertion, double x, double y, double z, const char* record = "ATOM") {
  char line[128];
  // The widths put each value in its fixed PDB column: 30 characters come before x, with the chain
  // in column 22, the number in 23 to 26 and the insertion code in 27. A residue name longer than
  // three characters or a number longer than four digits would shift all that follows.
  std::snprintf(line, sizeof line, "%-6s%5d %-4s %-3s %c%4d%c   %8.3f%8.3f%8.3f  1.00 20.00\n",
                record, serial, name, residue, chain, number, insertion, x, y, z);
  return line;
}

// One CA atom per residue lies on a spiral along x: (1.5 t + shift, sin t, cos t) for t = 0, 1, 2
// and so on. The shift moves only the x values, so rows of shifted models differ just in n_x and
// c_x. With short_model, residue 46 alone is written and a range starting at 47 finds no atoms.
std::string model_text(double shift, bool short_model = false) {
  struct Res {
    int number;
    char insertion;
    const char* name;
  };
  // The list tests both ends of the range 47A to 56. It takes 47A, 47B, 48 and 56, four residues,
  // and must leave out 46 before it and 56A, which has the number of the end but a later insertion
  // code.
  const Res residues[] = {{46, ' ', "ALA"}, {47, 'A', "SER"}, {47, 'B', "LEU"},
                          {48, ' ', "GLU"}, {56, ' ', "GLY"}, {56, 'A', "LYS"}};
  std::string text;
  int serial = 1;
  double t = 0.0;
  for (const Res& r : residues) {
    if (short_model && r.number > 46) break;
    text += atom(serial++, "CA", r.name, 'A', r.number, r.insertion, 1.5 * t + shift, std::sin(t),
                 std::cos(t));
    t += 1.0;
  }
  return text;
}

TEST(QuillaxHelices, RangesWithInsertionCodesBlankChainsAndTheWholeFile) {
  const std::string dir = quillax::test::make_temp_dir();
  quillax::test::write_file(
      dir + "/ins.pdb",
      "HELIX    1  H1 SER A   47A GLY A   56   1                                   4\n" +
          model_text(0.0));
  // The file's own helix and the same residues as a range: the same numbers.
  Outcome own = helices({"ins.pdb"}, dir);
  // The range names the same residues as the HELIX record, so the two outputs may differ only in
  // the helix column: H1 from the record, the words of the range from the option.
  Outcome range = helices({"--range", "A:47A-56", "ins.pdb"}, dir);
  EXPECT_EQ(own.status, 0);
  EXPECT_EQ(range.status, 0);
  // The insertion column holds A for the first residue and is empty for the last, hence the two
  // tabs after 56. One atom per residue makes both counts 4.
  const std::string tail =
      "\tA\tSER\t47\tA\tGLY\t56\t\t4\t4\t1.518016\t1.113488\t0.240160\t5.982080\t-0.546524\t"
      "-1.000187\t4.921581\t0.907038\t-0.337292\t-0.252022\n";
  EXPECT_EQ(own.out, HEADER + "ins.pdb\t1\tH1" + tail);
  EXPECT_EQ(range.out, HEADER + "ins.pdb\t1\tA:47A-56" + tail);
  EXPECT_EQ(own.err + range.err, "");

  // Ranges and the whole file in the order given; the rows name the first
  // and last residues whose atoms were used.
  Outcome mixed = helices({"--whole", "--range=A:47B-56A", "--range", "A:40-46", "ins.pdb"}, dir);
  // Three requests, in both spellings of the option, give three rows in the order asked. The range
  // 40 to 46 finds residue 46 alone, so its row names 46 at both ends. That residue has t = 0 and
  // sits at (0, 0, 1), which becomes both tips, with length 0 and empty direction fields.
  EXPECT_EQ(mixed.status, 0);
  EXPECT_EQ(mixed.out,
            HEADER +
                "ins.pdb\t1\twhole\tA\tALA\t46\t\tLYS\t56\tA\t6\t6\t0.080792\t0.766735\t"
                "0.511596\t7.419110\t-0.708382\t-0.590248\t7.565774\t0.969936\t-0.194972\t"
                "-0.145635\n"
                "ins.pdb\t1\tA:47B-56A\tA\tLEU\t47\tB\tLYS\t56\tA\t4\t4\t3.018012\t0.803748\t"
                "-0.807517\t7.482076\t-1.136786\t-0.080468\t4.921599\t0.907035\t-0.394289\t"
                "0.147726\n"
                "ins.pdb\t1\tA:40-46\tA\tALA\t46\t\tALA\t46\t\t1\t1\t0.000000\t0.000000\t"
                "1.000000\t0.000000\t0.000000\t1.000000\t0.000000\t\t\t\n");

  // A blank chain is asked for by an empty chain name.
  Outcome blank = helices({"--range", ":3-9", "1a1p.pdb"}, samples_dir());
  EXPECT_EQ(blank.status, 0);
  EXPECT_EQ(blank.err, "");
  // An ASSERT, because the substr below throws if the output is shorter than the header.
  ASSERT_EQ(blank.out.substr(0, HEADER.size()), HEADER);
  const std::string row = blank.out.substr(HEADER.size());
  // In the output the blank chain is a single space between two tabs, though the option writes it
  // as nothing before the colon.
  const std::string blank_start = "1a1p.pdb\t1\t:3-9\t \tVAL\t3\t\tHIS\t9\t\t7\t59\t";
  EXPECT_EQ(row.substr(0, blank_start.size()), blank_start);
}

TEST(QuillaxHelices, ModelsByNumberOrAll) {
  const std::string dir = quillax::test::make_temp_dir();
  // The one HELIX record stands before the first MODEL and is applied to each model that is read.
  std::string text = "HELIX    1  H1 SER A   47A GLY A   56   1                                   4\n";
  text += "MODEL        1\n" + model_text(0.0) + "ENDMDL\n";
  text += "MODEL        2\n" + model_text(10.0) + "ENDMDL\n";
  // The third model is numbered 7 and lacks the helix's residues. This separates a model's number
  // from its place in the file, and gives a model that fails while the others succeed.
  text += "MODEL        7\n" + model_text(0.0, true) + "ENDMDL\nEND\n";
  quillax::test::write_file(dir + "/nmr.pdb", text);
  const std::string model1 =
      "nmr.pdb\t1\tH1\tA\tSER\t47\tA\tGLY\t56\t\t4\t4\t1.518016\t1.113488\t0.240160\t5.982080\t"
      "-0.546524\t-1.000187\t4.921581\t0.907038\t-0.337292\t-0.252022\n";
  const std::string model2 =
      "nmr.pdb\t2\tH1\tA\tSER\t47\tA\tGLY\t56\t\t4\t4\t11.518016\t1.113488\t0.240160\t15.982080\t"
      "-0.546524\t-1.000187\t4.921581\t0.907038\t-0.337292\t-0.252022\n";

  // Without a model option only the first model counts, so the lack of atoms in model 7 causes
  // neither a message nor a failure.
  Outcome first = helices({"nmr.pdb"}, dir);
  EXPECT_EQ(first.out, HEADER + model1);
  EXPECT_EQ(first.status, 0);
  Outcome second = helices({"--model", "2", "nmr.pdb"}, dir);
  EXPECT_EQ(second.out, HEADER + model2);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.status, 0);

  Outcome all = helices({"--all-models", "nmr.pdb"}, dir);
  EXPECT_EQ(all.out, HEADER + model1 + model2);
  // With all models asked for, the message names the model. The rows of models 1 and 2 are still
  // printed, and the status is 1.
  EXPECT_EQ(all.err, "quillax-helices: nmr.pdb: model 7: helix H1: no atoms in the range\n");
  EXPECT_EQ(all.status, 1);

  // The file has a third model, but its number is 7, so a request for model 3 finds none.
  Outcome missing = helices({"--model=3", "nmr.pdb"}, dir);
  EXPECT_EQ(missing.out, HEADER);
  EXPECT_EQ(missing.err, "quillax-helices: nmr.pdb: no model 3\n");
  EXPECT_EQ(missing.status, 1);

  // A file without MODEL records is model 1 for every model option.
  quillax::test::write_file(dir + "/one.pdb", model_text(0.0));
  Outcome one = helices({"--all-models", "--range", "A:47A-56", "one.pdb"}, dir);
  // The 20 characters run from the file name through the chain column: file, model 1, the range
  // and A.
  EXPECT_EQ(one.out.substr(HEADER.size(), 20), "one.pdb\t1\tA:47A-56\tA");
  EXPECT_EQ(helices({"--model", "1", "--range", "A:47A-56", "one.pdb"}, dir).out, one.out);
}

TEST(QuillaxHelices, EveryModelOfALongTrajectoryNamedAsTheFileNamesIt) {
  const std::string dir = quillax::test::make_temp_dir();
  std::string text = "HELIX    1  H1 ALA A    1  ALA A    2  1\n";
  char line[96];
  // The two atoms of model m lie at x = 0.001 m and 0.001 m + 1, which the three decimals of the
  // file hold exactly. With two atoms the tips are the atoms themselves: model 1100 has n_x
  // 1.100000, c_x 2.100000, length 1 and direction (1, 0, 0).
  for (int m = 1; m <= 1200; ++m) {
    std::snprintf(line, sizeof line, "MODEL     %4d\n", m);
    text += line;
    text += atom(1, "CA", "ALA", 'A', 1, ' ', 0.001 * m, 0.0, 0.0);
    text += atom(2, "CA", "ALA", 'A', 2, ' ', 0.001 * m + 1.0, 0.0, 0.0);
    text += "ENDMDL\n";
  }
  quillax::test::write_file(dir + "/md.pdb", text);
  Outcome all = helices({"--all-models", "md.pdb"}, dir);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");
  std::string expected = HEADER;
  for (int m = 1; m <= 1200; ++m) {
    std::snprintf(line, sizeof line, "md.pdb\t%d\tH1\tA\tALA\t1\t\tALA\t2\t\t2\t2\t%.6f\t0.000000\t0.000000\t%.6f\t", m,
                  0.001 * m, 0.001 * m + 1.0);
    expected += line;
    expected += "0.000000\t0.000000\t1.000000\t1.000000\t0.000000\t0.000000\n";
  }
  EXPECT_EQ(all.out, expected);
  Outcome one = helices({"--model", "1100", "md.pdb"}, dir);
  const std::size_t at = expected.find("md.pdb\t1100\t");
  // Cuts the line of model 1100 out of the expected text, newline included: from its file name to
  // one past the next line end.
  EXPECT_EQ(one.out, HEADER + expected.substr(at, expected.find('\n', at) + 1 - at));
}

TEST(QuillaxHelices, CompressedInputsEveryWayTheyAreRead) {
  const std::string dir = quillax::test::make_temp_dir();
  const std::string bpti = quillax::test::read_file(data("bpti.pdb"));
  const std::string hivp = quillax::test::read_file(data("hivp.pdb"));
  quillax::test::write_file(dir + "/bpti.pdb.gz", quillax::test::gzip_compress(bpti));
  quillax::test::write_file(dir + "/hivp.gz", quillax::test::gzip_compress(hivp));
  // Half of a gzip stream starts like a good one and then lacks its end, so the error appears
  // during decompression and not when the file is opened.
  const std::string cut = quillax::test::gzip_compress(bpti);
  quillax::test::write_file(dir + "/cut.pdb.gz", cut.substr(0, cut.size() / 2));
  const std::string bpti_tail = BPTI_ROW.substr(8);
  std::string hivp_rows = HIVP_ROWS;
  // Renames the file column of the four rows. The search goes on from the replaced place, where
  // "hivp.gz" no longer matches, so the loop comes to an end.
  for (std::size_t at = 0; (at = hivp_rows.find("hivp.pdb\t", at)) != std::string::npos;)
    hivp_rows.replace(at, 9, "hivp.gz\t");
  const std::string cut_error =
      "quillax-helices: cut.pdb.gz: serious error: Failed to decompress input [ cut.pdb.gz: "
      "unexpected end of file ]\n";
  // The empty string stands for a run without a model option. All three runs must give the same
  // rows, and the damaged file in the middle must not disturb the files before and after it.
  for (const char* models : {"", "--all-models", "--model=1"}) {
    std::vector<std::string> args = {"bpti.pdb.gz", "cut.pdb.gz", "hivp.gz"};
    // An empty string is not passed on, since the command would receive it as an argument of its
    // own.
    if (*models) args.insert(args.begin(), models);
    Outcome r = helices(args, dir);
    EXPECT_EQ(r.out, HEADER + "bpti.pdb.gz" + bpti_tail + hivp_rows) << models;
    EXPECT_EQ(r.err, cut_error) << models;
    EXPECT_EQ(r.status, 1);
    // Standard input, compressed.
    args = {"-"};
    if (*models) args.insert(args.begin(), models);
    r = helices(args, dir, quillax::test::gzip_compress(bpti));
    EXPECT_EQ(r.out, HEADER + "-" + bpti_tail) << models;
    EXPECT_EQ(r.err, "");
  }
  // The damaged file alone, in this process.
  Outcome alone = helices({"cut.pdb.gz"}, dir);
  // The header is printed even though the one input gives no row.
  EXPECT_EQ(alone.out, HEADER);
  EXPECT_EQ(alone.err, cut_error);
  EXPECT_EQ(alone.status, 1);
}

// Rows with the helix column (the third) blanked: gemmi's conversion gives
// helices identifiers of its own.
std::string without_ids(const std::string& rows) {
  std::string out;
  std::size_t at = 0;
  while (at < rows.size()) {
    std::size_t end = rows.find('\n', at);
    std::string line = rows.substr(at, end - at + 1);
    // The identifier lies between the second tab (a) and the third (b). Both tabs stay, so
    // "f\t1\tH4\tI" becomes "f\t1\t\tI". If there is no second tab, a + 1 wraps to 0 and b may
    // still find a tab, so the next line checks both. The header loses its word "helix" in the
    // same way, on both sides of a comparison.
    std::size_t a = line.find('\t', line.find('\t') + 1), b = line.find('\t', a + 1);
    if (a != std::string::npos && b != std::string::npos) line.erase(a + 1, b - a - 1);
    out += line;
    at = end + 1;
  }
  return out;
}

// Rows with the file column replaced.
std::string renamed(std::string rows, const std::string& from, const std::string& to) {
  // Only a match at the start of a row is the file column. The tab in the search text keeps
  // bpti.pdb from matching a longer name such as bpti.pdb.gz, and the step by the new name's
  // length moves the search past what was just written.
  for (std::size_t at = 0; (at = rows.find(from + "\t", at)) != std::string::npos; at += to.size())
    if (at == 0 || rows[at - 1] == '\n') rows.replace(at, from.size(), to);
  return rows;
}

TEST(QuillaxHelices, MmcifFilesGiveTheRowsOfTheirPdbFiles) {
  const std::string dir = quillax::test::make_temp_dir();
  for (const char* name : {"bpti", "hivp", "helix-models"}) {
    const std::string cif = quillax::test::read_file(data(std::string("mmcif/") + name + ".cif"));
    quillax::test::write_file(dir + "/" + name + ".cif", cif);
    quillax::test::write_file(dir + "/" + name + ".cif.gz", quillax::test::gzip_compress(cif));
    quillax::test::write_file(dir + "/" + name + ".pdb",
                              quillax::test::read_file(data(std::string(name) + ".pdb")));
  }
  for (const char* name : {"1cbs.pdb", "1cbs.cif.gz"})
    quillax::test::write_file(dir + "/" + name, quillax::test::read_file(data(name)));

  Outcome pdb = helices({"bpti.pdb", "hivp.pdb", "1cbs.pdb"}, dir);
  EXPECT_EQ(pdb.status, 0);
  EXPECT_EQ(pdb.err, "");
  ASSERT_EQ(pdb.out.substr(0, HEADER.size() + BPTI_ROW.size() + HIVP_ROWS.size()),
            HEADER + BPTI_ROW + HIVP_ROWS);
  // There is no literal for the rows of 1cbs in this test. Past a check of how they begin, the
  // rows from the PDB file serve as the expected rows for its mmCIF form.
  const std::string cbs = pdb.out.substr(HEADER.size() + BPTI_ROW.size() + HIVP_ROWS.size());
  const std::string cbs_start = "1cbs.pdb\t1\t1\tA\tASN\t14\t\tLEU\t22\t";
  EXPECT_EQ(cbs.substr(0, cbs_start.size()), cbs_start);
  for (const char* ext : {".cif", ".cif.gz"}) {
    const std::string b = std::string("bpti") + ext, h = std::string("hivp") + ext;
    // 1cbs exists here only as a compressed mmCIF file, so it has the same name in both rounds
    // while the other two change their ending.
    Outcome cif = helices({"-j", "2", b, h, "1cbs.cif.gz"}, dir);
    EXPECT_EQ(without_ids(cif.out),
              without_ids(HEADER + renamed(BPTI_ROW, "bpti.pdb", b) + renamed(HIVP_ROWS, "hivp.pdb", h) +
                          renamed(cbs, "1cbs.pdb", "1cbs.cif.gz")))
        << ext;
    EXPECT_EQ(cif.err, "");
    EXPECT_EQ(cif.status, 0);
  }
  // Models of an mmCIF file, from a path and from standard input.
  for (const char* option : {"--all-models", "--model=2"}) {
    // With a range the helix column holds the range's own text in either format, so these rows can
    // be compared without blanking identifiers.
    Outcome p = helices({option, "--range", "I:47-56", "helix-models.pdb"}, dir);
    EXPECT_EQ(p.status, 0) << p.err;
    // Without this check two outputs of a header alone would agree and the comparisons below would
    // show nothing.
    EXPECT_GT(p.out.size(), HEADER.size());
    Outcome c = helices({option, "--range", "I:47-56", "helix-models.cif.gz"}, dir);
    EXPECT_EQ(c.out, renamed(p.out, "helix-models.pdb", "helix-models.cif.gz")) << option;
    // The bytes are gzip and mmCIF at once and come without a file name, so the command has to
    // recognise both from the content.
    Outcome in = helices({option, "--range", "I:47-56", "-"}, dir,
                         quillax::test::read_file(dir + "/helix-models.cif.gz"));
    EXPECT_EQ(in.out, renamed(p.out, "helix-models.pdb", "-")) << option;
  }
}

TEST(QuillaxHelices, HelixRecordsAfterTheAtomsOfAnMmcifFileOfModels) {
  // The first model has the file's helix records, not assigned helices,
  // though they stand after the atom table of both models.
  const std::string dir = quillax::test::make_temp_dir();
  quillax::test::write_file(dir + "/last.cif", quillax::test::read_file(data("mmcif/models-header-last.cif")));
  // The option adds the columns source and class after the helix, so HEADER does not fit and the
  // header is spelled out. The word record in the source column shows that the helices came from
  // the file. Only rows of model 1 are expected.
  Outcome o = helices({"--helices", "auto", "last.cif"}, dir);
  EXPECT_EQ(o.out,
            "file\tmodel\thelix\tsource\tclass\tchain\tfirst_residue\tfirst_number\tfirst_insertion\t"
            "last_residue\tlast_number\tlast_insertion\tresidues\tatoms\tn_x\tn_y\tn_z\tc_x\tc_y\tc_z\t"
            "length\tdir_x\tdir_y\tdir_z\n"
            "last.cif\t1\tH1\trecord\talpha\tI\tSER\t47\t\tTHR\t54\t\t8\t60\t4.129597\t88.436946\t"
            "2.796436\t7.296550\t98.239905\t6.614830\t10.986708\t0.288253\t0.892256\t0.347547\n"
            "last.cif\t1\tH2\trecord\t3-10\tI\tGLU\t49\t\tGLY\t56\t\t8\t59\t3.115924\t91.566081\t"
            "3.975646\t10.980117\t98.279230\t5.666597\t10.477176\t0.750602\t0.640740\t0.161394\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST(QuillaxHelices, LongChainNamesOfMmcifFiles) {
  const std::string dir = quillax::test::make_temp_dir();
  std::string text =
      "data_test\nloop_\n_struct_conf.conf_type_id\n_struct_conf.id\n_struct_conf.pdbx_PDB_helix_id\n"
      "_struct_conf.beg_auth_comp_id\n_struct_conf.beg_auth_asym_id\n_struct_conf.beg_auth_seq_id\n"
      "_struct_conf.pdbx_beg_PDB_ins_code\n_struct_conf.end_auth_comp_id\n_struct_conf.end_auth_asym_id\n"
      "_struct_conf.end_auth_seq_id\n_struct_conf.pdbx_end_PDB_ins_code\n"
      "HELX_P HELX_P1 1 ALA LONG 2 ? ALA LONG 5 ?\n"
      "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
      "_atom_site.label_alt_id\n_atom_site.label_comp_id\n_atom_site.auth_seq_id\n"
      "_atom_site.pdbx_PDB_ins_code\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
      "_atom_site.occupancy\n_atom_site.B_iso_or_equiv\n_atom_site.auth_comp_id\n"
      "_atom_site.auth_asym_id\n_atom_site.auth_atom_id\n_atom_site.pdbx_PDB_model_num\n";
  char row[160];
  for (int i = 0; i < 5; ++i) {
    // The values must stand in the order of the 17 _atom_site tags above. The points are those of
    // model_text() without a shift, with i in the place of t.
    std::snprintf(row, sizeof row, "ATOM %d C CA . ALA %d ? %.3f %.3f %.3f 1.00 20.00 ALA LONG CA 1\n",
                  i + 1, i + 1, 1.5 * i, std::sin(i), std::cos(i));
    text += row;
  }
  for (int i = 0; i < 3; ++i) {
    // Chain B has a one-letter name and residues 1 to 3; its atom serials go on from 6.
    std::snprintf(row, sizeof row, "ATOM %d C CA . GLY %d ? %.3f %.3f %.3f 1.00 20.00 GLY B CA 1\n",
                  i + 6, i + 1, -1.5 * i, 2.0, std::cos(i));
    text += row;
  }
  quillax::test::write_file(dir + "/long.cif", text);
  Outcome own = helices({"long.cif"}, dir);
  // Residues 2 to 5 are the points i = 1 to 4, the same four that model_text() gives to 47A, 47B,
  // 48 and 56. The numbers are therefore those of the insertion code test, read here from mmCIF
  // and under a chain name of four letters.
  EXPECT_EQ(own.out, HEADER +
                         "long.cif\t1\t1\tLONG\tALA\t2\t\tALA\t5\t\t4\t4\t1.518016\t1.113488\t"
                         "0.240160\t5.982080\t-0.546524\t-1.000187\t4.921581\t0.907038\t-0.337292\t"
                         "-0.252022\n");
  EXPECT_EQ(own.status, 0);
  // Ranges name chains by their full names; a byte that stands for a long
  // name is not a chain of its own.
  Outcome ranges = helices({"--range", "LONG:2-5", "--range", "B:1-3", "--range", "L:1-3", "long.cif"}, dir);
  EXPECT_EQ(ranges.out.substr(HEADER.size(), 32), "long.cif\t1\tLONG:2-5\tLONG\tALA\t2\t\t");
  EXPECT_EQ(ranges.out.substr(ranges.out.find("long.cif\t1\tB:"), 24), "long.cif\t1\tB:1-3\tB\tGLY\t1");
  // The 43 characters end after "no ", so the test requires that L is refused but leaves open
  // which of the reasons beginning with that word is given.
  EXPECT_EQ(ranges.err.substr(0, 43), "quillax-helices: long.cif: helix L:1-3: no ");
  EXPECT_EQ(ranges.status, 1);
}

// A small JSON reader for one JSON Lines row: an object of strings,
// numbers and nulls, keys in order.
struct JsonValue {
  // For a number, text keeps the digits as written and value the parsed result; for a string only
  // text is used, and for null neither.
  enum Kind { STRING, NUMBER, NULL_VALUE } kind;
  std::string text;
  double value = 0.0;
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// Expects i at the opening quote and, on success, leaves it just past the closing one. Decoded
// text is appended to out, so the caller passes an empty string. A text that ends before the
// closing quote gives false.
bool parse_json_string(const std::string& s, std::size_t& i, std::string& out) {
  if (s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    // JSON allows no raw control characters in a string. The cast matters where char is signed:
    // bytes from 0x80 up would be negative and would be refused too.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        // Here i is at the letter u and four digits must follow. Adding 4 below puts i on the last
        // digit, and the loop's own step moves past it.
        if (i + 4 >= s.size()) return false;
        unsigned cp = std::stoul(s.substr(i + 1, 4), nullptr, 16);
        i += 4;
        // The code point is written as one, two or three bytes of UTF-8. For fffd the three bytes
        // are ef, bf and bd.
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xc0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
          out += static_cast<char>(0xe0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        }
        break;
      }
      default: return false;
    }
  }
  return false;
}

// Pairs are appended to object in the order read, and what it already holds stays. A row needs at
// least one pair, because a key is expected right after the opening brace.
bool parse_json_row(const std::string& line, JsonObject& object) {
  std::size_t i = 0;
  if (line.empty() || line[i++] != '{') return false;
  for (;;) {
    std::string key;
    if (!parse_json_string(line, i, key) || line[i++] != ':') return false;
    JsonValue v{JsonValue::NULL_VALUE, "", 0.0};
    if (line[i] == '"') {
      v.kind = JsonValue::STRING;
      if (!parse_json_string(line, i, v.text)) return false;
    } else if (line.compare(i, 4, "null") == 0) {
      i += 4;
    } else {
      // A number extends to the first character that cannot be part of one, normally the comma or
      // the closing brace. Reaching the end of the line instead means that the object is not
      // closed.
      std::size_t end = line.find_first_not_of("-+.0123456789eE", i);
      if (end == i || end == std::string::npos) return false;
      v.kind = JsonValue::NUMBER;
      v.text = line.substr(i, end - i);
      // JSON numbers: no leading zeros, digits on both sides of the point.
      if (v.text.find("..") != std::string::npos || v.text.back() == '.') return false;
      v.value = std::strtod(v.text.c_str(), nullptr);
      i = end;
    }
    object.emplace_back(key, v);
    if (line[i] == ',') {
      ++i;
      continue;
    }
    // Exactly one newline must follow the closing brace, so a missing line end or a second object
    // on the same line is refused.
    return line[i] == '}' && line.substr(i + 1) == "\n";
  }
}

TEST(QuillaxHelices, OutputFormats) {
  const std::string dir = samples_dir();
  Outcome csv = helices({"--format", "csv", "bpti.pdb"}, dir);
  // No field of this row contains a comma or a quote, so the CSV form is the TSV text with its
  // tabs exchanged for commas.
  std::string csv_expected = HEADER + BPTI_ROW;
  for (char& c : csv_expected)
    if (c == '\t') c = ',';
  EXPECT_EQ(csv.out, csv_expected);
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(helices({"--format=tsv", "bpti.pdb"}, dir).out, HEADER + BPTI_ROW);

  Outcome jsonl = helices({"--format", "jsonl", "bpti.pdb", "hivp.pdb"}, dir);
  EXPECT_EQ(jsonl.status, 0);
  const std::string first_row =
      "{\"file\":\"bpti.pdb\",\"model\":1,\"helix\":\"H4\",\"chain\":\"I\",\"first_residue\":"
      "\"SER\",\"first_number\":47,\"first_insertion\":\"\",\"last_residue\":\"GLY\","
      "\"last_number\":56,\"last_insertion\":\"\",\"residues\":10,\"atoms\":70,\"n_x\":3.027667,"
      "\"n_y\":88.807608,\"n_z\":3.544634,\"c_x\":10.362230,\"c_y\":99.141280,\"c_z\":5.758747,"
      "\"length\":12.864015,\"dir_x\":0.570161,\"dir_y\":0.803301,\"dir_z\":0.172117}\n";
  ASSERT_EQ(jsonl.out.substr(0, first_row.size()), first_row);
  // Every row parses; keys in column order, values of the column's kind.
  std::size_t at = 0, rows = 0;
  const std::vector<std::string> keys = {
      "file",          "model",          "helix", "chain", "first_residue", "first_number",
      "first_insertion", "last_residue", "last_number", "last_insertion", "residues", "atoms",
      "n_x", "n_y", "n_z", "c_x", "c_y", "c_z", "length", "dir_x", "dir_y", "dir_z"};
  while (at < jsonl.out.size()) {
    std::size_t end = jsonl.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    JsonObject row;
    ASSERT_TRUE(parse_json_row(jsonl.out.substr(at, end - at + 1), row)) << jsonl.out.substr(at);
    ASSERT_EQ(row.size(), keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(row[k].first, keys[k]);
      // These are the columns file (0), helix, chain and first_residue (2 to 4), first_insertion
      // (6), last_residue (7) and last_insertion (9). The rest must be numbers, the direction
      // included, because each helix of the two samples has a length above zero.
      const bool text = k == 0 || (k >= 2 && k <= 4) || k == 6 || k == 7 || k == 9;
      EXPECT_EQ(row[k].second.kind, text ? JsonValue::STRING : JsonValue::NUMBER) << keys[k];
    }
    // Fields 19 to 21 are the direction, a unit vector. Six printed decimals leave a rounding
    // error well below the tolerance.
    double norm = std::hypot(row[19].second.value, row[20].second.value, row[21].second.value);
    EXPECT_NEAR(norm, 1.0, 1e-5);
    at = end + 1;
    ++rows;
  }
  // One row for bpti.pdb and four for hivp.pdb.
  EXPECT_EQ(rows, 5u);

  // Names that need quoting or escaping in each format.
  const std::string names = quillax::test::make_temp_dir();
  // The name has a comma, a tab, a quote, a backslash and the byte ff, which is not valid UTF-8.
  // Each format treats a different part of it specially.
  const std::string odd = "a,b\t\"c\\d\xff.pdb";
  quillax::test::write_file(names + "/" + odd, quillax::test::read_file(data("bpti.pdb")));
  const std::string rest = BPTI_ROW.substr(8);
  // TSV writes the tab as \t and doubles the backslash, so that a field never splits a row; comma,
  // quote and the byte ff stay as they are.
  EXPECT_EQ(helices({odd}, names).out, HEADER + "a,b\\t\"c\\\\d\xff.pdb" + rest);
  std::string csv_rest = rest;
  for (char& c : csv_rest)
    if (c == '\t') c = ',';
  // CSV puts the field in quotes and doubles the quote inside it, while tab and backslash stay
  // raw. The substr skips the header line.
  EXPECT_EQ(helices({"--format", "csv", odd}, names).out.substr(csv_expected.find('\n') + 1),
            "\"a,b\t\"\"c\\d\xff.pdb\"" + csv_rest);
  Outcome odd_json = helices({"--format", "jsonl", odd}, names);
  JsonObject row;
  ASSERT_TRUE(parse_json_row(odd_json.out, row)) << odd_json.out;
  // JSON text has to be valid Unicode, so the byte ff arrives as the replacement character, bytes
  // ef bf bd. The other characters come back unchanged once parsed.
  EXPECT_EQ(row[0].second.text, "a,b\t\"c\\d\xef\xbf\xbd.pdb");

  // A single atom: no direction (empty in TSV and CSV, null in JSON).
  quillax::test::write_file(names + "/one.pdb", model_text(0.0));
  Outcome single = helices({"--format", "jsonl", "--range", "A:46-46", "one.pdb"}, names);
  EXPECT_NE(single.out.find(",\"atoms\":1,"), std::string::npos);
  EXPECT_NE(single.out.find("\"length\":0.000000,\"dir_x\":null,\"dir_y\":null,\"dir_z\":null}\n"),
            std::string::npos)
      << single.out;
  // parse_json_row() appends, so the pairs of the earlier row are removed first.
  row.clear();
  EXPECT_TRUE(parse_json_row(single.out, row));
}

TEST(QuillaxHelices, QuietUnlessVerbose) {
  const std::string dir = samples_dir();
  Outcome quiet = helices({"bpti.pdb"}, dir);
  EXPECT_EQ(quiet.err, "");
  // The options stand before, between and after the files, and being verbose is asked for twice.
  // Standard output must be the same as in a quiet run.
  Outcome loud = helices({"-v", "bpti.pdb", "--verbose", "hivp.pdb", "-j", "2"}, dir);
  EXPECT_EQ(loud.out, HEADER + BPTI_ROW + HIVP_ROWS);
  EXPECT_EQ(loud.status, 0);
  // The library's lines of each file, in input order: the same debug lines
  // the tool writes for the helix cut out.
  ChildResult tool =
      quillax::test::run_program({quillax::test::tool_path(), "-i", "examples/helix.pdb"}, {}, "",
                                 quillax::test::source_path(""));
  // Keeps the tool's debug text from the centroid line up to its own "Quillax.main" lines, which
  // the helices command does not share.
  std::string centroid = tool.err.substr(tool.err.find("centroid [75]"));
  centroid = centroid.substr(0, centroid.find("Quillax.main"));
  const std::string bpti =
      "open_and_read_pdb(): Trying to read bpti.pdb\nopen_and_read_pdb(): Finished reading bpti.pdb\n" +
      centroid;
  ASSERT_EQ(loud.err.substr(0, bpti.size()), bpti);
  const std::string hivp = loud.err.substr(bpti.size());
  // The block of hivp.pdb starts right where that of bpti.pdb ends, so two workers do not mix
  // their messages.
  EXPECT_EQ(hivp.substr(0, 45), "open_and_read_pdb(): Trying to read hivp.pdb\n");
  std::size_t count = 0;
  for (std::size_t at = hivp.find("centroid [112]"); at != std::string::npos;
       at = hivp.find("centroid [112]", at + 1))
    ++count;
  // One such line for each of the four helices in HIVP_ROWS.
  EXPECT_EQ(count, 4u);
}

TEST(QuillaxHelices, ErrorsNameFileHelixAndReasonAndTheRunGoesOn) {
  const std::string dir = quillax::test::make_temp_dir();
  quillax::test::write_file(dir + "/bpti.pdb", quillax::test::read_file(data("bpti.pdb")));
  // Two helices that fail and one that works; a helix across two chains.
  std::string text =
      "HELIX    1  H1 SER A   47A GLY A   56   1                                   4\n"
      "HELIX    2  H2 ALA A  100  ALA A  110   1                                  11\n"
      "HELIX    3  H3 ALA A    1  ALA B    5   1                                   5\n"
      "HELIX    4     ALA A   46  ALA A   47A 1                                   2\n";
  // Of the four records, H1 finds its atoms, H2 names residues that are not there and H3 runs from
  // chain A to B. The fourth has no identifier, so its serial number 4 appears in the helix
  // column.
  quillax::test::write_file(dir + "/bad.pdb", text + model_text(0.0));
  // Coordinates that are not numbers: the eigen-solver gives up.
  std::string nan_text = "HELIX    1  N1 ALA A    1  ALA A    3  1\n";
  nan_text += atom(1, "CA", "ALA", 'A', 1, ' ', 1.0, 2.0, 3.0);
  nan_text += "ATOM      2  CA  ALA A   2         nan     nan     nan  1.00 20.00\n";
  nan_text += atom(3, "CA", "ALA", 'A', 3, ' ', 4.0, 2.0, 3.0);
  quillax::test::write_file(dir + "/nan.pdb", nan_text);
  quillax::test::write_file(dir + "/empty.pdb", "");
  mkdir((dir + "/folder").c_str(), 0755);

  for (const char* jobs : {"1", "3"}) {
    // Five of the six inputs have something to report and the last is sound, so its row shows that
    // the run went on to the end. The order of messages must be that of the inputs with one job
    // and with three.
    Outcome r = helices({"-j", jobs, "bad.pdb", "nan.pdb", "missing.pdb", "folder", "empty.pdb",
                     "bpti.pdb"},
                    dir);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.out.substr(0, HEADER.size()), HEADER);
    std::string rows = r.out.substr(HEADER.size());
    EXPECT_EQ(rows.substr(0, 13), "bad.pdb\t1\tH1\t");
    rows = rows.substr(rows.find('\n') + 1);
    EXPECT_EQ(rows.substr(0, 12), "bad.pdb\t1\t4\t");
    rows = rows.substr(rows.find('\n') + 1);
    // After the two rows of bad.pdb only that of bpti.pdb is left: the other four inputs print no
    // row.
    EXPECT_EQ(rows, BPTI_ROW);
    EXPECT_EQ(r.err,
              "quillax-helices: bad.pdb: helix H2: no atoms in the range\n"
              "quillax-helices: bad.pdb: helix H3: its record names two chains (A and B)\n"
              "quillax-helices: nan.pdb: helix N1: the axis cannot be computed: Run-time error... "
              "Too many iterations in routine jacobi\n"
              "quillax-helices: missing.pdb: No such file or directory\n"
              "quillax-helices: folder: Is a directory\n"
              "quillax-helices: empty.pdb: no atoms: not a PDB or mmCIF file?\n");
  }
  // A chain the file lacks, by byte or by name, and a file without atoms.
  Outcome r = helices({"--range", "A:1-5", "--range", "XY:1-5", "--whole", "bpti.pdb", "empty.pdb"},
                  dir);
  EXPECT_EQ(r.status, 1);
  // A file without atoms is reported once, not once for each of the three requests, while each
  // range whose chain is missing has its own line.
  EXPECT_EQ(r.err,
            "quillax-helices: bpti.pdb: helix A:1-5: no chain named A\n"
            "quillax-helices: bpti.pdb: helix XY:1-5: no chain named XY\n"
            "quillax-helices: empty.pdb: no atoms: not a PDB or mmCIF file?\n");
  // A range of a chain the file has that matches nothing.
  r = helices({"--range", "I:100-105", "bpti.pdb"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillax-helices: bpti.pdb: helix I:100-105: no atoms in the range\n");
}

TEST(QuillaxHelices, AFatalReportWhileReadingEndsThatFileOnly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#else
  // With the address space limited, the large file cannot be held: the
  // library's fatal report names it, and the files after it still come out
  // (a fresh worker takes over from the one whose read was cut short).
  const std::string dir = samples_dir();
  const std::string big = dir + "/big.pdb";
  std::string text = "HELIX    1  H1 ALA A    1  ALA A    5  1\n";
  // Each line is 67 bytes long, which makes a text of about 20 million bytes.
  text.reserve(300000 * 67);
  char line[96];
  for (int i = 0; i < 300000; ++i) {
    // The serial wraps at 99999 and the residue number at 9999, the largest values that fit their
    // columns. A wider number would shift the coordinates.
    std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 20.00\n",
                  i % 99999 + 1, (i / 4) % 9999 + 1, i * 0.001, 1.0, 2.0);
    text += line;
  }
  quillax::test::write_file(big, text);
  for (const char* jobs : {"1", "2"}) {
    // The shell sets the limit, in kilobytes, and then replaces itself with the command, which
    // inherits it along with its workers. The word after the script becomes $0, the program to
    // run, and the rest become its arguments. Because of exec, the exit status is that of the
    // command itself.
    ChildResult r = quillax::test::run_program(
        {"/bin/sh", "-c", "ulimit -v 32000 && exec \"$0\" \"$@\"", quillax::test::helices_path(),
         "-j", jobs, "big.pdb", "bpti.pdb", "big.pdb", "hivp.pdb"},
        {}, "", dir);
    EXPECT_TRUE(r.exited) << "signal " << r.status;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, HEADER + BPTI_ROW + HIVP_ROWS);
    const std::string prefix = "quillax-helices: big.pdb: serious error: Failed to allocate memory [ ";
    ASSERT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    // What follows the bracket is not fixed, so only the start of each line is compared. There
    // must be two lines, one for each mention of big.pdb, and the last check makes the second line
    // end where the text ends.
    const std::size_t second = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.substr(second, prefix.size()), prefix) << r.err;
    EXPECT_EQ(r.err.find('\n', second) + 1, r.err.size()) << r.err;
  }
  // The samples directory lives until the process ends, so the large file is removed right away.
  std::remove(big.c_str());
#endif
}

TEST(QuillaxHelices, UsageErrorsNameTheWord) {
  const std::string try_help = "Try 'quillax-helices --help' for more information.\n";
  // Several cases lie close to valid input. In -vx the first letter is a known option and only -x
  // is named; 47B to 47A has equal numbers and is refused for the order of its insertion codes;
  // --model and --all-models are each valid alone.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--frobnicate", "x.pdb"}, "unknown option '--frobnicate'"},
      {{"-x", "x.pdb"}, "unknown option '-x'"},
      {{"-vx", "x.pdb"}, "unknown option '-x'"},
      {{"--whole=yes", "x.pdb"}, "option '--whole' takes no value"},
      {{"x.pdb", "--range"}, "option '--range' needs a value"},
      {{"x.pdb", "-j"}, "option '-j' needs a value"},
      {{"--range", "A47-56", "x.pdb"}, "malformed range 'A47-56' (expected CHAIN:FIRST-LAST, such as A:47A-56)"},
      {{"--range", "A:47", "x.pdb"}, "malformed range 'A:47' (expected CHAIN:FIRST-LAST, such as A:47A-56)"},
      {{"--range", "A:x-5", "x.pdb"}, "malformed range 'A:x-5' (expected CHAIN:FIRST-LAST, such as A:47A-56)"},
      {{"--range", "A:1-5AB", "x.pdb"}, "malformed range 'A:1-5AB' (expected CHAIN:FIRST-LAST, such as A:47A-56)"},
      {{"--range", "A:1-99999999999", "x.pdb"}, "malformed range 'A:1-99999999999' (expected CHAIN:FIRST-LAST, such as A:47A-56)"},
      {{"--range", "A:56-47", "x.pdb"}, "range 'A:56-47' ends before it starts"},
      {{"--range", "A:47B-47A", "x.pdb"}, "range 'A:47B-47A' ends before it starts"},
      {{"--format", "xml", "x.pdb"}, "unknown format 'xml' (tsv, csv or jsonl)"},
      {{"-j", "0", "x.pdb"}, "invalid number of jobs '0' (1 to 1024)"},
      {{"--jobs=many", "x.pdb"}, "invalid number of jobs 'many' (1 to 1024)"},
      {{"--model", "two", "x.pdb"}, "invalid model number 'two'"},
      {{"--model", "2", "--all-models", "x.pdb"}, "options '--model' and '--all-models' exclude each other"},
      {{"--from", "-", "-"}, "standard input cannot be both a list of paths (--from -) and an input (-)"},
      {{"--from", "no-such-list"}, "cannot read list 'no-such-list': No such file or directory"},
      {{}, "no input files"},
      {{"-v"}, "no input files"},
  };
  for (const Case& c : cases) {
    // There is no x.pdb in this directory, yet the status is 2 and no header is printed, so the
    // command line is judged before any input is opened or any output written.
    Outcome r = helices(c.args, samples_dir());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "quillax-helices: " + c.message + "\n" + try_help);
  }
  // Negative residue numbers, and a file named like an option after "--".
  Outcome neg = helices({"--range", "A:-3--1", "--", "-j"}, samples_dir());
  // The range reads as -3 to -1 and is accepted, since the complaint is about the file. After "--"
  // the word -j is a path, so the status is 1 for a missing file and not 2 for wrong usage.
  EXPECT_EQ(neg.err, "quillax-helices: -j: No such file or directory\n");
  EXPECT_EQ(neg.status, 1);
}

TEST(QuillaxHelices, BatchStatusesProteinNucleicAcidEmptyAndMissing) {
  const std::string dir = quillax::test::make_temp_dir();
  quillax::test::write_file(dir + "/bpti.pdb", quillax::test::read_file(data("bpti.pdb")));
  // DNA only: atoms, no helix records.
  std::string dna;
  for (int i = 0; i < 4; ++i)
    dna += atom(i + 1, "P", " DA", 'B', i + 1, ' ', i * 3.0, 1.0, 2.0);
  quillax::test::write_file(dir + "/dna.pdb", dna);
  quillax::test::write_file(dir + "/empty.pdb", "");
  // Unlike the empty file this one has content, but nothing in it reads as an atom, so both get
  // the same message. The DNA file has atoms and therefore passes without rows or messages.
  quillax::test::write_file(dir + "/text.pdb", "This is no structure.\n");
  Outcome r = helices({"bpti.pdb", "dna.pdb", "empty.pdb", "text.pdb", "missing.pdb"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, HEADER + BPTI_ROW);
  EXPECT_EQ(r.err,
            "quillax-helices: empty.pdb: no atoms: not a PDB or mmCIF file?\n"
            "quillax-helices: text.pdb: no atoms: not a PDB or mmCIF file?\n"
            "quillax-helices: missing.pdb: No such file or directory\n");
  // Without the inputs that fail, no failure.
  r = helices({"bpti.pdb", "dna.pdb", "--all-models"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, HEADER + BPTI_ROW);
  EXPECT_EQ(r.err, "");
}

TEST(QuillaxHelices, ChainsAndEachFileItsOwnRanges) {
  const std::string dir = samples_dir();
  Outcome r = helices({"--chain", "B", "hivp.pdb", "bpti.pdb", "--no-header"}, dir);
  EXPECT_EQ(r.status, 1);
  // With the header turned off, the output starts at the first row of chain B. The chain option
  // applies to each input, and bpti.pdb, which has no such chain, gets a message.
  EXPECT_EQ(r.out, HIVP_ROWS.substr(HIVP_ROWS.find("hivp.pdb\t1\t3\t")));
  EXPECT_EQ(r.err, "quillax-helices: bpti.pdb: no chain named B\n");
  // Repeated chain options add up: A and B together give back all four rows.
  r = helices({"--chain=A", "--chain", "B", "hivp.pdb"}, dir);
  EXPECT_EQ(r.out, HEADER + HIVP_ROWS);
  EXPECT_EQ(r.status, 0);

  // A table of ranges: tabs (an empty chain field is the blank chain) or
  // blanks; comments. Its files are the inputs when none is given.
  quillax::test::write_file(dir + "/ranges.tsv",
                            "# file chain first last\n"
                            "bpti.pdb\tI\t47\t56\n"
                            "hivp.pdb A 86 91\n"
                            "\n"
                            "bpti.pdb I 100 105\n");
  r = helices({"--ranges", "ranges.tsv"}, dir);
  // The failure comes from the table's last line, a range of bpti.pdb that has no residues. The
  // other range of the same file still gives its row.
  EXPECT_EQ(r.status, 1);
  const std::string hivp_a = HIVP_ROWS.substr(0, HIVP_ROWS.find('\n') + 1);
  // The helix column holds the range built from the table's fields, such as I:47-56. From the
  // chain column on, the rows equal those of the HELIX records for the same residues.
  EXPECT_EQ(r.out, HEADER + "bpti.pdb\t1\tI:47-56" + BPTI_ROW.substr(BPTI_ROW.find("\tI\t")) +
                       "hivp.pdb\t1\tA:86-91" + hivp_a.substr(hivp_a.find("\tA\t")));
  EXPECT_EQ(r.err, "quillax-helices: bpti.pdb: helix I:100-105: no atoms in the range\n");
  // Inputs given: the table's ranges for those it names, helix records for
  // the others (1a1p has none).
  r = helices({"--ranges", "ranges.tsv", "hivp.pdb", "1a1p.pdb"}, dir);
  EXPECT_EQ(r.out, HEADER + "hivp.pdb\t1\tA:86-91" + hivp_a.substr(hivp_a.find("\tA\t")));
  // The table's lines for bpti.pdb are left aside, as that file is not among the inputs, and so
  // its failing range does not count.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("bpti.pdb"), std::string::npos);

  quillax::test::write_file(dir + "/bad.tsv", "bpti.pdb\tI\t47\n");
  r = helices({"--ranges", "bad.tsv"}, dir);
  // A line with three fields is treated as wrong usage: status 2, with the number of the line in
  // the message.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "quillax-helices: ranges 'bad.tsv' line 1: expected FILE, CHAIN, FIRST and LAST\n"
            "Try 'quillax-helices --help' for more information.\n");
}

TEST(QuillaxHelices, OutputFileWrittenWholeOrNotAtAll) {
  const std::string dir = quillax::test::make_temp_dir();
  quillax::test::write_file(dir + "/bpti.pdb", quillax::test::read_file(data("bpti.pdb")));
  quillax::test::write_file(dir + "/out.tsv", "old\n");
  Outcome r = helices({"-o", "out.tsv", "bpti.pdb", "missing.pdb", "-j1"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The old content is gone and the rows are complete although one input failed. The failure shows
  // in the status and does not hold back the file.
  EXPECT_EQ(quillax::test::read_file(dir + "/out.tsv"), HEADER + BPTI_ROW);
  struct stat status;
  ASSERT_EQ(stat((dir + "/out.tsv").c_str(), &status), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  // No temporary file is left beside it, whatever happens.
  r = helices({"--output=no-such-folder/out.tsv", "bpti.pdb"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillax-helices: no-such-folder/out.tsv: No such file or directory\n");
  // The -A option lists names that begin with a dot as well, so a hidden temporary file would show
  // up here.
  ChildResult list = quillax::test::run_program({"/bin/ls", "-A", dir});
  EXPECT_EQ(list.out, "bpti.pdb\nout.tsv\n");
  // "-" is standard output.
  r = helices({"-o", "-", "bpti.pdb"}, dir);
  EXPECT_EQ(r.out, HEADER + BPTI_ROW);
}

TEST(QuillaxHelices, ClosedOrFullStandardOutput) {
  const std::string dir = samples_dir();
  auto run_closed = [&](std::vector<std::string> args, const char* redirect) {
    // The redirection is part of the exec command, so the program starts with its standard output
    // already closed or full. What it reports still arrives through standard error.
    std::vector<std::string> argv{"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirect,
                                  quillax::test::helices_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return quillax::test::run_program(argv, {}, "", dir);
  };
  for (auto args : {std::vector<std::string>{"bpti.pdb"}, std::vector<std::string>{"bpti.pdb", "hivp.pdb"}}) {
    ChildResult r = run_closed(args, ">&-");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillax-helices: standard output: Bad file descriptor\n");
  }
  // Writes to /dev/full fail for lack of space, which may show only when buffered output is
  // flushed, so the command has to check that step too.
  ChildResult r = run_closed({"bpti.pdb"}, ">/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillax-helices: standard output: No space left on device\n");
  // Help and version text fail with status 1 as rows do, but under the words "write error" instead
  // of "standard output".
  for (const char* word : {"--help", "--version", "-V"}) {
    r = run_closed({word}, ">/dev/full");
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, "quillax-helices: write error: No space left on device\n") << word;
    r = run_closed({word}, ">&-");
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.err, "quillax-helices: write error: Bad file descriptor\n") << word;
  }
}

TEST(QuillaxHelices, NamesWithControlCharactersStayOnOneLine) {
  Outcome r = helices({"miss\ning.pdb", "tab\there\\.pdb", "bell\x07.pdb"}, samples_dir());
  EXPECT_EQ(r.status, 1);
  // Newline and tab are shown in their short forms and the bell as \x07. The backslash is doubled,
  // so a name that really contains a backslash and an n cannot be mistaken for one with a newline.
  EXPECT_EQ(r.err,
            "quillax-helices: miss\\ning.pdb: No such file or directory\n"
            "quillax-helices: tab\\there\\\\.pdb: No such file or directory\n"
            "quillax-helices: bell\\x07.pdb: No such file or directory\n");
  r = helices({"--range", "A:1-\n", "x.pdb"});
  EXPECT_EQ(r.status, 2);
  // Only the first line is compared, as the hint about --help follows it. The newline inside the
  // range must not end that line early.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "quillax-helices: malformed range 'A:1-\\n' (expected CHAIN:FIRST-LAST, such as A:47A-56)");
}

TEST(QuillaxHelices, HelpAndVersion) {
  for (const char* word : {"-h", "--help"}) {
    // The file named before the option does not exist, and still there is no error: help is
    // printed instead of any input being read.
    Outcome r = helices({"x.pdb", word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 43), "Usage: quillax-helices [OPTIONS] FILE...\nPr");
    EXPECT_NE(r.out.find("\n  -j, --jobs N "), std::string::npos);
  }
  // The shortened --vers is accepted, being long enough to tell --version from --verbose.
  for (const char* word : {"--version", "-V", "--vers"}) {
    Outcome v = helices({word});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "quillax-helices 0.2.0\n");
    EXPECT_EQ(v.err, "");
  }
}

}  // namespace
