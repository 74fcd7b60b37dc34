#include "analysis/neighbour_search.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/utils.hpp"

namespace quillax {

namespace {

constexpr std::uint32_t MAX_POINTS = std::numeric_limits<std::uint32_t>::max() - 1;
// Pairs or hits handed over per call of a batch routine.
constexpr std::size_t BATCH = 1024;

// The largest squared distance s with sqrt(s) below the cut-off: comparing
// s with it decides "distance below the cut-off" exactly as comparing the
// rounded square root would (sqrt is correctly rounded, hence monotone).
double squared_limit(double cutoff) {
  double limit = cutoff * cutoff;
  if (limit > DBL_MAX) limit = DBL_MAX;
  while (limit > 0 && !(std::sqrt(limit) < cutoff)) limit = std::nextafter(limit, 0.0);
  for (;;) {
    const double up = std::nextafter(limit, DBL_MAX);
    if (up == limit || !(std::sqrt(up) < cutoff)) break;
    limit = up;
  }
  return limit;
}

double squared_distance(double ax, double ay, double az, double bx, double by, double bz) {
  const double dx = ax - bx;
  const double dy = ay - by;
  const double dz = az - bz;
  return dx * dx + dy * dy + dz * dz;
}

bool finite_point(double x, double y, double z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Neighbouring cells differ in the low bits of their positions only: the
// positions are combined and then mixed so that every bit of the hash
// depends on all of them (the finaliser of MurmurHash3).
std::uint64_t hash_cell(std::int64_t ix, std::int64_t iy, std::int64_t iz) {
  std::uint64_t h = static_cast<std::uint64_t>(ix) * 0x9E3779B97F4A7C15ull +
                    static_cast<std::uint64_t>(iy) * 0xC2B2AE3D27D4EB4Full +
                    static_cast<std::uint64_t>(iz) * 0x165667B19E3779F9ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// Collects pairs and hands them over in batches, first < second.
struct PairSink {
  PairSink(const std::vector<std::size_t>& index, NeighbourSearch::PairBatch batch, void* context)
      : index(index), batch(batch), context(context) {}
  const std::vector<std::size_t>& index;
  NeighbourSearch::PairBatch batch;
  void* context;
  NeighbourPair buffer[BATCH];
  std::size_t used = 0;

  void add(std::uint32_t i, std::uint32_t j, double s) {
    std::size_t a = index[i], b = index[j];
    if (a > b) std::swap(a, b);
    buffer[used++] = NeighbourPair{a, b, std::sqrt(s)};
    if (used == BATCH) flush();
  }
  void flush() {
    if (used != 0) batch(buffer, used, context);
    used = 0;
  }
};

struct PairCounter {
  std::size_t count = 0;
  void add(std::uint32_t, std::uint32_t, double) { ++count; }
};

struct HitSink {
  HitSink(const std::vector<std::size_t>& index, NeighbourSearch::HitBatch batch, void* context)
      : index(index), batch(batch), context(context) {}
  const std::vector<std::size_t>& index;
  NeighbourSearch::HitBatch batch;
  void* context;
  NeighbourHit buffer[BATCH];
  std::size_t used = 0;

  void add(std::uint32_t j, double s) {
    buffer[used++] = NeighbourHit{index[j], std::sqrt(s)};
    if (used == BATCH) flush();
  }
  void flush() {
    if (used != 0) batch(buffer, used, context);
    used = 0;
  }
};

[[noreturn]] void no_memory(std::size_t points) {
  // A rough size of what building or collecting asked for.
  out_of_memory(points * 64);
}

}  // namespace

// The distance tests of a pair search over the points in cell order.
class NeighbourSearch::PairKernel {
 public:
  explicit PairKernel(const NeighbourSearch& search)
      : x_(search.x_.data()), y_(search.y_.data()), z_(search.z_.data()), limit_(search.limit_) {}

  // Pairs i < j with i in [begin, end) and j below stop.
  template <class Sink>
  void within(std::uint32_t begin, std::uint32_t end, std::uint32_t stop, Sink& sink) const {
    for (std::uint32_t i = begin; i < end; ++i) {
      const double x = x_[i], y = y_[i], z = z_[i];
      for (std::uint32_t j = i + 1; j < stop; ++j) {
        const double s = squared_distance(x, y, z, x_[j], y_[j], z_[j]);
        if (s <= limit_) sink.add(i, j, s);
      }
    }
  }
  // Pairs of a point in [begin, end) and one in [from, to).
  template <class Sink>
  void across(std::uint32_t begin, std::uint32_t end, std::uint32_t from, std::uint32_t to, Sink& sink) const {
    if (from == to) return;
    for (std::uint32_t i = begin; i < end; ++i) {
      const double x = x_[i], y = y_[i], z = z_[i];
      for (std::uint32_t j = from; j < to; ++j) {
        const double s = squared_distance(x, y, z, x_[j], y_[j], z_[j]);
        if (s <= limit_) sink.add(i, j, s);
      }
    }
  }

 private:
  const double* x_;
  const double* y_;
  const double* z_;
  double limit_;
};

NeighbourSearch::NeighbourSearch(const double* xyz, std::size_t count, double cutoff) : cutoff_(cutoff) {
  if (!(cutoff > 0) || !std::isfinite(cutoff))
    throw std::invalid_argument("the cut-off must be a positive finite distance");
  if (xyz == nullptr) count = 0;
  build(count, [xyz](std::size_t i, double* p) {
    p[0] = xyz[3 * i];
    p[1] = xyz[3 * i + 1];
    p[2] = xyz[3 * i + 2];
    return true;
  });
}

NeighbourSearch::NeighbourSearch(const StructureFile* file, double cutoff, int skip_flags) : cutoff_(cutoff) {
  if (!(cutoff > 0) || !std::isfinite(cutoff))
    throw std::invalid_argument("the cut-off must be a positive finite distance");
  const bool any = file != nullptr && file->atoms != nullptr && file->atom_count > 0;
  PdbAtom* const* atoms = any ? file->atoms : nullptr;
  build(any ? static_cast<std::size_t>(file->atom_count) : 0, [atoms, skip_flags](std::size_t i, double* p) {
    const PdbAtom* atom = atoms[i];
    if (atom == nullptr || !is_atom_record(atom->record_type) || (atom->flags & skip_flags) != 0) return false;
    p[0] = atom->x;
    p[1] = atom->y;
    p[2] = atom->z;
    return true;
  });
}

template <class Source>
void NeighbourSearch::build(std::size_t count, const Source& source) {
  size_ = count;
  limit_ = squared_limit(cutoff_);
  try {
    // The points that take part, in the caller's order.
    std::vector<double> px, py, pz;
    std::vector<std::size_t> pindex;
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
    double high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (std::size_t i = 0; i < count; ++i) {
      double p[3];
      if (!source(i, p) || !finite_point(p[0], p[1], p[2])) continue;
      if (pindex.size() == MAX_POINTS) throw std::length_error("too many points for a neighbour search");
      px.push_back(p[0]);
      py.push_back(p[1]);
      pz.push_back(p[2]);
      pindex.push_back(i);
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], p[a]);
        high[a] = std::max(high[a], p[a]);
      }
    }
    const std::size_t n = pindex.size();
    if (n == 0) {
      dims_[0] = dims_[1] = dims_[2] = 0;
      start_.assign(1, 0);
      return;
    }

