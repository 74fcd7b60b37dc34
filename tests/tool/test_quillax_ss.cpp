// The quillax-ss command run as a process: its rows against the library's
// assignment, the formats, models, workers and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child.hpp"

namespace {

// The tests here run the program at QUILLAX_SS_PATH as a child through ss(), which gathers exit
// status, standard output and standard error into one Outcome. Its working directory is
// tests/data, so sample names are given bare and come back bare in the file column and the
// messages. states_of() reduces a TSV table to one character per residue, so that whole
// assignments compare as strings. Some expectations are taken from other runs of the same program
// and check consistency only; the literal texts pin the values themselves.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome ss(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  std::vector<std::string> argv{QUILLAX_SS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  quillax::test::ChildResult r =
      quillax::test::run_program(argv, {}, stdin_text, quillax::test::source_path("tests/data"));
  // A child that did not exit normally is recorded as a failure, but the Outcome is still returned
  // and the caller's checks go on.
  EXPECT_TRUE(r.exited) << r.err;
  return {r.status, r.out, r.err};
}

// The state column of TSV rows.
std::string states_of(const std::string& out) {
  std::string states;
  // This skips the header, so output made with --no-header would lose its first residue here.
  // Empty text gives an empty result.
  std::size_t at = out.find('\n') + 1;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    // The state is the last field and one character wide: a row ending in "103\t\t-\n" adds '-'.
    // Every row must therefore end in a line feed.
    states += out[end - 1];
    at = end + 1;
  }
  return states;
}

TEST(QuillaxSs, RowsPerResidueInEveryFormat) {
  const Outcome r = ss({"2drp1.pdb"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The inner find stops at the end of the header and the outer one at the end of the first row,
  // so exactly two lines are compared.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1),
            "file\tmodel\tchain\tresidue\tnumber\tinsertion\tstate\n"
            "2drp1.pdb\t1\tJ\tPHE\t103\t\t-\n");
  // mkdssp 4.2.2's states of the same file.
  EXPECT_EQ(states_of(r.out), "-EEEETTEEE-TTT--EESSHHHHHHHHHHHS--");
  const Outcome csv = ss({"--format", "csv", "--no-header", "2drp1.pdb"});
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n') + 1), "2drp1.pdb,1,J,PHE,103,,-\n");
  const Outcome json = ss({"--format", "jsonl", "2drp1.pdb"});
  EXPECT_EQ(json.out.substr(0, json.out.find('\n') + 1),
            "{\"file\":\"2drp1.pdb\",\"model\":1,\"chain\":\"J\",\"residue\":\"PHE\",\"number\":103,"
            "\"insertion\":\"\",\"state\":\"-\"}\n");
  // Compressed mmCIF and standard input give the same states.
  EXPECT_EQ(states_of(ss({"1cbs.cif.gz"}).out), states_of(ss({"1cbs.pdb"}).out));
  EXPECT_EQ(states_of(ss({"-"}, quillax::test::read_file(quillax::test::source_path("tests/data/bpti.pdb"))).out),
            "--SGGGSPP---S----EEEEEEETTTTEEEEEEE-SSS--SS-BSSHHHHHHHHTT-");
}

TEST(QuillaxSs, ClassicAndMmcifText) {
  const Outcome dssp = ss({"--format", "dssp", "bpti.pdb"});
  ASSERT_EQ(dssp.status, 0);
  // The residue lines in mkdssp's columns (accessibility 0; a cystine keeps C).
  const std::string header =
      "  #  RESIDUE AA STRUCTURE BP1 BP2  ACC     N-H-->O    O-->H-N    N-H-->O    O-->H-N    TCO  "
      "KAPPA ALPHA  PHI   PSI    X-CA   Y-CA   Z-CA\n";
  const std::size_t at = dssp.out.find(header);
  ASSERT_NE(at, std::string::npos);
  const std::size_t first = at + header.size();
  // Each find steps over one residue line, so two steps from the first lead to the start of
  // residue 3.
  const std::size_t third = dssp.out.find('\n', dssp.out.find('\n', first) + 1) + 1;
  EXPECT_EQ(dssp.out.substr(third, dssp.out.find('\n', third) + 1 - third),
            "    3    3 I D  S >  S+     0   0    0      2,-0.2     3,-1.7     1,-0.2     4,-0.3   0.805 "
            "113.8  60.0 -84.2 -25.3   17.2   99.9   12.0\n");
  const Outcome cif = ss({"--format", "mmcif", "bpti.pdb"});
  EXPECT_NE(cif.out.find("\nHELX_RH_AL_P HELX_RH_AL_P13 ALA I 48 ? CYS I 55 ? 8\n"), std::string::npos)
      << cif.out;
  EXPECT_EQ(cif.out.substr(0, 15), "data_bpti.pdb\n#");
}

TEST(QuillaxSs, ModelsWorkersAndFailures) {
  const Outcome all = ss({"--all-models", "--no-header", "helix-models.pdb"});
  const Outcome second = ss({"--model", "2", "--no-header", "helix-models.pdb"});
  EXPECT_EQ(all.status, 0);
  // An empty second.out would make the suffix comparison below hold for any output.
  ASSERT_FALSE(second.out.empty());
  EXPECT_EQ(all.out.substr(all.out.size() - second.out.size()), second.out);
  EXPECT_EQ(second.out.substr(0, 20), "helix-models.pdb\t2\tI");
  // Many files in workers keep the order of the inputs; a file without
  // protein gives no rows and is no failure; failures are named.
  const Outcome one = ss({"-j", "1", "bpti.pdb", "hivp.pdb", "missing.pdb", "2drp1.pdb", "secondary/corpus.txt"});
  const Outcome many = ss({"-j", "3", "bpti.pdb", "hivp.pdb", "missing.pdb", "2drp1.pdb", "secondary/corpus.txt"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(many.out, one.out);
  // The header appears once for the whole run, hence --no-header on the second part.
  EXPECT_EQ(one.out, ss({"bpti.pdb"}).out + ss({"--no-header", "2drp1.pdb"}).out);
  EXPECT_EQ(one.err,
            "quillax-ss: missing.pdb: No such file or directory\n"
            "quillax-ss: secondary/corpus.txt: no atoms: not a PDB or mmCIF file?\n");
  EXPECT_EQ(many.err, one.err);
  const Outcome no_model = ss({"--model", "3", "helix-models.pdb"});
  EXPECT_EQ(no_model.status, 1);
  EXPECT_EQ(no_model.err, "quillax-ss: helix-models.pdb: no model 3\n");
  const Outcome usage = ss({"--format", "pdb", "bpti.pdb"});
  // Status 2 marks a faulty command line, as does a run without files below; status 1 marks an
  // input that failed.
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "quillax-ss: unknown format 'pdb' (tsv, csv, jsonl, dssp or mmcif)\n"
            "Try 'quillax-ss --help' for more information.\n");
  EXPECT_EQ(ss({}).status, 2);
  const Outcome help = ss({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, 35), "Usage: quillax-ss [OPTIONS] FILE...");
}

}  // namespace
