#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <map>
#include <tuple>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/neibour-cube.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"

// Counts the program's heap allocations, so that a search can be shown to
// allocate nothing. The sanitizers bring allocators of their own, so the
// count exists in the plain build only.
#if !defined(__SANITIZE_ADDRESS__)
#define QUILLAX_COUNT_ALLOCATIONS 1
// The replacement delete pairs with the replacement new above it; GCC cannot
// see that and warns about free() on memory from new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static long allocations = 0;
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

using namespace quillax;

namespace {

struct Point {
  double x, y, z;
  int flags = 0;
};

// A structure of hand-made ALA CA atoms at the given points, serials from 1.
StructureFile* make_file(const std::vector<Point>& points, AtomDef* def) {
  auto* file = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
  file->atom_count = static_cast<int>(points.size());
  file->atoms = static_cast<PdbAtom**>(std::calloc(points.size() + 1, sizeof(PdbAtom*)));
  for (std::size_t i = 0; i < points.size(); ++i) {
    auto* a = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
    a->record_type = ATOM_RECORD;
    std::memcpy(a->record_name, "ATOM  ", 7);
    std::memcpy(a->residue_name, "ALA", 4);
    std::memcpy(a->atom_name, "CA \0", 4);
    a->residue_number = 1;
    a->serial = static_cast<int>(i) + 1;
    a->x = points[i].x;
    a->y = points[i].y;
    a->z = points[i].z;
    a->flags = points[i].flags;
    a->atom_def = def;
    file->atoms[i] = a;
  }
  return file;
}

void release(StructureFile* file) {
  for (int i = 0; i < file->atom_count; ++i) std::free(file->atoms[i]);
  std::free(file->atoms);
  std::free(file);
}

// What the last search handed to its callback.
std::vector<PdbAtom*> found;
int callback_calls = 0;

int collect(PdbAtom*, PdbAtom** neibours, int count) {
  ++callback_calls;
  found.assign(neibours, neibours + count);
  return 100 + count;
}

std::vector<PdbAtom*> neighbours_of(PdbAtom* atom, int mode = -1) {
  found.clear();
  call_with_neibours(atom, collect, mode);
  return found;
}

// Keeps the library settings of one test from reaching the next.
class NeibourCube : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool initialized = false;
    if (!initialized) {
      default_initialization();
      initialized = true;
    }
    saved_distance_ = distance_check;
    saved_debugging_ = debugging;
    def_ = AtomDef{};
    def_.extended_radius = 1.0;
    callback_calls = 0;
  }
  void TearDown() override {
    distance_check = saved_distance_;
    debugging = saved_debugging_;
  }
  AtomDef def_{};

 private:
  double saved_distance_ = 0;
  int saved_debugging_ = 0;
};