    // Positions are taken in halves so that no difference overflows. The
    // edge exceeds the cut-off by more than the rounding of a position can
    // move a point, so that neighbours lie in the same or adjacent cells; the
    // term in the extent bounds the number of cells along an axis (1.25e13),
    // and the floor keeps squares of distances near the edge normal numbers.
    double half_extent = 0;
    for (int a = 0; a < 3; ++a) {
      origin_[a] = low[a] / 2;
      half_extent = std::max(half_extent, high[a] / 2 - origin_[a]);
    }
    edge_ = std::max(cutoff_ * (1 + 1e-12) + half_extent * 8e-14, 1e-150);
    const double half_edge = edge_ / 2;
    double cells = 1;
    for (int a = 0; a < 3; ++a) {
      dims_[a] = static_cast<std::int64_t>(std::floor((high[a] / 2 - origin_[a]) / half_edge)) + 1;
      cells *= static_cast<double>(dims_[a]);
    }
    dense_ = cells <= 8.0 * static_cast<double>(n) + 32768.0 && cells < static_cast<double>(MAX_POINTS);

    // Cell number of every point: its place in the dense grid, or the id the
    // hash table gives its occupied cell.
    std::vector<std::uint32_t> cell_of_point(n);
    std::size_t cell_count = 0;
    auto position = [&](double v, int a) {
      return static_cast<std::int64_t>(std::floor((v / 2 - origin_[a]) / half_edge));
    };
    if (dense_) {
      cell_count = static_cast<std::size_t>(cells);
      for (std::size_t k = 0; k < n; ++k)
        cell_of_point[k] = static_cast<std::uint32_t>(
            (position(px[k], 0) * dims_[1] + position(py[k], 1)) * dims_[2] + position(pz[k], 2));
    } else {
      std::size_t capacity = 16;
      while (capacity < 2 * n) capacity *= 2;
      table_.assign(capacity, -1);
      for (std::size_t k = 0; k < n; ++k) {
        const Cell c{position(px[k], 0), position(py[k], 1), position(pz[k], 2)};
        std::size_t slot = hash_cell(c.ix, c.iy, c.iz) & (capacity - 1);
        for (;;) {
          const std::int64_t id = table_[slot];
          if (id < 0) {
            table_[slot] = static_cast<std::int64_t>(cells_.size());
            cell_of_point[k] = static_cast<std::uint32_t>(cells_.size());
            cells_.push_back(c);
            break;
          }
          const Cell& other = cells_[static_cast<std::size_t>(id)];
          if (other.ix == c.ix && other.iy == c.iy && other.iz == c.iz) {
            cell_of_point[k] = static_cast<std::uint32_t>(id);
            break;
          }
          slot = (slot + 1) & (capacity - 1);
        }
      }
      cell_count = cells_.size();
      // Cells numbered in x, y, z order, as in the dense grid, so that the
      // cells around a cell are found by walking the list (scan_pairs).
      std::vector<std::uint32_t> by_position(cell_count);
      for (std::size_t c = 0; c < cell_count; ++c) by_position[c] = static_cast<std::uint32_t>(c);
      std::sort(by_position.begin(), by_position.end(), [this](std::uint32_t a, std::uint32_t b) {
        return before(cells_[a], cells_[b]);
      });
      std::vector<std::uint32_t> renumbered(cell_count);
      std::vector<Cell> sorted(cell_count);
      for (std::size_t c = 0; c < cell_count; ++c) {
        renumbered[by_position[c]] = static_cast<std::uint32_t>(c);
        sorted[c] = cells_[by_position[c]];
      }
      cells_.swap(sorted);
      for (std::int64_t& id : table_)
        if (id >= 0) id = renumbered[static_cast<std::size_t>(id)];
      for (std::uint32_t& c : cell_of_point) c = renumbered[c];
    }

