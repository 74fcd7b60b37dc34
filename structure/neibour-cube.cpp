#include "structure/neibour-cube.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/messages.hpp"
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
    if (debugging & 1) std::fprintf(message_stream(), message, extent, CUBE_SIDE, extent / CUBE_SIDE);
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
  void clear() {
    count_ = 0;
    overflow_.clear();
  }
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
// Built with the grid by the grid's operations. The lists n_cube and
// cube_next stay the answer: a search first checks that the cubes it visits
// still hold exactly the table's atoms (each head and each link), and when a
// caller has edited them the search walks the lists instead. The table is
// built again from the lists once enough searches have walked them to pay
// for it, so that edits between searches never make a search cost more than
// the lists' walk plus a share of one rebuild.
struct CubeIndex {
  bool valid = false;
  // The entries, cube by cube: coordinates and atom, one array each.
  std::vector<double> x, y, z;
  std::vector<PdbAtom*> atoms;
  std::vector<PdbAtom*> next;   // each atom's cube_next when the table was built
  PdbAtom* heads[CUBE_SIDE][CUBE_SIDE][CUBE_SIDE] = {};  // n_cube when the table was built
  // Cube i along an axis spans [origin + i edge, origin + (i + 1) edge], as
  // when the table was built; boxed[c] is 1 when every atom of cube c lies
  // in its span along all three axes (not so for an atom stored from
  // outside the grid or one that is not a number).
  double origin[3] = {0.0, 0.0, 0.0};
  double edge[3] = {0.0, 0.0, 0.0};
  std::vector<unsigned char> boxed;
  double low(int axis, int i) const { return origin[axis] + i * edge[axis]; }
  double high(int axis, int i) const { return origin[axis] + (i + 1) * edge[axis]; }
  // How far v lies outside cube i's span along the axis; 0 inside it.
  double gap(int axis, int i, double v) const {
    const double lo = low(axis, i), hi = high(axis, i);
    return v < lo ? lo - v : v > hi ? v - hi : 0.0;
  }
  std::vector<CubeSlot> cubes;  // x outermost, z innermost
  std::vector<int> filled;      // the cubes that hold atoms
  long walked_searches = 0;     // searches that walked the lists since the table was valid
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
  table.next.clear();
  // Only the cubes filled last time need emptying.
  table.cubes.resize(CUBE_SIDE * CUBE_SIDE * CUBE_SIDE);
  for (int c : table.filled) table.cubes[static_cast<std::size_t>(c)] = CubeSlot();
  table.filled.clear();
  table.origin[0] = minimum_x;
  table.origin[1] = minimum_y;
  table.origin[2] = minimum_z;
  for (int axis = 0; axis < 3; ++axis) table.edge[axis] = cube_edges[axis];
  table.boxed.assign(CUBE_SIDE * CUBE_SIDE * CUBE_SIDE, 1);
  for (int i = 0; i < CUBE_SIDE; ++i)
    for (int j = 0; j < CUBE_SIDE; ++j)
      for (int k = 0; k < CUBE_SIDE; ++k) {
        if (n_cube[i][j][k] == nullptr) continue;
        table.filled.push_back(cube_number(i, j, k));
        CubeSlot& cube = table.cubes[static_cast<std::size_t>(cube_number(i, j, k))];
        cube.start = static_cast<int>(table.atoms.size());
        unsigned char& boxed = table.boxed[static_cast<std::size_t>(cube_number(i, j, k))];
        for (PdbAtom* q = n_cube[i][j][k]; q != nullptr; q = q->cube_next) {
          boxed &= q->x >= table.low(0, i) && q->x <= table.high(0, i) && q->y >= table.low(1, j) &&
                   q->y <= table.high(1, j) && q->z >= table.low(2, k) && q->z <= table.high(2, k);
          table.x.push_back(q->x);
          table.y.push_back(q->y);
          table.z.push_back(q->z);
          table.atoms.push_back(q);
          table.next.push_back(q->cube_next);
        }
        cube.end = static_cast<int>(table.atoms.size());
      }
  std::memcpy(table.heads, n_cube, sizeof n_cube);
  table.valid = true;
  table.walked_searches = 0;
}

