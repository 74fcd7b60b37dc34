// The quillax tool on gzip-compressed copies of the samples: the same
// result line, status and diagnostics as on the plain files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "support/child.hpp"
#include "support/gzip.hpp"

namespace {

// The search resumes after the inserted text, so a replacement that contains the searched word is
// not matched again: bpti.pdb becomes bpti.pdb.gz once, where restarting at the same place would
// add .gz without end. The searched word must not be empty.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(ToolOnCompressedSamples, SameLineAsOnThePlainFile) {
  const std::string dir = quillax::test::make_temp_dir();
  for (const char* name : {"bpti.pdb", "1a1p.pdb", "hivp.pdb", "1zaa1.pdb", "2drp1.pdb"}) {
    SCOPED_TRACE(name);
    const std::string text = quillax::test::read_file(quillax::test::source_path(std::string("tests/data/") + name));
    const std::string gz = std::string(name) + ".gz";
    quillax::test::write_file(dir + "/" + name, text);
    quillax::test::write_file(dir + "/" + gz, quillax::test::gzip_compress(text));
    const auto plain = quillax::test::run_program({quillax::test::tool_path(), "-i", name}, {}, "", dir);
    const auto compressed = quillax::test::run_program({quillax::test::tool_path(), "-i", gz}, {}, "", dir);
    // A run that did not exit has no exit status to compare, so this stops the test first.
    ASSERT_TRUE(plain.exited);
    ASSERT_TRUE(compressed.exited);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(compressed.status, plain.status);
    EXPECT_EQ(compressed.out, plain.out);
    // One result line of six numbers.
    std::istringstream words(plain.out);
    double v;
    int count = 0;
    while (words >> v) ++count;
    // Extraction stops at the first word that is not a number, so a stray word after the third
    // number would give a count of 3.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1);
    // The banner's build time is the same binary's: only the path differs.
    EXPECT_EQ(compressed.err, replaced(plain.err, name, gz));
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ToolOnCompressedSamples, FileCutShortEndsWithStatus100) {
  const std::string dir = quillax::test::make_temp_dir();
  const std::string gz = quillax::test::gzip_compress(
      quillax::test::read_file(quillax::test::source_path("tests/data/bpti.pdb")));
  // Half of the stream keeps the gzip header but loses the end of the data and the trailer.
  quillax::test::write_file(dir + "/cut.pdb.gz", gz.substr(0, gz.size() / 2));
  const auto r = quillax::test::run_program({quillax::test::tool_path(), "-i", "cut.pdb.gz"}, {}, "", dir);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "");
  const std::string tail =
      "open_and_read_pdb(): Trying to read cut.pdb.gz\n"
      "serious error: Failed to decompress input [ cut.pdb.gz: unexpected end of file ]\n";
  // Without this check a shorter output would make the unsigned difference below wrap, and substr
  // would throw instead of reporting a failure. The banner before the tail is left unchecked.
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
