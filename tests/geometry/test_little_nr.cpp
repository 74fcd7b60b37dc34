// One-based vectors and matrices: layout, any lower bound, release, and the
// fatal allocation reports.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "geometry/little-nr.hpp"
#include "support/child.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Let the allocation-failure tests see a refused request as none instead of
// a sanitizer abort.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=4096";
}
#endif

using namespace quillax;

namespace {

struct Bounds {
  int lo;
  int hi;
};

// Bounds of every kind: the usual 1, 0 and below, above 1, far from 0, and
// an empty range.
const std::vector<Bounds> VECTOR_BOUNDS = {{1, 1},   {1, 7},         {0, 4},
                                           {-3, 2},  {-9, -6},       {5, 8},
                                           {100000, 100002}, {-100000, -99998}, {1, 0}};

template <class T>
void check_vector(T* (*make)(int, int), void (*release)(T*, int, int)) {
  for (const Bounds& b : VECTOR_BOUNDS) {
    SCOPED_TRACE(std::to_string(b.lo) + ".." + std::to_string(b.hi));
    T* v = make(b.lo, b.hi);
    ASSERT_NE(v, nullptr);
    for (int i = b.lo; i <= b.hi; ++i) v[i] = static_cast<T>(i % 1000);
    for (int i = b.lo; i <= b.hi; ++i) EXPECT_EQ(v[i], static_cast<T>(i % 1000));
    // Consecutive indices are consecutive elements.
    if (b.hi > b.lo) {
      EXPECT_EQ(&v[b.hi] - &v[b.lo], b.hi - b.lo);
    }
    release(v, b.lo, b.hi);
  }
}

}  // namespace

TEST(OneBasedVector, EveryLowerBoundGivesItsWholeRange) {
  check_vector<float>(vector, free_vector);
  check_vector<double>(dvector, free_dvector);
  check_vector<int>(ivector, free_ivector);
}

TEST(OneBasedVector, LowerBoundOneStartsTheBlockWithTheSpare) {
  // Index 0 is the spare first element of a block of n + 1: the whole block
  // is addressable (the sanitized build checks the bounds), nothing beyond.
  double* v = dvector(1, 3);
  for (int i = 0; i <= 3; ++i) v[i] = i;
  EXPECT_EQ(v[3] - v[0], 3.0);
  free_dvector(v, 1, 3);
}

TEST(OneBasedMatrix, RowsAreContiguousInRowOrder) {
  const std::vector<Bounds> rows = {{1, 3}, {0, 2}, {-2, 0}, {4, 5}, {1, 1}};
  const std::vector<Bounds> cols = {{1, 3}, {0, 1}, {-5, -3}, {7, 10}, {1, 1}};
  for (const Bounds& r : rows) {
    for (const Bounds& c : cols) {
      SCOPED_TRACE(std::to_string(r.lo) + ".." + std::to_string(r.hi) + " x " +
                   std::to_string(c.lo) + ".." + std::to_string(c.hi));
      double** m = dmatrix(r.lo, r.hi, c.lo, c.hi);
      float** f = matrix(r.lo, r.hi, c.lo, c.hi);
      int k = 0;
      for (int i = r.lo; i <= r.hi; ++i)
        for (int j = c.lo; j <= c.hi; ++j, ++k) {
          m[i][j] = k;
          f[i][j] = static_cast<float>(k);
        }
      // The whole matrix is one run of elements from [lo][lo], in row order.
      const double* run = &m[r.lo][c.lo];
      const float* frun = &f[r.lo][c.lo];
      for (int n = 0; n < k; ++n) {
        EXPECT_EQ(run[n], n);
        EXPECT_EQ(frun[n], static_cast<float>(n));
      }
      for (int i = r.lo; i < r.hi; ++i) EXPECT_EQ(&m[i + 1][c.lo], &m[i][c.hi] + 1);
      free_dmatrix(m, r.lo, r.hi, c.lo, c.hi);
      free_matrix(f, r.lo, r.hi, c.lo, c.hi);
    }
  }
}

TEST(OneBasedMatrix, EmptyRangesAreAllocatedAndReleased) {
  // No index may be used; allocation and release must still be sound.
  double** no_rows = dmatrix(1, 0, 1, 3);
  free_dmatrix(no_rows, 1, 0, 1, 3);
  float** no_cols = matrix(1, 3, 1, 0);
  free_matrix(no_cols, 1, 3, 1, 0);
  int* none = ivector(4, 1);
  free_ivector(none, 4, 1);
}

TEST(NumericFatalReport, WritesBothLinesAndEndsWithStatusOne) {
  auto r = test::run_in_child([] {
    std::fputs("before\n", stdout);
    nrerror("some numeric failure");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.err, "Run-time error...\nsome numeric failure\n");
}

TEST(NumericFatalReport, AllocationFailuresNameTheOperation) {
  struct Case {
    const char* message;
    std::function<void()> allocate;
  };
  // Requests of 16 GB and more, refused under a 2 GB address-space limit
  // (or the sanitizer's allocation cap).
  const std::vector<Case> cases = {
      {"allocation error in vector()", [] { vector(INT_MIN, INT_MAX); }},
      {"allocation error in dvector()", [] { dvector(INT_MIN, INT_MAX); }},
      {"allocation failure in ivector()", [] { ivector(INT_MIN, INT_MAX); }},
      {"allocation error 1 in matrix()", [] { matrix(INT_MIN, INT_MAX, 1, 1); }},
      {"allocation error 1 in matrix()", [] { dmatrix(INT_MIN, INT_MAX, 1, 3); }},
      {"allocation error 2 in matrix()", [] { matrix(1, 2, INT_MIN, INT_MAX); }},
      {"allocation error 2 in matrix()", [] { dmatrix(1, 3, INT_MIN, INT_MAX); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = test::run_in_child([&] {
#if !defined(__SANITIZE_ADDRESS__)
      rlimit limit{2ul << 30, 2ul << 30};
      setrlimit(RLIMIT_AS, &limit);
#endif
      c.allocate();
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    std::string err = r.err;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer notes the refused request on its own line first.
    if (err.rfind("==", 0) == 0 && err.find("AddressSanitizer failed to allocate") < err.find('\n'))
      err.erase(0, err.find('\n') + 1);
#endif
    EXPECT_EQ(err, std::string("Run-time error...\n") + c.message + "\n");
  }
}

TEST(OneBasedHolder, HoldsEveryKindWithItsBoundsAndReleasesIt) {
  // Released by the holders' ends (the sanitized build's leak check sees any
  // block left behind); indexed and passed like the handles.
  NRArray<double*> d(-2, 3);
  NRArray<float*> f(1, 4);
  NRArray<int*> n(0, 0);
  NRArray<double**> m(1, 3, 0, 2);
  NRArray<float**> fm(2, 3, 5, 6);
  for (int i = -2; i <= 3; ++i) d[i] = i * 0.5;
  f[4] = 1.5f;
  n[0] = 7;
  m[3][2] = 9.0;
  fm[3][6] = 2.5f;
  double* raw = d;
  double** rows = m;
  EXPECT_EQ(raw[-2], -1.0);
  EXPECT_EQ(raw[3], 1.5);
  EXPECT_EQ(f.get()[4], 1.5f);
  EXPECT_EQ(n[0], 7);
  EXPECT_EQ(rows[3][2], 9.0);
  EXPECT_EQ(&m[2][0] - &m[1][2], 1);  // rows follow one another
  EXPECT_EQ(fm[3][6], 2.5f);
}
