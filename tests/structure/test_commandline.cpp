// Library set-up from the standard options and reading of file arguments.
// Every case runs in a child process: the settings are process-wide.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// An argument list that lives as long as the child: words are copied.
struct Args {
  // The list points into the strings of text, so text must not change afterwards and an Args must
  // not be copied: the copy's pointers would still lead to the original. The closing null follows
  // the argv convention and is not part of count().
  explicit Args(const std::vector<std::string>& words) : text(words) {
    for (std::string& w : text) list.push_back(w.data());
    list.push_back(nullptr);
  }
  int count() const { return static_cast<int>(text.size()); }
  std::vector<std::string> text;
  std::vector<char*> list;
};

// Passing a null pointer to %s is undefined, so unset strings are given a word of their own.
const char* shown(const char* s) { return s != nullptr ? s : "none"; }

// The settings after do_initialization, one line.
void print_settings() {
  std::printf("w=%d d=%d ss=%d missing=%d dicheck=%g next=%d residues=%s resfile=%s s=%s\n",
              give_warning, debugging, check_sulphur_bridges, handle_missing_atom_definition,
              distance_check, next_file_argument, shown(residue_selection_argument),
              shown(residue_selection_file), shown(selection_argument));
}

// Runs do_initialization on the words in a child and returns its settings line, so that no case
// sees the options of another.
std::string settings_after(const std::vector<std::string>& words) {
  auto r = test::run_in_child([&] {
    Args args(words);
    do_initialization(args.count(), args.list.data());
    print_settings();
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Compared byte for byte with the child's output. The text ends in a single blank, with no newline
// after it.
const std::string HELP_TEXT =
    "Standard options are : \n"
    "-a   atoms_types    :  atom_types is a file name contain definitions of atom types. \n"
    "-r   residues       :  residues is a file name contain residue definitions.\n"
    "-R      :  use the radii from the original Orvane code ( as opposed to QMT values).\n"
    "-d  debug           : set the dbugging switch to debug\n"
    "-s    : set selection by atoms, directly or from a file. \n"
    "-resi : set selection by residue. \n"
    "-resf : set selection by residue from a file. \n"
    "-sscheck arg :  check ss bonds : 0)not check, 1)if no SSBOND records, 2)always\n"
    "-dicheck arg  : set the distance check used by volume \n"
    "-h    : print this message \n"
    " ";

TEST(DoInitialization, SettingsFromTheStandardOptions) {
  // The values with no options given. A case that expects this string shows that its words were
  // not recognized as options and did not move next.
  const std::string defaults =
      "w=0 d=0 ss=1 missing=2 dicheck=-1 next=1 residues=none resfile=none s=none\n";
  struct Case {
    std::vector<std::string> words;
    std::string settings;
  };
  // next is the index of the first word not taken by the options. Names count on 8 characters, so
  // -residuesX works as -residues while the shorter -resi does not match. The first -d wins over a
  // second one. In "-d -w" the second word is both the value of -d, converting to 0, and an option
  // itself. A file named before an option is passed over, as "a.pdb -w" gives next=3. After "--"
  // options are no longer looked for, so -d at index 3 stays a plain argument. A number too large
  // is held at 2147483647.
  const std::vector<Case> cases = {
      {{"prog"}, defaults},
      {{"prog", "-help"}, defaults},
      {{"prog", "-resi", "5"}, defaults},
      {{"prog", "-residues", "5"},
       "w=0 d=0 ss=1 missing=2 dicheck=-1 next=3 residues=5 resfile=none s=none\n"},
      {{"prog", "-residuesX", "5"},
       "w=0 d=0 ss=1 missing=2 dicheck=-1 next=3 residues=5 resfile=none s=none\n"},
      {{"prog", "-d", "3", "-d", "4"},
       "w=0 d=3 ss=1 missing=2 dicheck=-1 next=3 residues=none resfile=none s=none\n"},
      {{"prog", "-d", "-w"},
       "w=1 d=0 ss=1 missing=2 dicheck=-1 next=3 residues=none resfile=none s=none\n"},
      {{"prog", "a.pdb", "-w"},
       "w=1 d=0 ss=1 missing=2 dicheck=-1 next=3 residues=none resfile=none s=none\n"},
      {{"prog", "-w", "--", "-d", "3", "x.pdb"},
       "w=1 d=0 ss=1 missing=2 dicheck=-1 next=3 residues=none resfile=none s=none\n"},
      {{"prog", "-sscheck", "2", "-missing", "0", "-dicheck", "4.5", "-s", "12", "-resfile", "f"},
       "w=0 d=0 ss=2 missing=0 dicheck=4.5 next=11 residues=none resfile=f s=12\n"},
      {{"prog", "-sscheck", "x"},
       "w=0 d=0 ss=0 missing=2 dicheck=-1 next=3 residues=none resfile=none s=none\n"},
      {{"prog", "-a"}, "w=0 d=0 ss=1 missing=2 dicheck=-1 next=3 residues=none resfile=none s=none\n"},
      {{"prog", "-d", "99999999999999"},
       "w=0 d=2147483647 ss=1 missing=2 dicheck=-1 next=3 residues=none resfile=none s=none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(settings_after(c.words), c.settings);
  }
}

TEST(DoInitialization, CountZeroLooksUpNothing) {
  auto r = test::run_in_child([] {
    // With a count of zero the list is not touched, so a null pointer is allowed, and later
    // lookups find nothing.
    do_initialization(0, nullptr);
    print_settings();
    std::printf("%s\n", d_getopt("i", 1) == nullptr ? "none" : "found");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "w=0 d=0 ss=1 missing=2 dicheck=-1 next=1 residues=none resfile=none s=none\nnone\n");
}

TEST(DoInitialization, HelpEndsTheProcessBeforeAnythingElse) {
  auto r = test::run_in_child([] {
    // The -w after -h has no effect that could be seen, since the process ends with status 0
    // inside do_initialization. The line printed after it must be absent from the output.
    Args args({"prog", "-h", "-w"});
    do_initialization(args.count(), args.list.data());
    std::printf("not reached\n");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, HELP_TEXT);
  EXPECT_EQ(r.err, "");
}

TEST(DoInitialization, MissingTypesFileIsFatal) {
  auto r = test::run_in_child([] {
    // The file is opened during the set-up itself, so a bad name ends the process there and not at
    // the first use of a type.
    Args args({"prog", "-a", "/nonexistent/types"});
    do_initialization(args.count(), args.list.data());
  });
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "serious error: Failed to open types file [ /nonexistent/types ]\n");
}

TEST(DGetopt, FirstOccurrenceAndEightCharacterNames) {
  auto r = test::run_in_child([] {
    Args args({"prog", "-abcdefghij", "v1", "-abcdefgh", "v2", "-x", "-y", "last"});
    // d_getopt works on these globals, so they can be set directly without running the whole
    // set-up.
    e_argc = args.count();
    e_argv = args.list.data();
    // The second argument is the distance from the option to the word returned: 1 gives the next
    // word, 0 the option itself. The long name is cut to 8 characters and finds v1 at the first
    // match, while the 7 characters of abcdefg match nothing. The value of -x is -y, although that
    // is an option too. A word without a dash is not an option, so "last" gives null.
    std::printf("%s %s %s %s %s\n", shown(d_getopt("abcdefghXYZ", 1)), shown(d_getopt("abcdefg", 1)),
                shown(d_getopt("x", 1)), shown(d_getopt("y", 0)), shown(d_getopt("last", 0)));
    // 7 is the index of "last", the word after -y at index 6.
    std::printf("%d %d\n", command_line_option("x"), next_file_argument);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "v1 none -y -y none\n1 7\n");
}

class FileArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir();
    const char* atom = "ATOM      1  CA  ALA A   1       1.000   2.000   3.000  1.00 20.00\n";
    test::write_file(dir + "/a.pdb", atom);
    test::write_file(dir + "/b.pdb", std::string(atom) + atom);
  }
  // Runs after a failed test as well, so the directory does not stay behind.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

TEST_F(FileArguments, ReadNextFileTakesTheArgumentsInOrder) {
  auto r = test::run_in_child([&] {
    Args args({"prog", "-sscheck", "2", dir + "/a.pdb", dir + "/b.pdb"});
    do_initialization(args.count(), args.list.data());
    // One read more than there are files: the third must return null, printed as -1. The first
    // read starts at index 3, because -sscheck and its value take 1 and 2.
    for (int i = 0; i < 3; ++i) {
      StructureFile* f = read_next_file(0);
      std::printf("%d\n", f != nullptr ? f->atom_count : -1);
      if (f != nullptr) free_file_records(f);
    }
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n2\n-1\n");
}

TEST_F(FileArguments, ReadAllFilesMergesInOrder) {
  auto r = test::run_in_child([&] {
    Args args({"prog", dir + "/b.pdb", dir + "/a.pdb"});
    do_initialization(args.count(), args.list.data());
    StructureFile* f = read_all_files(0);
    // 2 atoms from b.pdb and 1 from a.pdb make one structure of 3.
    std::printf("%d\n", f->atom_count);
    free_file_records(f);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "3\n");
}

// Sets the two checked readers side by side. They differ only when no argument is left:
// read_next_file_checked returns null, read_next_file_and_check ends the process. A file that
// cannot be opened is fatal in both.
TEST_F(FileArguments, CheckedReadsReportFailures) {
  struct Case {
    std::vector<std::string> words;
    bool and_check;
    int status;
    std::string err_tail, out;
  };
  const std::vector<Case> cases = {
      {{"prog"}, false, 0, "", "none\n"},
      {{"prog"}, true, 100, "serious error: Failed to open input [ No argument ]\n", ""},
      {{"prog", "/nonexistent.pdb"}, false, 100,
       "serious error: Failed to open input [ /nonexistent.pdb ]\n", ""},
      {{"prog", "/nonexistent.pdb"}, true, 100,
       "serious error: Failed to open input [ /nonexistent.pdb ]\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    auto r = test::run_in_child([&] {
      Args args(c.words);
      do_initialization(args.count(), args.list.data());
      StructureFile* f = c.and_check ? read_next_file_and_check(0) : read_next_file_checked(0);
      std::printf("%s\n", f == nullptr ? "none" : "file");
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // The open attempt writes two lines of its own before the fatal message. Without an argument
    // no open is tried, so these lines are missing.
    std::string opened = c.words.size() > 1
                             ? "open_and_read_pdb(): Trying to read /nonexistent.pdb\n"
                               "open_and_read_pdb(): Unable to open file, returning NULL.\n"
                             : "";
    EXPECT_EQ(r.err, opened + c.err_tail);
  }
}

}  // namespace
