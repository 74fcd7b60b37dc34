// The quillax tool run as a process: whole standard output, whole standard
// error (build date and time masked) and exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"

using quillax::test::ChildResult;

namespace {

// The tests here run the tool as a child process and compare its output and exit status with texts
// put together by the helpers. run_tool() sends standard error through mask_banner(), and
// expected_err() builds the matching text in the order the tool writes it: banner, option echo,
// expansion echo, reading lines, axis lines, note. The ToolRun fixture supplies a temporary
// directory for input files, and line_atoms() fills them with four atoms whose axis can be worked
// out by hand. The last two tests use the shipped helix, first against literal numbers and then
// against reference_tips(), which finds the axis by a separate computation.
const std::string BANNER_TAIL = " which was compiled on <date> at <time>.\n";

// The invocation must be the program path exactly as run_tool() passes it. "Hello: " ends in a
// space and BANNER_TAIL begins with one, so the second line has two spaces there.
std::string banner(const std::string& invocation) {
  return "Hello:  program " + invocation + " at line 5 in source Quillax.main,\nHello: " + BANNER_TAIL;
}

// Masks the build date and time of the banner's second line
// ("Mmm dd yyyy" and "hh:mm:ss").
std::string mask_banner(const std::string& err) {
  const std::string lead = "which was compiled on ";
  std::size_t at = err.find(lead);
  if (at == std::string::npos || err.size() < at + lead.size() + 22) return err;
  // Counted from the end of lead, the date takes offsets 0 to 10, " at " 11 to 14, the time 15 to
  // 22 and ".\n" 23 to 24, so the text to keep resumes at 25.
  std::string date = err.substr(at + lead.size(), 11);
  std::string time = err.substr(at + lead.size() + 15, 8);
  // Only the separators are checked, not the letters and digits. Text of another shape is returned
  // unmasked, so a changed banner fails the comparison and shows in its message.
  bool shaped = date[3] == ' ' && date[6] == ' ' && err.compare(at + lead.size() + 11, 4, " at ") == 0 &&
                time[2] == ':' && time[5] == ':' && err.compare(at + lead.size() + 23, 2, ".\n") == 0;
  if (!shaped) return err;
  return err.substr(0, at) + "which was compiled on <date> at <time>.\n" +
         err.substr(at + lead.size() + 25);
}

// err is kept already masked, so it compares directly with text from banner(). status is an exit
// status only if the child exited; otherwise run_tool() has recorded a failure that prints it as a
// signal.
struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

ToolResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
             const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{quillax::test::tool_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult r = quillax::test::run_program(argv, env, "", cwd);
  EXPECT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
  return {r.status, r.out, mask_banner(r.err)};
}

// One PDB atom line with the atom name field of columns 13 to 16 as given.
std::string atom(const char* record, int serial, const char* name, char alt, const char* residue,
                 char chain, int number, double x, double y, double z) {
  // The fields add up to 66 columns and the line feed, well within the buffer. No element columns
  // are written, so for these atoms the tool has only the name to tell a hydrogen by.
  char line[128];
  std::snprintf(line, sizeof line, "%-6s%5d %-4s%c%-3s %c%4d    %8.3f%8.3f%8.3f%6.2f%6.2f\n",
                record, serial, name, alt, residue, chain, number, x, y, z, 1.0, 20.0);
  return line;
}

// CA atoms on the x axis at first, ..., 3 (all four by default).
std::string line_atoms(int first = 0) {
  std::string s;
  // Atom i has serial and residue number i + 1 and lies at x = i. With first = 1 the residues 2 to
  // 4 remain, and the caller supplies residue 1.
  for (int i = first; i < 4; ++i) s += atom("ATOM", i + 1, " CA ", ' ', "ALA", 'A', i + 1, i, 0, 0);
  return s;
}

std::string read_lines(const std::string& path) {
  return "open_and_read_pdb(): Trying to read " + path + "\nopen_and_read_pdb(): Finished reading " +
         path + "\n";
}

// The debug lines of the axis computation for the four atoms of line_atoms().
const std::string LINE_AXIS_LINES =
    "centroid [75]: m=( -1.500000 -0.000000 -0.000000 )\n"
    "centroid [83]: EigenVals=( 1.250000 0.000000 0.000000 )\n"
    "centroid [112]: ntip=( 0.000000 0.000000 0.000000 )\n"
    "centroid [124]: ctip=( 3.000000 0.000000 0.000000 )\n";
const std::string NOTE =
    "Quillax.main [11]: Vector for N-terminal tip and then vector for C-terminus\n\n";
const std::string LINE_RESULT = "0.000000 0.000000 0.000000 3.000000 0.000000 0.000000\n";

// This fits only runs that reach a result, since NOTE comes last. Runs that fail, or that print
// something between the two reading lines, put their expected text together themselves.
std::string expected_err(const std::string& path, const std::string& option_echo,
                         const std::string& expansion_echo, const std::string& middle) {
  return banner(quillax::test::tool_path()) + option_echo + expansion_echo + read_lines(path) +
         middle + NOTE;
}

// GoogleTest makes a new fixture object for each test, so no input file is carried over from one
// test to another.
class ToolRun : public ::testing::Test {
 protected:
  void SetUp() override { dir = quillax::test::make_temp_dir(); }
  // TearDown also runs after a failed ASSERT, so the directory is removed then too. The quotes
  // keep a path with spaces in one piece.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // Tests that run in dir can ignore the returned path and name the file bare.
  std::string put(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    quillax::test::write_file(path, text);
    return path;
  }
  std::string dir;
};

TEST_F(ToolRun, DefaultPathWithoutInPdbFails) {
  ToolResult r = run_tool({}, dir);
  // Status 100 stands for an input that could not be opened; a file that opens but holds no atoms
  // ends with status 1 instead.
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, banner(quillax::test::tool_path()) +
                       "[Default String] -i = in.pdb\n"
                       "[GetEnvAndJoin ] No expansion of in.pdb\n"
                       "open_and_read_pdb(): Trying to read in.pdb\n"
                       "open_and_read_pdb(): Unable to open file, returning NULL.\n"
                       "serious error: Failed to open input [ in.pdb ]\n");
}

