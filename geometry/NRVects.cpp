/*
 * Does arithmetic on three-component vectors, 3 x 3 matrices and coordinate arrays, all indexed
 * from 1, so element 0 is never read. Results go into storage the caller passes in; only
 * Rot_ZtoU_YtoZxV returns a new matrix. The point-set functions build on NRVect_Mean and
 * NRVect_Covar to form covariance or inertia matrices, which are symmetric and so can go to
 * DiagMatrix33 for eigenvalues and eigenvectors. The ordering helpers then move the largest
 * eigenvalue, with its vector, to the last place.
 */
#include "geometry/NRVects.hpp"

#include <cmath>
#include <cstdio>

#include "common/messages.hpp"
#include "geometry/jacobi-dummy.hpp"
#include "geometry/little-nr.hpp"
#include "geometry/nrvect.hpp"

namespace quillax {

// ---- vectors ----

double NR_dotprod(const double* a, const double* b) {
  return a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

double NR_length(const double* a) { return std::sqrt(NR_dotprod(a, a)); }

void NR_Normalize(double* a) {
  // The length must not be zero: there is no test for it, and the divisions would leave elements
  // that are not finite.
  const double length = NR_length(a);
  a[1] /= length;
  a[2] /= length;
  a[3] /= length;
}

double* NR_cross_1eq2x3(double* r, const double* a, const double* b) {
  // r must not be the same storage as a or b, because r[1] is written before a[1] and b[1] are
  // read for r[2].
  r[1] = a[2] * b[3] - b[2] * a[3];
  r[2] = a[3] * b[1] - b[3] * a[1];
  r[3] = a[1] * b[2] - b[1] * a[2];
  return r;
}

double* NR_perp_dir_1eq2x3(double* r, const double* a, const double* b) {
  // The inputs must not be parallel or zero, since their cross product would then have no length
  // to normalize by.
  NR_cross_1eq2x3(r, a, b);
  NR_Normalize(r);
  return r;
}

double* VectTranslate_1by2(double* a, const double* b) {
  a[1] += b[1];
  a[2] += b[2];
  a[3] += b[3];
  return a;
}

double* VectSub_1is2minus3(double* r, const double* a, const double* b) {
  r[1] = a[1] - b[1];
  r[2] = a[2] - b[2];
  r[3] = a[3] - b[3];
  return r;
}

double* CopyNRVect3_1to2(const double* a, double* b) {
  b[1] = a[1];
  b[2] = a[2];
  b[3] = a[3];
  return b;
}

double* VectRotate_1by2(double* v, double** M) {
  // All three rows are formed before v is overwritten.
  const double x = M[1][1] * v[1] + M[1][2] * v[2] + M[1][3] * v[3];
  const double y = M[2][1] * v[1] + M[2][2] * v[2] + M[2][3] * v[3];
  const double z = M[3][1] * v[1] + M[3][2] * v[2] + M[3][3] * v[3];
  v[1] = x;
  v[2] = y;
  v[3] = z;
  return v;
}

double* VectRotate_1is2times3(double* r, double** M, const double* v) {
  // Unlike VectRotate_1by2, this writes each element as it is formed, so r and v must be different
  // storage.
  for (int i = 1; i <= 3; ++i) r[i] = M[i][1] * v[1] + M[i][2] * v[2] + M[i][3] * v[3];
  return r;
}

// ---- matrices ----

double** IdentityMatrix(double** M) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) M[i][j] = i == j ? 1.0 : 0.0;
  return M;
}

double** Transpose(double** M) {
  // Only pairs above the diagonal are visited; a full double loop would swap each pair twice and
  // undo itself.
  for (int i = 1; i <= 3; ++i)
    for (int j = i + 1; j <= 3; ++j) {
      const double t = M[i][j];
      M[i][j] = M[j][i];
      M[j][i] = t;
    }
  return M;
}

double** NR_MakeMat1WithVect234(double** M, const double* a, const double* b, const double* c) {
  for (int i = 1; i <= 3; ++i) {
    M[i][1] = a[i];
    M[i][2] = b[i];
    M[i][3] = c[i];
  }
  return M;
}

double** NR_mkrotmat(double** M, const double* u, double angle_degrees) {
  const double a = u[1];
  const double b = u[2];
  const double c = u[3];
  // 3.1415926 / 180: the factor the library has always used, not pi / 180.
  const double theta = -angle_degrees * 0.017453292222222222;
  const double s = std::sin(theta);
  const double h = std::sin(theta / 2);
  const double q = h * std::sin(theta / 2);  // sin^2(theta / 2) = (1 - cos theta) / 2
  M[1][1] = 1 - 2 * (b * b + c * c) * q;
  M[1][2] = -c * s + 2 * a * b * q;
  M[1][3] = b * s + 2 * c * a * q;
  M[2][1] = c * s + 2 * a * b * q;
  M[2][2] = 1 - 2 * (c * c + a * a) * q;
  M[2][3] = -a * s + 2 * b * c * q;
  M[3][1] = -b * s + 2 * c * a * q;
  M[3][2] = a * s + 2 * b * c * q;
  M[3][3] = 1 - 2 * (a * a + b * b) * q;
  return M;
}

