// The alpha carbons of a hydrogen bond search in cubic cells whose side is
// the search distance: residues closer than that lie in the same cell or
// in neighbouring ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "analysis/internal/lanes.hpp"

namespace quillax {

// The CA atoms sorted by cell, the cells by x, then y, then z, so that the
// cells of one (x, y) column follow each other up z: the neighbours of a
// cell are a few runs of atoms, met in place. Linear in the residues
// whatever the spread.
class CaGrid {
 public:
  static constexpr int CROWD_LIMIT = 64;  // far above any packing of real CA atoms
  static constexpr int MAX_NEAR = 14 * CROWD_LIMIT;  // residues near one
  // At most so many residues and none crowded, every pair is met.
  static constexpr int ALL_PAIRS_MAX = 128;

  // Over the positions of n alpha carbons, by residue, in cells of
  // cell_size on a side: three floats each (x, y, z), the first at ca and
  // each stride bytes after the one before, read in place.
  CaGrid(const float* ca, std::size_t stride, std::size_t n, double cell_size);
  CaGrid(const std::vector<std::array<float, 3>>& ca, double cell_size)
      : CaGrid(ca.empty() ? nullptr : ca.front().data(), sizeof(std::array<float, 3>), ca.size(), cell_size) {}

  // Residue i's cell holds more than CROWD_LIMIT residues.
  bool crowded(int i) const { return crowded_[i] != 0; }

  // A pair of residues.
  struct Pair {
    int i, j;
  };
  // Room for the pairs of one call of take.
  static constexpr int BATCH = 2048;