// Runs whose option words all end up reading in.pdb of the working directory.
TEST_F(ToolRun, DefaultPathCases) {
  // No other input exists in the directory, so a case that picked another name would end with
  // status 100.
  put("in.pdb", line_atoms());
  // A final "-i" without a value leaves the default in place, and "-i.pdb" does not count as "-i".
  // Where "-i" is given twice the last value wins, and the echo says "New String" although the
  // value equals the default.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "[Default String] -i = in.pdb\n"},
      {{"x.pdb", "-i"}, "[Default String] -i = in.pdb\n"},
      {{"-h"}, "[Default String] -i = in.pdb\n"},
      {{"-i.pdb", "in.pdb"}, "[Default String] -i = in.pdb\n"},
      {{"-i", "other.pdb", "-i", "in.pdb"}, "[New String    ] -i = in.pdb\n"},
  };
  for (const auto& [args, echo] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ToolResult r = run_tool(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LINE_RESULT);
    EXPECT_EQ(r.err, expected_err("in.pdb", echo, "[GetEnvAndJoin ] No expansion of in.pdb\n",
                                  LINE_AXIS_LINES));
  }
}

TEST_F(ToolRun, LastOfSeveralInputsIsRead) {
  // The first file is empty, so the expected axis can come only from the second.
  std::string a = put("a.pdb", "");
  std::string b = put("b.pdb", line_atoms());
  ToolResult r = run_tool({"-i", a, "-i", b}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, LINE_RESULT);
  EXPECT_EQ(r.err, expected_err(b, "[New String    ] -i = " + b + "\n",
                                "[GetEnvAndJoin ] No expansion of " + b + "\n", LINE_AXIS_LINES));
}

