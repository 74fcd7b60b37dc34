// A read ended by a fatal report through a throwing exit routine closes the
// file it opened.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/call-exit.hpp"
#include "structure/Ninit.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/gzip.hpp"

using namespace quillax;
using quillax::test::ChildResult;
using quillax::test::run_in_child;

namespace {

struct Fatal {
  int status;
};
[[noreturn]] void throw_status(int status) { throw Fatal{status}; }

int open_descriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

}  // namespace

TEST(InterruptedRead, ATruncatedCompressedFileLeavesNoStreamOpen) {
  default_initialization();
  std::string text;
  for (int k = 1; k <= 400; ++k) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00           C\n", k, k,
                  k * 0.5, k * 0.25, k * 0.125);
    text += line;
  }
  const std::string compressed = test::gzip_compress(text);
  const std::string path = testing::TempDir() + "quillax_cut_" + std::to_string(getpid()) + ".pdb.gz";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(compressed.data(), 1, compressed.size() / 2, out);
  std::fclose(out);

  // In a child: the reports go to its own stderr, and what the interrupted
  // reads built (not this test's subject) goes with the child.
  const ChildResult r = run_in_child([&] {
    set_exit_routine(throw_status);
    const int before = open_descriptors();
    int reports = 0;
    for (int k = 0; k < 50; ++k) {
      try {
        open_and_read_pdb(path.c_str(), 0);
      } catch (const Fatal& fatal) {
        reports += fatal.status == 100 ? 1 : 0;
      }
    }
    std::printf("%d %d\n", reports, open_descriptors() - before);
    std::fflush(stdout);
    _exit(0);
  });
  std::remove(path.c_str());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.out, "50 0\n");
}