  // Calls take(pairs) with a std::span<const Pair> of at most BATCH +
  // MAX_NEAR pairs, as many times as it takes: each pair of residues
  // outside crowded cells whose CA atoms are less than the cell size apart
  // (in single precision, sqrt of the sum of squared differences) comes
  // once, as (i, j) or (j, i), in no particular order. The pairs come in
  // batches so that a caller meets them in long loops, not one short loop
  // a residue, and the memory stays bounded whatever the crowding. The
  // batches are written in room of the grid (not const: one call at a
  // time on a grid).
  template <typename Take>
  void close_pairs(Take&& take) {
    // The atoms of the pairs in the sorted arrays, the first and the second,
    // and the pairs of residues, in the grid's room.
    const std::size_t n = n_;
    int* const firsts = firsts_;
    int* const seconds = seconds_;
    Pair* const pairs = pairs_;
    // The sorted arrays and the members read in the loops, in locals: the
    // stores of the pairs could alias members, not locals.
    const float* const xs = x_;
    const float* const ys = y_;
    const float* const zs = z_;
    const int* const residue = residue_;
    const float limit = limit_;
    int count = 0;
    auto flush = [&] {
      for (int k = 0; k < count; ++k) pairs[k] = {residue[firsts[k]], residue[seconds[k]]};
      take(std::span<const Pair>(pairs, static_cast<std::size_t>(count)));
      count = 0;
    };
    // An atom t of the sorted arrays and its position in every lane, taken
    // once for all its blocks.
    struct Atom {
      int t;
      Lanes px, py, pz;
    };
    auto atom = [&](int t) { return Atom{t, Lanes{} + xs[t], Lanes{} + ys[t], Lanes{} + zs[t]}; };
    // Atom p against the four from n, those after it and before end.
    auto meet = [&](const Atom& p, int n, int end) {
      const int t = p.t;
      const Lanes px = p.px, py = p.py, pz = p.pz;
      Lanes qx, qy, qz;
      std::memcpy(&qx, &xs[n], sizeof qx);
      std::memcpy(&qy, &ys[n], sizeof qy);
      std::memcpy(&qz, &zs[n], sizeof qz);
      const Lanes dx = px - qx, dy = py - qy, dz = pz - qz;
      const IntLanes at = IntLanes{0, 1, 2, 3} + n;
      const IntLanes inside = (at > t) & (at < end);
      const int lanes = lane_mask((dx * dx + dy * dy + dz * dz < limit) & inside);
      const IntLanes first = IntLanes{} + t, found = IntLanes{} + n + COMPACT[lanes];
      std::memcpy(&firsts[count], &first, sizeof first);
      std::memcpy(&seconds[count], &found, sizeof found);
      count += SET_LANES[lanes];
    };
    if (all_pairs_) {
      const int size = static_cast<int>(n);
      for (int t = 0; t < size; ++t) {
        const Atom p = atom(t);
        for (int b = (t + 1) & ~3; b < size; b += 4) meet(p, b, size);
        if (count >= BATCH) flush();
      }
      if (count > 0) flush();
      return;
    }
    // Room for the blocks of 14 runs and six blocks more.
    Run blocks[MAX_NEAR / 4 + 14 + 6];
    // The second runs of columns split by a crowded cell (one a column).
    Run rest[4];
    int rest_count = 0;
    // Per forward column, the first cell not below the one sought last:
    // the cells sought rise with the cell at hand.
    std::size_t ahead[4] = {0, 0, 0, 0};
    const std::size_t cell_count = cell_count_;
    for (std::size_t a = 0; a < cell_count; ++a) {
      const Cell cell = cells_[a];
      if (cell.crowded()) continue;
      // Every pair of neighbouring cells once: the cell with the next one
      // up its column, and with the cells z - 1 to z + 1 of the columns
      // (x, y + 1) and (x + 1, y - 1 to y + 1). The runs of atoms in order.
      Run runs[5];
      const std::uint32_t z = static_cast<std::uint32_t>(cell.key & z_mask_);
      const std::uint32_t y = static_cast<std::uint32_t>((cell.key >> y_shift_) & y_mask_);
      const std::uint32_t x = static_cast<std::uint32_t>(cell.key >> x_shift_);
      const std::uint32_t z_low = z > 0 ? z - 1 : 0, z_high = z < top_[2] ? z + 1 : z;
      const std::uint32_t column[4][2] = {{x, y + 1}, {x + 1, y - 1}, {x + 1, y}, {x + 1, y + 1}};
      if (start_ != nullptr) {
        // Each run from the starts of its first cell and of the cell after
        // its last, without a search; an empty run off the grid.
        runs[0] = {cell.begin, start_[dense(x, y, z_high) + 1]};
        for (int f = 0; f < 4; ++f) {
          // y - 1 wraps above the top when y is 0.
          const bool on = column[f][0] <= top_[0] && column[f][1] <= top_[1];
          const std::uint32_t cx = on ? column[f][0] : 0, cy = on ? column[f][1] : 0;
          const int begin = start_[dense(cx, cy, z_low)];
          runs[f + 1] = {begin, on ? start_[dense(cx, cy, z_high) + 1] : begin};
        }
      } else {
        runs[0] = {cell.begin, cell.end};
        if (z < top_[2] && a + 1 < cell_count && cells_[a + 1].key == cell.key + 1 && !cells_[a + 1].crowded())
          runs[0].end = cells_[a + 1].end;
        for (int f = 0; f < 4; ++f) {
          runs[f + 1] = {0, 0};
          if (column[f][0] > top_[0] || column[f][1] > top_[1]) continue;
          const std::uint64_t at = static_cast<std::uint64_t>(column[f][0]) << x_shift_ |
                                   static_cast<std::uint64_t>(column[f][1]) << y_shift_;
          const std::uint64_t low = at | z_low, high = at | z_high;
          std::size_t b = ahead[f];
          while (b < cell_count && cells_[b].key < low) ++b;
          ahead[f] = b;
          // The cells of the column in order, a crowded one left out: its
          // first run of atoms goes in the column's run, a second in rest.
          for (; b < cell_count && cells_[b].key <= high; ++b) {
            if (cells_[b].crowded()) continue;
            if (runs[f + 1].begin == runs[f + 1].end)
              runs[f + 1] = {cells_[b].begin, cells_[b].end};
            else if (runs[f + 1].end == cells_[b].begin)
              runs[f + 1].end = cells_[b].end;
            else
              rest[rest_count++] = {cells_[b].begin, cells_[b].end};
          }
        }
      }
      // The runs as blocks of four lanes, met by every atom of the cell in
      // one loop of the same length: an atom's lanes are those after it
      // and inside the block's run (the atoms of the other runs all come
      // after the cell's). Six blocks of a run written whatever its length
      // and the rest in a loop: no branch on the length of short runs.
      int block_count = 0;
      auto add_blocks = [&](const Run& r) {
        for (int j = 0; j < 6; ++j) blocks[block_count + j] = {r.begin + 4 * j, r.end};
        const int whole = (r.end - r.begin + 3) / 4;
        block_count += std::min(whole, 6);
        for (int j = 6; j < whole; ++j) blocks[block_count++] = {r.begin + 4 * j, r.end};
      };
      for (const Run& r : runs) add_blocks(r);
      for (int r = 0; r < rest_count; ++r) add_blocks(rest[r]);
      rest_count = 0;
      for (int t = cell.begin; t < cell.end; ++t) {
        const Atom p = atom(t);
        for (int b = 0; b < block_count; ++b) meet(p, blocks[b].begin, blocks[b].end);
        if (count >= BATCH) flush();
      }
    }
    if (count > 0) flush();
  }