TEST_F(ToolRun, LeadingVariableIsExpanded) {
  put("x.pdb", line_atoms());
  // Running in "/" keeps x.pdb from being found by its bare name. The option echo shows the word
  // as typed, while the reading lines show the expanded path.
  ToolResult r = run_tool({"-i", "$HOME/x.pdb"}, "/", {"HOME=" + dir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, LINE_RESULT);
  std::string path = dir + "/x.pdb";
  EXPECT_EQ(r.err, expected_err(path, "[New String    ] -i = $HOME/x.pdb\n",
                                "[GetEnvAndJoin ] $HOME/x.pdb --> " + path + "\n", LINE_AXIS_LINES));
}

TEST_F(ToolRun, UnreadablePathsEndWithStatus100) {
  struct Case {
    std::string word, expanded, expansion_echo;
  };
  // A variable without a value becomes empty text, so "$NOSUCH/x.pdb" turns into "/x.pdb", and the
  // echo reports that shortened path as not expanded. An empty word is a value of its own and does
  // not bring back in.pdb.
  const std::vector<Case> cases = {
      {"$NOSUCH/x.pdb", "/x.pdb", "[GetEnvAndJoin ] No expansion of /x.pdb\n"},
      {"", "", "[GetEnvAndJoin ] No expansion of \n"},
      {dir + "/missing.pdb", dir + "/missing.pdb",
       "[GetEnvAndJoin ] No expansion of " + dir + "/missing.pdb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ToolResult r = run_tool({"-i", c.word}, dir, {"NOSUCH"});
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner(quillax::test::tool_path()) + "[New String    ] -i = " + c.word + "\n" +
                         c.expansion_echo + "open_and_read_pdb(): Trying to read " + c.expanded +
                         "\nopen_and_read_pdb(): Unable to open file, returning NULL.\n"
                         "serious error: Failed to open input [ " +
                         c.expanded + " ]\n");
  }
}

TEST_F(ToolRun, FileWithoutAtomsEndsInTheNumericLayer) {
  std::string path = put("empty.pdb", "REMARK   1 NOTHING HERE\nEND\n");
  ToolResult r = run_tool({"-i", path}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Opening and reading succeed, so both reading lines appear. With no points the mean is nan, the
  // eigenvalue routine gives up, and the run ends before NOTE is written.
  EXPECT_EQ(r.err, banner(quillax::test::tool_path()) + "[New String    ] -i = " + path + "\n" +
                       "[GetEnvAndJoin ] No expansion of " + path + "\n" + read_lines(path) +
                       "centroid [18]: npts == 0\n"
                       "centroid [75]: m=( nan nan nan )\n"
                       "Run-time error...\n"
                       "Too many iterations in routine jacobi\n");
}

// Under valgrind's leak checker every way the run ends leaves no block lost
// (the structure and the path stay reachable until the process ends), and
// the run's output and status are those of a run without it.
TEST_F(ToolRun, LeakCheckerFindsNothingLost) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind does not run sanitized programs";
#endif
  if (access("/usr/bin/valgrind", X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  put("empty.pdb", "");
  put("no-atoms.pdb", "REMARK   1 NOTHING HERE\nEND\n");
  put("line.pdb", line_atoms());
  // The cases cover an empty file, one without atoms, the same through an expanded variable, a
  // file that cannot be opened and a full run.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"-i", "empty.pdb"}, {}},
      {{"-i", "no-atoms.pdb"}, {}},
      {{"-i", "$HERE/no-atoms.pdb"}, {"HERE=" + dir}},
      {{"-i", "missing.pdb"}, {}},
      {{"-i", "line.pdb"}, {}},
  };
  const std::string log = dir + "/valgrind.log";
  for (const auto& [args, env] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ToolResult plain = run_tool(args, dir, env);
    // Exit code 42 differs from the 0, 1 and 100 expected of the tool in these tests, so an error
    // found by valgrind shows as a status mismatch, with the log as its message. The log file also
    // keeps valgrind's own lines out of the standard error compared below. Blocks still reachable
    // are not among the listed kinds.
    std::vector<std::string> argv{"/usr/bin/valgrind", "-q", "--leak-check=full",
                                  "--errors-for-leak-kinds=definite,indirect,possible", "--error-exitcode=42",
                                  "--log-file=" + log, quillax::test::tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult checked = quillax::test::run_program(argv, env, "", dir);
    EXPECT_TRUE(checked.exited);
    EXPECT_EQ(checked.status, plain.status) << quillax::test::read_file(log);
    EXPECT_EQ(checked.out, plain.out);
    EXPECT_EQ(mask_banner(checked.err), plain.err);
  }
}

// Files whose extra records must not change the axis of line_atoms().
TEST_F(ToolRun, RecordsLeftOutOfTheAxis) {
  // The atom of the second model lies far off the line, at (50, 50, 50), and would tilt the axis
  // if it were counted.
  const std::string two_models = "MODEL        1\n" + line_atoms() + "ENDMDL\nMODEL        2\n" +
                                 atom("ATOM", 9, " CA ", ' ', "GLY", 'A', 9, 50, 50, 50) +
                                 "ENDMDL\n";
  // Location A of residue 1 takes the place of the first line atom, while B and the lone C must
  // both be passed over. Serial 2 occurs twice, which must not matter either.
  const std::string alt_locations = atom("ATOM", 1, " CA ", 'A', "ALA", 'A', 1, 0, 0, 0) +
                                    atom("ATOM", 2, " CA ", 'B', "ALA", 'A', 1, -40, 7, 9) +
                                    line_atoms(1) +
                                    atom("ATOM", 9, " CB ", 'C', "ALA", 'A', 4, 70, 1, 2);
  // Three spellings are tried: H after a blank, H after a digit, and H in the first name column.
  // The first hydrogen also comes before all other atoms, so counting it would move the N-terminal
  // tip as well.
  const std::string hydrogens = atom("ATOM", 1, " H  ", ' ', "ALA", 'A', 1, -9, 9, 9) + line_atoms() +
                                atom("ATOM", 9, "1HB ", ' ', "ALA", 'A', 4, 30, 3, 3) +
                                atom("HETATM", 10, "HG  ", ' ', "HG", 'A', 5, 30, 3, 3);
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"models.pdb", two_models}, {"altloc.pdb", alt_locations}, {"hydrogens.pdb", hydrogens}}) {
    SCOPED_TRACE(name);
    std::string path = put(name, text);
    ToolResult r = run_tool({"-i", path}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LINE_RESULT);
    EXPECT_EQ(r.err, expected_err(path, "[New String    ] -i = " + path + "\n",
                                  "[GetEnvAndJoin ] No expansion of " + path + "\n", LINE_AXIS_LINES));
  }
}

