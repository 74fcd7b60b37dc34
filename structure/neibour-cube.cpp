#include "structure/neibour-cube.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utils.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"

namespace quillax {

PdbAtom* n_cube[CUBE_SIDE][CUBE_SIDE][CUBE_SIDE] = {};
double cube_edges[3] = {0.0, 0.0, 0.0};
double minimum_x = 0.0, maximum_x = 0.0;
double minimum_y = 0.0, maximum_y = 0.0;
double minimum_z = 0.0, maximum_z = 0.0;
double minimum_r = 0.0, maximum_r = 0.0;

namespace {

// Enlarged radius of an atom; an atom without a definition counts as a point.
double extended_radius_of(const PdbAtom* atom) {
  return atom->atom_def != nullptr ? atom->atom_def->extended_radius : 0.0;
}

bool qualifies(const PdbAtom* atom, int mode) {
  switch (mode) {
    case -1:
      return true;
    case -2:
      return (atom->flags & ATOM_IGNORED) == 0;
    case -3:
      return (atom->flags & (ATOM_IGNORED | ATOM_UNSELECTED)) != 0;
    default:
      return (atom->flags & (ATOM_IGNORED | ATOM_UNSELECTED)) == 0;
  }
}

// Widens one edge to a thirtieth of the extent when the wanted edge is
// smaller, so that every measured atom gets an index from 0 to 29.
void widen_edge(int axis, const char* message, double extent, double edge) {
  if (edge < extent / CUBE_SIDE) {
    cube_edges[axis] = extent / CUBE_SIDE;
    if (debugging & 1) std::fprintf(stderr, message, extent, CUBE_SIDE, extent / CUBE_SIDE);
  }
}

// The neighbours of one search: a fixed buffer, and the heap only once the
// buffer is full.
class NeibourList {
 public:
  // Adds the atom when take is true; below the buffer's size without a
  // branch on take, which changes from atom to atom.
  void add_if(PdbAtom* atom, bool take) {
    if (count_ < MAX_NEIBOURS) {
      fixed_[count_] = atom;
      count_ += take ? 1 : 0;
      return;
    }
    if (take) add(atom);
  }
  void add(PdbAtom* atom) {
    if (count_ < MAX_NEIBOURS) {
      fixed_[count_++] = atom;
      return;
    }
    if (overflow_.empty()) overflow_.assign(fixed_, fixed_ + MAX_NEIBOURS);
    overflow_.push_back(atom);
    ++count_;
  }
  PdbAtom** data() { return overflow_.empty() ? fixed_ : overflow_.data(); }
  int count() const { return count_; }

 private:
  PdbAtom* fixed_[MAX_NEIBOURS];
  int count_ = 0;
  std::vector<PdbAtom*> overflow_;
};

// One cube's entries in the table below.
struct CubeSlot {
  int start = 0;
  int end = 0;
};

// Every cube's atoms in list order, with the coordinates they had when they
// were stored, held in arrays so that a search reads them in sequence
// instead of following cube_next from atom to atom all over the memory.
// Built with the grid by the grid's operations, which alone change n_cube
// and cube_next; the grid must be built again when atoms move.
struct CubeIndex {
  bool valid = false;
  // The entries, cube by cube: coordinates and atom, one array each.
  std::vector<double> x, y, z;
  std::vector<PdbAtom*> atoms;
  std::vector<CubeSlot> cubes;  // x outermost, z innermost
  std::vector<int> filled;      // the cubes that hold atoms
};

CubeIndex& cube_index_table() {
  static CubeIndex table;
  return table;
}

constexpr int cube_number(int i, int j, int k) { return (i * CUBE_SIDE + j) * CUBE_SIDE + k; }

void rebuild_cube_index(CubeIndex& table) {
  table.x.clear();
  table.y.clear();
  table.z.clear();
  table.atoms.clear();
  // Only the cubes filled last time need emptying.
  table.cubes.resize(CUBE_SIDE * CUBE_SIDE * CUBE_SIDE);
  for (int c : table.filled) table.cubes[static_cast<std::size_t>(c)] = CubeSlot();
  table.filled.clear();
  for (int i = 0; i < CUBE_SIDE; ++i)
    for (int j = 0; j < CUBE_SIDE; ++j)
      for (int k = 0; k < CUBE_SIDE; ++k) {
        if (n_cube[i][j][k] == nullptr) continue;
        table.filled.push_back(cube_number(i, j, k));
        CubeSlot& cube = table.cubes[static_cast<std::size_t>(cube_number(i, j, k))];
        cube.start = static_cast<int>(table.atoms.size());
        for (PdbAtom* q = n_cube[i][j][k]; q != nullptr; q = q->cube_next) {
          table.x.push_back(q->x);
          table.y.push_back(q->y);
          table.z.push_back(q->z);
          table.atoms.push_back(q);
        }
        cube.end = static_cast<int>(table.atoms.size());
      }
  table.valid = true;
}

// Exact test of sqrt(s) < limit, the distance test of the search, mostly
// without the square root: far enough from the limit the square decides.
// The bands leave room for every rounding of the square, of the bands
// themselves and of the root.
struct DistanceTest {
  double limit;
  double below;  // squares under it are surely closer than the limit
  double above;  // squares over it are surely not
  bool banded;