    // Points sorted by cell (a counting sort: stable, linear).
    start_.assign(cell_count + 1, 0);
    for (std::size_t k = 0; k < n; ++k) ++start_[cell_of_point[k] + 1];
    for (std::size_t c = 0; c < cell_count; ++c) start_[c + 1] += start_[c];
    x_.resize(n);
    y_.resize(n);
    z_.resize(n);
    index_.resize(n);
    {
      std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t at = next[cell_of_point[k]]++;
        x_[at] = px[k];
        y_[at] = py[k];
        z_[at] = pz[k];
        index_[at] = pindex[k];
      }
    }
  } catch (const std::bad_alloc&) {
    no_memory(count);
  }
}

bool NeighbourSearch::cell_of(double x, double y, double z, Cell* cell) const {
  if (!finite_point(x, y, z) || index_.empty()) return false;
  const double half_edge = edge_ / 2;
  const double v[3] = {x, y, z};
  std::int64_t at[3];
  for (int a = 0; a < 3; ++a) {
    // A point more than a cell beyond the grid has no neighbours in it.
    const double p = std::floor((v[a] / 2 - origin_[a]) / half_edge);
    if (!(p >= -1) || !(p <= static_cast<double>(dims_[a]))) return false;
    at[a] = static_cast<std::int64_t>(p);
  }
  *cell = Cell{at[0], at[1], at[2]};
  return true;
}