 private:
  static constexpr int AXIS_MAX = (1 << 21) - 1;

  // Atoms [begin, end) of the sorted arrays lie in the cell.
  struct Cell {
    std::uint64_t key;
    int begin, end;
    bool crowded() const { return end - begin > CROWD_LIMIT; }
  };
  struct Run {
    int begin, end;
  };

  // The lanes set in a mask of four: how many, and which in order (the
  // rest unused).
  static constexpr int SET_LANES[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  static constexpr IntLanes COMPACT[16] = {
      {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0},
      {1, 2, 0, 0}, {0, 1, 2, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
      {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

  // The least squared distance whose sqrt is not below the cell size: as
  // sqrt is monotonic, sqrt(d2) < cell size exactly where d2 < limit_.
  float limit_;
  // A cell's key: its x, y and z from the lowest cell, packed in as few
  // bits as the highest of each takes, z lowest.
  std::uint32_t top_[3] = {0, 0, 0};  // the highest cell on each axis
  int y_shift_ = 0, x_shift_ = 0;
  std::uint64_t z_mask_ = 0, y_mask_ = 0;
  // The arrays below, in one block.
  std::unique_ptr<unsigned char[]> block_;
  std::size_t n_ = 0;  // residues
  Cell* cells_ = nullptr;  // by key
  std::size_t cell_count_ = 0;
  // The CA atoms and their residues by cell, padded by three for whole
  // lanes.
  float *x_ = nullptr, *y_ = nullptr, *z_ = nullptr;
  int* residue_ = nullptr;
  unsigned char* crowded_ = nullptr;  // by residue
  // Where the cells are few beside the residues and none is crowded: the
  // first atom of every cell in the sorted arrays, empty cells too, by x,
  // then y, then z, and one past the last atom at the end (none else).
  int* start_ = nullptr;
  // The room of close_pairs, written by each call: below BATCH pairs
  // before an atom, at most MAX_NEAR pairs of the atom and three lanes
  // after, as the atoms in the sorted arrays, the first and the second,
  // and as residues.
  int *firsts_ = nullptr, *seconds_ = nullptr;
  Pair* pairs_ = nullptr;
  std::size_t cells_y_ = 0, cells_z_ = 0;  // cells on the y and z axes
  // Every pair met, in the sorted arrays; no cells either where so few
  // residues cannot crowd one (in their own order then).
  bool all_pairs_ = false;
  std::size_t dense(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
    return (x * cells_y_ + y) * cells_z_ + z;
  }
};

}  // namespace quillax