  explicit DistanceTest(double l) : limit(l), below(0.0), above(0.0), banded(false) {
    if (l > 1e-100 && l < 1e100) {
      const double square = l * l;
      below = square * (1.0 - 0x1p-40);
      above = square * (1.0 + 0x1p-40);
      banded = true;
    }
  }
  bool closer(double s) const {
    if (banded) {
      const bool inside = s < below;
      // Between the bands (rarely) the root decides.
      if (inside || s > above) return inside;
    }
    return std::sqrt(s) < limit;
  }
};

// The entries from start on, two at a time, against the fixed distance;
// gives where it stopped (the last entry of an odd count is left). The same
// differences, squares and sums as one entry at a time, and the same bands.
int visit_fixed(const CubeIndex& table, int start, int end, const PdbAtom* atom,
                const DistanceTest& test, NeibourList& neibours) {
  int n = start;
#if defined(__SSE2__)
  const __m128d x = _mm_set1_pd(atom->x), y = _mm_set1_pd(atom->y), z = _mm_set1_pd(atom->z);
  const __m128d below = _mm_set1_pd(test.below), above = _mm_set1_pd(test.above);
  for (; n + 2 <= end; n += 2) {
    const auto e = static_cast<std::size_t>(n);
    const __m128d dx = _mm_sub_pd(x, _mm_loadu_pd(&table.x[e]));
    const __m128d dy = _mm_sub_pd(y, _mm_loadu_pd(&table.y[e]));
    const __m128d dz = _mm_sub_pd(z, _mm_loadu_pd(&table.z[e]));
    const __m128d s = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
    const __m128d inside = _mm_cmplt_pd(s, below);
    int take = _mm_movemask_pd(inside);
    // Between the bands (rarely, or not a number) the root decides.
    const int unsure = ~_mm_movemask_pd(_mm_or_pd(inside, _mm_cmpgt_pd(s, above))) & 3;
    if (unsure != 0) {
      double squares[2];
      _mm_storeu_pd(squares, s);
      for (int lane = 0; lane < 2; ++lane)
        if ((unsure >> lane) & 1) take |= (std::sqrt(squares[lane]) < test.limit ? 1 : 0) << lane;
    }
    PdbAtom* q0 = table.atoms[e];
    PdbAtom* q1 = table.atoms[e + 1];
    neibours.add_if(q0, (take & 1) != 0 && q0 != atom);
    neibours.add_if(q1, (take & 2) != 0 && q1 != atom);
  }
#else
  (void)table, (void)end, (void)atom, (void)test, (void)neibours;
#endif
  return n;
}

}  // namespace

int cube_index(double coordinate, double minimum, double edge) {
  if (!(edge > 0.0)) return 0;
  double t = (coordinate - minimum) / edge;
  // NaN fails both tests below and lands in cube 0; nothing outside the grid
  // (or not a number) ever reaches the conversion to int.
  if (!(t >= 0.0)) return 0;
  if (t >= CUBE_SIDE) return CUBE_SIDE - 1;
  return static_cast<int>(std::floor(t));
}

void setup_atom_definition(AtomDef* def, double* probe) {
  double r = def->vdw_radius + *probe;
  def->extended_radius = r;
  def->extended_radius_sq = r * r;
  if (r > maximum_r) maximum_r = r;
  if (r < minimum_r) minimum_r = r;
}

void setup_file_records(StructureFile* /*file*/, double probe, int reset) {
  if (reset) {
    minimum_r = MINMAX_RESET_MIN;
    maximum_r = MINMAX_RESET_MAX;
  }
  traverse_atom_definitions(setup_atom_definition, &probe);
}

void check_min_max_xyz(PdbAtom* atom, void* /*unused*/, int /*index*/) {
  if (atom->flags & ATOM_IGNORED) return;
  if (atom->x > maximum_x) maximum_x = atom->x;
  if (atom->x < minimum_x) minimum_x = atom->x;
  if (atom->y > maximum_y) maximum_y = atom->y;
  if (atom->y < minimum_y) minimum_y = atom->y;
  if (atom->z > maximum_z) maximum_z = atom->z;
  if (atom->z < minimum_z) minimum_z = atom->z;
}

void setup_minmax_xyzr(StructureFile* file, int reset) {
  if (reset) {
    minimum_x = minimum_y = minimum_z = MINMAX_RESET_MIN;
    maximum_x = maximum_y = maximum_z = MINMAX_RESET_MAX;
  }
  traverse_file_atom_records(file, check_min_max_xyz, nullptr);
}

void setup_neibouring_cube(StructureFile* file, double edge) {
  setup_minmax_xyzr(file, 1);
  in_setup_neibouring_cube(file, edge);
}

void in_setup_neibouring_cube(StructureFile* file, double edge) {
  double dx = maximum_x - minimum_x + 0.1;
  double dy = maximum_y - minimum_y + 0.1;
  double dz = maximum_z - minimum_z + 0.1;
  cube_edges[0] = cube_edges[1] = cube_edges[2] = edge;
  for (auto& plane : n_cube)
    for (auto& row : plane)
      for (auto& head : row) head = nullptr;
  cube_index_table().valid = false;
  widen_edge(0, "*> Edge too small for x , deltax = %lf,cube_side = %d, egdex = %lf\n", dx, edge);
  widen_edge(1, "*> Edge too small for y , deltay = %lf,cube_side = %d, egdey = %lf\n", dy, edge);
  widen_edge(2, "*> Edge too small for z , deltaz = %lf,cube_side = %d, egdez = %lf\n", dz, edge);
  add_file_to_neibouring_cube(file);
}

void add_file_to_neibouring_cube(StructureFile* file) {
  traverse_file_atom_records(
      file,
      [](PdbAtom* atom, void* edges, int index) {
        put_atom_in_cube(atom, static_cast<double*>(edges), index);
      },
      cube_edges);
  // The table for the searches is built here, so that no search allocates.
  rebuild_cube_index(cube_index_table());
}

void put_atom_in_cube(PdbAtom* atom, double* edges, int /*index*/) {
  if (atom->flags & ATOM_IGNORED) return;
  int i = cube_index(atom->x, minimum_x, edges[0]);
  int j = cube_index(atom->y, minimum_y, edges[1]);
  int k = cube_index(atom->z, minimum_z, edges[2]);
  atom->cube_next = n_cube[i][j][k];
  if (debugging & 16) {
    print_an_atom(atom, stderr);
    std::printf("storing  %d %d %d\n", i, j, k);
  }
  n_cube[i][j][k] = atom;
  // A search now follows the lists until the table is built again.
  cube_index_table().valid = false;
}

int call_with_neibours(PdbAtom* atom, NeibourCallback callback, int mode) {
  if (!qualifies(atom, mode)) return 0;
  int i = cube_index(atom->x, minimum_x, cube_edges[0]);
  int j = cube_index(atom->y, minimum_y, cube_edges[1]);
  int k = cube_index(atom->z, minimum_z, cube_edges[2]);
  bool fixed_distance = distance_check > 0.0;
  double own_radius = extended_radius_of(atom);
  const int a0 = i > 0 ? i - 1 : 0, a1 = i + 1 < CUBE_SIDE ? i + 1 : CUBE_SIDE - 1;
  const int b0 = j > 0 ? j - 1 : 0, b1 = j + 1 < CUBE_SIDE ? j + 1 : CUBE_SIDE - 1;
  const int c0 = k > 0 ? k - 1 : 0, c1 = k + 1 < CUBE_SIDE ? k + 1 : CUBE_SIDE - 1;

  // The distance of atoms_distance, formed the same way.
  const double x = atom->x, y = atom->y, z = atom->z;
  const DistanceTest fixed_test(distance_check);
  NeibourList neibours;
  auto visit = [&](PdbAtom* q, double qx, double qy, double qz) {
    if (q == atom) return;
    const double dx = x - qx;
    const double dy = y - qy;
    const double dz = z - qz;
    const double s = dx * dx + dy * dy + dz * dz;
    const bool close = fixed_distance ? fixed_test.closer(s)
                                      : DistanceTest(own_radius + extended_radius_of(q)).closer(s);
    neibours.add_if(q, close);
  };

  const CubeIndex& table = cube_index_table();
  const bool two_at_a_time = fixed_distance && fixed_test.banded;
  auto empty = [&table](int a, int b, int c) {
    const CubeSlot& cube = table.cubes[static_cast<std::size_t>(cube_number(a, b, c))];
    return cube.start == cube.end;
  };
  for (int a = a0; a <= a1; ++a) {
    for (int b = b0; b <= b1; ++b) {
      if (!table.valid) {
        // The grid changed atom by atom since it was built: its lists.
        for (int c = c0; c <= c1; ++c)
          for (PdbAtom* q = n_cube[a][b][c]; q != nullptr; q = q->cube_next)
            visit(q, q->x, q->y, q->z);
        continue;
      }
      // The cubes of a row along z lie together in the table: one stretch
      // from the first to the last cube that holds atoms.
      int first = c0, last = c1;
      while (first <= last && empty(a, b, first)) ++first;
      while (last > first && empty(a, b, last)) --last;
      if (first > last) continue;
      const int start = table.cubes[static_cast<std::size_t>(cube_number(a, b, first))].start;
      const int end = table.cubes[static_cast<std::size_t>(cube_number(a, b, last))].end;
      int n = start;
      if (two_at_a_time) n = visit_fixed(table, start, end, atom, fixed_test, neibours);
      for (; n < end; ++n) {
        const auto e = static_cast<std::size_t>(n);
        visit(table.atoms[e], table.x[e], table.y[e], table.z[e]);
      }
    }
  }
  return callback(atom, neibours.data(), neibours.count());
}

int always_call_with_neibours(PdbAtom* atom, NeibourCallback callback) {
  return call_with_neibours(atom, callback, -1);
}

}  // namespace quillax