std::int64_t NeighbourSearch::find_cell(std::int64_t ix, std::int64_t iy, std::int64_t iz) const {
  if (ix < 0 || iy < 0 || iz < 0 || ix >= dims_[0] || iy >= dims_[1] || iz >= dims_[2]) return -1;
  if (dense_) {
    const std::int64_t c = (ix * dims_[1] + iy) * dims_[2] + iz;
    return start_[static_cast<std::size_t>(c)] != start_[static_cast<std::size_t>(c) + 1] ? c : -1;
  }
  const std::size_t mask = table_.size() - 1;
  std::size_t slot = hash_cell(ix, iy, iz) & mask;
  for (;;) {
    const std::int64_t id = table_[slot];
    if (id < 0) return -1;
    const Cell& c = cells_[static_cast<std::size_t>(id)];
    if (c.ix == ix && c.iy == iy && c.iz == iz) return id;
    slot = (slot + 1) & mask;
  }
}

template <class Sink>
void NeighbourSearch::scan_pairs(Sink& sink) const {
  if (index_.empty()) return;
  const PairKernel kernel(*this);
  const std::uint32_t* start = start_.data();
  if (dense_) {
    // Cells along z are consecutive: the 13 cells ahead of a cell and the
    // cell itself make five runs of consecutive cells.
    const std::int64_t nx = dims_[0], ny = dims_[1], nz = dims_[2];
    for (std::int64_t ix = 0; ix < nx; ++ix)
      for (std::int64_t iy = 0; iy < ny; ++iy) {
        const std::int64_t column = (ix * ny + iy) * nz;
        for (std::int64_t iz = 0; iz < nz; ++iz) {
          const std::int64_t c = column + iz;
          const std::uint32_t begin = start[c], end = start[c + 1];
          if (begin == end) continue;
          const std::int64_t lo = std::max<std::int64_t>(iz - 1, 0);
          const std::int64_t hi = std::min<std::int64_t>(iz + 1, nz - 1);
          kernel.within(begin, end, start[column + hi + 1], sink);
          if (iy + 1 < ny) {
            const std::int64_t next = column + nz;
            kernel.across(begin, end, start[next + lo], start[next + hi + 1], sink);
          }
          if (ix + 1 < nx)
            for (std::int64_t jy = std::max<std::int64_t>(iy - 1, 0); jy <= std::min(iy + 1, ny - 1); ++jy) {
              const std::int64_t next = ((ix + 1) * ny + jy) * nz;
              kernel.across(begin, end, start[next + lo], start[next + hi + 1], sink);
            }
        }
      }
    return;
  }
  // Occupied cells in x, y, z order: the cell and the next one along z, then
  // four runs of cells (x, y + 1, z - 1..z + 1), (x + 1, y - 1..y + 1, z -
  // 1..z + 1), each found by a pointer that only moves forward, since the
  // bounds of a run follow the cell's own position in that order.
  const std::size_t cell_count = cells_.size();
  constexpr int RUNS = 4;
  const std::int64_t run_dx[RUNS] = {0, 1, 1, 1};
  const std::int64_t run_dy[RUNS] = {1, -1, 0, 1};
  std::size_t low[RUNS] = {0, 0, 0, 0};
  std::size_t high[RUNS] = {0, 0, 0, 0};
  for (std::size_t c = 0; c < cell_count; ++c) {
    const Cell& cell = cells_[c];
    const std::uint32_t begin = start[c], end = start[c + 1];
    const bool next_along_z = c + 1 < cell_count && cells_[c + 1].ix == cell.ix &&
                              cells_[c + 1].iy == cell.iy && cells_[c + 1].iz == cell.iz + 1;
    kernel.within(begin, end, start[next_along_z ? c + 2 : c + 1], sink);
    for (int r = 0; r < RUNS; ++r) {
      const Cell first{cell.ix + run_dx[r], cell.iy + run_dy[r], cell.iz - 1};
      const Cell last{first.ix, first.iy, cell.iz + 1};
      while (low[r] < cell_count && before(cells_[low[r]], first)) ++low[r];
      if (high[r] < low[r]) high[r] = low[r];
      while (high[r] < cell_count && !before(last, cells_[high[r]])) ++high[r];
      kernel.across(begin, end, start[low[r]], start[high[r]], sink);
    }
  }
}

