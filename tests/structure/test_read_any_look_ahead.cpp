// The format check ahead of every read: blank and comment lines before the
// first record cost no memory however many there are, and the records read
// after them are those of the same text without them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "common/message_capture.hpp"
#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/gzip.hpp"

using namespace quillax;

namespace {

class FormatLookAhead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dumm_residue == nullptr) default_initialization();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    test::write_file(path, bytes);
    return path;
  }
  std::string dir = test::make_temp_dir();
};

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const std::string ATOM_LINE = "ATOM      1  CA  ALA A   1       1.000   2.000   3.000  1.00  9.00\n";

TEST_F(FormatLookAhead, BlankLinesBeforeTheFirstRecordTakeNoMemory) {
  // 64 MiB of line ends (and a few longer blank and comment lines, which
  // the PDB reader sees) before the record, compressed to a few kilobytes.
  const std::string lead = "  \r\n# x\n" + std::string(64 << 20, '\n') + "        \n";
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {lead + ATOM_LINE, "atoms 2 first 0 [        \n] x 1\n"},
      {lead + "data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
              "_atom_site.Cartn_z\n1 1.0 2.0 3.0\n",
       "atoms 1 first 1000 [] x 1\n"},
  };
  for (const Case& c : cases) {
    const std::string path = write("lead.gz", test::gzip_compress(c.text, 9));
    const test::ChildResult r = test::run_in_child([&] {
      const long before = peak_kib();
      const MessageCapture quiet;
      StructureFile* f = open_and_read_pdb(path.c_str(), READ_KEEP_OTHER_RECORDS);
      const long grown = peak_kib() - before;
      const PdbAtom* last = f->atoms[f->atom_count - 1];
      std::printf("atoms %d first %d [%s] x %g\n", f->atom_count, f->atoms[0]->record_type,
                  f->atoms[0]->text != nullptr ? f->atoms[0]->text : "", last->x);
      if (grown > 16 * 1024) std::printf("grew %ld KiB\n", grown);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The mmCIF reader's line numbers count the lines passed over.
  const std::string bad = write(
      "bad.cif.gz",
      test::gzip_compress(std::string(1000, '\n') + "data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n"
                          "_atom_site.Cartn_y\n_atom_site.Cartn_z\n1 abc 2.0 3.0\n"));
  const test::ChildResult r = test::run_in_child([&] { open_and_read_pdb(bad.c_str(), 0); });
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "open_and_read_pdb(): Trying to read " + bad +
                       "\nserious error: mmCIF value is not a number [ line 1007: _atom_site.Cartn_x abc ]\n");
}

TEST_F(FormatLookAhead, BlankLinesReadWithinALimitedAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's reservations need more address space than the limit";
#endif
  // More than twice the address space left to the child in line ends, then a
  // record: read as the record alone.
  const std::string path =
      write("blank.pdb.gz", test::gzip_compress(std::string(128 << 20, '\n') + ATOM_LINE, 9));
  const test::ChildResult r = test::run_in_child([&] {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (rlim_t{48} << 20);
    setrlimit(RLIMIT_AS, &limit);
    const MessageCapture quiet;
    StructureFile* f = open_and_read_pdb(path.c_str(), 0);
    std::printf("atoms %d\n", f != nullptr ? f->atom_count : -1);
  });
  EXPECT_TRUE(r.exited) << "signal " << r.status;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "atoms 1\n");
}

}  // namespace
