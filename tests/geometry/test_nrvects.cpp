// Three-dimensional vector, matrix and point-set operations on one-based
// storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "geometry/NRVects.hpp"
#include "geometry/little-nr.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// Checks the vector, matrix and point-set routines against small cases worked out by hand, on
// arrays whose values start at index 1 and whose element 0 is padding. M33 supplies matrices that
// free themselves and expect_vect compares elements 1 to 3. Many tests run several calls on the
// same arrays, so a later expectation depends on what the earlier calls left there. Comparisons
// are exact except where square roots or trigonometry bring rounding, and there a tolerance is
// given.
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// A Mat33 released at the end of the scope, filled row by row.
struct M33 {
  double** m = dmatrix(1, 3, 1, 3);
  // Missing values become 0.0, so the default constructor gives a zero matrix; values past the
  // ninth are ignored.
  explicit M33(std::initializer_list<double> rows = {}) {
    auto it = rows.begin();
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) m[i][j] = it != rows.end() ? *it++ : 0.0;
  }
  ~M33() { free_dmatrix(m, 1, 3, 1, 3); }
  // Each object owns its storage, and a copy would free the same matrix twice.
  M33(const M33&) = delete;
  M33& operator=(const M33&) = delete;
  // Lets an M33 be passed wherever a double** is expected. Ownership stays here, so the pointer
  // must not outlive the object.
  operator double**() const { return m; }
};

// With the default tolerance of 0.0 the values must match exactly, and a NaN fails. Element 0 is
// not looked at.
void expect_vect(const double* v, double x, double y, double z, double tol = 0.0) {
  EXPECT_NEAR(v[1], x, tol);
  EXPECT_NEAR(v[2], y, tol);
  EXPECT_NEAR(v[3], z, tol);
}

}  // namespace

TEST(VectorAlgebra, ProductsLengthAndNormalisation) {
  NRVect3 a = {0, 1, 2, 3};
  NRVect3 b = {0, 4, 5, 6};
  NRVect3 r;
  EXPECT_EQ(NR_dotprod(a, b), 32.0);
  EXPECT_EQ(NR_length(b), std::sqrt(77.0));
  // The product is (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3), and the call returns its
  // destination.
  EXPECT_EQ(NR_cross_1eq2x3(r, a, b), r);
  expect_vect(r, -3, 6, -3);
  NR_perp_dir_1eq2x3(r, a, b);
  // The squared length of (-3, 6, -3) is 9 + 36 + 9 = 54.
  const double k = 1 / std::sqrt(54.0);
  expect_vect(r, -3 * k, 6 * k, -3 * k, 1e-15);
  NR_Normalize(b);
  EXPECT_NEAR(NR_length(b), 1.0, 1e-15);
  // A zero vector has no direction: the result is not a number, silently.
  NRVect3 zero = {0, 0, 0, 0};
  NR_Normalize(zero);
  EXPECT_TRUE(std::isnan(zero[1]));
}

TEST(VectorAlgebra, InPlaceOperationsUseTheOldValues) {
  // A matrix with no symmetry, so that a row computed from an already
  // overwritten element would show.
  M33 M({1, 2, 3, 4, 5, 6, 7, 8, 10});
  NRVect3 v = {0, 1, -1, 2};
  NRVect3 r;
  EXPECT_EQ(VectRotate_1is2times3(r, M, v), r);
  expect_vect(r, 5, 11, 19);
  // Source and destination are the same array. If v[1] were already 5 when the second row was
  // computed, that row would give 4*5 - 5 + 12 = 27 instead of 11.
  EXPECT_EQ(VectRotate_1by2(v, M), v);
  expect_vect(v, 5, 11, 19);

  NRVect3 a = {0, 1, 2, 3};
  NRVect3 b = {0, 0.5, -1, 4};
  // The vector is added to itself, so one array is both operands and the result.
  EXPECT_EQ(VectTranslate_1by2(a, a), a);
  expect_vect(a, 2, 4, 6);
  EXPECT_EQ(VectSub_1is2minus3(a, a, b), a);
  expect_vect(a, 1.5, 5, 2);
  NRVect3 c = {7, 0, 0, 0};
  EXPECT_EQ(CopyNRVect3_1to2(b, c), c);
  expect_vect(c, 0.5, -1, 4);
  EXPECT_EQ(c[0], 7);  // element 0 is never written
}

