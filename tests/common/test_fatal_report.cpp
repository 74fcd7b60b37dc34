/*
 * Tests how fatal reports of the library become exceptions and how its messages are collected as
 * text. A FatalReportsThrow object swaps the process-wide exit routine for its lifetime, and a
 * MessageCapture object takes over the message stream in the same scoped way. The two meet in
 * fatal_report_text, which picks the last fatal report out of captured messages.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/fatal_report.hpp"
#include "common/message_capture.hpp"
#include "common/messages.hpp"
#include "common/utils.hpp"
#include "geometry/little-nr.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// Throws a plain int, which the FatalReport handlers below would not catch, so the test cannot
// pass with this routine still in force.
[[noreturn]] void other_routine(int status) { throw status; }

}  // namespace

TEST(FatalReport, ThrowsForItsScopeAndPutsTheRoutineBack) {
  set_exit_routine(other_routine);
  {
    const FatalReportsThrow throwing;
    EXPECT_EQ(current_exit_routine(), &throw_fatal_report);
    int status = -1;
    const MessageCapture quiet;
    try {
      serious_error(1, "Bad", "x");
    } catch (const FatalReport& report) {
      status = report.status;
    }
    EXPECT_EQ(status, 100);
    try {
      nrerror("numeric");
    } catch (const FatalReport& report) {
      status = report.status;
    }
    // The two kinds of report carry different statuses: 100 from serious_error and 1 from nrerror.
    EXPECT_EQ(status, 1);
  }
  EXPECT_EQ(current_exit_routine(), &other_routine);
  set_exit_routine(nullptr);
}

TEST(FatalReport, TextIsTheLastReportOfTheMessages) {
  struct Case {
    const char* messages;
    // The text keeps the report's inner line break but not its final one; the line form puts a
    // space in place of that break.
    const char* text;
    const char* line;
  } cases[] = {
      {"open_and_read_pdb(): Trying to read x\nserious error: Bad [ y ]\n", "serious error: Bad [ y ]",
       "serious error: Bad [ y ]"},
      {"Run-time error...\nToo many iterations in routine jacobi\n",
       "Run-time error...\nToo many iterations in routine jacobi",
       "Run-time error... Too many iterations in routine jacobi"},
      // The last report wins, whichever its kind.
      {"Run-time error...\nfirst\nserious error: second [  ]\r\n", "serious error: second [  ]",
       "serious error: second [  ]"},
      {"serious error: first [  ]\nRun-time error...\nsecond\n", "Run-time error...\nsecond",
       "Run-time error... second"},
      // Only at the start of a line.
      {"a serious error: quoted\n", "", ""},
      {"a line\nanother\n", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatal_report_text(c.messages), c.text) << c.messages;
    EXPECT_EQ(fatal_report_line(c.messages), c.line) << c.messages;
  }
}

TEST(MessageCapture, TakesTheLibrarysMessagesAndNests) {
  std::string outer_text, inner_text;
  const std::string leaked = test::capture_stderr([&] {
    MessageCapture outer;
    warning(1, "first", "a");
    {
      // While the inner capture lives it alone gets the messages; its end makes the outer one
      // active again, so "inner" is missing from the outer text.
      MessageCapture inner;
      EXPECT_EQ(MessageCapture::active(), &inner);
      warning(2, "inner", 2);
      inner_text = inner.text();
    }
    EXPECT_EQ(MessageCapture::active(), &outer);
    warning(1, "last", "b");
    outer_text = outer.text();
  });
  EXPECT_EQ(leaked, "");
  EXPECT_EQ(MessageCapture::active(), nullptr);
  EXPECT_EQ(inner_text, "warning :  inner [ 2 ]\n");
  EXPECT_EQ(outer_text, "warning: first [ a ]\nwarning: last [ b ]\n");
  // The messages go to stderr again.
  EXPECT_EQ(test::capture_stderr([] { warning(1, "after", "c"); }), "warning: after [ c ]\n");
}

TEST(MessageCapture, ALimitKeepsTheEndAndMarksStayValid) {
  MessageCapture capture(100);
  const std::string line(30, 'x');
  for (int i = 0; i < 3; ++i) std::fprintf(message_stream(), "%s\n", line.c_str());
  const std::size_t mark = capture.size();
  // Three lines of 30 characters and a newline: 3 * 31 = 93.
  EXPECT_EQ(mark, 93u);
  std::fputs("serious error: end [  ]\n", message_stream());
  // The size counts everything written, 93 + 24 = 117, although at most 100 characters are still
  // held. That is why a mark taken earlier stays usable after old text has been dropped.
  EXPECT_EQ(capture.size(), 117u);
  EXPECT_LE(capture.text().size(), 100u);
  EXPECT_EQ(capture.since(mark), "serious error: end [  ]\n");
  EXPECT_EQ(capture.since(capture.size()), "");
  // A mark older than what is held gives all that is held.
  EXPECT_EQ(capture.since(0), capture.text());
  EXPECT_EQ(fatal_report_text(capture.text()), "serious error: end [  ]");
}
