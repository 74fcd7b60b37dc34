#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "support/child.hpp"
#include "text/myawk.hpp"

using namespace quillax;

namespace {

// An atom record with the label fields set; atom_name is copied as 4 bytes.
PdbAtom make_atom(const char* residue, int number, const char (&name)[5]) {
  PdbAtom a{};
  a.record_type = ATOM_RECORD;
  for (int i = 0; i < 3 && residue[i] != '\0'; ++i) a.residue_name[i] = residue[i];
  a.residue_number = number;
  std::memcpy(a.atom_name, name, 4);
  return a;
}

std::string read_all(FILE* stream) {
  std::string text;
  int c;
  while ((c = std::fgetc(stream)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

std::string printed_atom(const PdbAtom* atom) {
  return test::written_to_stream([&](FILE* f) { print_an_atom(atom, f); });
}

}  // namespace

TEST(SeriousError, TextFormEndsWithStatus100) {
  auto r = test::run_in_child([] { serious_error(1, "Failed to open input", "in.pdb"); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "serious error: Failed to open input [ in.pdb ]\n");
  EXPECT_EQ(r.out, "");
}

TEST(SeriousError, EveryKindEndsWithStatus100) {
  static PdbAtom atom = make_atom("ALA", 12, {'C', 'A', ' ', '\0'});
  struct Case {
    std::function<void()> body;
    const char* err;
  };
  const std::vector<Case> cases = {
      {[] { serious_error(1, "Bad", ""); }, "serious error: Bad [  ]\n"},
      {[] { serious_error(2, "Bad count", -7); }, "serious error: Bad count [ -7 ]\n"},
      {[] { serious_error(3, "Bad atom", &atom); }, "serious error: Bad atom [  ALA12  / CA  ]\n"},
      {[] { serious_error(3, "Bad atom", nullptr); }, "serious error: Bad atom [  NULL atom ]\n"},
      {[] { serious_error(7, "Unknown kind", "x"); }, ""},
      // A datum of another type than the kind names is still shown.
      {[] { serious_error(1, "Mismatch", 5); }, "serious error: Mismatch [ 5 ]\n"},
  };
  for (const Case& c : cases) {
    auto r = test::run_in_child([&] {
      std::printf("buffered");  // still flushed by the exit
      c.body();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "buffered");
  }
}

TEST(Warning, FormsDifferInSpacing) {
  PdbAtom atom = make_atom("GLY", 3, {'N', ' ', ' ', '\0'});
  std::string err = test::capture_stderr([&] {
    warning(1, "x", "y");
    warning(2, "x", 5);
    warning(3, "x", &atom);
    warning(3, "x", nullptr);
    warning(1, "x", nullptr);
    warning(0, "x", "never");
    warning(4, "x", 4);
  });
  EXPECT_EQ(err,
            "warning: x [ y ]\n"
            "warning :  x [ 5 ]\n"
            "warning : x [  GLY3   / N   ]\n"
            "warning : x [  NULL atom ]\n"
            "warning: x [ (null) ]\n");
}

TEST(Warning, NullFromCCallersIsAMissingText) {
  // NULL builds with every report and prints as "(null)"; the datum types
  // around it keep their overloads (0 is a number, a non-const atom an atom).
  PdbAtom atom = make_atom("GLY", 3, {'N', ' ', ' ', '\0'});
  PdbAtom* mutable_atom = &atom;
  long count = 6;
  std::string err = test::capture_stderr([&] {
    warning(1, "x", NULL);
    warning(2, "x", 0);
    warning(2, "x", 'A');
    warning(3, "x", mutable_atom);
    warning(2, "x", static_cast<short>(count));
    give_warning = 1;
    soft_warning(1, "x", NULL);
    give_warning = 0;
  });
  EXPECT_EQ(err,
            "warning: x [ (null) ]\n"
            "warning :  x [ 0 ]\n"
            "warning :  x [ 65 ]\n"
            "warning : x [  GLY3   / N   ]\n"
            "warning :  x [ 6 ]\n"
            "warning: x [ (null) ]\n");
  auto r = test::run_in_child([] { serious_error(1, "Failed to open input", NULL); });
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "serious error: Failed to open input [ (null) ]\n");
}

TEST(Warning, SoftWarningFollowsGiveWarning) {
  PdbAtom atom = make_atom("GLY", 3, {'N', ' ', ' ', '\0'});
  auto all = [&] {
    soft_warning(1, "x", "y");
    soft_warning(2, "x", 5);
    soft_warning(3, "x", &atom);
  };
  ASSERT_EQ(give_warning, 0);
  EXPECT_EQ(test::capture_stderr(all), "");
  give_warning = 1;
  std::string shown = test::capture_stderr(all);
  give_warning = 0;
  EXPECT_EQ(shown, "warning: x [ y ]\nwarning :  x [ 5 ]\nwarning : x [  GLY3   / N   ]\n");
}

TEST(PrintAnAtom, LabelIsBoundedAndAligned) {
  PdbAtom ala = make_atom("ALA", 12, {'C', 'A', ' ', '\0'});
  EXPECT_EQ(printed_atom(&ala), " ALA12  / CA ");
  EXPECT_EQ(printed_atom(nullptr), " NULL atom");

  // A name that fills its 4 characters has no terminator; the bytes after it
  // (alt_loc, chain, insertion) must not show.
  PdbAtom full = make_atom("TRP", -5, {'C', 'E', 'H', '2'});
  full.alt_loc = 'X';
  full.chain = 'Y';
  full.insertion = 'Z';
  EXPECT_EQ(printed_atom(&full), " TRP-5  /CEH2");

  // Short names are right-aligned; a wide number is not cut.
  PdbAtom wide = make_atom("A", 123456, {'O', '\0', 'Q', 'Q'});
  EXPECT_EQ(printed_atom(&wide), "   A123456/   O");
}

TEST(AtomAccess, NthAtomAndAtomByNumber) {
  // Five atoms with serials 1..5 at positions 0..4, then a kept REMARK line
  // whose serial field happens to hold 5 and, at the end, one holding 0.
  std::vector<PdbAtom> records(7);
  std::vector<PdbAtom*> list;
  for (int i = 0; i < 5; ++i) {
    records[i].record_type = i == 2 ? HETATM_RECORD : ATOM_RECORD;
    records[i].serial = i + 1;
  }
  records[5].record_type = REMARK_RECORD;
  records[5].serial = 5;
  records[6].record_type = SSBOND_RECORD;
  for (PdbAtom& r : records) list.push_back(&r);
  StructureFile file{};
  file.atoms = list.data();
  file.atom_count = static_cast<int>(list.size());

  EXPECT_EQ(nth_atom(&file, 0), &records[0]);
  EXPECT_EQ(nth_atom(&file, 6), &records[6]);
  EXPECT_EQ(nth_atom(&file, 7), nullptr);
  EXPECT_EQ(nth_atom(&file, -1), nullptr);

  EXPECT_EQ(atom_by_number(&file, 5), &records[4]);  // position 5 is the REMARK
  EXPECT_EQ(atom_by_number(&file, 3), &records[2]);  // HETATM counts as an atom
  EXPECT_EQ(atom_by_number(&file, 1), &records[0]);
  EXPECT_EQ(atom_by_number(&file, 0), nullptr);  // only non-atom records hold 0
  EXPECT_EQ(atom_by_number(&file, 6), nullptr);
  EXPECT_EQ(atom_by_number(&file, -1), nullptr);
  EXPECT_EQ(atom_by_number(&file, INT_MAX), nullptr);

  // Serial equal to position: found directly; a duplicate later is not seen.
  records[6].record_type = ATOM_RECORD;
  records[6].serial = 6;
  records[1].serial = 6;
  EXPECT_EQ(atom_by_number(&file, 6), &records[6]);
  records[1].serial = 2;
  records[3].serial = 2;
  EXPECT_EQ(atom_by_number(&file, 2), &records[1]);

  StructureFile empty{};
  EXPECT_EQ(nth_atom(&empty, 0), nullptr);
  EXPECT_EQ(atom_by_number(&empty, 0), nullptr);
}

TEST(AtomAccess, Distance) {
  PdbAtom a{}, b{};
  a.x = 1.0;
  a.y = 2.0;
  a.z = 3.0;
  b.x = 4.0;
  b.y = -2.0;
  b.z = 3.0;
  EXPECT_DOUBLE_EQ(atoms_distance(&a, &b), 5.0);
  EXPECT_DOUBLE_EQ(atoms_distance(&b, &b), 0.0);
}

TEST(AtomNames, Tests) {
  struct Case {
    char name[5];
    int ca, cb, c, n, o, ca_or_p;
  };
  const Case cases[] = {
      {{'C', 'A', ' ', '\0'}, 1, 0, 0, 0, 0, 1},   {{'C', 'A', '1', '\0'}, 1, 0, 0, 0, 0, 1},
      {{'C', 'B', ' ', '\0'}, 0, 1, 0, 0, 0, 0},   {{'C', ' ', ' ', '\0'}, 0, 0, 1, 0, 0, 0},
      {{'N', ' ', ' ', '\0'}, 0, 0, 0, 1, 0, 0},   {{'O', ' ', ' ', '\0'}, 0, 0, 0, 0, 1, 0},
      {{'O', '5', '*', '\0'}, 0, 0, 0, 0, 0, 1},   {{'O', '5', '\'', '\0'}, 0, 0, 0, 0, 0, 0},
      {{'N', 'Z', ' ', '\0'}, 0, 0, 0, 0, 0, 0},   {{'C', 'A', 'H', '2'}, 1, 0, 0, 0, 0, 1},
      {{'C', '\0', '\0', '\0'}, 0, 0, 0, 0, 0, 0}, {{'c', 'a', ' ', '\0'}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PdbAtom a = make_atom("ALA", 1, c.name);
    SCOPED_TRACE(std::string(c.name, 4));
    EXPECT_EQ(is_ca(&a), c.ca);
    EXPECT_EQ(is_cb(&a), c.cb);
    EXPECT_EQ(is_c(&a), c.c);
    EXPECT_EQ(is_n(&a), c.n);
    EXPECT_EQ(is_o(&a), c.o);
    EXPECT_EQ(isCAorP(&a), c.ca_or_p);
  }
}

TEST(ReadResidueSpec, ChainNumberInsertion) {
  struct Case {
    const char* text;
    int chain, number, insertion;  // insertion preset to '?'
  };
  const Case cases[] = {
      {"A 123B", 'A', 123, 'B'},
      {"A 123\n", 'A', 123, '?'},
      {"A123", 'A', 123, '?'},
      {"A -5", 'A', -5, '-'},  // the sign is converted, then read as the code
      {"A\t 7 ", 'A', 7, ' '},
      {" 12", ' ', 12, '?'},
      {"A", 'A', 0, '?'},
      {"AX", 'A', 0, 'X'},
      {"", 0, 0, '?'},
      {"B99999999999999", 'B', INT_MAX, '?'},
      {"B-99999999999999", 'B', INT_MIN, '-'},
      {"\xC8 4\xE9", 200, 4, 0xE9},  // bytes above 127 give codes 128..255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int number = -1, chain = -1, insertion = '?';
    read_residue_spec(c.text, &number, &chain, &insertion);
    EXPECT_EQ(chain, c.chain);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(insertion, c.insertion);
  }
}

TEST(TextToInt, ClampsAndKeepsErrno) {
  errno = 42;
  EXPECT_EQ(text_to_int("  -17xyz"), -17);
  EXPECT_EQ(text_to_int("+2147483647"), INT_MAX);
  EXPECT_EQ(text_to_int("2147483648"), INT_MAX);
  EXPECT_EQ(text_to_int("-2147483649"), INT_MIN);
  EXPECT_EQ(text_to_int("abc"), 0);
  EXPECT_EQ(errno, 42);
}

TEST(Memory, HelpersAndStrings) {
  auto* block = static_cast<unsigned char*>(malloc_and_zero(64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  maybe_free(block);
  maybe_free(nullptr);
  void* zero = malloc_and_zero(0);
  EXPECT_NE(zero, nullptr);
  std::free(zero);

  const char text[] = "CA \xFF text";
  char* copy = new_string(text);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  std::free(copy);
  char* saved = SaveString("");
  EXPECT_STREQ(saved, "");
  std::free(saved);
  EXPECT_EQ(SaveString(nullptr), nullptr);
  EXPECT_EQ(new_string(nullptr), nullptr);
}

TEST(Memory, ExhaustionIsFatal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer stops oversized allocations itself";
#else
  auto r = test::run_in_child([] { malloc_and_zero(SIZE_MAX / 2); });
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "serious error: Failed to allocate memory [ " + std::to_string(SIZE_MAX / 2) +
                       " bytes ]\n");
#endif
}

TEST(StrEq, Cases) {
  const char* same = "abc";
  struct Case {
    const char* a;
    const char* b;
    int equal;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1}, {nullptr, "", 0},  {"", nullptr, 0}, {same, same, 1},
      {"abc", "abc", 1},     {"abc", "ABC", 0}, {"abc", "ab", 0}, {"", "", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(StrEq(c.a, c.b), c.equal) << (c.a ? c.a : "none");
}

TEST(StreamFromString, ReadsTheTextBack) {
  FILE* s = stream_from_string("line one\nline \xC3\xA9two\n");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(read_all(s), "line one\nline \xC3\xA9two\n");
  std::rewind(s);
  EXPECT_EQ(std::fgetc(s), 'l');
  std::fclose(s);

  s = stream_from_string("");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::fgetc(s), EOF);
  EXPECT_TRUE(std::feof(s));
  std::fclose(s);

  std::string big(200000, 'x');
  s = stream_from_string(big.c_str());
  EXPECT_EQ(read_all(s), big);
  std::fclose(s);
}

namespace {

// Reads back a stream made while fopen-style files cannot be had, checks it
// is the in-memory one and that it reads and rewinds like a file. Run in a
// child: the result is the exit status, since the child's own output may be
// blocked too.
int check_fallback_stream() {
  FILE* s = stream_from_string("ATOM 1\nATOM 2\n");
  if (s == nullptr) return 2;
  if (fileno(s) != -1) return 3;  // not the in-memory stream
  char line[32];
  if (std::fgets(line, sizeof line, s) == nullptr || std::strcmp(line, "ATOM 1\n") != 0) return 4;
  if (read_all(s) != "ATOM 2\n") return 5;
  std::rewind(s);
  if (read_all(s) != "ATOM 1\nATOM 2\n") return 6;
  if (std::fseek(s, -100, SEEK_CUR) == 0) return 7;  // before the start
  std::fclose(s);
  FILE* empty = stream_from_string("");
  if (empty == nullptr || std::fgetc(empty) != EOF) return 8;
  std::fclose(empty);
  return 0;
}

// Sets the soft limit of a resource and gives the old one back.
rlim_t set_soft_limit(int resource, rlim_t value) {
  rlimit limit{};
  getrlimit(resource, &limit);
  rlim_t old = limit.rlim_cur;
  limit.rlim_cur = value;
  setrlimit(resource, &limit);
  return old;
}

}  // namespace

TEST(StreamFromString, FallsBackToMemoryWithoutDescriptors) {
  auto r = test::run_in_child([] {
    // The lowest free descriptor becomes the limit: no file can be opened.
    int lowest = dup(0);
    close(lowest);
    rlim_t old = set_soft_limit(RLIMIT_NOFILE, static_cast<rlim_t>(lowest));
    if (std::tmpfile() != nullptr) std::_Exit(9);  // the limit did not hold
    int result = check_fallback_stream();
    set_soft_limit(RLIMIT_NOFILE, old);
    std::exit(result);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(StreamFromString, FallsBackToMemoryWhenTheFileCannotGrow) {
  // A temporary file that takes no bytes, as in a full temporary folder.
  auto r = test::run_in_child([] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlim_t old = set_soft_limit(RLIMIT_FSIZE, 0);
    int result = check_fallback_stream();
    set_soft_limit(RLIMIT_FSIZE, old);
    std::exit(result);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}
