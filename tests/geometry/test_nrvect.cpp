/*
 * Checks the vector, matrix, argument and output routines of nrvect against values worked by hand,
 * against NR_mkrotmat and against exact printed text. Vectors and matrices are heap blocks used
 * with indices 1 to 3; Vecs and Mat take them over and release them when the scope ends, while
 * point tables and vectors read from arguments are freed by hand. Printed text is captured so that
 * it can be compared. The atom lines carry a serial number shared by the whole process, so they
 * are checked in a child.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/NRVects.hpp"
#include "geometry/little-nr.hpp"
#include "geometry/nrvect.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// nrmkrotmat writes these lines to stderr before its other messages, and they also appear when
// nr_rotate_to_z_axis is called.
const std::string WARNING_BANNER =
    "WARNING! The routine nrmkrotmat() has been entered. \n"
    "WARNING! This routine may be defective and has been \n"
    "WARNING! superceded as of 9 August 1994 by          \n"
    "WARNING! NR_mkrotmat() in NRVects.                \n";

// Owns the heap vectors a test makes, so that each is released once.
struct Vecs {
  std::vector<double*> owned;
  double* operator()(double x, double y, double z) { return keep(vect(x, y, z)); }
  // Takes ownership of v. The same pointer must not be handed in twice, or the destructor would
  // free it twice.
  double* keep(double* v) {
    owned.push_back(v);
    return v;
  }
  ~Vecs() {
    for (double* v : owned) FreeVector(v);
  }
};

// Owns one matrix with rows and columns 1 to 3, the bounds the destructor passes on. m is open so
// that a test can start from null and assign the result inside a capture.
struct Mat {
  double** m;
  explicit Mat(double** matrix) : m(matrix) {}
  Mat(const Mat&) = delete;
  Mat& operator=(const Mat&) = delete;
  ~Mat() { free_dmatrix(m, 1, 3, 1, 3); }
};

double** filled(const double (&rows)[3][3]) {
  double** M = dmatrix(1, 3, 1, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[i + 1][j + 1] = rows[i][j];
  return M;
}

void expect_vec(const double* v, double x, double y, double z, double tol, const std::string& what) {
  EXPECT_NEAR(v[1], x, tol) << what;
  EXPECT_NEAR(v[2], y, tol) << what;
  EXPECT_NEAR(v[3], z, tol) << what;
}

void expect_identity(double** M, double tol) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(M[i][j], i == j ? 1.0 : 0.0, tol) << i << "," << j;
}

}  // namespace

TEST(NrvectArithmetic, VectorResultsAreNewAndCorrect) {
  Vecs V;
  double* a = V(1, 2, 3);
  double* b = V(1, 1, 1);
  // The rows pick y, z and x in turn, so nrrot takes (1, 2, 3) to (2, 3, 1).
  double** M = filled({{0, 1, 0}, {0, 0, 1}, {1, 0, 0}});
  Mat m(M);
  struct Case {
    const char* name;
    std::function<double*()> make;
    double x, y, z;
  };
  const Case cases[] = {
      {"vect", [] { return vect(-1.5, 0, 2); }, -1.5, 0, 2},
      {"nrcopy", [&] { return nrcopy(a); }, 1, 2, 3},
      {"nrsum", [&] { return nrsum(a, b); }, 2, 3, 4},
      {"second_from_first", [&] { return second_from_first(a, b); }, 0, 1, 2},
      {"nrscale", [&] { return nrscale(-2.0, a); }, -2, -4, -6},
      {"midpoint", [&] { return midpoint(V(0, 0, 0), V(2, 4, 6)); }, 1, 2, 3},
      {"normalize", [&] { return normalize(V(0, 3, 4)); }, 0, 0.6, 0.8},
      {"direction_from_2vects", [&] { return direction_from_2vects(V(1, 1, 1), V(1, 4, 5)); }, 0, 0.6,
       0.8},
      {"nrrot", [&] { return nrrot(M, a); }, 2, 3, 1},
  };
  for (const Case& c : cases) {
    // keep() relies on a new vector: a routine that returned its own input would have it freed
    // twice.
    double* r = V.keep(c.make());
    EXPECT_NE(r, a) << c.name;
    expect_vec(r, c.x, c.y, c.z, 1e-15, c.name);
  }
  // Inputs are left alone.
  expect_vec(a, 1, 2, 3, 0, "a");
  expect_vec(b, 1, 1, 1, 0, "b");
}

TEST(NrvectArithmetic, ScalarResults) {
  Vecs V;
  double* z = V(0, 0, 1);
  // The differences 0 - 5 are negative and pass as equal, while the reverse order gives 5 and
  // fails; 1e-6 in one element is already too much.
  EXPECT_EQ(nreq(V(0, 0, 0), V(5, 5, 5)), 1);  // signed differences
  EXPECT_EQ(nreq(V(5, 5, 5), V(0, 0, 0)), 0);
  EXPECT_EQ(nreq(V(1, 2, 3), V(1, 2, 3)), 1);
  EXPECT_EQ(nreq(V(1, 2, 3.000001), V(1, 2, 3)), 0);
  // The parts along z do not count: (1, 0) and (0, 1) are 90 degrees apart, and (1, 0) and (-1,
  // -1) are 135.
  EXPECT_NEAR(angle_on_plane(z, V(1, 0, 5), V(0, 1, -2)), 90.0, 1e-5);
  EXPECT_NEAR(angle_on_plane(z, V(1, 0, 0), V(-1, -1, 7)), 135.0, 1e-5);
  EXPECT_DOUBLE_EQ(dist_on_plane(z, V(3, 4, 7), V(0, 0, 0)), 5.0);
  // In the plane the points are (4, 6) and (1, 2), so the distance comes from 3 and 4; the 10
  // between their z values is ignored.
  EXPECT_DOUBLE_EQ(dist_on_plane(z, V(4, 6, -1), V(1, 2, 9)), 5.0);
}

TEST(NrvectArithmetic, NotANumberCasesDoNotCrash) {
  Vecs V;
  double* zero = V(0, 0, 0);
  // Dividing a zero vector by its length is 0 / 0, which gives NaN.
  double* n = V.keep(normalize(zero));
  EXPECT_TRUE(std::isnan(n[1]));
  double* d = V.keep(direction_from_2vects(V(1, 2, 3), V(1, 2, 3)));
  EXPECT_TRUE(std::isnan(d[2]));
  // (0, 0, 2) lies along the normal and leaves no part in the plane whose angle could be taken.
  EXPECT_TRUE(std::isnan(angle_on_plane(V(0, 0, 1), V(0, 0, 2), V(1, 0, 0))));
  test::capture_stderr([&] {
    double* p = V.keep(ProjectPtToSegment(V(1, 1, 1), V(2, 2, 2), V(2, 2, 2)));
    EXPECT_TRUE(std::isnan(p[1]));
  });
}

TEST(NrvectArithmetic, ParallelInPlanePartsGiveZeroNotNan) {
  // Rounding puts the cosine of these parallel parts just above 1.
  Vecs V;
  const double s = 1.004;
  // The arc cosine of a value above 1 is NaN, which equals nothing, so the exact 0.0 needs the
  // cosine held at 1. The opposite case below tests the end near -1.
  double angle = angle_on_plane(V(0, 0, 1), V(0.608, 0.98, 5), V(s * 0.608, s * 0.98, -2));
  EXPECT_EQ(angle, 0.0);
  double opposite = angle_on_plane(V(0, 0, 1), V(0.608, 0.98, 5), V(-s * 0.608, -s * 0.98, -2));
  EXPECT_NEAR(opposite, 180.0, 1e-4);
}

TEST(NrvectProject, FootOnTheLineAndDebugLines) {
  Vecs V;
  double* r = nullptr;
  std::string err = test::capture_stderr(
      [&] { r = V.keep(ProjectPtToSegment(V(15, 3, 0), V(0, 0, 0), V(10, 0, 0))); });
  // The foot is at 15 on a segment that ends at 10: the projection is onto the whole line and is
  // not cut off at the ends.
  expect_vec(r, 15, 0, 0, 1e-12, "beyond the end");
  EXPECT_EQ(err,
            "nrvect [380]: ProjectPtToSegment BEG\n"
            "nrvect [396]: Proj = 15.000000\n"
            "nrvect [397]: dirSeg12=( 1.000000 0.000000 0.000000 )\n"
            "nrvect [398]: dir_check=( 1.000000 0.000000 0.000000 )\n"
            "nrvect [402]: ProjectPtToSegment END\n");

  test::capture_stderr([&] {
    double* foot = V.keep(ProjectPtToSegment(V(1, 5, 2), V(1, 1, 1), V(3, 3, 3)));
    // The point lies (0, 4, 1) from the first end. Along (1, 1, 1) that is (0 + 4 + 1) / 3 = 5 / 3
    // in each element, and 1 + 5 / 3 = 8 / 3.
    expect_vec(foot, 8.0 / 3, 8.0 / 3, 8.0 / 3, 1e-12, "oblique");
    double* before = V.keep(ProjectPtToSegment(V(-4, 1, 0), V(0, 0, 0), V(0, 2, 0)));
    expect_vec(before, 0, 1, 0, 1e-12, "inside, along y");
  });
}

TEST(NrvectProject, DirectionIsTheDifferenceDividedByTheLength) {
  // Here d / L and d * (1 / L) differ in the last bit of every element, and
  // so do f and the foot.
  Vecs V;
  double* foot = nullptr;
  test::capture_stderr([&] { foot = V.keep(ProjectPtToSegment(V(-5, -9, 8), V(0, 0, 0), V(6, 9, 6))); });
  // The dot product is -63 and the squared length 153, so x is near -63 * 6 / 153 = -2.47 and y
  // near -63 * 9 / 153 = -3.71. EXPECT_EQ pins the last bit.
  EXPECT_EQ(foot[1], -0x1.3c3c3c3c3c3c6p+1);
  EXPECT_EQ(foot[2], -0x1.da5a5a5a5a5a9p+1);
  EXPECT_EQ(foot[3], -0x1.3c3c3c3c3c3c6p+1);
}

TEST(NrvectPtsOnLine, EvenlySpacedPointsAndShortCounts) {
  Vecs V;
  double* p = V(4, 0, 0);
  double* q = V(0, 0, 0);
  double** t = PtsOnLine(p, q, 4);
  EXPECT_EQ(PtsOnLineCount(t), 4);
  // Slot i is q + i * (p - q) / count, so a count of 4 gives x = 1, 2 and 3 and reaches neither
  // end.
  for (int i = 1; i <= 3; ++i) expect_vec(t[i], i, 0, 0, 1e-15, "slot " + std::to_string(i));
  FreePtsOnLine(t);

  t = PtsOnLine(V(1, 1, 1), V(-2, 4, 1), 3);
  expect_vec(t[1], -1, 3, 1, 1e-15, "from q");
  expect_vec(t[2], 0, 2, 1, 1e-15, "towards p");
  FreePtsOnLine(t);

  // A count below 2 gives slot 0 alone; below 1 no point slot is written.
  for (int count : {1, 0, -3}) {
    t = PtsOnLine(p, q, count);
    // The count comes back as it was given, even 0 and -3, and such a table still has to be
    // released.
    EXPECT_EQ(PtsOnLineCount(t), count);
    FreePtsOnLine(t);
  }
}

TEST(NrvectMatrices, MatMult33IsRowsTimesColumns) {
  Mat A(filled({{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}));
  Mat B(filled({{0, 1, 0}, {2, 0, 0}, {0, 0, 3}}));
  Mat P(matmult33(A.m, B.m));
  // Row 1 of A with column 1 of B is 2 * 2 = 4. B times A would start with 4, 5, 6, so swapped
  // factors show.
  const double expected[3][3] = {{4, 1, 9}, {10, 4, 18}, {16, 7, 30}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(P.m[i][j], expected[i - 1][j - 1]) << i << "," << j;
}

TEST(NrvectMatrices, NrmkrotmatMatchesNRMkrotmat) {
  struct Case {
    double x, y, z, radians;
  };
  const Case cases[] = {{0, 0, 1, 1.5707963}, {1, 0, 0, 0.3},   {0, 1, 0, -2.0},
                        {0, -3, 0, 1.0},      {1, 2, 3, 0.7},   {-2, 0.5, 4, 3.0},
                        {3, 1e-5, -1, -1.2},  {0, 1e-9, 1e-9, 0.5}, {2, -1, -2, 0}};
  for (const Case& c : cases) {
    Vecs V;
    double* u = V(c.x, c.y, c.z);
    Mat R(nullptr);
    std::string err = test::capture_stderr([&] { R.m = nrmkrotmat(u, c.radians); });
    EXPECT_EQ(err, WARNING_BANNER);
    // The axis is normalised in the caller's vector.
    const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    expect_vec(u, c.x / len, c.y / len, c.z / len, 1e-15, "axis");

    Mat N(dmatrix(1, 3, 1, 3));
    // u is by now the unit axis, since nrmkrotmat normalised it in place. NR_mkrotmat takes
    // degrees, so the angle is scaled: 1.5707963 becomes about 90.
    NR_mkrotmat(N.m, u, c.radians * 57.295780490442965);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(R.m[i][j], N.m[i][j], 1e-6)
            << "axis " << c.x << " " << c.y << " " << c.z << " entry " << i << "," << j;
  }
}

TEST(NrvectMatrices, ZeroAxisGivesIdentityWithItsLine) {
  Vecs V;
  double* u = V(0, 0, 0);
  Mat R(nullptr);
  std::string err = test::capture_stderr([&] { R.m = nrmkrotmat(u, 1.0); });
  EXPECT_EQ(err, WARNING_BANNER + "nrvect [212]: rotation vector has zero length\n");
  expect_identity(R.m, 0.0);
  expect_vec(u, 0, 0, 0, 0, "axis untouched");

  Mat Z(nullptr);
  // The vector already points along z, so there is no axis to turn about, and the zero-length
  // message and the identity come out again.
  err = test::capture_stderr([&] { Z.m = nr_rotate_to_z_axis(V(0, 0, 1)); });
  EXPECT_EQ(err, WARNING_BANNER + "nrvect [212]: rotation vector has zero length\n");
  expect_identity(Z.m, 0.0);
}

TEST(NrvectMatrices, RotationsToAxes) {
  Vecs V;
  test::capture_stderr([&] {
    Mat R(rotate_v_around_z_to_x(V(0, 1, 0)));
    expect_vec(V.keep(nrrot(R.m, V(0, 1, 0))), 1, 0, 0, 1e-7, "(0,1,0) to x");

    double* v = V(-2, -3, 1.5);
    Mat S(rotate_v_around_z_to_x(v));
    double* r = V.keep(nrrot(S.m, v));
    // The turn about z carries the xy part, of length sqrt(4 + 9), onto x and leaves z at 1.5.
    EXPECT_NEAR(r[1], std::sqrt(13.0), 1e-6);
    EXPECT_NEAR(r[2], 0, 1e-6);
    EXPECT_NEAR(r[3], 1.5, 1e-12);

    for (double* w : {V.keep(normalize(V(1, 2, 2))), V(1, 0, 0), V.keep(normalize(V(-1, 1, -3)))}) {
      Mat T(nr_rotate_to_z_axis(w));
      expect_vec(V.keep(nrrot(T.m, w)), 0, 0, 1, 1e-6, "onto z");
    }
  });
}

TEST(NrvectFrame, RotZtoUSendsUToZAndVIntoXZ) {
  Vecs V;
  // A null p2 or p4 means that the direction runs from the origin to the point before it. In the
  // first case U is (2, 3, 4) - (1, 1, 1) = (1, 2, 3) and V is (1, 1, 1) - (0, 1, 0) = (1, 0, 1).
  struct Case {
    double* p1;
    double* p2;
    double* p3;
    double* p4;
    double* u;  // direction p1 -> p2 (or origin -> p1)
    double* v;
  };
  const Case cases[] = {
      {V(1, 1, 1), V(2, 3, 4), V(0, 1, 0), V(1, 1, 1), V(1, 2, 3), V(1, 0, 1)},
      {V(0, 0, 5), nullptr, V(1, 1, 0), nullptr, V(0, 0, 1), V(1, 1, 0)},
      {V(-1, 2, 0.5), V(3, 3, 3), V(4, -2, 1), nullptr, V(4, 1, 2.5), V(4, -2, 1)},
  };
  for (const Case& c : cases) {
    Mat R(Rot_ZtoU_YtoZxV(c.p1, c.p2, c.p3, c.p4));
    // A rotation keeps lengths, so U must have length 1 to land on (0, 0, 1).
    double* u = V.keep(normalize(c.u));
    double* ru = V.keep(nrrot(R.m, u));
    expect_vec(ru, 0, 0, 1, 1e-12, "U to z");
    double* rv = V.keep(nrrot(R.m, c.v));
    EXPECT_NEAR(rv[2], 0, 1e-12);
    // y = 0 alone would also allow V on the negative x side, a frame turned by 180 degrees about
    // z.
    EXPECT_GT(rv[1], 0);
    // The rows are an orthonormal frame: R R^T is the identity.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double s = 0;
        for (int k = 1; k <= 3; ++k) s += R.m[i][k] * R.m[j][k];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(NrvectArgs, ReadsThreeWordsAndMovesTheList) {
  char w0[] = "-p", w1[] = "1.5", w2[] = "-2", w3[] = "3e1", w4[] = "-q";
  char* words[] = {w0, w1, w2, w3, w4, nullptr};
  int argc = 5;
  char** argv = words;
  double* v = nullptr;
  std::string out = test::capture_stdout([&] { v = argv2dvect(&argc, &argv, "point"); });
  EXPECT_EQ(out, "nrvect [ 66]: point = ( 1.500000 -2.000000 30.000000 )\n");
  expect_vec(v, 1.5, -2, 30, 0, "values");
  // Three words are consumed, 5 - 3 = 2, and the list stops on the last number, 3e1, so that
  // stepping on by one reaches -q.
  EXPECT_EQ(argc, 2);
  EXPECT_EQ(argv, words + 3);
  FreeVector(v);
}

TEST(NrvectArgs, ShortListsNeverReadPastTheirEnd) {
  struct Case {
    int argc;
    int moved;  // words the list moves over
    std::string out;
    double x, y;
  };
  // Missing numbers read as 0, and the list stops on its last word, so argc ends at 1: 3 - 2, 2 -
  // 1 and 1 - 0. The extra *argc line appears for lists of 2 words and 1 word, not for 3.
  const Case cases[] = {
      {3, 2, "nrvect [ 66]: c = ( 7.000000 8.000000 0.000000 )\n", 7, 8},
      {2, 1, "nrvect [60]: *argc = 2\nnrvect [ 66]: c = ( 7.000000 0.000000 0.000000 )\n", 7, 0},
      {1, 0, "nrvect [60]: *argc = 1\nnrvect [ 66]: c = ( 0.000000 0.000000 0.000000 )\n", 0, 0},
  };
  for (const Case& c : cases) {
    // Exactly argc words, no terminator: any read past them is caught by ASan.
    std::vector<std::string> texts = {"-c", "7", "8"};
    std::vector<char*> words;
    for (int i = 0; i < c.argc; ++i) words.push_back(texts[i].data());
    char** list = words.data();
    char** argv = list;
    int argc = c.argc;
    double* v = nullptr;
    std::string out = test::capture_stdout([&] { v = argv2dvect(&argc, &argv, "c"); });
    EXPECT_EQ(out, c.out);
    expect_vec(v, c.x, c.y, 0, 0, "values");
    EXPECT_EQ(argv, list + c.moved);
    EXPECT_EQ(argc, c.argc - c.moved);
    FreeVector(v);
  }
}

TEST(NrvectOutput, DumpsAndStrokes) {
  Vecs V;
  double* a = V(1, -2.5, 3);
  double* b = V(1, 7.5, 3);
  Mat M(filled({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(test::capture_stdout([&] { dump_vector(a); }), "1.000000\t-2.500000\t3.000000\t");
  EXPECT_EQ(test::capture_stdout([&] { dump_matrix(M.m); }),
            "1.000000\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\t8.000000\t"
            "9.000000\t");
  EXPECT_EQ(test::capture_stdout([&] { graphics_vectors(a, b); }),
            "   1.00000  -2.50000   3.00000    0\n"
            "   1.00000   7.50000   3.00000    1\n");
  // Three strokes through a, along x, y and z, each from 0.5 below to 0.5 above it. The last field
  // is 0 at the start of a stroke and 1 at its end.
  EXPECT_EQ(test::capture_stdout([&] { GraphicsVector3dCross(a, 0.5); }),
            "   0.50000  -2.50000   3.00000    0\n"
            "   1.50000  -2.50000   3.00000    1\n"
            "   1.00000  -3.00000   3.00000    0\n"
            "   1.00000  -2.00000   3.00000    1\n"
            "   1.00000  -2.50000   2.50000    0\n"
            "   1.00000  -2.50000   3.50000    1\n");
  // The cross at b has half-size |b - a| / 10 = 1.
  EXPECT_EQ(test::capture_stdout([&] { GraphicsVectorKludgeArrow(a, b); }),
            "   1.00000  -2.50000   3.00000    0\n"
            "   1.00000   7.50000   3.00000    1\n"
            "   0.00000   7.50000   3.00000    0\n"
            "   2.00000   7.50000   3.00000    1\n"
            "   1.00000   6.50000   3.00000    0\n"
            "   1.00000   8.50000   3.00000    1\n"
            "   1.00000   7.50000   2.00000    0\n"
            "   1.00000   7.50000   4.00000    1\n");
}

TEST(NrvectOutput, AtomVectorNumbersItsLines) {
  // In a child, so that the process-wide serial number starts fresh.
  auto r = test::run_in_child([] {
    double* v = vect(1.5, -22.25, 333.125);
    atom_vector(v, "ALA", 7, 12.5);
    atom_vector(v, "HELX", -3, 0);
    // A null name prints as blanks. 10000 is one digit wider than its field and pushes the rest of
    // the line one column to the right.
    atom_vector(v, nullptr, 10000, 1.0);
    FreeVector(v);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  // Six blanks, then the blank last field right-aligned on four columns.
  const std::string tail(10, ' ');
  EXPECT_EQ(r.out,
            "ATOM      1  CA  ALA     7       1.500 -22.250 333.125  1.00 12.50" + tail + "\n" +
            "ATOM      2  CA  HELX   -3       1.500 -22.250 333.125  1.00  0.00" + tail + "\n" +
            "ATOM      3  CA       10000       1.500 -22.250 333.125  1.00  1.00" + tail + "\n");
  EXPECT_EQ(r.err, "");
}