TEST_F(NeibourCube, EdgesAreAtLeastAThirtiethOfTheExtent) {
  StructureFile* f = make_file({{0, 0, 0}, {1.5, 0, 0}, {3.0, 0, 0}}, &def_);
  debugging = 1;
  std::string err = test::capture_stderr([&] { setup_neibouring_cube(f, 0.05); });
  EXPECT_EQ(err, "*> Edge too small for x , deltax = 3.100000,cube_side = 30, egdex = 0.103333\n");
  EXPECT_EQ(cube_edges[0], (3.0 - 0.0 + 0.1) / 30);
  EXPECT_EQ(cube_edges[1], 0.05);  // 0.1 / 30 is below the wanted edge
  EXPECT_EQ(cube_edges[2], 0.05);
  EXPECT_EQ(n_cube[0][0][0], f->atoms[0]);
  EXPECT_EQ(n_cube[14][0][0], f->atoms[1]);
  EXPECT_EQ(n_cube[29][0][0], f->atoms[2]);  // 3.0 / (3.1 / 30) is 29.03

  err = test::capture_stderr([&] { setup_neibouring_cube(f, 4.0); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(cube_edges[0], 4.0);
  // All in cube 0 along x, newest first.
  EXPECT_EQ(n_cube[0][0][0], f->atoms[2]);
  EXPECT_EQ(f->atoms[2]->cube_next, f->atoms[1]);
  EXPECT_EQ(f->atoms[1]->cube_next, f->atoms[0]);
  EXPECT_EQ(f->atoms[0]->cube_next, nullptr);
  EXPECT_EQ(n_cube[29][0][0], nullptr);

  debugging = 0;
  release(f);
}

TEST_F(NeibourCube, EveryEdgeTooSmallLineAndTheStoringLines) {
  StructureFile* f = make_file({{0, 0, 0}, {3.0, 6.0, 9.0}}, &def_);
  debugging = 1 | 16;
  auto r = test::run_in_child([&] { setup_neibouring_cube(f, 0.01); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "*> Edge too small for x , deltax = 3.100000,cube_side = 30, egdex = 0.103333\n"
            "*> Edge too small for y , deltay = 6.100000,cube_side = 30, egdey = 0.203333\n"
            "*> Edge too small for z , deltaz = 9.100000,cube_side = 30, egdez = 0.303333\n"
            " ALA1   / CA  ALA1   / CA ");
  EXPECT_EQ(r.out, "storing  0 0 0\nstoring  29 29 29\n");
  release(f);
}

TEST_F(NeibourCube, IgnoredAtomIsNeitherMeasuredNorStored) {
  distance_check = 1.0;
  StructureFile* f = make_file({{0, 0, 0}, {3.0, 0, 0}, {3.5, 0, 0, ATOM_IGNORED}}, &def_);
  setup_neibouring_cube(f, 1.0);
  EXPECT_EQ(maximum_x, 3.0);
  EXPECT_EQ(n_cube[3][0][0], f->atoms[1]);
  EXPECT_EQ(f->atoms[1]->cube_next, nullptr);
  // The default mode does not search for it; mode -1 does, although it lies
  // outside the box and is not in the grid, and finds its close neighbour.
  EXPECT_EQ(call_with_neibours(f->atoms[2], collect, 0), 0);
  EXPECT_EQ(callback_calls, 0);
  EXPECT_EQ(neighbours_of(f->atoms[2]), std::vector<PdbAtom*>{f->atoms[1]});
  // Nor is it anyone's neighbour.
  EXPECT_EQ(neighbours_of(f->atoms[1]), std::vector<PdbAtom*>{});
  release(f);
}

TEST_F(NeibourCube, FixedDistanceIsAStrictBound) {
  distance_check = 4.0;
  StructureFile* f = make_file({{0, 0, 0}, {4.0, 0, 0}, {0, 3.99, 0}, {0, 0, -4.0}}, &def_);
  setup_neibouring_cube(f, 4.0);
  EXPECT_EQ(neighbours_of(f->atoms[0]), std::vector<PdbAtom*>{f->atoms[2]});
  release(f);
}

TEST_F(NeibourCube, ProbeRadiusEnlargesEveryDefinition) {
  setup_file_records(nullptr, 1.4, 1);
  static double low, high, lowest_vdw;
  static int checked, wrong;
  low = lowest_vdw = MINMAX_RESET_MIN;
  high = MINMAX_RESET_MAX;
  checked = wrong = 0;
  double probe = 1.4;
  traverse_atom_definitions(
      [](AtomDef* d, double* p) {
        ++checked;
        double r = d->vdw_radius + *p;
        if (d->extended_radius != r || d->extended_radius_sq != r * r) ++wrong;
        low = std::min(low, r);
        high = std::max(high, r);
        lowest_vdw = std::min(lowest_vdw, d->vdw_radius);
      },
      &probe);
  EXPECT_GT(checked, 100);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(minimum_r, low);
  EXPECT_EQ(maximum_r, high);

  // Without reset the extremes only widen.
  setup_file_records(nullptr, 0.0, 0);
  EXPECT_EQ(maximum_r, high);
  EXPECT_EQ(minimum_r, lowest_vdw);
  setup_file_records(nullptr, 1.4, 1);

  // Two alpha carbons (C4H, radius 1.87) touch below 6.54.
  ResidueType* ala = find_residue_type("ALA");
  ASSERT_NE(ala, nullptr);
  AtomDef* ca = find_atom_definition(ala, "CA ");
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->vdw_radius, 1.87);
  distance_check = -1.0;
  StructureFile* f = make_file({{0, 0, 0}, {6.53, 0, 0}, {0, 6.55, 0}}, ca);
  setup_neibouring_cube(f, 2 * maximum_r);
  EXPECT_EQ(neighbours_of(f->atoms[0]), std::vector<PdbAtom*>{f->atoms[1]});
  release(f);
}

TEST_F(NeibourCube, ModesChooseWhichAtomsAreSearched) {
  distance_check = 2.0;
  StructureFile* f = make_file({{0, 0, 0, 0},
                                {1, 0, 0, ATOM_IGNORED},
                                {0, 1, 0, ATOM_UNSELECTED},
                                {0, 0, 1, ATOM_IGNORED | ATOM_UNSELECTED}},
                               &def_);
  setup_neibouring_cube(f, 2.0);
  struct Case {
    int mode;
    std::array<bool, 4> searched;  // per atom flags 0, 1, 2, 3
  };
  const Case cases[] = {
      {-1, {true, true, true, true}},
      {-2, {true, false, true, false}},
      {-3, {false, true, true, true}},
      {0, {true, false, false, false}},
      {7, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      callback_calls = 0;
      int result = call_with_neibours(f->atoms[i], collect, c.mode);
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " atom " << i);
      EXPECT_EQ(callback_calls, c.searched[i] ? 1 : 0);
      // Only the atoms without the ignored bit are in the grid: 0 and 2.
      int expected_count = (i == 0 || i == 2) ? 1 : 2;
      EXPECT_EQ(result, c.searched[i] ? 100 + expected_count : 0);
    }
  }
  EXPECT_EQ(always_call_with_neibours(f->atoms[3], collect), 102);
  release(f);
}

TEST_F(NeibourCube, NeighboursComeInTheOrderOfTheVisit) {
  distance_check = 10.0;
  // Box minimum 0.2 on every axis, edge 1.0: cube of each atom in comments.
  StructureFile* f = make_file({{0.2, 0.2, 0.2},   // 0: (0,0,0)
                                {1.5, 1.5, 1.5},   // 1: (1,1,1), searched
                                {2.5, 1.5, 1.5},   // 2: (2,1,1)
                                {1.5, 1.5, 2.5},   // 3: (1,1,2)
                                {1.4, 1.6, 1.5},   // 4: (1,1,1), stored after 1
                                {0.5, 2.5, 1.5},   // 5: (0,2,1)
                                {4.5, 1.5, 1.5},   // 6: (4,1,1), not next to 1
                                {1.45, 1.55, 1.5}},  // 7: (1,1,1), stored last
                               &def_);
  setup_neibouring_cube(f, 1.0);
  PdbAtom** a = f->atoms;
  EXPECT_EQ(neighbours_of(a[1]), (std::vector<PdbAtom*>{a[0], a[5], a[7], a[4], a[3], a[2]}));
  release(f);
}

TEST_F(NeibourCube, CubeIndexClampsToTheGrid) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double coordinate, minimum, edge;
    int index;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.1, 0},    {2.95, 0.0, 0.1, 29}, {3.05, 0.0, 0.1, 29}, {-50, 0.0, 0.1, 0},
      {1e300, 0.0, 0.1, 29}, {-1e300, 0.0, 0.1, 0}, {inf, 0.0, 0.1, 29},  {-inf, 0.0, 0.1, 0},
      {nan, 0.0, 0.1, 0},    {1.0, nan, 0.1, 0},    {1.0, 0.0, 0.0, 0},   {1.0, 0.0, nan, 0},
      {1.0, 0.0, -1.0, 0},   {0.25, 0.0, 0.1, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cube_index(c.coordinate, c.minimum, c.edge), c.index)
        << c.coordinate << " " << c.minimum << " " << c.edge;
}