// Searches that walk the lists before the table is built again from them:
// a rebuild costs about a pass over the atoms and the heads.
bool rebuild_pays(const CubeIndex& table) {
  const std::size_t cost = table.atoms.size() + CUBE_SIDE * CUBE_SIDE * CUBE_SIDE / 8;
  return static_cast<std::size_t>(table.walked_searches) * 64 >= cost;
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

// The square of the distance of atoms_distance, formed the same way.
inline double square_distance(const PdbAtom* atom, double qx, double qy, double qz) {
  const double dx = atom->x - qx;
  const double dy = atom->y - qy;
  const double dz = atom->z - qz;
  return dx * dx + dy * dy + dz * dz;
}

// A stretch of table entries [start, end).
struct Stretch {
  int start, end;
};

// The differences between two pointers, gathered with OR: zero exactly when
// every pair was equal.
inline std::uintptr_t pointer_difference(const PdbAtom* a, const PdbAtom* b) {
  return reinterpret_cast<std::uintptr_t>(a) ^ reinterpret_cast<std::uintptr_t>(b);
}

// The entries of each stretch in order against the fixed distance, two at a
// time and the last of an odd count alone, with the same differences,
// squares, sums and bands as the search's own visit. The links of the
// entries read are compared with the table's into link_changes; every
// stretch is marked done.
void visit_fixed(const CubeIndex& table, Stretch* stretches, int count, const PdbAtom* atom,
                 const DistanceTest& test, NeibourList& neibours, std::uintptr_t& link_changes) {
#if defined(__SSE2__)
  std::uintptr_t changes = 0;
  const __m128d x = _mm_set1_pd(atom->x), y = _mm_set1_pd(atom->y), z = _mm_set1_pd(atom->z);
  const __m128d below = _mm_set1_pd(test.below), above = _mm_set1_pd(test.above);
  for (int r = 0; r < count; ++r) {
    int n = stretches[r].start;
    const int end = stretches[r].end;
    for (; n + 2 <= end; n += 2) {
      const auto e = static_cast<std::size_t>(n);
      const __m128d dx = _mm_sub_pd(x, _mm_loadu_pd(&table.x[e]));
      const __m128d dy = _mm_sub_pd(y, _mm_loadu_pd(&table.y[e]));
      const __m128d dz = _mm_sub_pd(z, _mm_loadu_pd(&table.z[e]));
      const __m128d s =
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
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
      changes |= pointer_difference(q0->cube_next, table.next[e]) |
                 pointer_difference(q1->cube_next, table.next[e + 1]);
      neibours.add_if(q0, (take & 1) != 0 && q0 != atom);
      neibours.add_if(q1, (take & 2) != 0 && q1 != atom);
    }
    if (n < end) {
      const auto e = static_cast<std::size_t>(n);
      PdbAtom* q = table.atoms[e];
      changes |= pointer_difference(q->cube_next, table.next[e]);
      neibours.add_if(q, test.closer(square_distance(atom, table.x[e], table.y[e], table.z[e])) &&
                             q != atom);
    }
    stretches[r].start = end;
  }
  link_changes |= changes;
#else
  (void)table, (void)stretches, (void)count, (void)atom, (void)test, (void)neibours,
      (void)link_changes;
#endif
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
    print_an_atom(atom, message_stream());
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

  const DistanceTest fixed_test(distance_check);
  NeibourList neibours;
  auto visit = [&](PdbAtom* q, double qx, double qy, double qz) {
    if (q == atom) return;
    const double s = square_distance(atom, qx, qy, qz);
    const bool close = fixed_distance ? fixed_test.closer(s)
                                      : DistanceTest(own_radius + extended_radius_of(q)).closer(s);
    neibours.add_if(q, close);
  };

  CubeIndex& table = cube_index_table();
  if (!table.valid && rebuild_pays(table)) rebuild_cube_index(table);
  if (table.valid) {
    // The table's answer, kept only when every cube looked into still holds
    // the table's atoms: the same head (none for an empty cube) and the same
    // links, checked while the entries are read.
    std::uintptr_t link_changes = 0;
    const bool two_at_a_time = fixed_distance && fixed_test.banded;
    // With a fixed distance, a cube whose span lies surely beyond it holds
    // no neighbour: its head is checked, its atoms are not read. (An atom
    // linked by hand behind the head of a cube its coordinates do not
    // belong to may then be missed.)
    const double beyond = two_at_a_time ? fixed_test.above * (1.0 + 0x1p-30) : 0.0;
    auto out_of_reach = [&](int a, int b, int c, double g2) {
      if (!two_at_a_time || !table.boxed[static_cast<std::size_t>(cube_number(a, b, c))]) return false;
      const double gz = table.gap(2, c, atom->z);
      return g2 + gz * gz > beyond;
    };
    // The stretch of each row along z: its cubes lie together in the table,
    // from the first to the last that holds atoms.
    Stretch rows[9];
    int row_count = 0;
    for (int a = a0; a <= a1; ++a) {
      const double gx = table.gap(0, a, atom->x);
      for (int b = b0; b <= b1; ++b) {
        const double gy = table.gap(1, b, atom->y);
        const double g2 = gx * gx + gy * gy;
        int start = -1, end = -1;
        for (int c = c0; c <= c1; ++c) {
          link_changes |= pointer_difference(n_cube[a][b][c], table.heads[a][b][c]);
          const CubeSlot& cube = table.cubes[static_cast<std::size_t>(cube_number(a, b, c))];
          if (cube.start == cube.end) continue;
          // Only cubes at the ends of what is taken may be left out, so that
          // the stretch holds no cube that is not read.
          if ((c != k || start < 0) && out_of_reach(a, b, c, g2)) continue;
          if (start < 0) start = cube.start;
          end = cube.end;
        }
        if (start >= 0) rows[row_count++] = {start, end};
      }
    }
    if (two_at_a_time) visit_fixed(table, rows, row_count, atom, fixed_test, neibours, link_changes);
    for (int r = 0; r < row_count; ++r) {
      for (int n = rows[r].start; n < rows[r].end; ++n) {
        const auto e = static_cast<std::size_t>(n);
        PdbAtom* q = table.atoms[e];
        link_changes |= pointer_difference(q->cube_next, table.next[e]);
        visit(q, table.x[e], table.y[e], table.z[e]);
      }
    }
    if (link_changes == 0) return callback(atom, neibours.data(), neibours.count());
    // The lists were edited since the table was built: their answer.
    table.valid = false;
    neibours.clear();
  }
  ++table.walked_searches;
  for (int a = a0; a <= a1; ++a)
    for (int b = b0; b <= b1; ++b)
      for (int c = c0; c <= c1; ++c)
        for (PdbAtom* q = n_cube[a][b][c]; q != nullptr; q = q->cube_next) visit(q, q->x, q->y, q->z);
  return callback(atom, neibours.data(), neibours.count());
}

int always_call_with_neibours(PdbAtom* atom, NeibourCallback callback) {
  return call_with_neibours(atom, callback, -1);
}

}  // namespace quillax