TEST_F(ToolRun, CloseSulphursAreReportedAsABridge) {
  // The sulphurs at x = 0 and 2 and the CA atoms at x = 1 and 3 together form the same four points
  // as line_atoms(), so the known result applies again.
  std::string text = atom("ATOM", 1, " SG ", ' ', "CYS", 'A', 1, 0, 0, 0) +
                     atom("ATOM", 2, " CA ", ' ', "CYS", 'A', 1, 1, 0, 0) +
                     atom("ATOM", 3, " SG ", ' ', "CYS", 'A', 2, 2, 0, 0) +
                     atom("ATOM", 4, " CA ", ' ', "CYS", 'A', 2, 3, 0, 0);
  std::string path = put("bridge.pdb", text);
  ToolResult r = run_tool({"-i", path}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, LINE_RESULT);
  // The bridge line falls between the two lines of read_lines(), which is why expected_err()
  // cannot be used.
  EXPECT_EQ(r.err, banner(quillax::test::tool_path()) + "[New String    ] -i = " + path + "\n" +
                       "[GetEnvAndJoin ] No expansion of " + path + "\n" +
                       "open_and_read_pdb(): Trying to read " + path + "\n" +
                       " CYS1   / SG  CYS2   / SG   adding sulpur bridge\n" +
                       "open_and_read_pdb(): Finished reading " + path + "\n" + LINE_AXIS_LINES +
                       NOTE);
}