template <class Sink>
void NeighbourSearch::scan_near(double x, double y, double z, Sink& sink) const {
  Cell cell;
  if (!cell_of(x, y, z, &cell)) return;
  const std::uint32_t* start = start_.data();
  auto scan = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t j = from; j < to; ++j) {
      const double s = squared_distance(x_[j], y_[j], z_[j], x, y, z);
      if (s <= limit_) sink.add(j, s);
    }
  };
  if (dense_) {
    const std::int64_t ny = dims_[1], nz = dims_[2];
    const std::int64_t lo = std::max<std::int64_t>(cell.iz - 1, 0);
    const std::int64_t hi = std::min<std::int64_t>(cell.iz + 1, nz - 1);
    if (lo > hi) return;
    for (std::int64_t ix = std::max<std::int64_t>(cell.ix - 1, 0); ix <= std::min(cell.ix + 1, dims_[0] - 1); ++ix)
      for (std::int64_t iy = std::max<std::int64_t>(cell.iy - 1, 0); iy <= std::min(cell.iy + 1, ny - 1); ++iy) {
        const std::int64_t column = (ix * ny + iy) * nz;
        scan(start[column + lo], start[column + hi + 1]);
      }
    return;
  }
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        const std::int64_t other = find_cell(cell.ix + dx, cell.iy + dy, cell.iz + dz);
        if (other >= 0) scan(start[other], start[other + 1]);
      }
}

void NeighbourSearch::visit_pairs(PairBatch batch, void* context) const {
  PairSink sink(index_, batch, context);
  scan_pairs(sink);
  sink.flush();
}

std::size_t NeighbourSearch::count_pairs() const {
  PairCounter counter;
  scan_pairs(counter);
  return counter.count;
}

std::vector<NeighbourPair> NeighbourSearch::pairs() const {
  try {
    std::vector<NeighbourPair> found;
    visit_pairs(
        [](const NeighbourPair* pairs, std::size_t count, void* context) {
          auto& out = *static_cast<std::vector<NeighbourPair>*>(context);
          out.insert(out.end(), pairs, pairs + count);
        },
        &found);
    // By first with a counting sort, then each first's few pairs by second.
    std::vector<std::size_t> begin(size_ + 1, 0);
    for (const NeighbourPair& p : found) ++begin[p.first + 1];
    for (std::size_t i = 0; i < size_; ++i) begin[i + 1] += begin[i];
    std::vector<NeighbourPair> sorted(found.size());
    {
      std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
      for (const NeighbourPair& p : found) sorted[next[p.first]++] = p;
    }
    found = std::vector<NeighbourPair>();
    for (std::size_t i = 0; i < size_; ++i)
      std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(begin[i]),
                sorted.begin() + static_cast<std::ptrdiff_t>(begin[i + 1]),
                [](const NeighbourPair& a, const NeighbourPair& b) { return a.second < b.second; });
    return sorted;
  } catch (const std::bad_alloc&) {
    no_memory(size_);
  }
}

void NeighbourSearch::visit_near(double x, double y, double z, HitBatch batch, void* context) const {
  HitSink sink(index_, batch, context);
  scan_near(x, y, z, sink);
  sink.flush();
}

std::vector<NeighbourHit> NeighbourSearch::near(double x, double y, double z) const {
  try {
    std::vector<NeighbourHit> found;
    visit_near(
        x, y, z,
        [](const NeighbourHit* hits, std::size_t count, void* context) {
          auto& out = *static_cast<std::vector<NeighbourHit>*>(context);
          out.insert(out.end(), hits, hits + count);
        },
        &found);
    std::sort(found.begin(), found.end(),
              [](const NeighbourHit& a, const NeighbourHit& b) { return a.index < b.index; });
    return found;
  } catch (const std::bad_alloc&) {
    no_memory(size_);
  }
}

}  // namespace quillax
