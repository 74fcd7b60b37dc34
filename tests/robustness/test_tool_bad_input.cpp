// The tool on inputs and outputs it cannot use: a clear report on standard
// error, a status that is not 0, and never a result line that was not
// computed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.hpp"

using namespace quillax;

namespace {

std::string last_line(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines.empty() ? std::string() : lines.back();
}

// The end of standard error when the input holds no usable atom: the
// numeric layer gives up on the axis.
const char* const NO_ATOMS_END =
    "centroid [18]: npts == 0\n"
    "centroid [75]: m=( nan nan nan )\n"
    "Run-time error...\n"
    "Too many iterations in routine jacobi\n";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

test::ChildResult run_tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{test::tool_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_program(argv, env);
}

// Runs the tool on the example helix with standard output closed (target
// empty) or sent to the given path; gives the status and standard error.
test::ChildResult run_tool_with_stdout(const std::string& target) {
  const std::string dir = test::make_temp_dir();
  const std::string err_path = dir + "/err";
  const std::string input = test::source_path("examples/helix.pdb");
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
    close(err);
    if (target.empty()) {
      close(1);
    } else {
      int out = open(target.c_str(), O_WRONLY);
      if (out < 0 || dup2(out, 1) < 0) _exit(126);
      close(out);
    }
    execl(test::tool_path().c_str(), test::tool_path().c_str(), "-i", input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  test::ChildResult r;
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  r.err = test::read_file(err_path);
  return r;
}

TEST(ToolBadInput, DirectoryCannotBeOpened) {
  const std::string dir = test::make_temp_dir();
  test::ChildResult r = run_tool({"-i", dir});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ends_with(r.err, "open_and_read_pdb(): Unable to open file, returning NULL.\n"
                               "serious error: Failed to open input [ " + dir + " ]\n"))
      << r.err;
}

TEST(ToolBadInput, EmptyInputHasNoAxis) {
  test::ChildResult r = run_tool({"-i", "/dev/null"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ends_with(r.err, NO_ATOMS_END)) << r.err;
}

TEST(ToolBadInput, FifoClosedAtOnceReadsAsEmpty) {
  const std::string fifo = test::make_temp_dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer's open waits for the tool to open the other end; it closes
  // at once, so the tool reads the end of its input.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
  });
  test::ChildResult r = run_tool({"-i", fifo});
  // Should the tool never have opened the fifo, this open lets the writer go.
  int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) close(release);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ends_with(r.err, NO_ATOMS_END)) << r.err;
}

TEST(ToolBadInput, CoordinateThatIsNotANumberGivesNoResult) {
  const std::string path = test::make_temp_dir() + "/nan.pdb";
  test::write_file(path,
                   "ATOM      1  CA  ALA A   1         nan   2.000   3.000  1.00  0.00\n"
                   "ATOM      2  CA  ALA A   2       2.000   3.000   4.500  1.00  0.00\n"
                   "ATOM      3  CA  ALA A   3       3.000   4.000   6.250  1.00  0.00\n");
  test::ChildResult r = run_tool({"-i", path});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ends_with(r.err, "Run-time error...\nToo many iterations in routine jacobi\n")) << r.err;
}

TEST(ToolBadInput, StandardOutputClosed) {
  test::ChildResult r = run_tool_with_stdout("");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(last_line(r.err), "serious error: Failed to write the result [ Bad file descriptor ]");
}

TEST(ToolBadInput, StandardOutputFull) {
  test::ChildResult r = run_tool_with_stdout("/dev/full");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(last_line(r.err), "serious error: Failed to write the result [ No space left on device ]");
}

TEST(ToolBadInput, PathOf5000Characters) {
  const std::string path = "/" + std::string(4999, 'p');
  test::ChildResult r = run_tool({"-i", path});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(last_line(r.err), "serious error: Failed to open input [ " + path + " ]");
}

TEST(ToolBadInput, VariableOf5000CharactersInThePath) {
  const std::string value(5000, 'v');
  test::ChildResult r = run_tool({"-i", "$QUILLAX_LONG/x.pdb"}, {"QUILLAX_LONG=" + value});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\n[GetEnvAndJoin ] $QUILLAX_LONG/x.pdb --> " + value + "/x.pdb\n"), std::string::npos);
  EXPECT_EQ(last_line(r.err), "serious error: Failed to open input [ " + value + "/x.pdb ]");
}

}  // namespace
