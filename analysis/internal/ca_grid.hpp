// The alpha carbons of a hydrogen bond search in cubic cells: the residues
// whose carbons may lie within a cell's side of a residue's are those of
// its own and the 26 neighbouring cells.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillax {

// Cells of the CA atoms, in an
// open-addressing table: linear in the residues whatever the spread.
class CaGrid {
 public:
  static constexpr int CROWD_LIMIT = 64;  // far above any packing of real CA atoms

  // Over the positions of the alpha carbons, by residue, in cells of
  // cell_size on a side.
  CaGrid(const std::vector<std::array<float, 3>>& ca, double cell_size);

  bool crowded(int i) const { return count_[find(cell_[i])] > CROWD_LIMIT; }

  // Calls visit(j) for every residue j of the 27 cells round residue i's.
  template <typename Visit>
  void around(int i, Visit&& visit) const {
    const std::uint64_t key = cell_[i];
    const int base[3] = {static_cast<int>(key & AXIS_MAX), static_cast<int>((key >> 21) & AXIS_MAX),
                         static_cast<int>((key >> 42) & AXIS_MAX)};
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const int c[3] = {base[0] + dx, base[1] + dy, base[2] + dz};
          if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] > AXIS_MAX || c[1] > AXIS_MAX ||
              c[2] > AXIS_MAX)
            continue;
          const std::uint64_t k = static_cast<std::uint64_t>(c[0]) |
                                  static_cast<std::uint64_t>(c[1]) << 21 |
                                  static_cast<std::uint64_t>(c[2]) << 42;
          const long s = find(k);
          if (s < 0 || count_[s] > CROWD_LIMIT) continue;
          for (int m = start_[s]; m < start_[s] + count_[s]; ++m) visit(members_[m]);
        }
  }

 private:
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
  static constexpr int AXIS_MAX = (1 << 21) - 1;

  static std::size_t hash(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
  }
  long find(std::uint64_t key) const {
    for (std::size_t s = hash(key) & mask_;; s = (s + 1) & mask_) {
      if (keys_[s] == key) return static_cast<long>(s);
      if (keys_[s] == EMPTY) return -1;
    }
  }
  std::size_t insert(std::uint64_t key) {
    for (std::size_t s = hash(key) & mask_;; s = (s + 1) & mask_) {
      if (keys_[s] == key) return s;
      if (keys_[s] == EMPTY) {
        keys_[s] = key;
        return s;
      }
    }
  }

  std::size_t mask_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<int> start_, count_;
  std::vector<std::uint64_t> cell_;
  std::vector<int> members_;
};

}  // namespace quillax
