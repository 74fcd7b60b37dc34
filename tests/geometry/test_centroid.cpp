// Helix axis and tips, centroids, and the copies of the selected atoms'
// coordinates, on structures built in memory.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/call-exit.hpp"
#include "geometry/centroid.hpp"
#include "geometry/little-nr.hpp"
#include "structure/records.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

using Point = std::array<double, 3>;

// One record to build. The defaults make it a selected ATOM record, so {point} alone is an atom
// that counts; flags and then a record type follow for one that should be left out.
struct Record {
  Point p;
  int flags = 0;
  int record_type = ATOM_RECORD;
};

// A structure of calloc'ed records, released with the fixture.
class Structure {
 public:
  explicit Structure(const std::vector<Record>& records) {
    // calloc leaves fields that are not set here at zero. The destructor uses free, so a test that
    // swaps a block must take the new one from the C allocator.
    file_ = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
    file_->atom_count = static_cast<int>(records.size());
    file_->atoms = static_cast<PdbAtom**>(std::calloc(records.size() + 1, sizeof(PdbAtom*)));
    for (size_t i = 0; i < records.size(); ++i) {
      PdbAtom* a = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
      a->record_type = records[i].record_type;
      a->x = records[i].p[0];
      a->y = records[i].p[1];
      a->z = records[i].p[2];
      a->flags = records[i].flags;
      a->index = static_cast<int>(i);
      file_->atoms[i] = a;
    }
  }
  static Structure of_points(const std::vector<Point>& points) {
    std::vector<Record> records;
    for (const Point& p : points) records.push_back({p});
    return Structure(records);
  }
  // Leaves the source with a null file_, which the destructor reads as nothing to release. Without
  // that both objects would free the same records.
  Structure(Structure&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  Structure(const Structure&) = delete;
  Structure& operator=(const Structure&) = delete;
  ~Structure() {
    if (file_ == nullptr) return;
    // atom_count has to match the current array. Null slots in it do no harm, since free ignores a
    // null pointer.
    for (int i = 0; i < file_->atom_count; ++i) std::free(file_->atoms[i]);
    std::free(file_->atoms);
    std::free(file_);
  }
  StructureFile* get() const { return file_; }
  PdbAtom& atom(int i) const { return *file_->atoms[i]; }

 private:
  StructureFile* file_ = nullptr;
};

// The vectors are one-based, with x, y and z in elements 1 to 3. Element 0 starts at -99 so that a
// stray write to it can be noticed.
struct Tips {
  NRVect3 n = {-99, 0, 0, 0};
  NRVect3 c = {-99, 0, 0, 0};
  std::string err;
};

Tips tips_of(const Structure& s) {
  Tips t;
  t.err = test::capture_stderr([&] { QuillaxFromStructure(s.get(), t.n, t.c); });
  return t;
}

void expect_point(const double* v, const Point& p, double tol) {
  EXPECT_NEAR(v[1], p[0], tol);
  EXPECT_NEAR(v[2], p[1], tol);
  EXPECT_NEAR(v[3], p[2], tol);
}

// CA atoms of residues 86 to 94 of chain A of hivp.pdb, the first helix.
const std::vector<Point> HELIX = {
    {47.282, 43.168, -6.872}, {50.954, 42.682, -6.044}, {51.888, 40.981, -9.300},
    {51.485, 44.433, -11.016}, {52.110, 46.793, -8.029}, {55.719, 45.544, -8.243},
    {56.232, 46.651, -11.858}, {55.001, 50.180, -11.313}, {57.347, 50.391, -8.267},
};

// Tips by plain double arithmetic: the covariance matrix, its dominant
// eigenvector by power iteration, and tip = c + ((p - c) . e) e.
std::array<Point, 2> reference_tips(const std::vector<Point>& pts) {
  Point c{0, 0, 0};
  for (const Point& p : pts)
    for (int k = 0; k < 3; ++k) c[k] += p[k] / pts.size();
  double m[3][3] = {};
  for (const Point& p : pts)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] += (p[i] - c[i]) * (p[j] - c[j]) / pts.size();
  // Power iteration needs a start that is not at right angles to the dominant eigenvector. The
  // sign it settles on does not matter, because e enters each tip twice, in d and in d * e.
  Point e{1, 1, 1};
  for (int it = 0; it < 2000; ++it) {
    Point next{0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) next[i] += m[i][j] * e[j];
    // Scaling back to length 1 in each round keeps the vector from growing or shrinking with the
    // powers of the eigenvalue. Points that all coincide would give a zero matrix and a division
    // by zero here.
    const double len = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
    for (int k = 0; k < 3; ++k) e[k] = next[k] / len;
  }
  std::array<Point, 2> tips;
  const Point* ends[2] = {&pts.front(), &pts.back()};
  for (int t = 0; t < 2; ++t) {
    // d is the signed distance from the centroid to the foot of the end point on the axis; the tip
    // is that foot, not the end point itself.
    double d = 0;
    for (int k = 0; k < 3; ++k) d += ((*ends[t])[k] - c[k]) * e[k];
    for (int k = 0; k < 3; ++k) tips[t][k] = c[k] + d * e[k];
  }
  return tips;
}

}  // namespace