// Independent double-precision principal axis: tip = c + ((p - c).e)e with e
// the unit eigenvector of the largest eigenvalue of the covariance matrix.
std::vector<double> reference_tips(const std::vector<std::array<double, 3>>& p) {
  // The points must not be empty, as the mean divides by their number and the tips use the first
  // and last of them.
  double c[3] = {0, 0, 0};
  for (const auto& q : p)
    for (int k = 0; k < 3; ++k) c[k] += q[k] / p.size();
  double m[3][3] = {};
  for (const auto& q : p)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] += (q[i] - c[i]) * (q[j] - c[j]) / p.size();
  // The start vector must not be perpendicular to the wanted axis, or the iteration could not turn
  // towards it. The shipped helix runs along about (7.3, 10.3, 2.2), well away from that.
  double e[3] = {1, 1, 1};
  // Each round shrinks the parts along the other eigenvectors relative to the main one. For the
  // shipped helix the factor is at most 6.68 / 16.69, about 0.4, so 5000 rounds are ample.
  for (int it = 0; it < 5000; ++it) {  // power iteration
    double n[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) n[i] += m[i][j] * e[j];
    // Without scaling to unit length the vector would grow by about 16.7 a round and overflow.
    // Points that all coincide would give length 0, so they cannot be used here.
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) e[i] = n[i] / len;
  }
  std::vector<double> tips;
  // The order of the points decides which tip comes first. The sign of e does not matter:
  // reversing it also reverses d, and d * e stays the same.
  for (const auto* q : {&p.front(), &p.back()}) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += ((*q)[k] - c[k]) * e[k];
    for (int k = 0; k < 3; ++k) tips.push_back(c[k] + d * e[k]);
  }
  return tips;
}

// The shipped helix with one line added before its END line.
std::string helix_with(const std::string& line) {
  // The last "END" is used, so the text must contain one. The added line brings its own line feed,
  // and an empty line returns the file unchanged.
  std::string text = quillax::test::read_file(quillax::test::source_path("examples/helix.pdb"));
  return text.substr(0, text.rfind("END")) + line + text.substr(text.rfind("END"));
}

// A metal whose element symbol begins with H is an atom of the axis like any
// other: mercury in columns 77-78 counts as zinc at the same place would.
TEST_F(ToolRun, MercuryNamedInTheElementColumnsIsInTheAxis) {
  // The two records differ only in their symbols, so the same position enters the axis in both
  // runs.
  const std::string mercury =
      "HETATM  999 HG    HG I 101      20.000 110.000  10.000  1.00 20.00          HG\n";
  const std::string zinc =
      "HETATM  999 ZN    ZN I 101      20.000 110.000  10.000  1.00 20.00          ZN\n";
  const ToolResult with_mercury = run_tool({"-i", put("hg.pdb", helix_with(mercury))}, dir);
  const ToolResult with_zinc = run_tool({"-i", put("zn.pdb", helix_with(zinc))}, dir);
  const ToolResult plain = run_tool({"-i", put("plain.pdb", helix_with(""))}, dir);
  EXPECT_EQ(with_mercury.status, 0);
  EXPECT_EQ(with_mercury.out, with_zinc.out);
  // This shows that the added metal does move the axis; otherwise the equality above would also
  // hold if both metals were ignored.
  EXPECT_NE(with_mercury.out, plain.out);
  // Without the element columns the name decides, and mercury is passed
  // over as a hydrogen.
  const ToolResult unnamed =
      run_tool({"-i", put("hg-bare.pdb", helix_with(mercury.substr(0, 66) + "\n"))}, dir);
  EXPECT_EQ(unnamed.out, plain.out);
}

