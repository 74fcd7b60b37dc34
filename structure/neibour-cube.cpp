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
}

int call_with_neibours(PdbAtom* atom, NeibourCallback callback, int mode) {
  if (!qualifies(atom, mode)) return 0;
  int i = cube_index(atom->x, minimum_x, cube_edges[0]);
  int j = cube_index(atom->y, minimum_y, cube_edges[1]);
  int k = cube_index(atom->z, minimum_z, cube_edges[2]);
  bool fixed_distance = distance_check > 0.0;
  double own_radius = extended_radius_of(atom);

  NeibourList neibours;
  for (int a = i - 1; a <= i + 1; ++a) {
    if (a < 0 || a >= CUBE_SIDE) continue;
    for (int b = j - 1; b <= j + 1; ++b) {
      if (b < 0 || b >= CUBE_SIDE) continue;
      for (int c = k - 1; c <= k + 1; ++c) {
        if (c < 0 || c >= CUBE_SIDE) continue;
        for (PdbAtom* q = n_cube[a][b][c]; q != nullptr; q = q->cube_next) {
          if (q == atom) continue;
          double d = atoms_distance(atom, q);
          double limit = fixed_distance ? distance_check : own_radius + extended_radius_of(q);
          if (d < limit) neibours.add(q);
        }
      }
    }
  }
  return callback(atom, neibours.data(), neibours.count());
}

int always_call_with_neibours(PdbAtom* atom, NeibourCallback callback) {
  return call_with_neibours(atom, callback, -1);
}

}  // namespace quillax