// With one atom the centroid is the atom and the deviation from it is zero, so whatever axis comes
// out adds nothing to the tip. That is why EXPECT_EQ can be used on the coordinates.
TEST(HelixTips, OneAtomGivesItsOwnCoordinatesExactly) {
  Structure s = Structure::of_points({{12.345, -6.789, 0.1}});
  Tips t = tips_of(s);
  EXPECT_EQ(t.n[1], 12.345);
  EXPECT_EQ(t.n[2], -6.789);
  EXPECT_EQ(t.n[3], 0.1);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(t.c[k], t.n[k]);
  EXPECT_EQ(t.n[0], -99);  // only elements 1 to 3 are written
  EXPECT_EQ(t.c[0], -99);
  EXPECT_EQ(t.err,
            "centroid [75]: m=( -12.345000 6.789000 -0.100000 )\n"
            "centroid [83]: EigenVals=( 0.000000 0.000000 0.000000 )\n"
            "centroid [112]: ntip=( 12.345000 -6.789000 0.100000 )\n"
            "centroid [124]: ctip=( 12.345000 -6.789000 0.100000 )\n");
}

TEST(HelixTips, AtomsOnALineGiveTheFirstAndTheLast) {
  // Unevenly spaced points on a slanted line, the last one not an end.
  const Point origin{3.5, -2, 7}, dir{0.48, -0.6, 0.64};
  std::vector<Point> pts;
  // dir has length 1 (0.2304 + 0.36 + 0.4096), so t is a distance along the line. The last atom, t
  // = 2.5, lies between -2 and 6: the tips must follow the order of the atoms, not the extremes of
  // the line.
  for (double t : {0.0, 1.0, 1.5, 6.0, -2.0, 2.5}) {
    pts.push_back({origin[0] + t * dir[0], origin[1] + t * dir[1], origin[2] + t * dir[2]});
  }
  for (size_t count : {size_t{2}, pts.size()}) {
    SCOPED_TRACE(count);
    std::vector<Point> some(pts.begin(), pts.begin() + count);
    Tips t = tips_of(Structure::of_points(some));
    expect_point(t.n, some.front(), 1e-5);
    expect_point(t.c, some.back(), 1e-5);
  }
}

TEST(HelixTips, AgreesWithAnIndependentComputationOnARealHelix) {
  const auto want = reference_tips(HELIX);
  Tips t = tips_of(Structure::of_points(HELIX));
  expect_point(t.n, want[0], 1e-4);
  expect_point(t.c, want[1], 1e-4);

  // Reversed order swaps the tips.
  std::vector<Point> reversed(HELIX.rbegin(), HELIX.rend());
  // The centroid and the axis depend on the set of points and not on their order, so just the ends
  // change places. Summing in another order can round differently, hence the small tolerance.
  Tips r = tips_of(Structure::of_points(reversed));
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(r.n[k], t.c[k], 1e-5);
    EXPECT_NEAR(r.c[k], t.n[k], 1e-5);
  }
}

