#include "structure/neibour-cube.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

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

// Every cube's atoms in list order, with the coordinates they had when they
// were stored, held in one array so that a search reads them in sequence
// instead of following cube_next from atom to atom all over the memory.
// Built with the grid; the grid must be built again when atoms move.
struct CubeEntry {
  double x, y, z;
  PdbAtom* atom;
};

struct CubeIndex {
  bool valid = false;
  std::vector<CubeEntry> atoms;
  std::vector<int> start;  // per cube (x outermost), then one past the last
};

CubeIndex& cube_index_table() {
  static CubeIndex table;
  return table;
}

constexpr int cube_number(int i, int j, int k) { return (i * CUBE_SIDE + j) * CUBE_SIDE + k; }

void rebuild_cube_index(CubeIndex& table) {
  table.atoms.clear();
  table.start.assign(CUBE_SIDE * CUBE_SIDE * CUBE_SIDE + 1, 0);
  for (int i = 0; i < CUBE_SIDE; ++i)
    for (int j = 0; j < CUBE_SIDE; ++j)
      for (int k = 0; k < CUBE_SIDE; ++k) {
        table.start[cube_number(i, j, k)] = static_cast<int>(table.atoms.size());
        for (PdbAtom* q = n_cube[i][j][k]; q != nullptr; q = q->cube_next)
          table.atoms.push_back({q->x, q->y, q->z, q});
      }
  table.start.back() = static_cast<int>(table.atoms.size());
  table.valid = true;
}

// True when the table still shows the grid's lists at the cube: the same
// head (the grid's operations only ever add at the head or empty a cube).
bool matches_cube(const CubeIndex& table, int i, int j, int k) {
  const int c = cube_number(i, j, k);
  const PdbAtom* head = n_cube[i][j][k];
  if (table.start[c] == table.start[c + 1]) return head == nullptr;
  return table.atoms[static_cast<std::size_t>(table.start[c])].atom == head;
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
  bool current = table.valid;
  for (int a = a0; a <= a1 && current; ++a)
    for (int b = b0; b <= b1 && current; ++b)
      for (int c = c0; c <= c1 && current; ++c) current = matches_cube(table, a, b, c);
  for (int a = a0; a <= a1; ++a) {
    for (int b = b0; b <= b1; ++b) {
      if (current) {
        // The cubes of one row along z lie together in the table.
        const int end = table.start[cube_number(a, b, c1) + 1];
        for (int n = table.start[cube_number(a, b, c0)]; n < end; ++n) {
          const CubeEntry& e = table.atoms[static_cast<std::size_t>(n)];
          visit(e.atom, e.x, e.y, e.z);
        }
      } else {
        for (int c = c0; c <= c1; ++c)
          for (PdbAtom* q = n_cube[a][b][c]; q != nullptr; q = q->cube_next)
            visit(q, q->x, q->y, q->z);
      }
    }
  }
  return callback(atom, neibours.data(), neibours.count());
}

int always_call_with_neibours(PdbAtom* atom, NeibourCallback callback) {
  return call_with_neibours(atom, callback, -1);
}

}  // namespace quillax