// ---- point sets ----

double NRVect_Mean(const double* v, int n) {
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += v[i];
  return sum / static_cast<double>(n);
}

double NRVect_SumSq(const double* v, int n) {
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) sum += v[i] * v[i];
  return sum;
}

double NRVect_Covar(const double* a, const double* b, int n) {
  // The divisor is n, not n - 1: for a = b = (1, 3) the mean is 2, the sum 2 and the result 1.
  // With n = 0 it is 0 / 0.
  const double ma = NRVect_Mean(a, n);
  const double mb = NRVect_Mean(b, n);
  double sum = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double da = a[i] - ma;
    const double db = b[i] - mb;
    sum += da * db;
  }
  return sum / static_cast<double>(n);
}

double** NR_CalcCovarMat33(double** C, const double* X, const double* Y, const double* Z, int n) {
  // The means of NRVect_Covar, formed once: the same values it forms for
  // every entry.
  NRVect3 mean = {0.0, NRVect_Mean(X, n), NRVect_Mean(Y, n), NRVect_Mean(Z, n)};
  return NR_CovarMat33OfPoints(C, mean, n, [&](auto&& visit) {
    for (int i = 1; i <= n; ++i) visit(X[i], Y[i], Z[i]);
  });
}

double** NR_CalcI33(double** I, const double* X, const double* Y, const double* Z, int n) {
  const double dn = static_cast<double>(n);
  const double xx = NRVect_Covar(X, X, n);
  const double yy = NRVect_Covar(Y, Y, n);
  const double zz = NRVect_Covar(Z, Z, n);
  // Multiplying by n turns covariances back into sums about the centroid, with unit weight per
  // point. Points at x = -1 and x = 1 on the x axis give xx = 1, hence a diagonal of 0, 2, 2.
  I[1][1] = dn * (zz + yy);
  I[2][2] = dn * (zz + xx);
  I[3][3] = dn * (xx + yy);
  I[1][2] = NRVect_Covar(X, Y, n) * -dn;
  I[1][3] = NRVect_Covar(X, Z, n) * -dn;
  I[2][3] = NRVect_Covar(Y, Z, n) * -dn;
  I[2][1] = I[1][2];
  I[3][1] = I[1][3];
  I[3][2] = I[2][3];
  return I;
}

void TranslateXYZby1(const double* t, double* X, double* Y, double* Z, int n) {
  for (int i = 1; i <= n; ++i) {
    X[i] += t[1];
    Y[i] += t[2];
    Z[i] += t[3];
  }
}

void RotateXYZby1(double** M, double* X, double* Y, double* Z, int n) {
  NRVect3 p;
  for (int i = 1; i <= n; ++i) {
    p[1] = X[i];
    p[2] = Y[i];
    p[3] = Z[i];
    // The rotation is about the origin; to turn about another point, shift the set with
    // TranslateXYZby1 before and after.
    VectRotate_1by2(p, M);
    X[i] = p[1];
    Y[i] = p[2];
    Z[i] = p[3];
  }
}

// ---- eigenvalue ordering ----

int LargestElementIndex(const double* v, int n) {
  // Index 1 is taken untested, so it is also the answer for n below 2.
  int k = 1;
  // Ties go to the later index; a value that does not compare is never taken.
  for (int i = 2; i <= n; ++i)
    if (v[i] >= v[k]) k = i;
  return k;
}

void CyclicPermuteVecMat(double* e, double** M) {
  // Values and rows of M shift together, so row i must hold the vector of e[i]. (1, 2, 3) becomes
  // (3, 1, 2); a cyclic shift of rows keeps the sign of the determinant.
  const double e3 = e[3];
  e[3] = e[2];
  e[2] = e[1];
  e[1] = e3;
  for (int j = 1; j <= 3; ++j) {
    const double m3 = M[3][j];
    M[3][j] = M[2][j];
    M[2][j] = M[1][j];
    M[1][j] = m3;
  }
}

