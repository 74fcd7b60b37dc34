#include "analysis/internal/ca_grid.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <utility>

namespace quillax {

namespace {

// The places of arrays in one block, each at the alignment of its type
// (no more than that of a block from new).
struct Layout {
  std::size_t size = 0;
  template <typename T>
  std::size_t take(std::size_t count) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    size = (size + alignof(T) - 1) / alignof(T) * alignof(T);
    const std::size_t at = size;
    size += count * sizeof(T);
    return at;
  }
};

}  // namespace

CaGrid::CaGrid(const float* ca, std::size_t stride, std::size_t n, double cell_size) : n_(n) {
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
  // The arrays of every grid in one block; where residues may crowd a
  // cell, those of the cells and of the sort after them.
  const std::size_t room = std::min<std::size_t>(BATCH, n * n) + std::min<std::size_t>(MAX_NEAR, n) + 4;
  Layout layout;
  const std::size_t at_x = layout.take<float>(n + 3), at_y = layout.take<float>(n + 3), at_z = layout.take<float>(n + 3);
  const std::size_t at_residue = layout.take<int>(n), at_firsts = layout.take<int>(room),
                    at_seconds = layout.take<int>(room), at_pairs = layout.take<Pair>(room);
  const std::size_t at_crowded = layout.take<unsigned char>(n);
  auto place = [&] {
    block_.reset(new unsigned char[layout.size]);
    unsigned char* const b = block_.get();
    x_ = reinterpret_cast<float*>(b + at_x);
    y_ = reinterpret_cast<float*>(b + at_y);
    z_ = reinterpret_cast<float*>(b + at_z);
    residue_ = reinterpret_cast<int*>(b + at_residue);
    firsts_ = reinterpret_cast<int*>(b + at_firsts);
    seconds_ = reinterpret_cast<int*>(b + at_seconds);
    pairs_ = reinterpret_cast<Pair*>(b + at_pairs);
    crowded_ = b + at_crowded;
    std::memset(crowded_, 0, n);
    for (float* axis : {x_, y_, z_})
      for (std::size_t k = n; k < n + 3; ++k) axis[k] = std::numeric_limits<float>::quiet_NaN();
  };
  if (n <= static_cast<std::size_t>(CROWD_LIMIT)) {
    all_pairs_ = true;
    place();
    for (std::size_t i = 0; i < n; ++i) {
      x_[i] = coordinate(i, 0);
      y_[i] = coordinate(i, 1);
      z_[i] = coordinate(i, 2);
      residue_[i] = static_cast<int>(i);
    }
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
  const int key_bits = x_shift_ + bits[0];
  // The sort's passes: a digit a pass of no more bits than the count
  // takes (at least 8).
  const int most = std::max(8, static_cast<int>(std::bit_width(n)));
  const int passes = key_bits == 0 ? 0 : (key_bits + most - 1) / most;
  const int width = passes == 0 ? 0 : (key_bits + passes - 1) / passes;
  const std::size_t digits = passes == 0 ? 0 : (std::size_t{1} << width) + 1;
  // The sort's arrays, and over them once they are done the starts of the
  // cells (at most 4 n + 65 of them).
  Layout sort;
  const std::size_t at_key = sort.take<std::uint64_t>(n), at_order = sort.take<int>(n),
                    at_spare = sort.take<int>(passes > 1 ? n : 0), at_start = sort.take<int>(digits);
  const std::size_t at_cells = layout.take<Cell>(n);
  const std::size_t at_sort = layout.take<std::uint64_t>((std::max(sort.size, (4 * n + 65) * sizeof(int)) + 7) / 8);
  place();
  unsigned char* const scratch = block_.get() + at_sort;
  cells_ = reinterpret_cast<Cell*>(block_.get() + at_cells);
  std::uint64_t* const key = reinterpret_cast<std::uint64_t*>(scratch + at_key);
  for (std::size_t i = 0; i < n; ++i)
    key[i] = static_cast<std::uint64_t>(cell(0, coordinate(i, 0))) << x_shift_ |
             static_cast<std::uint64_t>(cell(1, coordinate(i, 1))) << y_shift_ | cell(2, coordinate(i, 2));
  // The residues by key, a digit a pass: stable, so by residue within a
  // cell. The counts of a digit are those of the keys in any order; the
  // first pass takes the residues in their own order.
  int* order = reinterpret_cast<int*>(scratch + at_order);
  if (passes == 0) {
    std::iota(order, order + n, 0);
  } else {
    const std::uint64_t digit = (std::uint64_t{1} << width) - 1;
    int* spare = reinterpret_cast<int*>(scratch + at_spare);
    int* const start = reinterpret_cast<int*>(scratch + at_start);
    for (int shift = 0; shift < key_bits; shift += width) {
      std::fill(start, start + digits, 0);
      for (std::size_t r = 0; r < n; ++r) ++start[((key[r] >> shift) & digit) + 1];
      std::partial_sum(start, start + digits, start);
      if (shift == 0) {
        for (std::size_t r = 0; r < n; ++r) order[start[key[r] & digit]++] = static_cast<int>(r);
      } else {
        for (std::size_t s = 0; s < n; ++s) spare[start[(key[order[s]] >> shift) & digit]++] = order[s];
        std::swap(order, spare);
      }
    }
  }
  std::size_t cells = 0;
  for (std::size_t s = 0; s < n; ++s) {
    const int r = order[s];
    x_[s] = coordinate(r, 0);
    y_[s] = coordinate(r, 1);
    z_[s] = coordinate(r, 2);
    residue_[s] = r;
    const int at = static_cast<int>(s);
    if (cells == 0 || cells_[cells - 1].key != key[r]) cells_[cells++] = {key[r], at, at};
    cells_[cells - 1].end = at + 1;
  }
  cell_count_ = cells;
  bool any_crowded = false;
  for (const Cell& c : std::span<const Cell>(cells_, cell_count_))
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
    const std::size_t starts = cells_x * cells_y_ * cells_z_ + 1;
    start_ = reinterpret_cast<int*>(scratch);
    std::fill(start_, start_ + starts, 0);
    for (const Cell& c : std::span<const Cell>(cells_, cell_count_)) {
      const auto x = static_cast<std::uint32_t>(c.key >> x_shift_);
      const auto y = static_cast<std::uint32_t>((c.key >> y_shift_) & y_mask_);
      const auto z = static_cast<std::uint32_t>(c.key & z_mask_);
      start_[dense(x, y, z) + 1] = c.end - c.begin;
    }
    std::partial_sum(start_, start_ + starts, start_);
  }
}

}  // namespace quillax
