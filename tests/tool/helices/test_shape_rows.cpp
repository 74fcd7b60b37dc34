// quillax-helices with the atoms of the axis chosen, the helix's shape,
// windows, pairs and the tilt: whole lines of output, usage errors.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The command run in the folder of the test structures.
Outcome run(std::vector<std::string> args) {
  // The program itself comes first, then its arguments. It runs inside the data folder, so the
  // file column shows the bare name given here.
  std::vector<std::string> argv{quillax::test::helices_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  const quillax::test::ChildResult r =
      quillax::test::run_program(argv, {}, "", quillax::test::source_path("tests/data"));
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_TRUE(r.exited) << r.err;
  return {r.status, r.out, r.err};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the newline, and the one at the end of the output adds no empty line, so the
  // size is the header, if there is one, plus the rows.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(HelicesShape, AtomsAllIsTheDefaultAndCaTakesTheAlphaCarbons) {
  for (const char* file : {"1hel.pdb", "bpti.pdb", "hivp.pdb", "1cbs.cif.gz"}) {
    const Outcome plain = run({file});
    const Outcome all = run({"--atoms", "all", file});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(all.out, plain.out) << file;
  }
  const std::vector<std::string> rows = lines(run({"--atoms=ca", "1hel.pdb"}).out);
  // The header and seven helices, which makes rows[7] the last one, H7. Its residue and atom
  // counts are both 5, one alpha carbon for each residue.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[7],
            "1hel.pdb\t1\tH7\tA\tVAL\t120\t\tILE\t124\t\t5\t5\t-7.371557\t32.556847\t9.912949\t"
            "-8.622833\t25.967923\t6.005755\t7.761816\t-0.161209\t-0.848890\t-0.503387");
  // --whole takes the choice too: the alpha carbons of the whole file.
  const std::vector<std::string> whole = lines(run({"--whole", "--atoms", "backbone", "1hel.pdb"}).out);
  ASSERT_EQ(whole.size(), 2u);
  // The counts that close this prefix show the choice at work: 129 residues with four backbone
  // atoms each make 516.
  const std::string start = "1hel.pdb\t1\twhole\tA\tLYS\t1\t\tLEU\t129\t\t129\t516\t";
  EXPECT_EQ(whole[1].substr(0, start.size()), start);
}

