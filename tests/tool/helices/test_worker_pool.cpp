// The worker protocol (a result's message, encoded and decoded) and the pool
// run with work that succeeds, ends its worker on purpose, or kills it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "support/child.hpp"
#include "tool/helices/worker_pool.hpp"

using namespace quillax;
using namespace quillax::helices;

TEST(HelicesWorkerPool, MessagesDecodeWholeAndOnlyWhenComplete) {
  FileResult a;
  a.rows = "row 1\nrow 2\n";
  a.errors = "quillax-helices: x: bad\n";
  a.messages = std::string("with a NUL \0 inside", 19);
  a.failed = true;
  FileResult b;  // all empty
  std::string stream = encode_result(7, a) + encode_result(8, b);

  std::string received;
  std::uint32_t index = 0;
  FileResult r;
  // Byte by byte: nothing decodes before the first message is whole.
  const std::size_t first = encode_result(7, a).size();
  for (std::size_t i = 0; i < first - 1; ++i) {
    received += stream[i];
    ASSERT_FALSE(decode_result(received, &index, &r));
  }
  received.append(stream, first - 1, std::string::npos);
  ASSERT_TRUE(decode_result(received, &index, &r));
  EXPECT_EQ(index, 7u);
  EXPECT_EQ(r.rows, a.rows);
  EXPECT_EQ(r.errors, a.errors);
  EXPECT_EQ(r.messages, a.messages);
  EXPECT_TRUE(r.failed);
  ASSERT_TRUE(decode_result(received, &index, &r));
  EXPECT_EQ(index, 8u);
  EXPECT_EQ(r.rows, "");
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(decode_result(received, &index, &r));
}

TEST(HelicesWorkerPool, ResultsInInputOrderWhateverHappensToWorkers) {
  test::ChildResult run = test::run_in_child([] {
    ResultPrinter printer(stdout, false);
    auto work = [](std::size_t index) {
      FileResult r;
      if (index == 2) std::raise(SIGKILL);  // the worker dies
      r.rows = "row " + std::to_string(index) + "\n";
      r.fatal_read = index == 4;  // the worker ends after this one
      return r;
    };
    auto name = [](std::size_t index) { return "in" + std::to_string(index); };
    for (int jobs : {1, 3}) {
      const bool complete = run_in_workers("quillax-helices", 8, jobs, work, name, printer);
      std::printf("complete %d failed %d\n", complete, printer.failed());
      std::fflush(stdout);
    }
  });
  EXPECT_EQ(run.status, 0);
  const std::string rows = "row 0\nrow 1\nrow 3\nrow 4\nrow 5\nrow 6\nrow 7\n";
  EXPECT_EQ(run.out, rows + "complete 1 failed 1\n" + rows + "complete 1 failed 1\n");
  const std::string killed =
      "quillax-helices: in2: the worker process was killed by signal 9 (Killed)\n";
  EXPECT_EQ(run.err, killed + killed);
}

// The pool's own reports carry the name of the program that runs it.
TEST(HelicesWorkerPool, ReportsNameTheProgramThatRunsThePool) {
  test::ChildResult run = test::run_in_child([] {
    ResultPrinter printer(stdout, false);
    auto work = [](std::size_t index) {
      if (index == 1) std::raise(SIGKILL);
      FileResult r;
      r.rows = "row " + std::to_string(index) + "\n";
      return r;
    };
    auto name = [](std::size_t index) { return "in" + std::to_string(index); };
    run_in_workers("quillax-ss", 2, 1, work, name, printer);
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "row 0\n");
  EXPECT_EQ(run.err, "quillax-ss: in1: the worker process was killed by signal 9 (Killed)\n");
}