// A copy of each sample with "\r\n" line ends gives the tool's output for the
// sample itself.
TEST_F(ToolRun, CrlfCopiesGiveTheSameOutput) {
  for (const char* sample : {"tests/data/bpti.pdb", "tests/data/1a1p.pdb", "tests/data/hivp.pdb",
                             "tests/data/1zaa1.pdb", "tests/data/2drp1.pdb", "examples/helix.pdb"}) {
    const std::string text = quillax::test::read_file(quillax::test::source_path(sample));
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string lf_path = put("lf.pdb", text);
    const std::string crlf_path = put("crlf.pdb", crlf);
    const ToolResult lf = run_tool({"-i", lf_path}, dir);
    const ToolResult cr = run_tool({"-i", crlf_path}, dir);
    // The status is compared rather than required to be 0, so a sample that fails must fail in the
    // same way in both forms.
    EXPECT_EQ(cr.status, lf.status) << sample;
    EXPECT_EQ(cr.out, lf.out) << sample;
    std::string err = lf.err;
    // Only the path may differ between the two error texts. The search restarts at the beginning
    // each time and still ends, because the full path of crlf.pdb does not contain that of lf.pdb;
    // with bare names "crlf.pdb" would contain "lf.pdb" and the loop would not stop.
    for (std::size_t at; (at = err.find(lf_path)) != std::string::npos;)
      err.replace(at, lf_path.size(), crlf_path);
    EXPECT_EQ(cr.err, err) << sample;
  }
}

TEST(ToolOnShippedHelix, WholeOutput) {
  // A relative path from the source root keeps the expected text the same wherever the tree lies.
  ToolResult r = run_tool({"-i", "examples/helix.pdb"}, quillax::test::source_path(""));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "3.027667 88.807608 3.544634 10.362230 99.141280 5.758747\n");
  // The eigenvalues are not printed in order of size: here the largest, 16.693388, is the second,
  // so this input also checks that the right axis is picked.
  EXPECT_EQ(r.err, expected_err("examples/helix.pdb", "[New String    ] -i = examples/helix.pdb\n",
                                "[GetEnvAndJoin ] No expansion of examples/helix.pdb\n",
                                "centroid [75]: m=( -6.349329 -93.487500 -4.547357 )\n"
                                "centroid [83]: EigenVals=( 4.309706 16.693388 6.679736 )\n"
                                "centroid [112]: ntip=( 3.027667 88.807608 3.544634 )\n"
                                "centroid [124]: ctip=( 10.362230 99.141280 5.758747 )\n"));
}

TEST(ToolOnShippedHelix, AgreesWithAnIndependentAxisComputation) {
  std::string path = quillax::test::source_path("examples/helix.pdb");
  ToolResult r = run_tool({"-i", path}, "/");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::array<double, 3>> points;
  std::istringstream in(quillax::test::read_file(path));
  // Coordinates are cut by column, 8 wide from offsets 30, 38 and 46, since neighbouring fields
  // may touch. Every ATOM line is taken without a filter, so the sample must hold no ATOM records
  // that the tool would leave out.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ATOM  ", 0) == 0)
      points.push_back({std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)),
                        std::stod(line.substr(46, 8))});
  std::vector<double> want = reference_tips(points);
  std::istringstream got(r.out);
  // Both sides list x, y, z of the N-terminal tip and then of the C-terminal one.
  for (double w : want) {
    double g;
    ASSERT_TRUE(got >> g);
    // Printing six decimals accounts for at most 0.0000005 of the tolerance; the rest allows for
    // rounding inside the two computations.
    EXPECT_NEAR(g, w, 1e-4);
  }
}

}  // namespace