TEST_F(NeibourCube, AtomsOutsideTheBoxGoToTheNearestFaceCube) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  distance_check = 1.0;
  // Box 0..30 on every axis: edges 30.1 / 30, the grid ends at 30.1.
  StructureFile* inside = make_file({{0, 0, 0}, {30, 30, 30}}, &def_);
  StructureFile* outside = make_file(
      {{30.9, 30, 30}, {-40, 0.5, 0.5}, {1e300, 0, 0}, {nan, 10, 10}, {-0.5, 0, 0}}, &def_);
  setup_minmax_xyzr(inside, 1);
  in_setup_neibouring_cube(inside, 0.5);
  add_file_to_neibouring_cube(outside);
  PdbAtom** in = inside->atoms;
  PdbAtom** out = outside->atoms;
  EXPECT_EQ(n_cube[29][29][29], out[0]);
  EXPECT_EQ(out[0]->cube_next, in[1]);
  EXPECT_EQ(n_cube[0][0][0], out[4]);
  EXPECT_EQ(out[4]->cube_next, out[1]);
  EXPECT_EQ(out[1]->cube_next, in[0]);
  EXPECT_EQ(n_cube[29][0][0], out[2]);
  EXPECT_EQ(n_cube[0][9][9], out[3]);  // NaN x: cube 0 along x
  // Contacts across the faces are still found; a NaN atom touches nothing.
  EXPECT_EQ(neighbours_of(in[1]), std::vector<PdbAtom*>{out[0]});
  EXPECT_EQ(neighbours_of(out[0]), std::vector<PdbAtom*>{in[1]});
  EXPECT_EQ(neighbours_of(in[0]), std::vector<PdbAtom*>{out[4]});
  EXPECT_EQ(neighbours_of(out[1]), std::vector<PdbAtom*>{});
  EXPECT_EQ(neighbours_of(out[3]), std::vector<PdbAtom*>{});
  release(inside);
  release(outside);
}

