// Neighbour search sized by the cut-off: all pairs of points closer than a
// fixed distance, and the points closer than it to any given point.
//
// What callers get
//   A NeighbourSearch is built once over a set of points (coordinates given
//   as x, y, z triples, or the atom records of a structure) and a cut-off c.
//   Point i is the i-th triple, or the record file->atoms[i]: every result
//   names points by that index. Two points are neighbours when their
//   distance is below c, the distance being computed in double precision
//   exactly as atoms_distance computes it (sqrt of dx*dx + dy*dy + dz*dz,
//   dx the difference of the x coordinates): the answers are those of a
//   comparison of every pair with atoms_distance, with no pair on the
//   boundary won or lost to rounding. A point with a coordinate that is not
//   a finite number has no neighbours and is no one's neighbour (its
//   distance to anything is not below c).
//
// Ownership
//   The search copies the coordinates: it borrows nothing, the points or
//   the structure may change or go away after it is built, and results
//   describe them as they were then. The object is an ordinary value
//   (copyable, movable) and independent of the process-wide grid of
//   structure/neibour-cube.hpp; its const members may be called from
//   several threads at once.
//
// Complexity
//   Memory is linear in the number of points for any layout: the cells
//   (cubes of edge c, a hair larger against rounding) form a dense grid
//   where the points fill their bounding box well enough, and otherwise a
//   hash table of the occupied cells, so that far outliers or sparse
//   clusters cost no memory. Building takes linear time with the dense grid,
//   and with the hash table n log n at worst (its cells are sorted once by
//   position). A pair search reads each point's own cell and the 13 cells
//   ahead of it and takes time linear in the points plus the pairs found; a
//   query around a point reads 27 cells. Nothing allocates after building
//   except the results of pairs() and near().
//
// Failures
//   A cut-off that is not a positive finite number throws
//   std::invalid_argument, more than 4,294,967,294 points std::length_error;
//   memory that cannot be had ends in the library's fatal report "Failed to
//   allocate memory" (status 100).
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "../structure/records.hpp"

namespace quillax {

// Two neighbours, first < second, and their distance.
struct NeighbourPair {
  std::size_t first;
  std::size_t second;
  double distance;
};

// A point found near a query point, and its distance to it.
struct NeighbourHit {
  std::size_t index;
  double distance;
};

class NeighbourSearch {
 public:
  // Receives pairs (or hits) in batches; the array belongs to the search
  // and is valid only during the call.
  using PairBatch = void (*)(const NeighbourPair* pairs, std::size_t count, void* context);
  using HitBatch = void (*)(const NeighbourHit* hits, std::size_t count, void* context);

  // Over count points, point i at xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2].
  NeighbourSearch(const double* xyz, std::size_t count, double cutoff);
  // Over the atom records of a structure: point i is file->atoms[i]. Records
  // that are not atom records, and atoms whose flags share a bit with
  // skip_flags, are left out (they are never found). The default leaves out
  // what the library leaves out of calculations (alternate locations other
  // than blank and A), as the neighbour grid does.
  NeighbourSearch(const StructureFile* file, double cutoff, int skip_flags = ATOM_IGNORED);

  double cutoff() const { return cutoff_; }
  // Points the search was built over (those left out included).
  std::size_t size() const { return size_; }

  // Every pair of neighbours once, in no particular order.
  void visit_pairs(PairBatch batch, void* context) const;
  // The same through a callable taking (first, second, distance).
  template <class F>
  void for_each_pair(F&& f) const {
    visit_pairs(
        [](const NeighbourPair* pairs, std::size_t count, void* context) {
          F& f = *static_cast<std::remove_reference_t<F>*>(context);
          for (std::size_t k = 0; k < count; ++k) f(pairs[k].first, pairs[k].second, pairs[k].distance);
        },
        const_cast<void*>(static_cast<const void*>(&f)));
  }
  // Every pair of neighbours, ordered by first and then by second.
  std::vector<NeighbourPair> pairs() const;
  // The number of pairs of neighbours (without keeping them).
  std::size_t count_pairs() const;

  // Every point closer than the cut-off to (x, y, z), in no particular
  // order; a point of the search at (x, y, z) itself is among them.
  void visit_near(double x, double y, double z, HitBatch batch, void* context) const;
  template <class F>
  void for_each_near(double x, double y, double z, F&& f) const {
    visit_near(
        x, y, z,
        [](const NeighbourHit* hits, std::size_t count, void* context) {
          F& f = *static_cast<std::remove_reference_t<F>*>(context);
          for (std::size_t k = 0; k < count; ++k) f(hits[k].index, hits[k].distance);
        },
        const_cast<void*>(static_cast<const void*>(&f)));
  }
  // The same, ordered by index.
  std::vector<NeighbourHit> near(double x, double y, double z) const;

 private:
  struct Cell {
    std::int64_t ix, iy, iz;
  };
  class PairKernel;

  // Fills the cells from source(i, xyz), which gives false for a point
  // left out and otherwise its coordinates.
  template <class Source>
  void build(std::size_t count, const Source& source);
  // Cell of a position, in grid units; false when it lies outside every cell
  // (or is not a finite number).
  bool cell_of(double x, double y, double z, Cell* cell) const;
  // True when a comes before b in x, y, z order.
  static bool before(const Cell& a, const Cell& b) {
    if (a.ix != b.ix) return a.ix < b.ix;
    if (a.iy != b.iy) return a.iy < b.iy;
    return a.iz < b.iz;
  }
  // Id of the cell at the grid position, or -1 when it holds no point.
  std::int64_t find_cell(std::int64_t ix, std::int64_t iy, std::int64_t iz) const;
  template <class Visit>
  void scan_pairs(Visit& visit) const;
  template <class Visit>
  void scan_near(double x, double y, double z, Visit& visit) const;

  double cutoff_ = 0;
  double limit_ = 0;  // largest squared distance whose square root is below the cut-off
  double edge_ = 0;   // cell edge
  double origin_[3] = {0, 0, 0};
  std::int64_t dims_[3] = {0, 0, 0};
  std::size_t size_ = 0;
  bool dense_ = true;

  // Points in cell order: coordinates and the caller's index.
  std::vector<double> x_, y_, z_;
  std::vector<std::size_t> index_;
  // Dense grid: first point of each cell (cells in x, y, z order), and one
  // past the last. Hashed: first point of each occupied cell by cell id, the
  // cells' grid positions, and the hash table of cell ids (-1 for free).
  std::vector<std::uint32_t> start_;
  std::vector<Cell> cells_;
  std::vector<std::int64_t> table_;
};

}  // namespace quillax

#pragma GCC visibility pop
