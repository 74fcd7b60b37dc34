// The close pairs of the CA grid equal those of a pass over every pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/internal/ca_grid.hpp"

using namespace quillax;

namespace {

using Points = std::vector<std::array<float, 3>>;
constexpr double CELL = 9.0;

struct Case {
  std::string name;
  Points points;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Every pair i < j outside crowded cells less than CELL apart.
std::vector<std::pair<int, int>> every_close_pair(const Points& p, const CaGrid& grid) {
  std::vector<std::pair<int, int>> out;
  const float cutoff = static_cast<float>(CELL);
  for (int i = 0; i < static_cast<int>(p.size()); ++i)
    for (int j = i + 1; j < static_cast<int>(p.size()); ++j) {
      if (grid.crowded(i) || grid.crowded(j)) continue;
      const float dx = p[i][0] - p[j][0], dy = p[i][1] - p[j][1], dz = p[i][2] - p[j][2];
      if (std::sqrt(dx * dx + dy * dy + dz * dz) < cutoff) out.push_back({i, j});
    }
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  std::mt19937 random(7);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  Points cloud;  // about the packing of a protein
  for (int i = 0; i < 1500; ++i) cloud.push_back({uniform(0, 60), uniform(0, 60), uniform(0, 60)});
  out.push_back({"Cloud", cloud});
  // Dense, near the crowding limit: hundreds of pairs an atom, some cells
  // crowded, many batches.
  Points dense;
  for (int i = 0; i < 420; ++i) dense.push_back({uniform(0, 18), uniform(0, 18), uniform(0, 18)});
  out.push_back({"Dense", dense});
  // On the cell borders and a step either side of the cutoff.
  Points borders;
  const float steps[] = {0, 9, 18, 27};
  for (float x : steps)
    for (float y : steps)
      for (float z : steps)
        for (float d : {0.0f, std::nextafter(9.0f, 0.0f), 9.0f, 4.5f})
          borders.push_back({x + d, y, z - d});
  out.push_back({"Borders", borders});
  // Columns along each axis: many cells on one axis, one on the others.
  for (int axis = 0; axis < 3; ++axis) {
    Points line;
    for (int i = 0; i < 300; ++i) {
      std::array<float, 3> p = {uniform(0, 2), uniform(0, 2), uniform(0, 2)};
      p[axis] = static_cast<float>(i) * 3.7f;
      line.push_back(p);
    }
    out.push_back({"Line" + std::to_string(axis), line});
  }
  // Far apart and huge: cells clamped on each axis.
  Points spread = cloud;
  spread.resize(300);
  for (int i = 0; i < 300; i += 7) spread[i][i % 3] = i % 2 ? 1e30f : -3e7f;
  spread.push_back({1e30f, 1e30f, 1e30f});
  spread.push_back({1e30f, 1e30f, 1e30f});
  out.push_back({"Spread", spread});
  // A pile in one cell, crowded, beside residues in the cells before it:
  // the pile follows them up their column and in the next x.
  Points pile = {{0, 0, 0}};
  pile.insert(pile.end(), 100, {9.5f, 4, 9.5f});
  for (int i = 0; i < 40; ++i) pile.push_back({uniform(7, 12), uniform(2, 6), uniform(7, 12)});
  out.push_back({"Pile", pile});
  // A crowded cell between two others of a column: the column's atoms in
  // two runs, both met from the cell beside it.
  Points split = {{0, 0, 0}, {8.5f, 4.5f, 13.5f}, {10, 4.5f, 8}, {10, 4.5f, 19}};
  split.insert(split.end(), CaGrid::CROWD_LIMIT + 1, {13.5f, 4.5f, 13.5f});
  out.push_back({"Split", split});
  // As many as a cell may hold without crowding: every pair met, no cells.
  Points few;
  for (int i = 0; i < CaGrid::CROWD_LIMIT; ++i) few.push_back({uniform(0, 20), uniform(0, 20), uniform(0, 20)});
  out.push_back({"Few", few});
  // Cells that crowd none, but few enough residues that every pair is met
  // (a count that leaves one in the last block of four).
  Points every;
  for (int i = 0; i < CaGrid::ALL_PAIRS_MAX - 3; ++i) every.push_back({uniform(0, 30), uniform(0, 30), uniform(0, 30)});
  out.push_back({"AllPairs", every});
  out.push_back({"One", {{1, 2, 3}}});
  out.push_back({"None", {}});
  return out;
}

class CaGridPairs : public ::testing::TestWithParam<Case> {};

TEST_P(CaGridPairs, EachCloseResiduePairOnceInBatchesOfBoundedSize) {
  const Points& p = GetParam().points;
  CaGrid grid(p, CELL);
  std::vector<std::pair<int, int>> pairs;
  grid.close_pairs([&](std::span<const CaGrid::Pair> batch) {
    EXPECT_FALSE(batch.empty());
    EXPECT_LE(batch.size(), static_cast<std::size_t>(CaGrid::BATCH + CaGrid::MAX_NEAR));
    for (const CaGrid::Pair& q : batch) pairs.push_back({std::min(q.i, q.j), std::max(q.i, q.j)});
  });
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, every_close_pair(p, grid));
}

INSTANTIATE_TEST_SUITE_P(Sets, CaGridPairs, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

TEST(CaGrid, CrowdedAreTheResiduesOfACellOfMoreThanTheLimit) {
  Points p(CaGrid::CROWD_LIMIT + 1, {5, 5, 5});
  p.push_back({20, 5, 5});
  const CaGrid crowded(p, CELL);
  for (int i = 0; i <= CaGrid::CROWD_LIMIT; ++i) EXPECT_TRUE(crowded.crowded(i)) << i;
  EXPECT_FALSE(crowded.crowded(CaGrid::CROWD_LIMIT + 1));
  p.erase(p.begin());
  const CaGrid full(p, CELL);
  for (int i = 0; i < static_cast<int>(p.size()); ++i) EXPECT_FALSE(full.crowded(i)) << i;
}

}  // namespace
