// The neighbour search against a comparison of every pair with
// atoms_distance, on layouts that take the dense grid and the hashed cells,
// on distances at the cut-off to the last bit, and on a real structure
// against the library's neighbour grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/neighbour_search.hpp"
#include "common/utils.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/readpdb.hpp"
#include "structure/structure_builder.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

using Pair = std::tuple<std::size_t, std::size_t, double>;

// The distance of atoms_distance for two points.
double distance_of(const double* a, const double* b) {
  PdbAtom p{}, q{};
  p.x = a[0], p.y = a[1], p.z = a[2];
  q.x = b[0], q.y = b[1], q.z = b[2];
  return atoms_distance(&p, &q);
}

std::vector<Pair> brute_pairs(const std::vector<double>& xyz, double cutoff) {
  std::vector<Pair> out;
  const std::size_t n = xyz.size() / 3;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = distance_of(&xyz[3 * i], &xyz[3 * j]);
      if (d < cutoff) out.emplace_back(i, j, d);
    }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> indices(const std::vector<NeighbourPair>& pairs) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const NeighbourPair& p : pairs) out.emplace_back(p.first, p.second);
  return out;
}

std::vector<Pair> as_tuples(const std::vector<NeighbourPair>& pairs) {
  std::vector<Pair> out;
  for (const NeighbourPair& p : pairs) out.emplace_back(p.first, p.second, p.distance);
  return out;
}

// Every query's hits against the brute force, and the unordered visit
// against the sorted list.
void expect_matches_brute_force(const std::vector<double>& xyz, double cutoff,
                                const std::vector<double>& queries) {
  const NeighbourSearch search(xyz.data(), xyz.size() / 3, cutoff);
  const std::vector<Pair> expected = brute_pairs(xyz, cutoff);
  EXPECT_EQ(as_tuples(search.pairs()), expected);
  EXPECT_EQ(search.count_pairs(), expected.size());
  std::vector<Pair> visited;
  search.for_each_pair([&](std::size_t i, std::size_t j, double d) { visited.emplace_back(i, j, d); });
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, expected);

  for (std::size_t q = 0; q + 2 < queries.size(); q += 3) {
    std::vector<std::pair<std::size_t, double>> want, got;
    for (std::size_t i = 0; i < xyz.size() / 3; ++i) {
      const double d = distance_of(&xyz[3 * i], &queries[q]);
      if (d < cutoff) want.emplace_back(i, d);
    }
    for (const NeighbourHit& h : search.near(queries[q], queries[q + 1], queries[q + 2]))
      got.emplace_back(h.index, h.distance);
    EXPECT_EQ(got, want) << "query " << queries[q] << " " << queries[q + 1] << " " << queries[q + 2];
  }
}

struct Layout {
  const char* name;
  int points;
  double cutoff;
  // Makes point i (or query i) from uniform numbers in [0, 1).
  void (*place)(std::mt19937_64& random, int i, double* p);
};

double uniform(std::mt19937_64& random) { return std::uniform_real_distribution<double>(0, 1)(random); }

const Layout LAYOUTS[] = {
    // A filled box: the dense grid.
    {"box", 1500, 4.0,
     [](std::mt19937_64& r, int, double* p) {
       for (int a = 0; a < 3; ++a) p[a] = 30 * uniform(r) - 5;
     }},
    // Two clusters 10^6 apart: the hashed cells.
    {"far_clusters", 1200, 3.0,
     [](std::mt19937_64& r, int i, double* p) {
       for (int a = 0; a < 3; ++a) p[a] = 15 * uniform(r) + (i % 2 ? 1e6 : 0);
     }},
    // A thin diagonal line: few occupied cells of a large box.
    {"diagonal", 1000, 1.5,
     [](std::mt19937_64& r, int, double* p) {
       const double t = 5000 * uniform(r);
       for (int a = 0; a < 3; ++a) p[a] = t + 0.5 * uniform(r);
     }},
    // Far from the origin with a small cut-off: positions round at cell edges.
    {"offset_small_cutoff", 1500, 0.3,
     [](std::mt19937_64& r, int, double* p) {
       for (int a = 0; a < 3; ++a) p[a] = 123456.789 + 3 * uniform(r);
     }},
    // Points on a lattice of step equal to the cut-off: every lattice
    // neighbour is exactly at the cut-off and is no neighbour.
    {"lattice", 512, 1.25,
     [](std::mt19937_64&, int i, double* p) {
       p[0] = 1.25 * (i % 8), p[1] = 1.25 * (i / 8 % 8), p[2] = 1.25 * (i / 64);
     }},
    // Many points at one place.
    {"coincident", 60, 0.5, [](std::mt19937_64&, int, double* p) { p[0] = p[1] = p[2] = -7.5; }},
};