void PermuteEigenValsVecsSoLargestLast(double* e, double** M) {
  if (e[3] >= e[2] && e[3] >= e[1]) return;
  if (e[2] >= e[3] && e[2] >= e[1]) {
    CyclicPermuteVecMat(e, M);
  } else if (e[1] >= e[3] && e[1] >= e[2]) {
    // Two shifts bring the first value last: (9, 4, 1) becomes (1, 9, 4), then (4, 1, 9). The
    // other two values are not sorted.
    CyclicPermuteVecMat(e, M);
    CyclicPermuteVecMat(e, M);
  }
}

// ---- printing and reading ----

void NRVect_Print(const double* v, int n) {
  for (int i = 1; i <= n; ++i) std::printf("%12.6f ", v[i]);
  std::printf("\n");
}

void NR_SimpPrintMat33(double** M) {
  for (int i = 1; i <= 3; ++i) NRVect_Print(M[i], 3);
}

double* NR_GetXYZVector(double* v, FILE* stream, const char* text, const char* default_text) {
  const char* source;
  if (stream != nullptr) {
    // A short read falls back to the text, then to the default. Elements already read stay in v
    // until a later source overwrites them, and the stream stays advanced.
    if (std::fscanf(stream, "%lg%lg%lg", &v[1], &v[2], &v[3]) != 3)
      return NR_GetXYZVector(v, nullptr, text, default_text);
    source = "a stream";
  } else if (text != nullptr) {
    if (std::sscanf(text, "%lg%lg%lg", &v[1], &v[2], &v[3]) != 3)
      return NR_GetXYZVector(v, nullptr, nullptr, default_text);
    source = "a string";
  } else {
    // Elements the default text does not supply keep their values.
    if (default_text != nullptr) std::sscanf(default_text, "%lg%lg%lg", &v[1], &v[2], &v[3]);
    source = "the default";
  }
  std::fprintf(message_stream(), "[Got 3x1 from %12s]  (  %7.4f  %7.4f  %7.4f  )\n", source, v[1], v[2],
               v[3]);
  return v;
}

// ---- eigen-decomposition of a 3 x 3 matrix ----

void DiagMatrix33(double** C, double* e, double** V) {
  // Single-precision work storage over 1..3.
  NRArray<float**> A(1, 3, 1, 3);
  NRArray<float*> d(1, 3);
  NRArray<float**> W(1, 3, 1, 3);
  // Upper triangle and diagonal first, then the lower triangle.
  A[1][1] = static_cast<float>(C[1][1]);
  A[1][2] = static_cast<float>(C[1][2]);
  A[1][3] = static_cast<float>(C[1][3]);
  A[2][2] = static_cast<float>(C[2][2]);
  A[2][3] = static_cast<float>(C[2][3]);
  A[3][3] = static_cast<float>(C[3][3]);
  A[2][1] = static_cast<float>(C[2][1]);
  A[3][1] = static_cast<float>(C[3][1]);
  A[3][2] = static_cast<float>(C[3][2]);
  int nrot = 0;
  // jacobi works on the copy A, so C is left unchanged. No ordering is applied to the eigenvalues
  // here.
  jacobi(A, 3, d, W, &nrot);
  for (int i = 1; i <= 3; ++i) {
    e[i] = d[i];
    // The eigenvectors stay in columns, whereas PermuteEigenValsVecsSoLargestLast moves rows, so V
    // needs a Transpose before it goes there.
    for (int j = 1; j <= 3; ++j) V[i][j] = W[i][j];
  }
}

// Built on the heap vectors of the older helpers (nrvect).
double** Rot_ZtoU_YtoZxV(const double* p1, const double* p2, const double* p3, const double* p4) {
  // Ownership of this matrix passes to the caller, who must release it.
  double** R = dmatrix(1, 3, 1, 3);
  // An absent second point of a pair means the direction from the origin.
  const NRVect3 origin = {0.0, 0.0, 0.0, 0.0};
  double* U = p2 != nullptr ? direction_from_2vects(p1, p2) : direction_from_2vects(origin, p1);
  double* V = p4 != nullptr ? direction_from_2vects(p3, p4) : direction_from_2vects(origin, p3);
  NRVect3 A;
  NRVect3 B;
  // A is normal to both directions, so U and V must not be parallel. U = (0, 0, 1) and V = (0, 1,
  // 0) give A = (-1, 0, 0) and B = (0, 1, 0).
  NR_perp_dir_1eq2x3(A, U, V);
  NR_perp_dir_1eq2x3(B, A, U);
  // Columns B, A, U, transposed: the rows are the frame.
  NR_MakeMat1WithVect234(R, B, A, U);
  // With the frame in rows, VectRotate_1by2 by R takes U to the z axis and V into the xz plane on
  // the positive x side.
  Transpose(R);
  free_dvector(U, 1, 3);
  free_dvector(V, 1, 3);
  return R;
}

}  // namespace quillax