// Marks every neighbour with bit 64 and counts repeats, without allocating.
int duplicates = 0;
int mark(PdbAtom*, PdbAtom** neibours, int count) {
  for (int i = 0; i < count; ++i) {
    if (neibours[i]->flags & 64) ++duplicates;
    neibours[i]->flags |= 64;
  }
  return count;
}

TEST_F(NeibourCube, BeyondAThousandNeighboursNoneIsDropped) {
  distance_check = 2.0;
  for (int total : {1000, 1001, 1500}) {
    std::vector<Point> points;
    for (int i = 0; i < total; ++i)
      points.push_back({0.05 * (i % 11), 0.05 * (i / 11 % 11), 0.05 * (i / 121)});
    StructureFile* f = make_file(points, &def_);
    setup_neibouring_cube(f, 2.0);
    duplicates = 0;
#ifdef QUILLAX_COUNT_ALLOCATIONS
    long before = allocations;
#endif
    int count = call_with_neibours(f->atoms[0], mark, 0);
#ifdef QUILLAX_COUNT_ALLOCATIONS
    if (total - 1 <= MAX_NEIBOURS) {
      EXPECT_EQ(allocations, before) << total;
    }
#endif
    EXPECT_EQ(count, total - 1);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(f->atoms[0]->flags & 64, 0);
    for (int i = 1; i < total; ++i) ASSERT_TRUE(f->atoms[i]->flags & 64) << i;
    release(f);
  }
}