// A failing case is named by its layout.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class NeighbourSearchLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(NeighbourSearchLayout, PairsAndQueriesAreThoseOfEveryPairCompared) {
  const Layout& layout = GetParam();
  std::mt19937_64 random(20261218);
  std::vector<double> xyz(3 * static_cast<std::size_t>(layout.points));
  for (int i = 0; i < layout.points; ++i) layout.place(random, i, &xyz[3 * static_cast<std::size_t>(i)]);
  // Queries at points of the set, beside them, and drawn like the set.
  std::vector<double> queries;
  for (int q = 0; q < 40; ++q) {
    double p[3];
    layout.place(random, q, p);
    const std::size_t k = 3 * static_cast<std::size_t>(q * 7 % layout.points);
    for (int a = 0; a < 3; ++a) queries.push_back(p[a]);
    for (int a = 0; a < 3; ++a) queries.push_back(xyz[k + a]);
    for (int a = 0; a < 3; ++a) queries.push_back(xyz[k + a] + (a == 0 ? layout.cutoff * 0.999 : 0));
  }
  expect_matches_brute_force(xyz, layout.cutoff, queries);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NeighbourSearchLayout, ::testing::ValuesIn(LAYOUTS),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(NeighbourSearch, DistancesAtTheCutOffAreDecidedAsTheirSquareRootIs) {
  // Partners around the origin at distances a few units of the last place
  // from the cut-off, along an axis and in oblique directions, where the
  // square root of the squared distance rounds to the cut-off or not.
  for (double cutoff : {4.0, 3.3, 0.1, 7.77}) {
    std::vector<double> xyz = {0, 0, 0};
    const double directions[][3] = {{1, 0, 0}, {0.6, 0.8, 0}, {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)},
                                    {0, -0.28, 0.96}};
    for (const auto& u : directions) {
      double d = cutoff;
      for (int k = 0; k < 4; ++k) d = std::nextafter(d, 0.0);
      for (int k = 0; k < 9; ++k, d = std::nextafter(d, 100.0))
        for (int a = 0; a < 3; ++a) xyz.push_back(u[a] * d);
    }
    const NeighbourSearch search(xyz.data(), xyz.size() / 3, cutoff);
    std::vector<Pair> from_origin;
    for (const Pair& p : as_tuples(search.pairs()))
      if (std::get<0>(p) == 0) from_origin.push_back(p);
    std::vector<Pair> expected;
    for (const Pair& p : brute_pairs(xyz, cutoff))
      if (std::get<0>(p) == 0) expected.push_back(p);
    EXPECT_EQ(from_origin, expected) << "cut-off " << cutoff;
    // Both sides of the boundary are among the partners.
    EXPECT_GT(expected.size(), 4u);
    EXPECT_LT(expected.size(), 32u);
  }
}

TEST(NeighbourSearch, PointsThatAreNoNumbersAreNeverFound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> xyz = {0, 0, 0, nan, 0, 0, 1, 0, 0, inf, 0, 0, 0, -inf, 0, 0.5, 0, 0};
  const NeighbourSearch search(xyz.data(), 6, 2.0);
  EXPECT_EQ(search.size(), 6u);
  EXPECT_EQ(as_tuples(search.pairs()), (std::vector<Pair>{{0, 2, 1.0}, {0, 5, 0.5}, {2, 5, 0.5}}));
  EXPECT_TRUE(search.near(nan, 0, 0).empty());
  EXPECT_TRUE(search.near(inf, 0, 0).empty());
  EXPECT_EQ(search.near(0, 0, 0).size(), 3u);
  // Queries far outside the grid.
  EXPECT_TRUE(search.near(1e308, -1e308, 0).empty());
  EXPECT_TRUE(search.near(0, 0, 3.5).empty());
}

