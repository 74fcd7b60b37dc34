// Cyclic Jacobi eigen-decomposition in single precision, and its 3 x 3
// double entry DiagMatrix33.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/NRVects.hpp"
#include "geometry/jacobi-dummy.hpp"
#include "geometry/little-nr.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// The work storage of one call over 1..n, released at the end of the scope.
struct Problem {
  int n;
  float** a;
  float** v;
  float* d;
  // Starts at a value that is no possible count, so a 0 found afterwards was written by jacobi.
  int nrot = -1;
  explicit Problem(int order)
      : n(order), a(matrix(1, order, 1, order)), v(matrix(1, order, 1, order)), d(vector(1, order)) {}
  // rows is read row by row without checking its size, so it must hold order * order values.
  Problem(int order, std::initializer_list<float> rows) : Problem(order) {
    auto it = rows.begin();
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) a[i][j] = *it++;
  }
  ~Problem() {
    free_vector(d, 1, n);
    free_matrix(v, 1, n, 1, n);
    free_matrix(a, 1, n, 1, n);
  }
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;
  // jacobi zeroes the upper triangle of a, so a Problem serves for one decomposition.
  void run() { jacobi(a, n, d, v, &nrot); }
};

const float ROOT = static_cast<float>(1 / std::sqrt(2.0));

}  // namespace

TEST(Jacobi, DiagonalMatricesEndAtOnceInTheirOrder) {
  // The eigenvalues keep the places of the diagonal, 3, -1, 2, and are not sorted; with nothing to
  // rotate, v stays the identity.
  for (const auto& diag : std::vector<std::vector<float>>{{3, -1, 2}, {0, 0, 0}}) {
    Problem p(3, {diag[0], 0, 0, 0, diag[1], 0, 0, 0, diag[2]});
    p.run();
    EXPECT_EQ(p.nrot, 0);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(p.d[i], diag[i - 1]);
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(p.v[i][j], i == j ? 1.0f : 0.0f);
    }
  }
}

TEST(Jacobi, OneRotationExample) {
  // Equal diagonal elements 2 and 2 joined by 1 call for one rotation of 45 degrees, giving 2 - 1
  // = 1 and 2 + 1 = 3; the third axis is already separate.
  Problem p(3, {2, 1, 0, 1, 2, 0, 0, 0, 1});
  p.run();
  EXPECT_EQ(p.nrot, 1);
  const float eigen[] = {1, 3, 1};
  // Columns: (1/sqrt 2, -1/sqrt 2, 0), (1/sqrt 2, 1/sqrt 2, 0), (0, 0, 1).
  const float columns[3][3] = {{ROOT, -ROOT, 0}, {ROOT, ROOT, 0}, {0, 0, 1}};
  for (int j = 1; j <= 3; ++j) {
    EXPECT_NEAR(p.d[j], eigen[j - 1], 1e-6) << j;
    // columns holds one eigenvector per inner array, so its indices run the other way round from
    // v[row][column].
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(p.v[i][j], columns[j - 1][i - 1], 1e-6) << i << "," << j;
  }
  // The upper triangle is zeroed; the diagonal and the lower one stay.
  EXPECT_EQ(p.a[1][2], 0.0f);
  EXPECT_EQ(p.a[2][1], 1.0f);
  EXPECT_EQ(p.a[1][1], 2.0f);
  EXPECT_EQ(p.a[2][2], 2.0f);
}

TEST(Jacobi, KeepsTheMixedPrecisionOfEveryFormulaBitForBit) {
  // Results of the classic formulation: float variables, double constants,
  // fabs and sqrt in double. Any formula done wholly in float (or wholly in
  // double) changes some of these bits, and the printed sixth decimal with
  // them.
  struct Case {
    float upper[6];  // [1][1] [1][2] [1][3] [2][2] [2][3] [3][3]
    int nrot;
    float d[3];
    float v[9];  // row by row
  };
  const std::vector<Case> cases = {
      {{2.65f, -5.48f, -0.61f, 8.71f, -5.44f, 3.99f}, 9,
       {-0x1.4fca2ap+1f, 0x1.c034cep+3f, 0x1.fbc3c2p+1f},
       {0x1.49621ep-1f, -0x1.7fd5ccp-2f, -0x1.55c976p-1f, 0x1.1f46cap-1f, 0x1.a5ed08p-1f,
        0x1.3f79c2p-4f, 0x1.0ab05p-1f, -0x1.b2ed18p-2f, 0x1.7b1e5ep-1f}},
      {{-0.15f, 2.16f, 4.00f, 4.35f, 3.52f, 9.80f}, 9,
       {-0x1.b72b6ap+0f, 0x1.509966p+1f, 0x1.a2bf14p+3f},
       {0x1.e3ef44p-1f, 0x1.1d739cp-5f, 0x1.4c76a8p-2f, -0x1.6ba29ep-3f, 0x1.c751acp-1f,
        0x1.af932p-2f, -0x1.189eacp-2f, -0x1.d2f2e6p-2f, 0x1.b18742p-1f}},
      {{7.80f, -7.51f, -3.73f, -7.08f, 4.47f, 3.09f}, 9,
       {0x1.b1c1ep+3f, -0x1.5913d2p+3f, 0x1.09eba8p+0f},
       {0x1.9aa688p-1f, 0x1.5248c2p-2f, 0x1.fd8392p-2f, -0x1.8f4428p-2f, 0x1.d76502p-1f,
        0x1.1a3796p-6f, -0x1.cf4758p-2f, -0x1.a99f28p-3f, 0x1.bc0866p-1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upper[0]);
    const float* u = c.upper;
    // Six numbers become a full symmetric matrix: u[1] fills [1][2] and [2][1], u[2] fills [1][3]
    // and [3][1], u[4] fills [2][3] and [3][2].
    Problem p(3, {u[0], u[1], u[2], u[1], u[3], u[4], u[2], u[4], u[5]});
    p.run();
    EXPECT_EQ(p.nrot, c.nrot);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(p.d[i], c.d[i - 1]) << i;
      // The expected values are stored row by row from 0, so [2][3] is c.v[3 * 1 + 2] = c.v[5].
      // The comparison is exact.
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(p.v[i][j], c.v[3 * (i - 1) + j - 1]) << i << "," << j;
    }
  }
}

