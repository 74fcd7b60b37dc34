// Replays every input that ever crashed a fuzz target (fuzz/regressions/),
// and the seed corpora, through the target's own code path, one input per
// child process. A fatal report is a normal end of an input; a crash, a
// sanitizer report, a leak or a broken expectation of the target is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/targets.hpp"
#include "support/child.hpp"

using namespace quillax;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_of(const std::string& folder) {
  std::vector<fs::path> files;
  const fs::path dir = test::source_path(folder);
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool has_report(const std::string& err) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                           "runtime error:", "quillax fuzz:"})
    if (err.find(mark) != std::string::npos) return true;
  return false;
}

// Replays each input of the folder through the target; gives the count.
std::size_t replay(const fuzz::Target& target, const std::string& folder) {
  const std::vector<fs::path> files = inputs_of(folder);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string data = test::read_file(file.string());
    test::ChildResult r = test::run_in_child([&] {
      fuzz::run_input(target, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    });
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err.substr(0, 4000);
    EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
    EXPECT_FALSE(has_report(r.err)) << r.err.substr(0, 4000);
  }
  return files.size();
}

class CrashCorpus : public ::testing::TestWithParam<const fuzz::Target*> {};

TEST_P(CrashCorpus, RegressionsEndCleanly) {
  replay(*GetParam(), std::string("fuzz/regressions/") + GetParam()->name);
}

TEST_P(CrashCorpus, SeedsEndCleanly) {
  EXPECT_GT(replay(*GetParam(), std::string("fuzz/corpus/") + GetParam()->name), 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, CrashCorpus, ::testing::ValuesIn(fuzz::ALL_TARGETS),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
