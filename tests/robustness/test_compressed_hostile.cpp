// Hostile compressed input: gzip files cut short, with corrupted bytes, a
// header alone, an empty file. Each ends in one fatal report naming the file
// and zlib's reason, and never in a structure made of what was read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/gzip.hpp"

using namespace quillax;

namespace {

std::string trying(const std::string& path) { return "open_and_read_pdb(): Trying to read " + path + "\n"; }

std::string failure(const std::string& name, const std::string& reason) {
  return "serious error: Failed to decompress input [ " + name + ": " + reason + " ]\n";
}

class CompressedHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string put(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    test::write_file(path, bytes);
    return path;
  }
  // open_and_read_pdb in a child; a structure that comes back is noted on
  // standard output.
  static test::ChildResult read_in_child(const std::string& path) {
    return test::run_in_child([&] {
      StructureFile* f = open_and_read_pdb(path.c_str(), 0);
      std::printf("structure of %d records\n", f != nullptr ? f->atom_count : -1);
      if (f != nullptr) free_file_records(f);
    });
  }
  void expect_failure(const std::string& bytes, const std::string& reason) {
    const std::string path = put("x.pdb.gz", bytes);
    const test::ChildResult r = read_in_child(path);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, trying(path) + failure(path, reason));
  }
  const std::string text = test::read_file(test::source_path("tests/data/bpti.pdb"));
  const std::string gz = test::gzip_compress(text);
  std::string dir = test::make_temp_dir();
};

TEST_F(CompressedHostile, CutShortAnywhere) {
  // In the header, in the compressed data, in the check values at the end.
  const std::size_t n = gz.size();
  for (std::size_t size : {std::size_t{2}, std::size_t{3}, std::size_t{9}, std::size_t{10}, std::size_t{11},
                           std::size_t{40}, n / 4, n / 2, n - 9, n - 8, n - 5, n - 4, n - 1}) {
    SCOPED_TRACE("first " + std::to_string(size) + " of " + std::to_string(n) + " bytes");
    expect_failure(gz.substr(0, size), "unexpected end of file");
  }
}

// A file of a megabyte and more is decompressed ahead of the reader: the
// fault is reported all the same, and only when the reader reaches it.
TEST_F(CompressedHostile, LargeFileCutShortOrCorrupt) {
  std::string large;
  while (large.size() < (std::size_t{3} << 19)) large += text;
  const std::string stored = test::gzip_compress(large, 0);
  ASSERT_GE(stored.size(), std::size_t{1} << 20);
  for (std::size_t size : {stored.size() / 3, stored.size() - 1}) expect_failure(stored.substr(0, size), "unexpected end of file");
  std::string bad = stored;
  bad[bad.size() - 8] ^= 1;
  expect_failure(bad, "incorrect data check");
}

TEST_F(CompressedHostile, HeaderAlone) {
  expect_failure(test::gzip_compress("").substr(0, 10), "unexpected end of file");
}

TEST_F(CompressedHostile, CorruptedBytesWithZlibsReason) {
  struct Case {
    const char* what;
    std::size_t at;
    int set;   // bits set in the byte
    int flip;  // then bits flipped
    const char* reason;
  };
  const long n = static_cast<long>(gz.size());
  const Case cases[] = {
      {"compression method", 2, 0, 0x01, "unknown compression method"},
      {"reserved header flags", 3, 0xe0, 0, "unknown header flags set"},
      {"first block of the reserved type", 10, 0x06, 0, "invalid block type"},
      {"data check", static_cast<std::size_t>(n - 8), 0, 0x01, "incorrect data check"},
      {"length check", static_cast<std::size_t>(n - 4), 0, 0x01, "incorrect length check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = gz;
    bytes[c.at] = static_cast<char>((bytes[c.at] | c.set) ^ c.flip);
    expect_failure(bytes, c.reason);
  }
}

TEST_F(CompressedHostile, CorruptedBytesInTheData) {
  // Whatever the flipped byte decodes to, the read ends in one report with
  // one of inflate's reasons and hands out no structure.
  const std::set<std::string> reasons = {
      "invalid block type", "invalid stored block lengths", "too many length or distance symbols",
      "invalid code lengths set", "invalid bit length repeat", "invalid literal/lengths set",
      "invalid distances set", "invalid literal/length code", "invalid distance code",
      "invalid distance too far back", "incorrect data check", "incorrect length check",
      "invalid code -- missing end-of-block", "unexpected end of file"};
  const std::string path = put("x.pdb.gz", "");
  for (std::size_t at = 12; at + 8 < gz.size(); at += gz.size() / 23) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string bytes = gz;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    test::write_file(path, bytes);
    const test::ChildResult r = read_in_child(path);
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, "");
    const std::string lead = trying(path);
    ASSERT_EQ(r.err.compare(0, lead.size(), lead), 0) << r.err;
    // The last line is the report.
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string line = r.err.substr(last + 1);
    bool known = false;
    for (const std::string& reason : reasons) known = known || line == failure(path, reason);
    EXPECT_TRUE(known) << line;
  }
}

