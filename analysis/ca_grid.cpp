#include "analysis/internal/ca_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quillax {

CaGrid::CaGrid(std::vector<std::array<float, 3>> ca, double cell_size) : ca_(std::move(ca)) {
  // From the square of the cell size, whose sqrt is at most a step off.
  const float cutoff = static_cast<float>(cell_size);
  limit_ = cutoff * cutoff;
  while (std::sqrt(limit_) < cutoff) limit_ = std::nextafter(limit_, std::numeric_limits<float>::infinity());
  while (std::sqrt(std::nextafter(limit_, 0.0f)) >= cutoff) limit_ = std::nextafter(limit_, 0.0f);
  const std::size_t n = ca_.size();
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  mask_ = capacity - 1;
  slots_.assign(capacity, -1);
  cells_.reserve(n);
  float lo[3] = {0, 0, 0};
  bool first = true;
  for (const std::array<float, 3>& p : ca_) {
    for (int k = 0; k < 3; ++k) lo[k] = first ? p[k] : std::min(lo[k], p[k]);
    first = false;
  }
  // Cells numbered in order of their first residue, counted in end.
  cell_of_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t key = 0;
    for (int k = 0; k < 3; ++k) {
      double c = std::floor((static_cast<double>(ca_[i][k]) - lo[k]) / cell_size);
      if (!(c >= 0)) c = 0;
      if (c > AXIS_MAX) c = AXIS_MAX;
      key |= static_cast<std::uint64_t>(c) << (21 * k);
    }
    std::size_t s = hash(key) & mask_;
    while (slots_[s] >= 0 && cells_[slots_[s]].key != key) s = (s + 1) & mask_;
    if (slots_[s] < 0) {
      slots_[s] = static_cast<int>(cells_.size());
      cells_.push_back({key, 0, 0});
    }
    cell_of_[i] = slots_[s];
    ++cells_[slots_[s]].end;
  }
  int at = 0;
  for (Cell& c : cells_) {
    c.begin = at;
    at += c.end;
    c.end = c.begin;
  }
  members_.resize(n);
  for (std::size_t i = 0; i < n; ++i) members_[cells_[cell_of_[i]].end++] = static_cast<int>(i);
}

}  // namespace quillax
