/*
 * Checks that call_exit ends the process with the given status after writing out pending output,
 * and that a routine installed in its place can throw instead, so that a fatal report is survived.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "common/call-exit.hpp"
#include "common/utils.hpp"
#include "support/child.hpp"

using namespace quillax;

TEST(CallExit, EndsWithTheStatusAndFlushesOutput) {
  for (int status : {0, 1, 7, 100}) {
    auto r = test::run_in_child([status] {
      // No newline, so the text is still in the stdio buffer when the exit comes.
      std::printf("partial line");
      std::fputs("err", stderr);
      call_exit(status);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "partial line");
    EXPECT_EQ(r.err, "err");
  }
}

namespace {

struct Stopped {
  int status;
};

[[noreturn]] void throw_status(int status) { throw Stopped{status}; }

}  // namespace

TEST(CallExit, RoutineCanStopAFatalReportWithoutEndingTheProcess) {
  set_exit_routine(throw_status);
  int caught = -1;
  std::string err = test::capture_stderr([&] {
    // The exception is caught inside the lambda, so capture_stderr returns normally with the text.
    try {
      serious_error(2, "Too many", 3);
    } catch (const Stopped& s) {
      caught = s.status;
    }
  });
  set_exit_routine(nullptr);
  EXPECT_EQ(caught, 100);
  EXPECT_EQ(err, "serious error: Too many [ 3 ]\n");

  // With the routine removed the plain exit is back.
  auto r = test::run_in_child([] { call_exit(5); });
  EXPECT_EQ(r.status, 5);
}
