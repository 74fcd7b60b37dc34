#include "analysis/internal/ca_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace quillax {

CaGrid::CaGrid(const float* ca, std::size_t stride, std::size_t n, double cell_size) {
  // From the square of the cell size, whose sqrt is at most a step off.
  const float cutoff = static_cast<float>(cell_size);
  limit_ = cutoff * cutoff;
  while (std::sqrt(limit_) < cutoff) limit_ = std::nextafter(limit_, std::numeric_limits<float>::infinity());
  while (std::sqrt(std::nextafter(limit_, 0.0f)) >= cutoff) limit_ = std::nextafter(limit_, 0.0f);
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(ca);
  // Coordinate k of residue i.
  auto coordinate = [&](std::size_t i, int k) {
    float v;
    std::memcpy(&v, bytes + i * stride + static_cast<std::size_t>(k) * sizeof v, sizeof v);
    return v;
  };
  if (n <= static_cast<std::size_t>(CROWD_LIMIT)) {
    all_pairs_ = true;
    x_.assign(n + 3, std::numeric_limits<float>::quiet_NaN());
    y_.assign(n + 3, std::numeric_limits<float>::quiet_NaN());
    z_.assign(n + 3, std::numeric_limits<float>::quiet_NaN());
    residue_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      x_[i] = coordinate(i, 0);
      y_[i] = coordinate(i, 1);
      z_[i] = coordinate(i, 2);
      residue_[i] = static_cast<int>(i);
    }
    crowded_.assign(n, 0);
    return;
  }
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  if (n > 0)
    for (int k = 0; k < 3; ++k) lo[k] = hi[k] = coordinate(0, k);
  for (std::size_t i = 1; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], coordinate(i, k));
      hi[k] = std::max(hi[k], coordinate(i, k));
    }
  // The floor of the quotient, from 0 to AXIS_MAX (0 for NaN): a
  // conversion truncates, which is the floor from 0 up.
  auto cell = [&](int k, float v) {
    const double c = (static_cast<double>(v) - lo[k]) / cell_size;
    if (!(c >= 0)) return std::uint32_t{0};
    if (c >= AXIS_MAX) return std::uint32_t{AXIS_MAX};
    return static_cast<std::uint32_t>(c);
  };
  // The cell rises with the position: the highest is that of the highest
  // position (a NaN position, in cell 0, is neither lowest nor highest).
  int bits[3];
  for (int k = 0; k < 3; ++k) {
    top_[k] = cell(k, hi[k]);
    bits[k] = static_cast<int>(std::bit_width(top_[k]));
  }
  y_shift_ = bits[2];
  x_shift_ = bits[2] + bits[1];
  z_mask_ = (std::uint64_t{1} << bits[2]) - 1;
  y_mask_ = (std::uint64_t{1} << bits[1]) - 1;
  std::vector<std::uint64_t> key(n);
  for (std::size_t i = 0; i < n; ++i)
    key[i] = static_cast<std::uint64_t>(cell(0, coordinate(i, 0))) << x_shift_ |
             static_cast<std::uint64_t>(cell(1, coordinate(i, 1))) << y_shift_ | cell(2, coordinate(i, 2));
  // The residues by key, a digit a pass of no more bits than the count
  // takes (at least 8): stable, so by residue within a cell. The counts of
  // a digit are those of the keys in any order; the first pass takes the
  // residues in their own order.
  std::vector<int> order(n);
  const int key_bits = x_shift_ + bits[0];
  if (key_bits == 0) {
    std::iota(order.begin(), order.end(), 0);
  } else {
    const int most = std::max(8, static_cast<int>(std::bit_width(n)));
    const int passes = (key_bits + most - 1) / most, width = (key_bits + passes - 1) / passes;
    const std::uint64_t digit = (std::uint64_t{1} << width) - 1;
    std::vector<int> start((std::size_t{1} << width) + 1), spare(passes > 1 ? n : 0);
    for (int shift = 0; shift < key_bits; shift += width) {
      std::fill(start.begin(), start.end(), 0);
      for (const std::uint64_t k : key) ++start[((k >> shift) & digit) + 1];
      std::partial_sum(start.begin(), start.end(), start.begin());
      if (shift == 0) {
        for (std::size_t r = 0; r < n; ++r) order[start[key[r] & digit]++] = static_cast<int>(r);
      } else {
        for (int r : order) spare[start[(key[r] >> shift) & digit]++] = r;
        order.swap(spare);
      }
    }
  }
  x_.assign(n + 3, std::numeric_limits<float>::quiet_NaN());
  y_.assign(n + 3, std::numeric_limits<float>::quiet_NaN());
  z_.assign(n + 3, std::numeric_limits<float>::quiet_NaN());
  residue_.resize(n);
  cells_.reserve(n);
  for (std::size_t s = 0; s < n; ++s) {
    const int r = order[s];
    x_[s] = coordinate(r, 0);
    y_[s] = coordinate(r, 1);
    z_[s] = coordinate(r, 2);
    residue_[s] = r;
    const int at = static_cast<int>(s);
    if (cells_.empty() || cells_.back().key != key[r]) cells_.push_back({key[r], at, at});
    cells_.back().end = at + 1;
  }
  crowded_.assign(n, 0);
  bool any_crowded = false;
  for (const Cell& c : cells_)
    if (c.crowded()) {
      any_crowded = true;
      for (int s = c.begin; s < c.end; ++s) crowded_[residue_[s]] = 1;
    }
  // Few residues and no crowding: every pair met costs less than the runs.
  if (!any_crowded && n <= static_cast<std::size_t>(ALL_PAIRS_MAX)) {
    all_pairs_ = true;
    return;
  }
  // The starts of all cells where they take room linear in the residues
  // (each axis has at most 2^21 cells: the product does not overflow).
  const std::uint64_t cells_x = std::uint64_t{top_[0]} + 1;
  cells_y_ = std::size_t{top_[1]} + 1;
  cells_z_ = std::size_t{top_[2]} + 1;
  if (!any_crowded && cells_x * cells_y_ * cells_z_ <= 4 * static_cast<std::uint64_t>(n) + 64) {
    start_.assign(cells_x * cells_y_ * cells_z_ + 1, 0);
    for (const Cell& c : cells_) {
      const auto x = static_cast<std::uint32_t>(c.key >> x_shift_);
      const auto y = static_cast<std::uint32_t>((c.key >> y_shift_) & y_mask_);
      const auto z = static_cast<std::uint32_t>(c.key & z_mask_);
      start_[dense(x, y, z) + 1] = c.end - c.begin;
    }
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
  }
}

}  // namespace quillax
