// quillax-helices with helices assigned from the coordinates: --helices,
// --min-residues and the columns source and class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Run in tests/data, so that the file column shows the sample's name.
Outcome helices(const std::vector<std::string>& args) {
  std::vector<std::string> argv{quillax::test::helices_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  quillax::test::ChildResult r =
      quillax::test::run_program(argv, {}, "", quillax::test::source_path("tests/data"));
  EXPECT_TRUE(r.exited) << r.err;
  return {r.status, r.out, r.err};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A row of the plain table with helix id, source and class put in after
// the helix column, as --helices shows them.
std::string with_source(const std::string& row, const std::string& id, const std::string& source,
                        const std::string& helix_class) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = row.find('\t', at);
    f.push_back(row.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  f[2] = id;
  f.insert(f.begin() + 3, {source, helix_class});
  std::string out;
  for (std::size_t k = 0; k < f.size(); ++k) out += (k ? "\t" : "") + f[k];
  return out;
}

const std::string HEADER =
    "file\tmodel\thelix\tsource\tclass\tchain\tfirst_residue\tfirst_number\tfirst_insertion\t"
    "last_residue\tlast_number\tlast_insertion\tresidues\tatoms\tn_x\tn_y\tn_z\tc_x\tc_y\tc_z\t"
    "length\tdir_x\tdir_y\tdir_z";

TEST(QuillaxHelicesAssigned, AssignedHelicesHaveTheAxesOfTheirRanges) {
  // 1cbs: alpha helices at 15-21 and 26-36 (as mkdssp assigns them).
  const Outcome assigned = helices({"--helices", "assigned", "1cbs.pdb"});
  const Outcome ranges = helices({"--range", "A:15-21", "--range", "A:26-36", "1cbs.pdb"});
  ASSERT_EQ(assigned.status, 0) << assigned.err;
  EXPECT_EQ(assigned.err, "");
  const std::vector<std::string> got = lines_of(assigned.out), plain = lines_of(ranges.out);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(got[0], HEADER);
  EXPECT_EQ(got[1], with_source(plain[1], "H1", "assigned", "alpha"));
  EXPECT_EQ(got[2], with_source(plain[2], "H2", "assigned", "alpha"));
  // The same from the compressed mmCIF copy, but for the file name.
  const Outcome cif = helices({"--helices", "assigned", "1cbs.cif.gz"});
  const std::vector<std::string> cif_rows = lines_of(cif.out);
  ASSERT_EQ(cif_rows.size(), 3u);
  EXPECT_EQ(cif_rows[1].substr(cif_rows[1].find('\t')), got[1].substr(got[1].find('\t')));

  // Shorter helices are left out below --min-residues.
  const Outcome longer = helices({"--helices", "assigned", "--min-residues", "8", "1cbs.pdb"});
  EXPECT_EQ(longer.out, HEADER + "\n" + with_source(plain[2], "H1", "assigned", "alpha") + "\n");
}

TEST(QuillaxHelicesAssigned, AutoTakesRecordsWhereTheFileHasAny) {
  // bpti has a HELIX record (class 1); 1zaa1 has none: its helix is assigned.
  const Outcome r = helices({"--helices", "auto", "bpti.pdb", "1zaa1.pdb"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> got = lines_of(r.out);
  ASSERT_EQ(got.size(), 3u);
  const Outcome bpti = helices({"bpti.pdb"});
  EXPECT_EQ(got[1], with_source(lines_of(bpti.out)[1], "H4", "record", "alpha"));
  const Outcome zaa = helices({"1zaa1.pdb", "--range", "A:19-30"});
  EXPECT_EQ(got[2], with_source(lines_of(zaa.out)[1], "H1", "assigned", "alpha"));
  // The default is auto, without the two columns.
  std::string row = lines_of(zaa.out)[1];
  row.replace(row.find("A:19-30"), 7, "H1");
  EXPECT_EQ(lines_of(helices({"1zaa1.pdb"}).out)[1], row);
  // records: none for 1zaa1, no failure.
  const Outcome records = helices({"--helices", "records", "1zaa1.pdb"});
  EXPECT_EQ(records.out, HEADER + "\n");
  EXPECT_EQ(records.status, 0);
}

TEST(QuillaxHelicesAssigned, EveryModelAndTheEdges) {
  const Outcome models = helices({"--helices", "assigned", "--all-models", "helix-models.pdb"});
  const std::vector<std::string> rows = lines_of(models.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].substr(0, 42), "helix-models.pdb\t1\tH1\tassigned\talpha\tI\tALA");
  EXPECT_EQ(rows[2].substr(0, 42), "helix-models.pdb\t2\tH1\tassigned\talpha\tI\tALA");
  // A protein without helices (1a1p), CA atoms only (hivp, whose records
  // are not asked for): no rows, no failure.
  const Outcome none = helices({"--helices", "assigned", "1a1p.pdb", "hivp.pdb"});
  EXPECT_EQ(none.out, HEADER + "\n");
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.status, 0);
  // A file without atoms fails with its own message.
  const Outcome text = helices({"--helices", "assigned", "secondary/corpus.txt"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "quillax-helices: secondary/corpus.txt: no atoms: not a PDB or mmCIF file?\n");
  const Outcome bad = helices({"--helices", "some", "1a1p.pdb"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "quillax-helices: unknown helix source 'some' (records, assigned or auto)\n"
            "Try 'quillax-helices --help' for more information.\n");
  const Outcome zero = helices({"--min-residues", "0", "1a1p.pdb"});
  EXPECT_EQ(zero.status, 2);
  EXPECT_EQ(zero.err,
            "quillax-helices: invalid number of residues '0'\n"
            "Try 'quillax-helices --help' for more information.\n");
}

}  // namespace