TEST(HelixTips, LeavesTheStructureUnchanged) {
  Structure s = Structure::of_points(HELIX);
  tips_of(s);
  for (size_t i = 0; i < HELIX.size(); ++i) {
    EXPECT_EQ(s.atom(static_cast<int>(i)).x, HELIX[i][0]);
    EXPECT_EQ(s.atom(static_cast<int>(i)).y, HELIX[i][1]);
    EXPECT_EQ(s.atom(static_cast<int>(i)).z, HELIX[i][2]);
  }
}

TEST(HelixTips, OnlySelectedAtomRecordsTakePart) {
  // Extra records placed first, in the middle and last must not change the
  // result at all when they are left out, and other flag bits do not matter.
  const Point far{-40, 90, 17};
  struct Case {
    const char* name;
    int flags;
    int record_type;
  };
  // A flag bit or a record type can keep a record out. The last two cases have no flag set, so
  // there the type alone must do it.
  for (const Case& c : std::vector<Case>{{"left out", ATOM_IGNORED, ATOM_RECORD},
                                         {"unselected", ATOM_UNSELECTED, HETATM_RECORD},
                                         {"both", ATOM_IGNORED | ATOM_UNSELECTED, ATOM_RECORD},
                                         {"kept text line", 0, REMARK_RECORD},
                                         {"kept end of model", 0, ENDMDL_RECORD}}) {
    SCOPED_TRACE(c.name);
    std::vector<Record> records{{far, c.flags, c.record_type}};
    for (size_t i = 0; i < HELIX.size(); ++i) {
      records.push_back({HELIX[i]});
      if (i == 4) records.push_back({far, c.flags, c.record_type});
    }
    records.push_back({far, c.flags, c.record_type});
    Tips with = tips_of(Structure(records));
    Tips without = tips_of(Structure::of_points(HELIX));
    EXPECT_EQ(with.err, without.err);
    for (int k = 1; k <= 3; ++k) {
      // The comparison is exact: a record that is left out must not touch the sums, the count or
      // the choice of end atoms.
      EXPECT_EQ(with.n[k], without.n[k]);
      EXPECT_EQ(with.c[k], without.c[k]);
    }
  }
  // Flag bits above 2 (own definition, disulphide, backbone) are taken.
  std::vector<Record> flagged;
  for (const Point& p : HELIX) flagged.push_back({p, ATOM_OWNS_DEF | ATOM_SS_BONDED | ATOM_BACKBONE});
  flagged.push_back({far, ATOM_BACKBONE});
  Tips t = tips_of(Structure(flagged));
  Tips plain = tips_of(Structure::of_points(HELIX));
  // The far point is the last record, so once it counts it decides the c tip and drags it away
  // from the plain one; a shift above 1 cannot be rounding.
  EXPECT_GT(std::fabs(t.c[1] - plain.c[1]), 1.0);
}

// Small structures are summed from a compact copy of their coordinates,
// large ones in place: the same points give the same bits either way.
TEST(HelixTips, LargeStructureReadInPlaceGivesTheSameBits) {
  const Tips copied = tips_of(Structure::of_points(HELIX));
  Structure large = Structure::of_points(HELIX);
  StructureFile* f = large.get();
  // 400,000 slots, empty but for the helix spread over them: too many for
  // the copy.
  const int slots = 400000;
  // calloc makes the unused slots null, so the routine has to step over null entries.
  auto** spread = static_cast<PdbAtom**>(std::calloc(slots, sizeof(PdbAtom*)));
  ASSERT_NE(spread, nullptr);
  // The step is 400000 / 9 = 44444, which puts the last of the nine atoms in slot 355552. The loop
  // reads the old atoms and atom_count, so both are replaced after it.
  for (int i = 0; i < f->atom_count; ++i) spread[i * (slots / f->atom_count)] = f->atoms[i];
  // The array alone is freed; its records now hang from spread, and the fixture releases them over
  // the new atom_count.
  std::free(f->atoms);
  f->atoms = spread;
  f->atom_count = slots;
  const Tips in_place = tips_of(large);
  EXPECT_EQ(in_place.err, copied.err);
  // memcmp covers the four elements, the -99 in front included, and tells 0.0 from -0.0, which
  // EXPECT_EQ would not.
  EXPECT_EQ(std::memcmp(in_place.n, copied.n, sizeof copied.n), 0);
  EXPECT_EQ(std::memcmp(in_place.c, copied.c, sizeof copied.c), 0);
}

