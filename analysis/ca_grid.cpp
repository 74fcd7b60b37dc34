/*
 * Sorts points into cubic cells kept in a hash table: one pass counts the points of each cell, a
 * running sum turns the counts into start offsets, and a second pass puts the point indices in
 * place.
 */
#include "analysis/internal/ca_grid.hpp"

#include <algorithm>
#include <cmath>

namespace quillax {

CaGrid::CaGrid(const std::vector<std::array<float, 3>>& ca, double cell_size) {
  const std::size_t n = ca.size();
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  mask_ = capacity - 1;
  keys_.assign(capacity, EMPTY);
  start_.assign(capacity, 0);
  count_.assign(capacity, 0);
  float lo[3] = {0, 0, 0};
  bool first = true;
  for (const std::array<float, 3>& p : ca) {
    for (int k = 0; k < 3; ++k) lo[k] = first ? p[k] : std::min(lo[k], p[k]);
    first = false;
  }
  cell_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::array<float, 3>& p = ca[i];
    std::uint64_t key = 0;
    for (int k = 0; k < 3; ++k) {
      double c = std::floor((static_cast<double>(p[k]) - lo[k]) / cell_size);
      // The negated test also catches NaN, whose cast to an integer would be undefined.
      if (!(c >= 0)) c = 0;
      if (c > AXIS_MAX) c = AXIS_MAX;
      // Cell (1, 2, 0) gives 1 + 2 * 2^21 = 4194305.
      key |= static_cast<std::uint64_t>(c) << (21 * k);
    }
    cell_[i] = key;
    ++count_[insert(key)];
  }
  int at = 0;
  for (std::size_t s = 0; s < capacity; ++s) {
    start_[s] = at;
    at += count_[s];
  }
  members_.resize(n);
  // A copy advances as the cells fill, so start_ keeps its offsets.
  std::vector<int> fill(start_);
  for (std::size_t i = 0; i < n; ++i) members_[fill[find(cell_[i])]++] = static_cast<int>(i);
}

}  // namespace quillax