// The grid search must give, for every atom, exactly the atoms that an
// all-pairs search finds, in the order of the visit.
// Gives the number of contacts found.
long expect_brute_force_agreement(const std::vector<StructureFile*>& files, bool fixed) {
  std::vector<PdbAtom*> all;
  std::map<PdbAtom*, std::size_t> position;  // storing order
  for (StructureFile* f : files)
    for (int i = 0; i < f->atom_count; ++i)
      if (is_atom_record(f->atoms[i]->record_type)) {
        position[f->atoms[i]] = all.size();
        all.push_back(f->atoms[i]);
      }
  auto cube = [](PdbAtom* a) {
    return std::make_tuple(cube_index(a->x, minimum_x, cube_edges[0]),
                           cube_index(a->y, minimum_y, cube_edges[1]),
                           cube_index(a->z, minimum_z, cube_edges[2]));
  };
  long contacts = 0;
  for (PdbAtom* a : all) {
    std::vector<PdbAtom*> expected;
    for (PdbAtom* q : all) {
      if (q == a || (q->flags & ATOM_IGNORED)) continue;
      double limit = fixed ? distance_check
                           : a->atom_def->extended_radius + q->atom_def->extended_radius;
      if (atoms_distance(a, q) < limit) expected.push_back(q);
    }
    std::vector<PdbAtom*> got = neighbours_of(a);
    for (std::size_t n = 1; n < got.size(); ++n) {
      auto previous = cube(got[n - 1]), current = cube(got[n]);
      EXPECT_TRUE(previous < current ||
                  (previous == current && position[got[n - 1]] > position[got[n]]))
          << "out of order at serial " << a->serial;
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << "serial " << a->serial;
    contacts += static_cast<long>(got.size());
  }
  return contacts;
}

// Some atoms ignored, some unselected: unselected atoms stay candidates.
void mark_some(StructureFile* f) {
  for (int i = 0; i < f->atom_count; ++i) {
    if (i % 7 == 3) f->atoms[i]->flags |= ATOM_IGNORED;
    if (i % 3 == 1) f->atoms[i]->flags |= ATOM_UNSELECTED;
  }
}

TEST_F(NeibourCube, AgreesWithAllPairsOnARealStructure) {
  std::string path = test::source_path("tests/data/bpti.pdb");
  StructureFile* f = open_and_read_pdb(path.c_str(), 0);
  ASSERT_NE(f, nullptr);
  ASSERT_GT(f->atom_count, 400);
  mark_some(f);

  {
    SCOPED_TRACE("fixed distance 4.0");
    distance_check = 4.0;
    setup_neibouring_cube(f, 4.0);
    EXPECT_GT(expect_brute_force_agreement({f}, true), 5 * f->atom_count);
  }
  {
    SCOPED_TRACE("radii with probe 1.4");
    distance_check = -1.0;
    setup_file_records(nullptr, 1.4, 1);
    setup_neibouring_cube(f, 2 * maximum_r);
    EXPECT_GT(expect_brute_force_agreement({f}, false), 5 * f->atom_count);
  }
  {
    // The default mode searches only atoms with neither bit.
    int qualifying = 0;
    for (int i = 0; i < f->atom_count; ++i)
      if ((f->atoms[i]->flags & 3) == 0) ++qualifying;
    callback_calls = 0;
    for (int i = 0; i < f->atom_count; ++i) call_with_neibours(f->atoms[i], collect, 0);
    EXPECT_EQ(callback_calls, qualifying);
  }
  free_file_records(f);
}

TEST_F(NeibourCube, OneGridOverSeveralFiles) {
  std::string path = test::source_path("tests/data/bpti.pdb");
  StructureFile* first = open_and_read_pdb(path.c_str(), 0);
  StructureFile* second = open_and_read_pdb(path.c_str(), 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The copy sits 0.6 beside the original, every atom near its twin.
  for (int i = 0; i < second->atom_count; ++i) second->atoms[i]->x += 0.6;
  mark_some(second);
  {
    SCOPED_TRACE("box over both files");
    distance_check = 3.5;
    setup_minmax_xyzr(first, 1);
    setup_minmax_xyzr(second, 0);
    in_setup_neibouring_cube(first, 3.5);
    add_file_to_neibouring_cube(second);
    EXPECT_GT(expect_brute_force_agreement({first, second}, true), 5 * first->atom_count);
  }
  {
    // Smallest edges: the grid ends 0.1 past the first file's box, so the
    // copy's atoms beyond it are kept in the face cubes.
    SCOPED_TRACE("box over the first file alone");
    setup_minmax_xyzr(first, 1);
    in_setup_neibouring_cube(first, 0.0);
    distance_check = std::min({cube_edges[0], cube_edges[1], cube_edges[2]});
    ASSERT_LT(minimum_x + CUBE_SIDE * cube_edges[0], maximum_x + 0.6);
    add_file_to_neibouring_cube(second);
    EXPECT_GT(expect_brute_force_agreement({first, second}, true), first->atom_count);
  }
  free_file_records(first);
  free_file_records(second);
}

// The answer of the lists as they are: the 27 cubes around the atom, each
// walked from its head through cube_next.
std::vector<PdbAtom*> listed_neighbours(PdbAtom* atom) {
  std::vector<PdbAtom*> want;
  const int i = cube_index(atom->x, minimum_x, cube_edges[0]);
  const int j = cube_index(atom->y, minimum_y, cube_edges[1]);
  const int k = cube_index(atom->z, minimum_z, cube_edges[2]);
  for (int a = i - 1; a <= i + 1; ++a)
    for (int b = j - 1; b <= j + 1; ++b)
      for (int c = k - 1; c <= k + 1; ++c) {
        if (a < 0 || b < 0 || c < 0 || a >= CUBE_SIDE || b >= CUBE_SIDE || c >= CUBE_SIDE) continue;
        for (PdbAtom* q = n_cube[a][b][c]; q != nullptr; q = q->cube_next) {
          if (q == atom) continue;
          const double d = atoms_distance(atom, q);
          const double limit = distance_check > 0 ? distance_check
                                                  : atom->atom_def->extended_radius +
                                                        q->atom_def->extended_radius;
          if (d < limit) want.push_back(q);
        }
      }
  return want;
}

TEST_F(NeibourCube, SearchesAnswerWhatTheListsHoldAfterEdits) {
  // Atoms on a jittered lattice, several to a cube; between rounds of
  // searches the lists are edited by hand: a head taken off, an atom (or two
  // in a row) unlinked from the middle, a cube emptied, an atom pushed back
  // on a head or linked in behind the head of its own cube. Every search must give the lists' neighbours in their order,
  // with the fixed distance and with the radii.
  std::vector<Point> points;
  unsigned seed = 7;
  auto jitter = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 1000) / 2000.0;
  };
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 6; ++y)
      for (int z = 0; z < 6; ++z) points.push_back({x * 0.9 + jitter(), y * 0.9 + jitter(), z * 0.9 + jitter()});
  for (double check : {1.6, -1.0}) {
    SCOPED_TRACE(check);
    distance_check = check;
    def_.extended_radius = 0.8;
    StructureFile* f = make_file(points, &def_);
    setup_neibouring_cube(f, 1.6);
    std::vector<PdbAtom*> taken;
    auto all_agree = [&](const char* what) {
      for (int round = 0; round < 3; ++round)  // long enough for a rebuild
        for (int i = 0; i < f->atom_count; ++i)
          ASSERT_EQ(neighbours_of(f->atoms[i]), listed_neighbours(f->atoms[i]))
              << what << ", round " << round << ", atom " << i;
    };
    all_agree("as built");
    int edits = 0;
    for (int a = 0; a < CUBE_SIDE && edits < 40; ++a)
      for (int b = 0; b < CUBE_SIDE && edits < 40; ++b)
        for (int c = 0; c < CUBE_SIDE && edits < 40; ++c) {
          PdbAtom*& head = n_cube[a][b][c];
          if (head == nullptr || head->cube_next == nullptr) continue;
          switch (edits++ % 6) {
            case 0:  // the head taken off
              taken.push_back(head);
              head = head->cube_next;
              all_agree("head taken off");
              break;
            case 1:  // an atom unlinked from the middle
              taken.push_back(head->cube_next);
              head->cube_next = head->cube_next->cube_next;
              all_agree("middle atom unlinked");
              break;
            case 2:  // two in a row: the first still points at the second
              if (head->cube_next->cube_next == nullptr) break;
              taken.push_back(head->cube_next);
              head->cube_next = head->cube_next->cube_next->cube_next;
              all_agree("two unlinked");
              break;
            case 3:  // the cube emptied
              head = nullptr;
              all_agree("cube emptied");
              break;
            case 4:  // a taken atom pushed back on a head
              if (taken.empty()) break;
              taken.back()->cube_next = head;
              head = taken.back();
              taken.pop_back();
              all_agree("atom pushed on a head");
              break;
            case 5: {  // a taken atom linked in behind the head of its own cube
              if (taken.empty()) break;
              PdbAtom* atom = taken.back();
              taken.pop_back();
              PdbAtom*& own = n_cube[cube_index(atom->x, minimum_x, cube_edges[0])]
                                    [cube_index(atom->y, minimum_y, cube_edges[1])]
                                    [cube_index(atom->z, minimum_z, cube_edges[2])];
              if (own == nullptr) {
                atom->cube_next = nullptr;
                own = atom;
              } else {
                atom->cube_next = own->cube_next;
                own->cube_next = atom;
              }
              all_agree("atom linked in behind a head");
              break;
            }
          }
        }
    EXPECT_EQ(edits, 40);
    // Built again, the grid holds every atom once more.
    setup_neibouring_cube(f, 1.6);
    all_agree("built again");
    release(f);
  }
}

}  // namespace