TEST(NeighbourSearch, EmptySearchesAndBadCutOffs) {
  const NeighbourSearch none(nullptr, 0, 4.0);
  EXPECT_TRUE(none.pairs().empty());
  EXPECT_TRUE(none.near(0, 0, 0).empty());
  const double one[3] = {1, 2, 3};
  const NeighbourSearch single(one, 1, 4.0);
  EXPECT_TRUE(single.pairs().empty());
  ASSERT_EQ(single.near(1, 2, 3.5).size(), 1u);
  EXPECT_EQ(single.near(1, 2, 3.5)[0].distance, 0.5);
  // Extreme but valid cut-offs and distances, where squares underflow or
  // overflow: the verdict is that of atoms_distance.
  const double extremes[][2] = {{1e-200, 1e-200}, {1e-200, 1e-199}, {1e-150, 1e-150}, {1e-150, 2e-150},
                                {1e300, 1e300},   {1e300, 1e160},   {1e160, 1e170},   {5e-324, 1e-320}};
  for (const auto& e : extremes) {
    const std::vector<double> two = {0, 0, 0, e[0], 0, 0};
    EXPECT_EQ(NeighbourSearch(two.data(), 2, e[1]).count_pairs(), brute_pairs(two, e[1]).size())
        << "distance " << e[0] << ", cut-off " << e[1];
  }
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(NeighbourSearch(one, 1, bad), std::invalid_argument) << bad;
}

TEST(NeighbourSearch, AtomsOfAStructureByTheirPlaceInTheRecordList) {
  using test::make_atom;
  std::vector<PdbAtom*> records = {make_atom(" N  ", "ALA", 'A', 1), test::make_text_record(REMARK_RECORD, "REMARK"),
                                   make_atom(" CA ", "ALA", 'A', 1), make_atom(" C  ", "ALA", 'A', 1),
                                   make_atom(" O  ", "ALA", 'A', 1)};
  const double x[] = {0, 0, 1.4, 2.9, 1.0};
  for (std::size_t i = 0; i < records.size(); ++i) records[i]->x = x[i];
  records[3]->flags = ATOM_IGNORED;     // left out by default
  records[4]->flags = ATOM_UNSELECTED;  // kept by default
  test::OwnedFile file(records);
  using Indices = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(indices(NeighbourSearch(file, 2.0).pairs()), (Indices{{0, 2}, {0, 4}, {2, 4}}));
  const NeighbourSearch selected(file, 2.0, ATOM_IGNORED | ATOM_UNSELECTED);
  EXPECT_EQ(indices(selected.pairs()), (Indices{{0, 2}}));
  EXPECT_EQ(selected.size(), 5u);
  // The search keeps its own copy of the coordinates.
  records[2]->x = 100;
  EXPECT_EQ(selected.count_pairs(), 1u);
}

// The library's grid with a fixed distance as large as its cubes.
std::vector<Pair> grid_pairs(StructureFile* file, double cutoff) {
  static std::vector<Pair>* out;
  std::vector<Pair> found;
  out = &found;
  const double saved = distance_check;
  distance_check = cutoff;
  setup_neibouring_cube(file, cutoff);
  for (int i = 0; i < file->atom_count; ++i)
    call_with_neibours(file->atoms[i], [](PdbAtom* atom, PdbAtom** neibours, int count) {
      for (int k = 0; k < count; ++k)
        if (neibours[k]->index > atom->index)
          out->emplace_back(atom->index, neibours[k]->index, atoms_distance(atom, neibours[k]));
      return 0;
    }, -2);
  distance_check = saved;
  std::sort(found.begin(), found.end());
  return found;
}

TEST(NeighbourSearch, ContactsOfARealStructureAreThoseOfTheLibraryGrid) {
  test::capture_stderr([] { do_initialization(0, nullptr); });
  StructureFile* raw = nullptr;
  const std::string path = test::source_path("tests/data/bpti.pdb");
  test::capture_stderr([&] { raw = open_and_read_pdb(path.c_str(), 0); });
  ASSERT_NE(raw, nullptr);
  test::OwnedFile file(raw);
  for (int i = 0; i < file->atom_count; ++i) ASSERT_EQ(file->atoms[i]->index, i);
  for (double cutoff : {2.0, 4.0, 6.5}) {
    const std::vector<Pair> expected = grid_pairs(file, cutoff);
    EXPECT_GT(expected.size(), static_cast<std::size_t>(file->atom_count / 2));
    EXPECT_EQ(as_tuples(NeighbourSearch(file, cutoff).pairs()), expected) << "cut-off " << cutoff;
  }
}

}  // namespace
