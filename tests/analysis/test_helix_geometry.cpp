// Local helix geometry on ideal and degenerate helices and against
// MDAnalysis's HELANAL on real ones; pairs of axes, tilt and contacts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/helix_geometry.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"
#include "support/structures.hpp"

using namespace quillax;

namespace {

constexpr double PI = 3.14159265358979323846;

using test::read_path;

// An ideal helix about the z axis: carbon i at radius r, angle i * twist,
// height i * rise; residues numbered from 1 of chain A, those of skip left
// out.
std::vector<HelixCarbon> ideal_helix(int count, double radius, double twist_degrees, double rise,
                                     std::set<int> skip = {}) {
  std::vector<HelixCarbon> carbons;
  for (int i = 0; i < count; ++i) {
    if (skip.count(i + 1)) continue;
    const double t = i * twist_degrees * PI / 180.0;
    carbons.push_back({{'A', i + 1, ' '}, {radius * std::cos(t), radius * std::sin(t), i * rise}});
  }
  return carbons;
}

void expect_vector(const double* got, std::initializer_list<double> want, double tolerance) {
  int k = 0;
  for (double w : want) EXPECT_NEAR(got[k++], w, tolerance) << "component " << k - 1;
}

TEST(HelixGeometry, IdealHelixGivesItsOwnParameters) {
  const auto carbons = ideal_helix(12, 2.3, 100.0, 1.5);
  const HelixGeometry g = helix_geometry_of_carbons(carbons.data(), carbons.size());
  EXPECT_EQ(g.carbons, 12);
  EXPECT_EQ(g.runs, 1);
  ASSERT_EQ(g.windows.size(), 9u);
  ASSERT_EQ(g.origins.size(), 10u);
  for (std::size_t k = 0; k < g.windows.size(); ++k) {
    const HelixWindow& w = g.windows[k];
    EXPECT_EQ(w.first.number, static_cast<int>(k) + 1);
    EXPECT_NEAR(w.twist, 100.0, 1e-9);
    EXPECT_NEAR(w.turn_residues, 3.6, 1e-9);
    EXPECT_NEAR(w.rise, 1.5, 1e-9);
    EXPECT_NEAR(w.radius, 2.3, 1e-9);
    expect_vector(w.axis, {0, 0, 1}, 1e-9);
    expect_vector(w.origin, {0, 0, 1.5 * (k + 1)}, 1e-9);
    if (k + 3 < g.windows.size())
      EXPECT_NEAR(w.bend, 0.0, 1e-5);
    else
      EXPECT_TRUE(std::isnan(w.bend));
  }
  for (std::size_t k = 0; k < g.origins.size(); ++k) {
    EXPECT_EQ(g.origins[k].residue.number, static_cast<int>(k) + 2);
    expect_vector(g.origins[k].xyz, {0, 0, 1.5 * (k + 1)}, 1e-9);
  }
  EXPECT_NEAR(g.twist_mean, 100.0, 1e-9);
  EXPECT_NEAR(g.twist_sd, 0.0, 1e-6);
  EXPECT_NEAR(g.rise_mean, 1.5, 1e-9);
  EXPECT_NEAR(g.radius_mean, 2.3, 1e-9);
  EXPECT_NEAR(g.turn_residues_mean, 3.6, 1e-9);
  EXPECT_TRUE(g.has_bend_max);
  ASSERT_TRUE(g.has_axis);
  expect_vector(g.axis, {0, 0, 1}, 1e-12);
  expect_vector(g.n_tip, {0, 0, 0}, 1e-9);
  expect_vector(g.c_tip, {0, 0, 16.5}, 1e-9);

  // Read backwards it is still right-handed: the local axes and the global
  // one point the other way, the rise stays positive.
  std::vector<HelixCarbon> reversed(carbons.rbegin(), carbons.rend());
  const HelixGeometry r = helix_geometry_of_carbons(reversed.data(), reversed.size());
  expect_vector(r.windows[0].axis, {0, 0, -1}, 1e-9);
  expect_vector(r.axis, {0, 0, -1}, 1e-12);
  expect_vector(r.n_tip, {0, 0, 16.5}, 1e-9);
  EXPECT_NEAR(r.rise_mean, 1.5, 1e-9);
  // A left-handed helix: its local axes point back, its rise is still
  // positive, its global axis still from the N- to the C-terminus.
  const auto left = ideal_helix(12, 2.3, -100.0, 1.5);
  const HelixGeometry l = helix_geometry_of_carbons(left.data(), left.size());
  expect_vector(l.windows[0].axis, {0, 0, -1}, 1e-9);
  EXPECT_NEAR(l.rise_mean, 1.5, 1e-9);
  EXPECT_NEAR(l.twist_mean, 100.0, 1e-9);
  expect_vector(l.axis, {0, 0, 1}, 1e-12);
}

// What is defined, by the carbons there are: sizes of the window, origin
// and bend lists, and which summary values are numbers.
TEST(HelixGeometry, ShortBrokenAndDegenerateHelices) {
  struct Case {
    const char* name;
    std::vector<HelixCarbon> carbons;
    int runs;
    std::size_t windows;
    std::size_t origins;
    bool twist, twist_sd, bend, axis;
    bool ideal = true;  // the defined values are those of the ideal helix
  };
  std::vector<HelixCarbon> line, point, one_bad;
  for (int i = 0; i < 6; ++i) line.push_back({{'A', i + 1, ' '}, {1.0 * i, 2.0 * i, 0.5 * i}});
  for (int i = 0; i < 5; ++i) point.push_back({{'A', i + 1, ' '}, {1, 2, 3}});
  // The fourth of eight carbons of an ideal helix moved midway between
  // its neighbours: its bisector is zero, the two windows that use it have
  // no axis, the other three (and the bend of the first and the fourth)
  // are still defined.
  one_bad = ideal_helix(8, 2.3, 100.0, 1.5);
  for (int k = 0; k < 3; ++k)
    one_bad[3].xyz[k] = (one_bad[2].xyz[k] + one_bad[4].xyz[k]) / 2.0;
  const Case cases[] = {
      {"none", {}, 0, 0, 0, false, false, false, false},
      {"three", ideal_helix(3, 2.3, 100, 1.5), 0, 0, 0, false, false, false, false},
      {"four", ideal_helix(4, 2.3, 100, 1.5), 1, 1, 2, true, false, false, true},
      {"six", ideal_helix(6, 2.3, 100, 1.5), 1, 3, 4, true, true, false, true},
      {"seven", ideal_helix(7, 2.3, 100, 1.5), 1, 4, 5, true, true, true, true},
      // Residue 7 missing: runs 1-6 and 8-12, no window across the gap.
      {"break", ideal_helix(12, 2.3, 100, 1.5, {7}), 2, 5, 7, true, true, false, true},
      // Residue 4 missing: runs 1-3 (too short) and 5-12.
      {"short run", ideal_helix(12, 2.3, 100, 1.5, {4}), 1, 5, 6, true, true, true, true},
      {"collinear", line, 1, 3, 4, false, false, false, false},
      {"coincident", point, 1, 2, 3, false, false, false, false},
      {"one bad", one_bad, 1, 5, 6, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HelixGeometry g = helix_geometry_of_carbons(c.carbons.data(), c.carbons.size());
    EXPECT_EQ(g.runs, c.runs);
    EXPECT_EQ(g.windows.size(), c.windows);
    EXPECT_EQ(g.origins.size(), c.origins);
    EXPECT_EQ(!std::isnan(g.twist_mean), c.twist);
    EXPECT_EQ(!std::isnan(g.rise_mean), c.twist);
    EXPECT_EQ(!std::isnan(g.radius_mean), c.twist);
    EXPECT_EQ(!std::isnan(g.twist_sd), c.twist_sd);
    EXPECT_EQ(!std::isnan(g.bend_mean), c.bend);
    EXPECT_EQ(g.has_bend_max, c.bend);
    EXPECT_EQ(g.has_axis, c.axis);
    EXPECT_EQ(std::isnan(g.axis[0]), !c.axis);
    if (c.twist && c.ideal) {
      EXPECT_NEAR(g.twist_mean, 100.0, 1e-9);
    }
    if (c.axis && c.ideal) {
      expect_vector(g.axis, {0, 0, 1}, 1e-9);
    }
    for (const HelixWindow& w : g.windows)
      for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(c.carbons[w.carbon + k].residue.number + 1 !=
                     c.carbons[w.carbon + k + 1].residue.number)
            << "window across a gap at " << w.first.number;
  }
}

// The largest bend and the residue at its middle, on a helix whose axis
// turns by 40 degrees at residue 9 (two ideal halves joined there).
TEST(HelixGeometry, LargestBendIsFoundAtItsMiddleResidue) {
  // Carbons 10 to 17 of an ideal helix turned rigidly by 40 degrees about
  // the x direction through carbon 9: the chain stays unbroken.
  std::vector<HelixCarbon> carbons = ideal_helix(17, 2.3, 100.0, 1.5);
  const double turn = 40.0 * PI / 180.0;
  const double* pivot = carbons[8].xyz;
  for (int i = 9; i < 17; ++i) {
    double* p = carbons[i].xyz;
    const double y = p[1] - pivot[1], z = p[2] - pivot[2];
    p[1] = pivot[1] + y * std::cos(turn) - z * std::sin(turn);
    p[2] = pivot[2] + y * std::sin(turn) + z * std::cos(turn);
    carbons[i].residue.insertion = 'B';
  }
  const HelixGeometry g = helix_geometry_of_carbons(carbons.data(), carbons.size());
  ASSERT_EQ(g.runs, 1);
  ASSERT_TRUE(g.has_bend_max);
  double largest = 0;
  std::size_t at = 0;
  for (std::size_t k = 0; k < g.windows.size(); ++k)
    if (g.windows[k].bend > largest) largest = g.windows[k].bend, at = k;
  EXPECT_EQ(g.bend_max, largest);
  EXPECT_EQ(g.bend_max_at.number, carbons[at + 3].residue.number);
  EXPECT_EQ(g.bend_max_at.insertion, carbons[at + 3].residue.insertion);
  EXPECT_GT(g.bend_max, 30.0);
  EXPECT_LT(g.bend_max, 41.0);
  EXPECT_GE(g.bend_max_at.number, 8);
  EXPECT_LE(g.bend_max_at.number, 11);
}

// ---------------------------------------------------------------- HELANAL

struct HelixSpec {
  std::string file;
  ResidueId first, last;
};

// Every helix record of at least nine residues of the test structures.
std::vector<HelixSpec> corpus_helices() {
  std::vector<HelixSpec> specs;
  for (const char* name : {"bpti.pdb", "hivp.pdb", "1cbs.pdb", "1hel.pdb", "1dpx.pdb.gz", "1a1f.pdb.gz"}) {
    StructureFile* file = read_path(test::source_path(std::string("tests/data/") + name));
    EXPECT_NE(file, nullptr) << name;
    if (file == nullptr) continue;
    for (int h = 0; h < file->helix_count; ++h) {
      const HelixRecord& r = file->helices[h];
      if (r.last_number - r.first_number + 1 < 9) continue;
      specs.push_back({name, {r.first_chain, r.first_number, r.first_insertion},
                       {r.last_chain, r.last_number, r.last_insertion}});
    }
    free_file_records(file);
  }
  return specs;
}

// One run of the reference output: NAME -> values, for "double" and "single".
struct ReferenceRun {
  int index = 0;
  int carbons = 0;
  std::map<std::string, std::vector<double>> values[2];
};

std::vector<double> numbers(std::istringstream& in) {
  std::vector<double> v;
  std::string word;
  while (in >> word) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

TEST(HelixGeometry, EqualsHelanalOfMdanalysisOnRealHelices) {
  const std::vector<HelixSpec> specs = corpus_helices();
  ASSERT_GE(specs.size(), 10u);
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   test::source_path("tests/analysis/helanal_reference.py")};
  for (const HelixSpec& s : specs)
    argv.push_back(test::source_path("tests/data/" + s.file) + ":" + s.first.chain + ":" +
                   std::to_string(s.first.number) + ":" + std::to_string(s.last.number));
  const test::ChildResult r = test::run_program(argv);
  if (r.exited && r.status == 3) GTEST_SKIP() << "MDAnalysis is not installed (python3-mdanalysis)";
  ASSERT_TRUE(r.exited && r.status == 0) << r.err;

  // Runs in the order of the helices.
  std::vector<std::vector<ReferenceRun>> runs(specs.size());
  std::istringstream out(r.out);
  std::string line;
  std::size_t helix = 0;
  std::string previous_key;
  while (std::getline(out, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "run") {
      std::string path, chain, first, last;
      ReferenceRun run;
      in >> path >> chain >> first >> last >> run.index >> run.carbons;
      const std::string key = path + chain + first + last;
      if (!previous_key.empty() && key != previous_key) ++helix;
      while (helix < specs.size() &&
             (test::source_path("tests/data/" + specs[helix].file) != path ||
              std::to_string(specs[helix].first.number) != first))
        ++helix;
      ASSERT_LT(helix, specs.size()) << line;
      previous_key = key;
      runs[helix].push_back(run);
    } else {
      std::string name;
      in >> name;
      ASSERT_FALSE(runs[helix].empty());
      runs[helix].back().values[kind == "single"][name] = numbers(in);
    }
  }

  int compared_windows = 0;
  for (std::size_t h = 0; h < specs.size(); ++h) {
    const HelixSpec& s = specs[h];
    SCOPED_TRACE(s.file + " " + std::to_string(s.first.number) + "-" + std::to_string(s.last.number));
    StructureFile* file = read_path(test::source_path("tests/data/" + s.file));
    ASSERT_NE(file, nullptr);
    const HelixGeometry g = helix_geometry(file, s.first, s.last);
    free_file_records(file);
    ASSERT_EQ(static_cast<std::size_t>(g.runs), runs[h].size());
    std::size_t origin_base = 0;
    for (const ReferenceRun& run : runs[h]) {
      std::vector<const HelixWindow*> windows;
      for (const HelixWindow& w : g.windows)
        if (w.run == run.index) windows.push_back(&w);
      ASSERT_EQ(windows.size(), static_cast<std::size_t>(run.carbons - 3));
      // Tolerances: the same formulas in double precision, then HELANAL's
      // own single-precision results.
      for (int single = 0; single < 2; ++single) {
        SCOPED_TRACE(single ? "single" : "double");
        const double deg = single ? 0.05 : 1e-4, turn = single ? 1e-3 : 1e-5,
                     length = single ? 1e-3 : 1e-5, origin = single ? 1e-3 : 1e-4,
                     bend = single ? 0.05 : 0.01, unit = single ? 1e-3 : 1e-5;
        auto& v = run.values[single];
        ASSERT_EQ(v.at("twist").size(), windows.size());
        ASSERT_EQ(v.at("bends").size(), windows.size() >= 3 ? windows.size() - 3 : 0);
        for (std::size_t k = 0; k < windows.size(); ++k) {
          const HelixWindow& w = *windows[k];
          EXPECT_NEAR(w.twist, v.at("twist")[k], deg);
          EXPECT_NEAR(w.turn_residues, v.at("turn")[k], turn);
          EXPECT_NEAR(w.rise, v.at("rise")[k], length);
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(w.axis[c], v.at("axes")[3 * k + c], unit);
          if (k + 3 < windows.size()) {
            EXPECT_NEAR(w.bend, v.at("bends")[k], bend);
          }
        }
        ASSERT_EQ(v.at("origins").size(), 3 * (windows.size() + 1));
        for (std::size_t k = 0; k <= windows.size(); ++k)
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(g.origins[origin_base + k].xyz[c], v.at("origins")[3 * k + c], origin);
        // HELANAL's global axis points from the C- to the N-terminus.
        if (g.runs == 1) {
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.axis[c], -v.at("global")[c], unit);
        }
      }
      compared_windows += static_cast<int>(windows.size());
      origin_base += windows.size() + 1;
    }
  }
  EXPECT_GT(compared_windows, 100);
}

// ---------------------------------------------------------------- pairs

// Axis A along x through the origin, axis B at height 10 along x turned by
// angle about z: the line of closest approach is the z axis.
struct Lines {
  double na[3], ca[3], nb[3], cb[3];
};
Lines crossing(double degrees, double height = 10.0) {
  const double t = degrees * PI / 180.0;
  return {{-5, 0, 0}, {5, 0, 0}, {-5 * std::cos(t), -5 * std::sin(t), height},
          {5 * std::cos(t), 5 * std::sin(t), height}};
}

// Angles compared on the circle: -180 and 180 are the same.
double angle_gap(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

TEST(HelixPairs, CrossingAngleSignAndRange) {
  for (double built : {20.0, -50.0, 0.0, 180.0, 90.0, -90.0, 135.0, -179.0}) {
    SCOPED_TRACE(built);
    const Lines l = crossing(built);
    const HelixPairGeometry ab = helix_pair_geometry(l.na, l.ca, l.nb, l.cb);
    const HelixPairGeometry ba = helix_pair_geometry(l.nb, l.cb, l.na, l.ca);
    EXPECT_GT(ab.crossing_angle, -180.0);
    EXPECT_LE(ab.crossing_angle, 180.0);
    EXPECT_LT(angle_gap(ab.crossing_angle, built), 1e-9);
    EXPECT_LT(angle_gap(ba.crossing_angle, built), 1e-9) << "the same whichever helix comes first";
    EXPECT_NEAR(ab.line_distance, 10.0, 1e-9);
    EXPECT_NEAR(ab.segment_distance, 10.0, 1e-9);
    // B reversed: the angle moves by 180 degrees; B below A: the sign flips.
    EXPECT_LT(angle_gap(helix_pair_geometry(l.na, l.ca, l.cb, l.nb).crossing_angle, built + 180), 1e-9);
    const Lines below = crossing(built, -10.0);
    EXPECT_LT(angle_gap(helix_pair_geometry(below.na, below.ca, below.nb, below.cb).crossing_angle, -built),
              1e-9);
  }
  // Exactly parallel and antiparallel: exactly 0 and 180.
  const double a0[3] = {0, 0, 0}, a1[3] = {0, 0, 7}, b0[3] = {3, 4, 1}, b1[3] = {3, 4, 9};
  EXPECT_EQ(helix_pair_geometry(a0, a1, b0, b1).crossing_angle, 0.0);
  EXPECT_EQ(helix_pair_geometry(a0, a1, b1, b0).crossing_angle, 180.0);
  EXPECT_EQ(helix_pair_geometry(a0, a1, b0, b1).line_distance, 5.0);
  EXPECT_EQ(helix_pair_geometry(a0, a1, b1, b0).line_distance, 5.0);
}

// Two ideal helices, A along x through the origin and B 10 A above it
// along x turned by the angle about z, measured through their fitted axes.
TEST(HelixPairs, IdealHelicesCrossAtTheAngleTheyWereBuiltWith) {
  for (double built : {20.0, -50.0}) {
    SCOPED_TRACE(built);
    const double t = built * PI / 180.0;
    auto helix = [](const double d[3], const double e1[3], const double e2[3], const double centre[3]) {
      std::vector<HelixCarbon> carbons;
      for (int i = 0; i < 14; ++i) {
        const double a = i * 100.0 * PI / 180.0, h = (i - 6.5) * 1.5;
        HelixCarbon c{{'A', i + 1, ' '}, {}};
        for (int k = 0; k < 3; ++k)
          c.xyz[k] = centre[k] + 2.3 * std::cos(a) * e1[k] + 2.3 * std::sin(a) * e2[k] + h * d[k];
        carbons.push_back(c);
      }
      return helix_geometry_of_carbons(carbons.data(), carbons.size());
    };
    const double da[3] = {1, 0, 0}, ea1[3] = {0, 1, 0}, up[3] = {0, 0, 1}, origin[3] = {0, 0, 0};
    const double db[3] = {std::cos(t), std::sin(t), 0}, eb1[3] = {-std::sin(t), std::cos(t), 0},
                 above[3] = {0, 0, 10};
    const HelixGeometry a = helix(da, ea1, up, origin), b = helix(db, eb1, up, above);
    ASSERT_TRUE(a.has_axis && b.has_axis);
    const HelixPairGeometry g = helix_pair_geometry(a.n_tip, a.c_tip, b.n_tip, b.c_tip);
    EXPECT_NEAR(g.crossing_angle, built, 1e-9);
    EXPECT_NEAR(g.line_distance, 10.0, 1e-9);
    EXPECT_NEAR(g.segment_distance, 10.0, 1e-9);
  }
}

TEST(HelixPairs, DistancesOfSegmentsAndLines) {
  struct Case {
    const char* name;
    double na[3], ca[3], nb[3], cb[3];
    double segment, line;
  };
  const Case cases[] = {
      {"crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}, 2, 2},
      {"lines cross beyond B's end", {-1, 0, 0}, {1, 0, 0}, {0, 3, 2}, {0, 5, 2}, std::sqrt(13.0), 2},
      {"beyond both ends", {0, 0, 0}, {1, 0, 0}, {4, 4, 0}, {4, 5, 0}, 5, 0},
      {"parallel overlapping", {0, 0, 0}, {0, 0, 10}, {3, 0, 5}, {3, 0, 15}, 3, 3},
      {"parallel end to end", {0, 0, 0}, {0, 0, 10}, {3, 0, 14}, {3, 0, 20}, 5, 3},
      {"collinear apart", {0, 0, 0}, {0, 0, 1}, {0, 0, 4}, {0, 0, 6}, 3, 0},
      {"meeting", {0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 1, 0}, 0, 0},
      {"A a point", {0, 0, 3}, {0, 0, 3}, {-1, 0, 0}, {1, 0, 0}, 3, 3},
      {"both points", {0, 0, 0}, {0, 0, 0}, {3, 4, 0}, {3, 4, 0}, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HelixPairGeometry g = helix_pair_geometry(c.na, c.ca, c.nb, c.cb);
    EXPECT_NEAR(g.segment_distance, c.segment, 1e-12);
    EXPECT_NEAR(g.line_distance, c.line, 1e-12);
    const HelixPairGeometry swapped = helix_pair_geometry(c.nb, c.cb, c.na, c.ca);
    EXPECT_NEAR(swapped.segment_distance, c.segment, 1e-12);
    EXPECT_NEAR(swapped.line_distance, c.line, 1e-12);
  }
  const double p[3] = {1, 1, 1}, a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
  EXPECT_TRUE(std::isnan(helix_pair_geometry(p, p, a, b).crossing_angle));
  EXPECT_TRUE(std::isnan(helix_pair_geometry(a, b, p, p).crossing_angle));
  EXPECT_EQ(helix_pair_geometry(a, b, p, p).crossing_angle != 0, true);
}

TEST(HelixPairs, TiltAgainstAReferenceDirection) {
  struct Case {
    double direction[3];
    double reference[3];
    double tilt;  // NaN: undefined
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{0, 0, 1}, {0, 0, 1}, 0},      {{0, 0, -2}, {0, 0, 1}, 0},
      {{1, 0, 0}, {0, 0, 5}, 90},     {{1, 0, 1}, {0, 0, 1}, 45},
      {{-1, 0, -1}, {0, 0, 1}, 45},   {{1, 0, -std::sqrt(3.0)}, {0, 0, 1}, 30},
      {{0, 0, 0}, {0, 0, 1}, nan},    {{0, 0, 1}, {0, 0, 0}, nan},
      {{nan, 0, 1}, {0, 0, 1}, nan},
  };
  for (const Case& c : cases) {
    const double t = axis_tilt(c.direction, c.reference);
    if (std::isnan(c.tilt))
      EXPECT_TRUE(std::isnan(t));
    else
      EXPECT_NEAR(t, c.tilt, 1e-9);
  }
}

// Contacts on a small fixture: residue pairs, not atom pairs; the
// cut-off excluded; alternate locations B and residues outside the ranges
// not taken; a helix's own residues never counted.
TEST(HelixPairs, ContactsCountResiduePairsCloserThanTheCutOff) {
  auto atom = [](int serial, const char* name, char alt, char chain, int number, double x, double y,
                 double z) {
    char line[100];
    std::snprintf(line, sizeof line, "ATOM  %5d %-4s%cALA %c%4d    %8.3f%8.3f%8.3f  1.00 20.00\n",
                  serial, name, alt, chain, number, x, y, z);
    return std::string(line);
  };
  std::string text;
  int s = 1;
  // Helix A: residues 1-3 along x; helix B: 11-13 above them; C: 21, far.
  for (int i = 0; i < 3; ++i) {
    text += atom(s++, " CA ", ' ', 'A', 1 + i, 10.0 * i, 0, 0);
    text += atom(s++, " CB ", ' ', 'A', 1 + i, 10.0 * i, 1, 0);
  }
  text += atom(s++, " CA ", ' ', 'B', 11, 0, 0, 3.9);   // 1-11 (twice: CA and CB)
  text += atom(s++, " CA ", ' ', 'B', 12, 10, 0, 4.0);  // at the cut-off from 2's CA, 4.12 from CB
  text += atom(s++, " CA ", 'B', 'B', 13, 10, 0, 1);    // an alternate location B
  text += atom(s++, " CA ", ' ', 'B', 14, 10, 0, 2);    // outside B's range
  text += atom(s++, " CA ", ' ', 'B', 13, 20, 1, 3.5);  // 3-13
  text += atom(s++, " CA ", ' ', 'B', 12, 3, 0, 0.5);   // 1-12 (and within B)
  text += atom(s++, " CA ", ' ', 'C', 21, 100, 100, 100);
  const std::string dir = test::make_temp_dir();
  const std::string path = dir + "/contacts.pdb";
  test::write_file(path, text);
  StructureFile* file = read_path(path);
  ASSERT_NE(file, nullptr);
  const ResidueId firsts[] = {{'A', 1, ' '}, {'B', 11, ' '}, {'C', 21, ' '}, {'A', 2, ' '}};
  const ResidueId lasts[] = {{'A', 3, ' '}, {'B', 13, ' '}, {'C', 21, ' '}, {'A', 3, ' '}};
  EXPECT_EQ(helix_contacts(file, firsts, lasts, 3), (std::vector<int>{0, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(helix_contacts(file, firsts, lasts, 3, 4.2)[1], 4);
  // A fourth helix within the first (A:2-3): their shared residues are in
  // contact with themselves, and it meets B's 13 only.
  EXPECT_EQ(helix_contacts(file, firsts, lasts, 4),
            (std::vector<int>{0, 3, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  free_file_records(file);
  std::remove(path.c_str());
  std::remove(dir.c_str());
}

// On real helices: every pair of residues of two helices compared atom by
// atom.
TEST(HelixPairs, ContactsEqualAComparisonOfEveryAtomPair) {
  StructureFile* file = read_path(test::source_path("tests/data/1hel.pdb"));
  ASSERT_NE(file, nullptr);
  std::vector<ResidueId> firsts, lasts;
  for (int h = 0; h < file->helix_count; ++h) {
    const HelixRecord& r = file->helices[h];
    firsts.push_back({r.first_chain, r.first_number, r.first_insertion});
    lasts.push_back({r.last_chain, r.last_number, r.last_insertion});
  }
  const std::size_t n = firsts.size();
  ASSERT_EQ(n, 7u);
  const std::vector<int> table = helix_contacts(file, firsts.data(), lasts.data(), n);
  int total = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      std::set<std::pair<int, int>> pairs;
      for (int p = 0; p < file->atom_count; ++p)
        for (int q = 0; q < file->atom_count; ++q) {
          const PdbAtom* a = file->atoms[p];
          const PdbAtom* b = file->atoms[q];
          if (!residue_in_range(a, firsts[i], lasts[i]) || !residue_in_range(b, firsts[j], lasts[j]) ||
              !takes_part(a) || !takes_part(b))
            continue;
          const double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
          if (std::sqrt(dx * dx + dy * dy + dz * dz) < 4.0)
            pairs.insert({a->residue_number, b->residue_number});
        }
      EXPECT_EQ(table[i * n + j], static_cast<int>(pairs.size())) << i << " " << j;
      EXPECT_EQ(table[j * n + i], 0);
      total += table[i * n + j];
    }
  EXPECT_GT(total, 5);
  free_file_records(file);
}

}  // namespace
