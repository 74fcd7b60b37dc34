/*
 * Checks the filters that pass the lines between a start and an end marker, and the function that
 * copies such a section into a new stream. The same state machine is reached with its state in a
 * caller's int, in tables kept for the whole process, or in the flag words of a tokenizer. Each
 * result depends on the calls before it, so lines are fed in order and each filter gets a state of
 * its own. Exclusive forms leave the marker lines out, inclusive forms pass them.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "support/child.hpp"
#include "text/myawk.hpp"

using namespace quillax;

namespace {

using Strings = std::vector<std::string>;

std::string joined(const Strings& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Rewinds first, since the streams under test are handed over at their end.
std::string read_stream(FILE* f) {
  std::rewind(f);
  std::string text;
  int c;
  while ((c = std::getc(f)) != EOF) text += static_cast<char>(c);
  return text;
}

// Table filters keep their state for the whole process: every use takes a
// number of its own.
int next_table_filter = 0;

struct FilterCase {
  const char* name;
  Strings lines;
  Strings exclusive;
  Strings inclusive;
};

const FilterCase filter_cases[] = {
    {"one section of two",
     {"x", "BEGIN", "a", "b", "END", "y", "BEGIN", "c"},
     {"a", "b"},
     {"BEGIN", "a", "b", "END"}},
    {"nested on line",
     {"BEGIN", "a", "BEGIN", "b", "END", "z"},
     {"a", "BEGIN", "b"},
     {"BEGIN", "a", "BEGIN", "b", "END"}},
    {"never closed", {"x", "BEGIN", "a", "b"}, {"a", "b"}, {"BEGIN", "a", "b"}},
    {"off line first",
     {"END", "x", "BEGIN", "a", "END", "b"},
     {"a"},
     {"BEGIN", "a", "END"}},
    {"no on line", {"x", "END", "y"}, {}, {}},
    {"markers are whole first fields",
     {"BEGINS", "BEGIN here", "a b", "END.", "END of it", "c"},
     {"a b", "END."},
     {"BEGIN here", "a b", "END.", "END of it"}},
};

}  // namespace

TEST(SectionFilter, AllFormsFollowTheSameMachine) {
  for (const FilterCase& c : filter_cases) {
    SCOPED_TRACE(c.name);
    // Word forms and table forms, fed with the match results directly.
    int excl_word = 0, incl_word = 0;
    // The exclusive and inclusive tables are separate, but both numbers come from the one counter,
    // so no test meets a state left by another.
    int excl_table = next_table_filter++, incl_table = next_table_filter++;
    Strings ew, iw, et, it;
    for (const std::string& l : c.lines) {
      // Without a blank, find gives npos and the whole line is taken. "BEGINS" and "END." are
      // therefore no markers, while "BEGIN here" is one.
      std::string first = l.substr(0, l.find(' '));
      int on = first == "BEGIN", off = first == "END";
      // A call moves its state on even when it passes nothing, so all four filters are called for
      // each line.
      if (OnBetwP(on, off, &excl_word)) ew.push_back(l);
      if (InclusiveOnBetwP(on, off, &incl_word)) iw.push_back(l);
      if (TrueBetweenP(on, off, excl_table)) et.push_back(l);
      if (InclusiveTrueBetweenP(on, off, incl_table)) it.push_back(l);
    }
    EXPECT_EQ(ew, c.exclusive);
    EXPECT_EQ(et, c.exclusive);
    EXPECT_EQ(iw, c.inclusive);
    EXPECT_EQ(it, c.inclusive);

    // String forms on one tokenizer, each with its own state word.
    auto d = std::make_unique<LineTokenizer>();
    d->stream = stream_from_string(joined(c.lines).c_str());
    InitLexer(d.get());
    Strings e0, e3, i5;
    // The three filters share each tokenized line. fields[0] is the whole line, so "a b" is
    // collected with both words.
    while (TokenizeLine(d.get()) != nullptr) {
      if (OnBetwStrgs(d.get(), "BEGIN", "END")) e0.push_back(d->fields[0]);
      if (OnBetwStrgs2(d.get(), "BEGIN", "END", 3)) e3.push_back(d->fields[0]);
      if (InclusiveOnBetwStrgs(d.get(), "BEGIN", "END", 5)) i5.push_back(d->fields[0]);
    }
    EXPECT_EQ(e0, c.exclusive);
    EXPECT_EQ(e3, c.exclusive);
    EXPECT_EQ(i5, c.inclusive);
    std::fclose(d->stream);
  }
}

TEST(SectionFilter, LinesMatchingBothConditions) {
  // (on, off) per line, and what the exclusive and inclusive filters give.
  struct Step {
    int on, off, exclusive, inclusive;
  };
  const Step steps[] = {
      {1, 1, 0, 0},  // does not start the section
      {0, 0, 0, 0},
      {2, 0, 0, 1},  // any non-zero value is a match
      {1, 1, 1, 1},  // inside: passed like any line, does not end it
      {0, 7, 0, 1},
      {1, 0, 0, 0},  // ended for good
  };
  int excl = 0, incl = 0;
  int excl_table = next_table_filter++, incl_table = next_table_filter++;
  for (const Step& s : steps) {
    EXPECT_EQ(OnBetwP(s.on, s.off, &excl), s.exclusive);
    EXPECT_EQ(InclusiveOnBetwP(s.on, s.off, &incl), s.inclusive);
    EXPECT_EQ(TrueBetweenP(s.on, s.off, excl_table), s.exclusive);
    EXPECT_EQ(InclusiveTrueBetweenP(s.on, s.off, incl_table), s.inclusive);
  }
  // Both bits stay set after the end, and it is the ended bit that keeps the later match in the
  // last step from opening a new section.
  EXPECT_EQ(excl, FILTER_STARTED | FILTER_ENDED);
  EXPECT_EQ(incl, FILTER_STARTED | FILTER_ENDED);
}

TEST(SectionFilter, StateWordBits) {
  // An ended state that was never started can't be started either, and the word stays as it is.
  int ended_only = FILTER_ENDED;
  EXPECT_EQ(OnBetwP(1, 0, &ended_only), 0);
  EXPECT_EQ(InclusiveOnBetwP(0, 0, &ended_only), 0);
  EXPECT_EQ(ended_only, FILTER_ENDED);

  int other_bits = 0x100;
  EXPECT_EQ(InclusiveOnBetwP(1, 0, &other_bits), 1);
  // Starting only adds bit 1: 0x100 becomes 0x101, so callers may keep bits of their own in the
  // word.
  EXPECT_EQ(other_bits, 0x101);

  // Without a state word nothing passes, not even on a match.
  EXPECT_EQ(OnBetwP(1, 0, nullptr), 0);
}

TEST(SectionFilter, TraceShowsTheStateBeforeEachCall) {
  int flag = FILTER_TRACE;
  int inclusive = FILTER_TRACE;
  std::string err = test::capture_stderr([&] {
    OnBetwP(1, 0, &flag);
    OnBetwP(0, 0, &flag);
    OnBetwP(0, 1, &flag);
    // The inclusive form traces under the same name, OnBetwP, and shows the match value 3 as it
    // was given.
    InclusiveOnBetwP(3, 0, &inclusive);
  });
  EXPECT_EQ(err,
            "OnBetwP: OnMatch=1  OffMatch=0 *flag=4 (*flag & 1)=0\n"
            "OnBetwP: OnMatch=0  OffMatch=0 *flag=5 (*flag & 1)=1\n"
            "OnBetwP: OnMatch=0  OffMatch=1 *flag=5 (*flag & 1)=1\n"
            "OnBetwP: OnMatch=3  OffMatch=0 *flag=4 (*flag & 1)=0\n");
  // Trace 4, started 1 and ended 2 add up to 7. The last exclusive trace line still shows 5, as it
  // is printed before the call ends the section.
  EXPECT_EQ(flag, 7);
  // No trace without bit 4.
  int quiet = 0;
  EXPECT_EQ(test::capture_stderr([&] { OnBetwP(1, 0, &quiet); }), "");
}

TEST(SectionFilter, TableFiltersKeepSeparateStates) {
  int a = next_table_filter++, b = next_table_filter++;
  EXPECT_EQ(TrueBetweenP(1, 0, a), 0);  // a starts
  EXPECT_EQ(TrueBetweenP(0, 0, a), 1);
  EXPECT_EQ(TrueBetweenP(0, 0, b), 0);  // b has not started
  // The inclusive table is a pair of its own: its filter a has not started.
  EXPECT_EQ(InclusiveTrueBetweenP(0, 0, a), 0);
  // Starting b in the inclusive table leaves b in the exclusive one unstarted, as the next line
  // shows.
  EXPECT_EQ(InclusiveTrueBetweenP(1, 0, b), 1);
  EXPECT_EQ(TrueBetweenP(0, 0, b), 0);
}

TEST(SectionFilter, NumbersOutsideTheTablesPassNothing) {
  // One below the first number, one past the last, and one far outside.
  for (int n : {-1, FILTER_TABLE_SIZE, 1 << 30}) {
    SCOPED_TRACE(n);
    // The match comes first, so the second call would pass its line if the first had started
    // anything.
    for (int on : {1, 0}) {
      EXPECT_EQ(TrueBetweenP(on, 0, n), 0);
      EXPECT_EQ(InclusiveTrueBetweenP(on, 0, n), 0);
    }
  }
  auto d = std::make_unique<LineTokenizer>();
  d->stream = stream_from_string("BEGIN\na\n");
  InitLexer(d.get());
  while (TokenizeLine(d.get()) != nullptr)
    for (int n : {-1, TOKEN_FILTER_FLAGS}) {
      EXPECT_EQ(OnBetwStrgs2(d.get(), "BEGIN", "END", n), 0);
      EXPECT_EQ(InclusiveOnBetwStrgs(d.get(), "BEGIN", "END", n), 0);
    }
  // The refused numbers must not have touched a flag word inside the array either.
  for (int f : d->filter_flags) EXPECT_EQ(f, 0);
  std::fclose(d->stream);
  EXPECT_EQ(OnBetwStrgs(nullptr, "BEGIN", "END"), 0);
}

TEST(SectionFilter, StringFormsOnLinesWithoutFields) {
  // A line without fields has none as field 1: only a none marker matches it.
  auto d = std::make_unique<LineTokenizer>();
  d->stream = stream_from_string("x\n\na\nEND\n\nb\n");
  InitLexer(d.get());
  Strings none_on, after;
  while (TokenizeLine(d.get()) != nullptr) {
    // The null marker matches the empty second line and starts the section, "a" passes, and END
    // closes it. The second empty line then starts nothing.
    if (OnBetwStrgs2(d.get(), nullptr, "END", 1)) none_on.push_back(d->fields[0]);
    if (InclusiveOnAfterStrg(d.get(), "END")) after.push_back(d->fields[0]);
  }
  EXPECT_EQ(none_on, Strings{"a"});
  EXPECT_EQ(after, (Strings{"END", "", "b"}));
  std::fclose(d->stream);
}

// This filter takes no end marker: from the first match on each line passes, and END is a line
// like the others.
TEST(SectionFilter, InclusiveOnAfterStrgNeverEnds) {
  auto d = std::make_unique<LineTokenizer>();
  d->stream = stream_from_string("x\nHEAD\ny\nEND\n");
  InitLexer(d.get());
  Strings passed;
  while (TokenizeLine(d.get()) != nullptr)
    if (InclusiveOnAfterStrg(d.get(), "HEAD")) passed.push_back(d->fields[0]);
  EXPECT_EQ(passed, (Strings{"HEAD", "y", "END"}));
  std::fclose(d->stream);
}

TEST(NarrowFileBetwStrgs, CopiesTheSectionFromTheStartOfTheStream) {
  FILE* in = stream_from_string("x\nBEGIN\na\nb  c\nEND\ny\n");
  char skip[64];
  ASSERT_NE(std::fgets(skip, sizeof skip, in), nullptr);
  // With the marker line already consumed, the section can only be found if the function goes back
  // to the start of the stream itself.
  ASSERT_NE(std::fgets(skip, sizeof skip, in), nullptr);  // already past BEGIN
  FILE* out = NarrowFileBetwStrgs(in, "BEGIN", "END");
  ASSERT_NE(out, nullptr);
  // "a" with its newline is 2 bytes and "b  c" with its own is 5, together 7. The double blank
  // survives, so lines are copied and not rebuilt from their fields.
  EXPECT_EQ(std::ftell(out), 7);  // given back at its end
  EXPECT_EQ(read_stream(out), "a\nb  c\n");
  std::fclose(out);
  std::fclose(in);

  // An unclosed section whose last line has no newline.
  in = stream_from_string("BEGIN\na\nlast");
  out = NarrowFileBetwStrgs(in, "BEGIN", "END");
  // The section runs to the end of the input, and the last line gains the newline it lacked.
  EXPECT_EQ(read_stream(out), "a\nlast\n");
  std::fclose(out);
  std::fclose(in);

  EXPECT_EQ(NarrowFileBetwStrgs(nullptr, "BEGIN", "END"), nullptr);
}

TEST(NarrowFileBetwStrgs, FallsBackToMemoryWithoutATemporaryFile) {
  // Runs in a child because the lowered descriptor limit would otherwise hold for the tests that
  // follow.
  auto r = test::run_in_child([] {
    // Opened before the descriptors run out, so that only the output stream is affected.
    FILE* in = stream_from_string("BEGIN\nk 1\nEND\n");
    // Use up every file descriptor so that no temporary file can be made.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    // Opens until the limit refuses, which leaves no free number below 64.
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    FILE* out = NarrowFileBetwStrgs(in, "BEGIN", "END");
    for (int fd : taken) close(fd);
    // Leaves the output empty, so the comparison of r.out below reports the failure.
    if (out == nullptr) return;
    // The arguments may be evaluated in either order: read_stream also leaves the stream at its
    // end, so ftell gives 4 both ways.
    std::printf("%ld|%s", std::ftell(out), read_stream(out).c_str());
    std::fclose(out);
    std::fclose(in);
  });
  EXPECT_EQ(r.status, 0);
  // The missing temporary file is reported, yet the section still arrives complete.
  EXPECT_EQ(r.err, "myawk [15]: NarrowFileBetwStrgs can not open a tmpfile\n");
  EXPECT_EQ(r.out, "4|k 1\n");
}