TEST(MatrixBuilders, IdentityTransposeAndColumns) {
  M33 M({1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(Transpose(M), M.m);
  const double transposed[3][3] = {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(M.m[i][j], transposed[i - 1][j - 1]);

  NRVect3 a = {0, 1, 2, 3}, b = {0, 4, 5, 6}, c = {0, 7, 8, 9};
  // The vectors become columns, not rows: a fills M[1..3][1].
  EXPECT_EQ(NR_MakeMat1WithVect234(M, a, b, c), M.m);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(M.m[i][1], a[i]);
    EXPECT_EQ(M.m[i][2], b[i]);
    EXPECT_EQ(M.m[i][3], c[i]);
  }
  // M still holds nonzero values from the step before, so the zeros off the diagonal have to be
  // written too.
  EXPECT_EQ(IdentityMatrix(M), M.m);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(M.m[i][j], i == j ? 1.0 : 0.0);
}

TEST(MatrixBuilders, RotationMatrixTurnsByMinusTheAngle) {
  M33 M;
  NRVect3 z_axis = {0, 0, 0, 1};
  EXPECT_EQ(NR_mkrotmat(M, z_axis, 90.0), M.m);
  NRVect3 x = {0, 1, 0, 0};
  VectRotate_1by2(x, M);
  // A positive 90 degrees takes x to -y. The tolerance has to exceed the small cosine left over by
  // the rounded factor.
  expect_vect(x, 0, -1, 0, 1e-7);
  // The factor 3.1415926 / 180 falls short of pi / 180, which leaves
  // cos(theta) at about 2.68e-8 instead of 0.
  EXPECT_NEAR(M.m[1][1], 2.6794896e-8, 1e-14);

  // About (1, 1, 1), -120 degrees takes x to z, y to x and z to y.
  const double k = 1 / std::sqrt(3.0);
  NRVect3 diagonal = {0, k, k, k};
  NR_mkrotmat(M, diagonal, 120.0);
  const double expected[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(M.m[i][j], expected[i - 1][j - 1], 1e-7);
}

TEST(PointSets, MeanSumOfSquaresAndCovariance) {
  const double v[] = {0, 1, 2, 3};
  EXPECT_EQ(NRVect_Mean(v, 3), 2.0);
  EXPECT_EQ(NRVect_SumSq(v, 3), 14.0);
  EXPECT_DOUBLE_EQ(NRVect_Covar(v, v, 3), 2.0 / 3.0);  // divisor n, not n - 1
  // No value: 0 / 0, not a number, nothing read.
  EXPECT_TRUE(std::isnan(NRVect_Mean(v, 0)));
  EXPECT_TRUE(std::isnan(NRVect_Covar(v, v, 0)));
}

TEST(PointSets, CovarianceAndInertiaMatrices) {
  // Two points at (11, 21, 5) and (9, 19, 5): spread along x = y only. The
  // offset from the origin checks that the means are taken out.
  const double X[] = {0, 11, 9}, Y[] = {0, 21, 19}, Z[] = {0, 5, 5};
  M33 C;
  EXPECT_EQ(NR_CalcCovarMat33(C, X, Y, Z, 2), C.m);
  const double covar[3][3] = {{1, 1, 0}, {1, 1, 0}, {0, 0, 0}};
  M33 I;
  EXPECT_EQ(NR_CalcI33(I, X, Y, Z, 2), I.m);
  // These are sums, not divided by the number of points: the last diagonal element is (1 + 1) + (1
  // + 1) = 4, and the xy element is -(1 + 1) = -2.
  const double inertia[3][3] = {{2, -2, 0}, {-2, 2, 0}, {0, 0, 4}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(C.m[i][j], covar[i - 1][j - 1]) << i << "," << j;
      EXPECT_EQ(I.m[i][j] + 0.0, inertia[i - 1][j - 1]) << i << "," << j;
    }

  const double same[] = {0, 3.25, 3.25, 3.25};
  NR_CalcCovarMat33(C, same, same, same, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(C.m[i][j], 0.0);
}

TEST(PointSets, TranslateAndRotateEveryPoint) {
  double X[] = {-1, 1, 4}, Y[] = {-1, 2, 5}, Z[] = {-1, 3, 6};
  NRVect3 t = {0, 10, 20, 30};
  // The order matters: (1, 2, 3) moves to (11, 22, 33) and then turns to (-22, 11, 33). Rotating
  // first would end at (8, 21, 33).
  TranslateXYZby1(t, X, Y, Z, 2);
  M33 M({0, -1, 0, 1, 0, 0, 0, 0, 1});  // a quarter turn about z
  RotateXYZby1(M, X, Y, Z, 2);
  EXPECT_EQ(X[1], -22);
  EXPECT_EQ(Y[1], 11);
  EXPECT_EQ(Z[1], 33);
  EXPECT_EQ(X[2], -25);
  EXPECT_EQ(Y[2], 14);
  EXPECT_EQ(Z[2], 36);
  EXPECT_EQ(X[0], -1);  // element 0 carries no value and stays
}

TEST(EigenOrdering, LargestIndexTakesTheLaterOfEqualValues) {
  struct Case {
    std::vector<double> v;
    int n;
    int want;
  };
  // In {1, 9, 3} with n = 2 the third value lies outside the search. A NaN in first place keeps
  // index 1, while a later NaN is passed over, so {1, NaN, 2} gives 3.
  const std::vector<Case> cases = {
      {{5, 7, 7}, 3, 3},   {{7, 5, 5}, 3, 1},    {{7, 5, 7}, 3, 3}, {{4}, 1, 1},
      {{1, 9, 3}, 2, 2},   {{1, QUIET_NAN, 0.5}, 3, 1}, {{QUIET_NAN, 1, 2}, 3, 1}, {{1, QUIET_NAN, 2}, 3, 3},
  };
  for (const Case& c : cases) {
    // The leading 0.0 shifts the values to start at index 1.
    std::vector<double> v{0.0};
    v.insert(v.end(), c.v.begin(), c.v.end());
    EXPECT_EQ(LargestElementIndex(v.data(), c.n), c.want)
        << c.v[0] << " " << (c.v.size() > 1 ? c.v[1] : 0.0);
  }
}

TEST(EigenOrdering, PermutationMovesRowsWithTheirValues) {
  struct Case {
    double e[3];
    int shifts;  // how far the values move
  };
  // The shift count follows from where the largest value stands: index 1 needs two shifts, index 2
  // one, index 3 none. Among equals the later one counts, so {2, 2, 1} moves once.
  const std::vector<Case> cases = {
      {{3, 1, 2}, 2}, {{1, 3, 2}, 1}, {{1, 2, 2}, 0}, {{2, 2, 1}, 1},
      {{2, 1, 2}, 0}, {{QUIET_NAN, 1, 2}, 0}, {{2, 2, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.e[0]) + " " + std::to_string(c.e[1]) + " " +
                 std::to_string(c.e[2]));
    NRVect3 e = {0, c.e[0], c.e[1], c.e[2]};
    M33 M({11, 12, 13, 21, 22, 23, 31, 32, 33});  // row i holds i1, i2, i3
    PermuteEigenValsVecsSoLargestLast(e, M);
    for (int i = 1; i <= 3; ++i) {
      // One shift moves old index 3 to 1, 1 to 2 and 2 to 3.
      const int from = (i - 1 - c.shifts + 3) % 3 + 1;
      const double want = c.e[from - 1];
      // NaN compares unequal even to itself, so it needs its own check.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(e[i]));
      } else {
        EXPECT_EQ(e[i], want) << i;
      }
      // The tens digit names the original row, which shows that whole rows moved along with their
      // values.
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(M.m[i][j], from * 10 + j) << i << "," << j;
    }
  }
  NRVect3 e = {0, 3, 1, 2};
  M33 M({11, 12, 13, 21, 22, 23, 31, 32, 33});
  CyclicPermuteVecMat(e, M);
  expect_vect(e, 2, 3, 1);
  // A row pointer is itself a one-based vector, so expect_vect can take it directly.
  expect_vect(M.m[1], 31, 32, 33);
  expect_vect(M.m[2], 11, 12, 13);
  expect_vect(M.m[3], 21, 22, 23);
}

TEST(VectorPrinting, FixedWidthFieldsOnStandardOutput) {
  // The 9 in element 0 must not appear in the output.
  const double v[] = {9, 1.5, -2, 1234.5678914};
  EXPECT_EQ(test::capture_stdout([&] { NRVect_Print(v, 3); }),
            "    1.500000    -2.000000  1234.567891 \n");
  M33 M({1, 2, 3, -4, 5, 6, 7, 8, 0.25});
  EXPECT_EQ(test::capture_stdout([&] { NR_SimpPrintMat33(M); }),
            "    1.000000     2.000000     3.000000 \n"
            "   -4.000000     5.000000     6.000000 \n"
            "    7.000000     8.000000     0.250000 \n");
}

TEST(VectorReading, FirstSourceWithThreeNumbersWins) {
  struct Case {
    const char* stream;  // none: no stream
    const char* text;
    const char* default_text;
    double want[3];
    const char* report;
  };
  // A source with fewer than three numbers is dropped as a whole: "1 2" followed by "4 5 6" gives
  // 4, 5, 6 and not a mixture.
  const std::vector<Case> cases = {
      {"1 2 3", "4 5 6", "7 8 9", {1, 2, 3},
       "[Got 3x1 from     a stream]  (   1.0000   2.0000   3.0000  )\n"},
      {"1 2", "4 5 6", "7 8 9", {4, 5, 6},
       "[Got 3x1 from     a string]  (   4.0000   5.0000   6.0000  )\n"},
      {nullptr, "-0.5e1\t2.25\n3", "7 8 9", {-5, 2.25, 3},
       "[Got 3x1 from     a string]  (  -5.0000   2.2500   3.0000  )\n"},
      {"x", "4 y", "7 8 9", {7, 8, 9},
       "[Got 3x1 from  the default]  (   7.0000   8.0000   9.0000  )\n"},
      {nullptr, nullptr, "7 8 9", {7, 8, 9},
       "[Got 3x1 from  the default]  (   7.0000   8.0000   9.0000  )\n"},
      // A short default text leaves the other elements as they were.
      {nullptr, nullptr, "7", {7, -1, -1},
       "[Got 3x1 from  the default]  (   7.0000  -1.0000  -1.0000  )\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    // The -1 values show which elements a call leaves untouched.
    NRVect3 v = {-1, -1, -1, -1};
    // The stream reads from this string's buffer, so the string has to live until the stream is
    // closed.
    std::string stream_text = c.stream != nullptr ? c.stream : "";
    FILE* stream = c.stream != nullptr ? fmemopen(stream_text.data(), stream_text.size(), "r")
                                       : nullptr;
    double* got = nullptr;
    EXPECT_EQ(test::capture_stderr([&] { got = NR_GetXYZVector(v, stream, c.text, c.default_text); }),
              c.report);
    if (stream != nullptr) std::fclose(stream);
    EXPECT_EQ(got, v);
    expect_vect(v, c.want[0], c.want[1], c.want[2]);
    EXPECT_EQ(v[0], -1);
  }
}
