// The cysteine sulphurs of the bridge search by cells.
#include "structure/internal/bridge_cells.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/utils.hpp"

namespace quillax {

namespace {

// Cells of the bridge search are wider than the bridge distance, so that two
// sulphurs closer than it always lie in the same or in neighbouring cells.
constexpr double BRIDGE_CELL_SIZE = 4.0;
// Cell numbers are clamped (far beyond any real coordinate); clamping keeps
// neighbouring cells neighbours, so no close pair is missed.
constexpr double BRIDGE_CELL_LIMIT = 1099511627776.0;  // 2^40

// Equal coordinates give equal distances to any atom (0 and -0 included).
bool same_point(const PdbAtom* a, const PdbAtom* b) {
  return a->x == b->x && a->y == b->y && a->z == b->z;
}

}  // namespace

// A sulphur of the bridge search: its cell, its residue and its position.
// Sorted by cell, then residue, then position, then place in sg_atoms, so
// that within a cell the sulphurs of one residue stand together and, among
// them, those at one point, in file order.
struct SulphurCells::Cell {
  std::int64_t x, y, z;
  int index;  // position in sg_atoms
  const PdbAtom* atom;
  bool operator<(const Cell& o) const {
    if (x != o.x) return x < o.x;
    if (y != o.y) return y < o.y;
    if (z != o.z) return z < o.z;
    if (atom->residue_number != o.atom->residue_number)
      return atom->residue_number < o.atom->residue_number;
    if (atom->chain != o.atom->chain) return atom->chain < o.atom->chain;
    if (atom->insertion != o.atom->insertion) return atom->insertion < o.atom->insertion;
    if (atom->x != o.atom->x) return atom->x < o.atom->x;
    if (atom->y != o.atom->y) return atom->y < o.atom->y;
    if (atom->z != o.atom->z) return atom->z < o.atom->z;
    return index < o.index;
  }
};

// The first position of each occupied cell in the sorted cell list, in an
// open-addressed table at most half full: a lookup reads one or two slots.
class SulphurCells::CellTable {
 public:
  explicit CellTable(const std::vector<Cell>& sorted) {
    std::size_t size = 16;
    while (size < 2 * sorted.size()) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      const Cell& c = sorted[k];
      if (k > 0 && c.x == sorted[k - 1].x && c.y == sorted[k - 1].y && c.z == sorted[k - 1].z)
        continue;
      const std::size_t h = hash(c.x, c.y, c.z);
      occupied_[(h >> 40) % FILTER_BITS / 64] |= std::uint64_t{1} << ((h >> 40) % 64);
      std::size_t s = h & mask_;
      while (slots_[s].start != EMPTY) s = (s + 1) & mask_;
      slots_[s] = Slot{c.x, c.y, c.z, k};
    }
  }
  // The first position of the cell, or SIZE_MAX when it is empty.
  std::size_t find(std::int64_t x, std::int64_t y, std::int64_t z) const {
    const std::size_t h = hash(x, y, z);
    // Most neighbouring cells are empty: a small bit filter, which stays in
    // the cache, answers for them without a look at the table.
    if ((occupied_[(h >> 40) % FILTER_BITS / 64] & (std::uint64_t{1} << ((h >> 40) % 64))) == 0)
      return EMPTY;
    for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
      const Slot& slot = slots_[s];
      if (slot.start == EMPTY) return EMPTY;
      if (slot.x == x && slot.y == y && slot.z == z) return slot.start;
    }
  }

 private:
  static constexpr std::size_t EMPTY = SIZE_MAX;
  static constexpr std::size_t FILTER_BITS = std::size_t{1} << 20;
  struct Slot {
    std::int64_t x = 0, y = 0, z = 0;
    std::size_t start = EMPTY;
  };
  static std::size_t hash(std::int64_t x, std::int64_t y, std::int64_t z) {
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9e3779b97f4a7c15ull;
    h = (h ^ (h >> 29)) + static_cast<std::uint64_t>(y) * 0xc2b2ae3d27d4eb4full;
    h = (h ^ (h >> 31)) + static_cast<std::uint64_t>(z) * 0x165667b19e3779f9ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::uint64_t> occupied_ = std::vector<std::uint64_t>(FILTER_BITS / 64);
};

namespace {

std::int64_t bridge_cell_number(double v) {
  double cell = std::floor(v / BRIDGE_CELL_SIZE);
  if (cell < -BRIDGE_CELL_LIMIT) cell = -BRIDGE_CELL_LIMIT;
  if (cell > BRIDGE_CELL_LIMIT) cell = BRIDGE_CELL_LIMIT;
  return static_cast<std::int64_t>(cell);
}

SulphurCells::Cell bridge_cell_of(const PdbAtom* atom, int index) {
  return {bridge_cell_number(atom->x), bridge_cell_number(atom->y), bridge_cell_number(atom->z),
          index, atom};
}


}  // namespace

bool has_finite_position(const PdbAtom* atom) {
  return std::isfinite(atom->x) && std::isfinite(atom->y) && std::isfinite(atom->z);
}

SulphurCells::SulphurCells(PdbAtom* const* atoms, int count) : atoms_(atoms) {
  cells_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i)
    if ((atoms[i]->flags & ATOM_IGNORED) == 0 && has_finite_position(atoms[i]))
      cells_.push_back(bridge_cell_of(atoms[i], i));
  std::sort(cells_.begin(), cells_.end());
  table_ = std::make_unique<CellTable>(cells_);
  const std::size_t m = cells_.size();
  residue_end_.resize(m);
  point_end_.resize(m);
  for (std::size_t k = m; k-- > 0;) {
    const bool same_cell = k + 1 < m && cells_[k + 1].x == cells_[k].x &&
                           cells_[k + 1].y == cells_[k].y && cells_[k + 1].z == cells_[k].z;
    const bool residue_goes_on = same_cell && same_residue(cells_[k + 1].atom, cells_[k].atom);
    residue_end_[k] = residue_goes_on ? residue_end_[k + 1] : static_cast<std::uint32_t>(k + 1);
    point_end_[k] = residue_goes_on && same_point(cells_[k + 1].atom, cells_[k].atom)
                        ? point_end_[k + 1]
                        : static_cast<std::uint32_t>(k + 1);
  }
}

SulphurCells::~SulphurCells() = default;

std::size_t SulphurCells::partners_after(int i, std::vector<int>& partners) const {
  const PdbAtom* a = atoms_[i];
  const Cell home = bridge_cell_of(a, i);
  const std::size_t m = cells_.size();
  std::size_t measured = 0;
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dz = -1; dz <= 1; ++dz) {
        const std::int64_t x = home.x + dx, y = home.y + dy, z = home.z + dz;
        std::size_t k = table_->find(x, y, z);
        while (k < m && cells_[k].x == x && cells_[k].y == y && cells_[k].z == z) {
          if (same_residue(cells_[k].atom, a)) {
            k = residue_end_[k];
            continue;
          }
          const std::size_t end = point_end_[k];
          ++measured;
          if (atoms_distance(a, cells_[k].atom) < BRIDGE_DISTANCE) {
            // The run is in file order: its sulphurs after a.
            auto after = std::partition_point(cells_.begin() + static_cast<std::ptrdiff_t>(k),
                                              cells_.begin() + static_cast<std::ptrdiff_t>(end),
                                              [i](const Cell& c) { return c.index <= i; });
            for (; after != cells_.begin() + static_cast<std::ptrdiff_t>(end); ++after)
              partners.push_back(after->index);
          }
          k = end;
        }
      }
  return measured;
}

}  // namespace quillax