TEST(HelixTips, NoSelectedAtomEndsInTheDecomposition) {
  for (bool flagged : {false, true}) {
    SCOPED_TRACE(flagged ? "all left out" : "no atoms");
    // The fatal report ends the process with status 1, so the call runs in a child. With no
    // points, 0 / 0 makes the centroid NaN, and a decomposition fed with NaN does not converge.
    auto r = test::run_in_child([&] {
      Structure s = flagged ? Structure({{{1, 2, 3}, ATOM_IGNORED}, {{4, 5, 6}, ATOM_UNSELECTED}})
                            : Structure(std::vector<Record>{});
      NRVect3 n, c;
      QuillaxFromStructure(s.get(), n, c);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "centroid [18]: npts == 0\n"
              "centroid [75]: m=( nan nan nan )\n"
              "Run-time error...\n"
              "Too many iterations in routine jacobi\n");
  }
}

namespace {
// Takes the place of the exit routine. It must not return, and throwing meets that while the test
// process stays alive.
[[noreturn]] void throw_status(int status) { throw std::runtime_error(std::to_string(status)); }
}  // namespace

TEST(HelixTips, FatalReportUnwoundByAHarnessReleasesEverything) {
  // A harness may stop a run at the fatal report by throwing; the sanitized
  // build's leak check then shows any array left behind.
  set_exit_routine(throw_status);
  Structure s(std::vector<Record>{{{1, 2, 3}, ATOM_IGNORED}});
  NRVect3 n, c;
  std::string err;
  EXPECT_THROW(err = test::capture_stderr([&] { QuillaxFromStructure(s.get(), n, c); }),
               std::runtime_error);
  // The routine is shared by the process. Left installed, it would make a fatal report in a later
  // child throw instead of ending with status 1.
  set_exit_routine(nullptr);
}

TEST(Centroid, MeanOfTheSelectedAtoms) {
  // Two records count: (1 + 3) / 2 = 2, (2 - 2) / 2 = 0 and (3 + 6) / 2 = 4.5.
  Structure s({{{1, 2, 3}}, {{100, 100, 100}, ATOM_IGNORED}, {{3, -2, 6}}, {{0, 0, 0}, 0, REMARK_RECORD}});
  NRVect3 c = {-5, 0, 0, 0};
  int npts = 0;
  EXPECT_EQ(test::capture_stderr([&] { npts = CentroidFromStructure(s.get(), c); }), "");
  EXPECT_EQ(npts, 2);
  EXPECT_EQ(c[0], -5);
  EXPECT_EQ(c[1], 2);
  EXPECT_EQ(c[2], 0);
  EXPECT_EQ(c[3], 4.5);

  Structure empty(std::vector<Record>{});
  // An empty selection is not fatal here, unlike for the helix tips: the call returns 0 and
  // overwrites the earlier centroid with NaN.
  EXPECT_EQ(test::capture_stderr([&] { npts = CentroidFromStructure(empty.get(), c); }),
            "centroid [18]: npts == 0\n");
  EXPECT_EQ(npts, 0);
  EXPECT_TRUE(std::isnan(c[1]) && std::isnan(c[2]) && std::isnan(c[3]));
}

TEST(Centroid, FitTranslationBringsTheMovingCentroidOntoTheFixedOne) {
  Structure fixed = Structure::of_points({{0, 0, 0}, {2, 4, 6}});
  Structure moving = Structure::of_points({{1, 2, 3}, {3, 6, 9}});
  NRVect3 t = {0, 0, 0, 0};
  double result = -1;
  EXPECT_EQ(test::capture_stderr([&] { result = FindFitTranslationOnly(t, moving.get(), fixed.get()); }),
            "FindFitTranslationOnly(): Fixed (centroid)=(  1.0000  2.0000  3.0000 )\n"
            "FindFitTranslationOnly(): Moving(centroid)=(  2.0000  4.0000  6.0000 )\n");
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(t[1], -1);
  EXPECT_EQ(t[2], -2);
  EXPECT_EQ(t[3], -3);

  // Different counts are reported and the translation is still formed.
  Structure three = Structure::of_points({{-1, 0, 0}, {1, 0, 0}, {30, -60, 90}});
  // The moving structure is the first argument, the fixed one the second. The three points average
  // to (10, -20, 30), so t is 1 - 10, 2 + 20 and 3 - 30.
  EXPECT_EQ(test::capture_stderr([&] { FindFitTranslationOnly(t, three.get(), fixed.get()); }),
            "FindFitTranslationOnly(): Fixed (centroid)=(  1.0000  2.0000  3.0000 )\n"
            "FindFitTranslationOnly(): Moving(centroid)=( 10.0000 -20.0000 30.0000 )\n"
            "FindFitTranslationOnly():      2 = nFix != nMove =      3\n");
  EXPECT_EQ(t[1], -9);
  EXPECT_EQ(t[2], 22);
  EXPECT_EQ(t[3], -27);
}

TEST(CoordinateCopies, SelectedAtomsInFileOrderAndBack) {
  Structure s({{{1, 2, 3}},
               {{50, 50, 50}, ATOM_UNSELECTED},
               {{4, 5, 6}, ATOM_BACKBONE},
               {{0, 0, 0}, 0, CRYST1_RECORD},
               {{7, 8, 9}}});
  double* X = dvector(1, 5);
  double* Y = dvector(1, 5);
  double* Z = dvector(1, 5);
  int npts = 0;
  EXPECT_EQ(test::capture_stderr([&] { npts = FileSelectToXYZ(s.get(), X, Y, Z); }), "");
  ASSERT_EQ(npts, 3);
  // The copies are packed from index 1, without gaps for left-out records: point 2 is atom(2) and
  // point 3 is atom(4).
  EXPECT_EQ(X[1], 1);
  EXPECT_EQ(Y[2], 5);
  EXPECT_EQ(Z[3], 9);

  // A different scale for each axis makes swapped arrays or a shifted index show up: atom(4) takes
  // point 3, so its z becomes -300.
  for (int i = 1; i <= 3; ++i) {
    X[i] = -i;
    Y[i] = -10 * i;
    Z[i] = -100 * i;
  }
  EXPECT_EQ(test::capture_stderr([&] { XYZToFileSelect(s.get(), X, Y, Z, 3); }), "");
  EXPECT_EQ(s.atom(0).x, -1);
  EXPECT_EQ(s.atom(2).y, -20);
  EXPECT_EQ(s.atom(4).z, -300);
  EXPECT_EQ(s.atom(1).x, 50);  // unselected
  EXPECT_EQ(s.atom(3).x, 0);   // not an atom
  free_dvector(Z, 1, 5);
  free_dvector(Y, 1, 5);
  free_dvector(X, 1, 5);
}

TEST(CoordinateCopies, AtomsBeyondTheArraysKeepTheirCoordinates) {
  Structure s = Structure::of_points({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  // Exactly two points: the sanitized build sees any read past index 2.
  double* X = dvector(1, 2);
  double* Y = dvector(1, 2);
  double* Z = dvector(1, 2);
  for (int i = 1; i <= 2; ++i) X[i] = Y[i] = Z[i] = 10 * i;
  // The third selected atom has no point in arrays of two. It is skipped with one message, and the
  // two before it still get theirs.
  EXPECT_EQ(test::capture_stderr([&] { XYZToFileSelect(s.get(), X, Y, Z, 2); }),
            "centroid [38]: npts > N\n");
  EXPECT_EQ(s.atom(0).x, 10);
  EXPECT_EQ(s.atom(1).z, 20);
  EXPECT_EQ(s.atom(2).x, 3);
  EXPECT_EQ(s.atom(2).y, 3);
  EXPECT_EQ(s.atom(2).z, 3);
  free_dvector(Z, 1, 2);
  free_dvector(Y, 1, 2);
  free_dvector(X, 1, 2);
}