TEST(HelicesShape, GeometryColumnsAreEmptyOrNullWhereUndefined) {
  const std::string geometry_header =
      "\ttwist_mean\ttwist_sd\trise_mean\trise_sd\tturn_residues_mean\tturn_residues_sd\t"
      "radius_mean\tradius_sd\tbend_mean\tbend_max\tbend_max_at\taxis_x\taxis_y\taxis_z";
  const std::vector<std::string> rows = lines(run({"--geometry", "--reference-axis", "0,0,1", "hivp.pdb"}).out);
  ASSERT_EQ(rows.size(), 5u);
  // Adding 6, the length of the tab and "dir_z", leaves just the columns that follow. The row
  // checks below cut in the same way: the offset is the length of the three direction values with
  // their tabs, 28 with a minus sign and 27 without.
  EXPECT_EQ(rows[0].substr(rows[0].find("\tdir_z") + 6), geometry_header + "\ttilt");
  // Six carbons: no bend; three: nothing but the principal axis. The tilt
  // is that of the fitted axis, and undefined without one.
  EXPECT_EQ(rows[1].substr(rows[1].find("\t0.860630\t0.449629\t-0.239058") + 28),
            "\t101.552632\t10.479437\t1.593954\t0.642559\t3.571875\t0.391278\t2.235161\t0.349918"
            "\t\t\t\t0.676682\t0.663538\t-0.319090\t71.392118");
  // Fifteen tabs with nothing between them: the fourteen geometry columns and the tilt, all empty.
  EXPECT_EQ(rows[2].substr(rows[2].find("\t0.217138\t0.698575\t0.681795") + 27),
            "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
  const std::vector<std::string> json = lines(run({"--geometry", "--format", "jsonl", "hivp.pdb"}).out);
  // JSON lines have no header, so the four helices give four lines, and json[1] is the helix that
  // was rows[2] above. Without a reference axis there is no tilt member.
  ASSERT_EQ(json.size(), 4u);
  EXPECT_EQ(json[1].substr(json[1].find(",\"twist_mean\"")),
            ",\"twist_mean\":null,\"twist_sd\":null,\"rise_mean\":null,\"rise_sd\":null,"
            "\"turn_residues_mean\":null,\"turn_residues_sd\":null,\"radius_mean\":null,"
            "\"radius_sd\":null,\"bend_mean\":null,\"bend_max\":null,\"bend_max_at\":null,"
            "\"axis_x\":null,\"axis_y\":null,\"axis_z\":null}");
  // The largest bend and where it is.
  const std::vector<std::string> lysozyme = lines(run({"--geometry", "--format", "csv", "1hel.pdb"}).out);
  ASSERT_EQ(lysozyme.size(), 8u);
  // The mean bend of 5.22 is followed by the largest, 10.16, and by 95 as its place. The search
  // runs from the end of the row, so an equal number further left would not be taken.
  EXPECT_EQ(lysozyme[4].substr(lysozyme[4].rfind(",5.223876,")),
            ",5.223876,10.161799,95,-0.096396,0.792243,0.602543");
}

TEST(HelicesShape, LocalGivesOneRowPerWindow) {
  const std::vector<std::string> rows = lines(run({"--local", "hivp.pdb"}).out);
  EXPECT_EQ(rows[0],
            "file\tmodel\thelix\tchain\twindow_first_number\twindow_first_insertion\ttwist\trise\t"
            "turn_residues\tradius\tbend\taxis_x\taxis_y\taxis_z\torigin_x\torigin_y\torigin_z");
  // Helices of six carbons: three windows each; of three: none.
  ASSERT_EQ(rows.size(), 7u);
  // turn_residues follows from the twist: 360 / 108.464069 is 3.319072. The empty value after the
  // radius is the bend, which a helix this short does not have.
  EXPECT_EQ(rows[1],
            "hivp.pdb\t1\t1\tA\t86\t\t108.464069\t1.978544\t3.319072\t2.011819\t\t0.720181\t"
            "0.363469\t-0.590957\t49.866417\t42.199380\t-7.666239");
  // Helix 2 has too few carbons for a window, so the three rows of helix 1 are followed by those
  // of helix 3. The first 17 characters reach to the end of the window's first number.
  EXPECT_EQ(rows[4].substr(0, 17), "hivp.pdb\t1\t3\tB\t86");
}

TEST(HelicesShape, PairsOfEveryModelAndOnlyThoseInContact) {
  const std::string header =
      "file\tmodel\thelix_a\tchain_a\thelix_b\tchain_b\tcrossing_angle\tsegment_distance\t"
      "line_distance\tcontacts\n";
  // Two ranges make one pair, repeated once for each of the two models.
  const Outcome models =
      run({"--pairs", "--all-models", "--range", "I:47-51", "--range", "I:52-56", "helix-models.pdb"});
  EXPECT_EQ(models.status, 0) << models.err;
  EXPECT_EQ(models.out, header +
                            "helix-models.pdb\t1\tI:47-51\tI\tI:52-56\tI\t54.926837\t3.760008\t3.593966\t11\n"
                            "helix-models.pdb\t2\tI:47-51\tI\tI:52-56\tI\t54.926837\t3.760008\t3.593966\t11\n");
  const std::vector<std::string> all = lines(run({"--pairs", "1hel.pdb"}).out);
  const std::vector<std::string> touching = lines(run({"--pairs", "--in-contact", "1hel.pdb"}).out);
  // Seven helices give 7 * 6 / 2 = 21 pairs, each listed once, below the header.
  EXPECT_EQ(all.size(), 1u + 21u);
  // The filtered output is rebuilt from the full one: the header, then the rows whose last column,
  // the contacts, is not 0. The tab is part of the comparison, so a count of 10 is not taken for
  // 0.
  std::vector<std::string> expected{all[0]};
  for (std::size_t k = 1; k < all.size(); ++k)
    if (all[k].substr(all[k].rfind('\t')) != "\t0") expected.push_back(all[k]);
  EXPECT_EQ(touching, expected);
  // Rows must have been dropped and rows must remain, or the comparison above would say little
  // about the filter.
  EXPECT_LT(touching.size(), all.size());
  EXPECT_GT(touching.size(), 5u);
  // With --geometry the fitted axes: a helix without one gives empty values.
  const std::vector<std::string> fitted = lines(run({"--pairs", "--geometry", "hivp.pdb"}).out);
  // The header and the six pairs of four helices.
  ASSERT_EQ(fitted.size(), 7u);
  // Helix 2 has no fitted axis, so the angle and both distances are empty; the contacts do not
  // depend on the axis and are still counted.
  EXPECT_EQ(fitted[1], "hivp.pdb\t1\t1\tA\t2\tA\t\t\t\t1");
  EXPECT_EQ(fitted[2], "hivp.pdb\t1\t1\tA\t3\tB\t-37.232126\t18.385345\t10.497645\t0");
}

TEST(HelicesShape, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--atoms", "CA"}, "unknown atoms 'CA' (all, backbone or ca)"},
      {{"--atoms"}, "option '--atoms' needs a value"},
      {{"--reference-axis", "0,0,0"}, "invalid reference axis '0,0,0' (expected X,Y,Z, not all zero, such as 0,0,1)"},
      {{"--reference-axis", "1,2"}, "invalid reference axis '1,2' (expected X,Y,Z, not all zero, such as 0,0,1)"},
      {{"--reference-axis", "1,2,3,4"}, "invalid reference axis '1,2,3,4' (expected X,Y,Z, not all zero, such as 0,0,1)"},
      {{"--reference-axis", "1,nan,3"}, "invalid reference axis '1,nan,3' (expected X,Y,Z, not all zero, such as 0,0,1)"},
      {{"--reference-axis", "1,,3"}, "invalid reference axis '1,,3' (expected X,Y,Z, not all zero, such as 0,0,1)"},
      {{"--local", "--pairs"}, "options '--local' and '--pairs' exclude each other"},
      {{"--in-contact"}, "option '--in-contact' needs '--pairs'"},
      {{"--pairs", "--reference-axis", "0,0,1"},
       "option '--reference-axis' adds a column to helix rows (not with '--local' or '--pairs')"},
      {{"--whole", "--geometry"}, "option '--whole' takes no '--geometry', '--local' or '--pairs'"},
      {{"--geometry=yes"}, "option '--geometry' takes no value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The file goes in front so that the options stay last. Placed after them, it would be taken
    // as the value of the bare "--atoms", and that error would not arise.
    args.insert(args.begin(), "hivp.pdb");
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << c.message;
    // Nothing on standard output: the options are rejected before even a header is written.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "quillax-helices: " + c.message +
                         "\nTry 'quillax-helices --help' for more information.\n");
  }
}

}  // namespace