TEST(Jacobi, RandomSymmetricMatricesGiveAnOrthonormalEigenbasis) {
  // The fixed seed repeats the same matrices from run to run, so a failure can be found again by
  // its n and trial.
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> element(-10.0f, 10.0f);
  for (int n : {2, 3, 4, 7}) {
    for (int trial = 0; trial < 25; ++trial) {
      SCOPED_TRACE("n " + std::to_string(n) + " trial " + std::to_string(trial));
      Problem p(n);
      // A copy in double, one-based like the handles, because run() destroys the upper triangle
      // that the checks below still need.
      std::vector<std::vector<double>> c(n + 1, std::vector<double>(n + 1));
      for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j) {
          p.a[i][j] = p.a[j][i] = element(random);
          c[i][j] = c[j][i] = p.a[i][j];
        }
      p.run();
      double trace = 0;
      double sum = 0;
      for (int i = 1; i <= n; ++i) {
        // Rotations keep the trace, so the eigenvalues must add up to the diagonal of the input.
        trace += c[i][i];
        sum += p.d[i];
        for (int j = 1; j <= n; ++j) {
          if (j > i) {
            EXPECT_EQ(p.a[i][j], 0.0f);
          } else {
            EXPECT_EQ(p.a[i][j], static_cast<float>(c[i][j]));  // diagonal, lower triangle
          }
          double dot = 0;
          for (int k = 1; k <= n; ++k) dot += static_cast<double>(p.v[k][i]) * p.v[k][j];
          EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5);
        }
        // C times column i equals d[i] times column i.
        for (int r = 1; r <= n; ++r) {
          double cv = 0;
          for (int k = 1; k <= n; ++k) cv += c[r][k] * p.v[k][i];
          // The tolerance is wider than for the unit columns, since elements up to 10 enter these
          // sums.
          EXPECT_NEAR(cv, p.d[i] * static_cast<double>(p.v[r][i]), 2e-4);
        }
      }
      EXPECT_NEAR(sum, trace, 1e-4);
    }
  }
}

TEST(Jacobi, NotANumberRunsOutOfSweeps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int where : {0, 1}) {
    auto r = test::run_in_child([&] {
      Problem p(3, {1, 0.5f, 0, 0.5f, 2, 0, 0, 0, 3});
      // A NaN off the diagonal does not compare equal to zero, so the matrix cannot pass as
      // diagonal. One on the diagonal comes into play through the 0.5 beside it, which calls for a
      // rotation.
      if (where == 0) {
        p.a[1][3] = nan;
      } else {
        p.a[2][2] = nan;
      }
      p.run();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Run-time error...\nToo many iterations in routine jacobi\n");
  }
}

TEST(DiagMatrix33, GivesTheSinglePrecisionResultsInDoubleAndKeepsC) {
  double** C = dmatrix(1, 3, 1, 3);
  double** V = dmatrix(1, 3, 1, 3);
  const double rows[3][3] = {{2, 1, 0}, {1, 2, 0}, {0, 0, 1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) C[i][j] = rows[i - 1][j - 1];
  NRVect3 e = {-7, 0, 0, 0};
  DiagMatrix33(C, e, V);
  EXPECT_EQ(e[0], -7);
  EXPECT_NEAR(e[1], 1, 1e-6);
  EXPECT_NEAR(e[2], 3, 1e-6);
  EXPECT_NEAR(e[3], 1, 1e-6);
  const double columns[3][3] = {{ROOT, -ROOT, 0}, {ROOT, ROOT, 0}, {0, 0, 1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // C must come back unchanged, unlike the matrix given to jacobi itself.
      EXPECT_EQ(C[i][j], rows[i - 1][j - 1]);
      EXPECT_NEAR(V[i][j], columns[j - 1][i - 1], 1e-6);
      // Every value comes from single precision.
      EXPECT_EQ(V[i][j], static_cast<double>(static_cast<float>(V[i][j])));
    }

  // An off-diagonal element that rounds to zero in single precision leaves
  // a diagonal matrix: the decomposition is not done in double.
  C[1][2] = C[2][1] = 1e-50;
  // C[2][2] is still 2 from the first part. As 1e-50 lies below the smallest float, about 1.4e-45,
  // the rounded matrix is diag(5, 2, 1), so the results are exact and nothing is rotated.
  C[1][1] = 5;
  DiagMatrix33(C, e, V);
  EXPECT_EQ(e[1], 5);
  EXPECT_EQ(e[2], 2);
  EXPECT_EQ(V[1][1], 1);
  EXPECT_EQ(V[1][2], 0);
  free_dmatrix(V, 1, 3, 1, 3);
  free_dmatrix(C, 1, 3, 1, 3);
}