TEST_F(CompressedHostile, LaterMemberCutShortOrCorrupt) {
  const std::string half = text.substr(0, text.size() / 2);
  const std::string second = test::gzip_compress(text.substr(text.size() / 2));
  expect_failure(test::gzip_compress(half) + second.substr(0, second.size() / 2), "unexpected end of file");
  std::string bad = second;
  bad[bad.size() - 8] ^= 1;
  expect_failure(test::gzip_compress(half) + bad, "incorrect data check");
}

// A model of one atom, then one of 8000 atoms (more than the stream
// decompresses at a time), then one more of one atom.
std::string three_models() {
  std::string t;
  for (int m = 1; m <= 3; ++m) {
    t += "MODEL        " + std::to_string(m) + "\n";
    for (int i = 1; i <= (m == 2 ? 8000 : 1); ++i) {
      char line[128];
      std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n", i % 100000,
                    i % 10000, 1.0 * m, 0.001 * i, 3.0);
      t += line;
    }
    t += "ENDMDL\n";
  }
  return t;
}

TEST_F(CompressedHostile, FaultAfterTheFirstModel) {
  const std::string models = three_models();
  std::string bytes = test::gzip_compress(models);
  bytes[bytes.size() - 8] ^= 1;  // data check
  const std::string path = put("m.pdb.gz", bytes);
  // A whole-file read checks the file to its end.
  {
    const test::ChildResult r = read_in_child(path);
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, trying(path) + failure(path, "incorrect data check"));
  }
  // Model by model: the first model is handed out before the fault is met,
  // the read that meets it ends in the report.
  const std::string cut = put("cut.pdb.gz", test::gzip_compress(models).substr(0, bytes.size() - 6));
  for (const std::string& p : {path, cut}) {
    const test::ChildResult r = test::run_in_child([&] {
      FILE* s = open_for_repeat_read(p.c_str());
      StructureFile* f = nullptr;
      while ((f = repeat_read_pdb(s, f, 0)) != nullptr) std::printf("model %d\n", f->model_number);
      std::printf("no more models\n");
    });
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, "model 1\n");
    EXPECT_EQ(r.err, failure(p, p == path ? "incorrect data check" : "unexpected end of file"));
  }
}

TEST_F(CompressedHostile, StandardInputCutShort) {
  const test::ChildResult r = test::run_in_child(
      [] {
        StructureFile* f = open_pdb_stdin(0);
        std::printf("structure of %d records\n", f != nullptr ? f->atom_count : -1);
      },
      gz.substr(0, gz.size() / 2));
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Trying to read stdin\n" + failure("stdin", "unexpected end of file"));
}

TEST_F(CompressedHostile, EmptyFileIsAnEmptyPlainFile) {
  const std::string path = put("empty.pdb.gz", "");
  const test::ChildResult r = read_in_child(path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "structure of 0 records\n");
  EXPECT_EQ(r.err, trying(path) + "open_and_read_pdb(): Finished reading " + path + "\n");
}

}  // namespace
