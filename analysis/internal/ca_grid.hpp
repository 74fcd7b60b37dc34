// The alpha carbons of a hydrogen bond search in cubic cells whose side is
// the search distance: residues closer than that lie in the same cell or
// in neighbouring ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "analysis/internal/lanes.hpp"

namespace quillax {

// Cells of the CA atoms, found through an open-addressing table: linear in
// the residues whatever the spread.
class CaGrid {
 public:
  static constexpr int CROWD_LIMIT = 64;  // far above any packing of real CA atoms
  static constexpr int MAX_NEAR = 14 * CROWD_LIMIT;  // residues near one

  // Over the positions of the alpha carbons, by residue, in cells of
  // cell_size on a side.
  CaGrid(std::vector<std::array<float, 3>> ca, double cell_size);

  // Residue i's cell holds more than CROWD_LIMIT residues.
  bool crowded(int i) const { return cells_[cell_of_[i]].crowded(); }

  // Calls visit(i, near) with residues near, a std::span of residues j:
  // each pair of residues i, j outside crowded cells whose CA atoms are
  // less than the cell size apart (in single precision, sqrt of the sum of
  // squared differences) comes once, in no particular order.
  template <typename Visit>
  void close_pairs(Visit&& visit) const {
    Block block;
    for (const Cell& a : cells_) {
      if (a.crowded()) continue;
      // The cell's members, then those of its 13 neighbours that follow it
      // in z, then y, then x: every pair of neighbouring cells once.
      block.size = 0;
      block.take(*this, a);
      const int base[3] = {static_cast<int>(a.key & AXIS_MAX), static_cast<int>((a.key >> 21) & AXIS_MAX),
                           static_cast<int>((a.key >> 42) & AXIS_MAX)};
      for (int dz = 0; dz <= 1; ++dz)
        for (int dy = dz == 0 ? 0 : -1; dy <= 1; ++dy)
          for (int dx = dz == 0 && dy == 0 ? 1 : -1; dx <= 1; ++dx) {
            const int c[3] = {base[0] + dx, base[1] + dy, base[2] + dz};
            if (c[0] < 0 || c[1] < 0 || c[0] > AXIS_MAX || c[1] > AXIS_MAX || c[2] > AXIS_MAX) continue;
            const int b = find(key_of(c));
            if (b >= 0 && !cells_[b].crowded()) block.take(*this, cells_[b]);
          }
      block.pad();
      // Each member of the cell against those after it, four at a time,
      // the near lanes gathered without a branch.
      for (int t = 0; t < a.end - a.begin; ++t) {
        const Lanes px = Lanes{} + block.x[t], py = Lanes{} + block.y[t], pz = Lanes{} + block.z[t];
        int count = 0;
        for (int n = t + 1; n < block.size; n += 4) {
          Lanes x, y, z;
          std::memcpy(&x, &block.x[n], sizeof x);
          std::memcpy(&y, &block.y[n], sizeof y);
          std::memcpy(&z, &block.z[n], sizeof z);
          const Lanes dx = px - x, dy = py - y, dz = pz - z;
          const int near = lane_mask(dx * dx + dy * dy + dz * dz < limit_);
          const IntLanes at = IntLanes{} + n + COMPACT[near];
          std::memcpy(&block.near[count], &at, sizeof at);
          count += SET_LANES[near];
        }
        for (int k = 0; k < count; ++k) block.near[k] = block.residue[block.near[k]];
        visit(block.residue[t], std::span<const int>(block.near, count));
      }
    }
  }

 private:
  static constexpr int AXIS_MAX = (1 << 21) - 1;

  // Residues members_[begin, end) lie in the cell.
  struct Cell {
    std::uint64_t key;
    int begin, end;
    bool crowded() const { return end - begin > CROWD_LIMIT; }
  };

  // The lanes set in a mask of four: how many, and which in order (the
  // rest unused).
  static constexpr int SET_LANES[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  static constexpr IntLanes COMPACT[16] = {
      {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0},
      {1, 2, 0, 0}, {0, 1, 2, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
      {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

  // A cell and its neighbours: residues and their CA atoms, padded to
  // whole lanes by NaN, which is near nothing (about 18 KB, on the stack).
  struct Block {
    static constexpr int CAPACITY = MAX_NEAR + 4;
    int size = 0;
    int residue[CAPACITY], near[CAPACITY];
    float x[CAPACITY], y[CAPACITY], z[CAPACITY];
    void take(const CaGrid& grid, const Cell& c) {
      int at = size;
      for (int m = c.begin; m < c.end; ++m, ++at) {
        const std::array<float, 3>& p = grid.ca_[grid.members_[m]];
        residue[at] = grid.members_[m];
        x[at] = p[0];
        y[at] = p[1];
        z[at] = p[2];
      }
      size = at;
    }
    void pad() {
      for (int k = size; k < size + 3; ++k) x[k] = y[k] = z[k] = std::numeric_limits<float>::quiet_NaN();
    }
  };

  static std::uint64_t key_of(const int c[3]) {
    return static_cast<std::uint64_t>(c[0]) | static_cast<std::uint64_t>(c[1]) << 21 |
           static_cast<std::uint64_t>(c[2]) << 42;
  }
  static std::size_t hash(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }
  // The cell of key, -1 for none.
  int find(std::uint64_t key) const {
    for (std::size_t s = hash(key) & mask_;; s = (s + 1) & mask_) {
      const int c = slots_[s];
      if (c < 0 || cells_[c].key == key) return c;
    }
  }

  // The least squared distance whose sqrt is not below the cell size: as
  // sqrt is monotonic, sqrt(d2) < cell size exactly where d2 < limit_.
  float limit_;
  std::size_t mask_ = 0;
  std::vector<int> slots_;  // cell index per slot of the table, -1 for none
  std::vector<Cell> cells_;  // in order of their first residue
  std::vector<int> cell_of_;  // by residue
  std::vector<int> members_;  // residues by cell
  std::vector<std::array<float, 3>> ca_;  // by residue
};

}  // namespace quillax
