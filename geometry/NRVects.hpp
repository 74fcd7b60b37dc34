// Three-dimensional vector and matrix operations on one-based storage.
#pragma once

#include <cstdio>

#include "geometry/little-nr.hpp"

namespace quillax {

double NR_dotprod(const double* a, const double* b);
double NR_length(const double* a);
void NR_Normalize(double* a);
double* NR_cross_1eq2x3(double* r, const double* a, const double* b);
double* NR_perp_dir_1eq2x3(double* r, const double* a, const double* b);
double* VectTranslate_1by2(double* a, const double* b);
double* VectSub_1is2minus3(double* r, const double* a, const double* b);
double* CopyNRVect3_1to2(const double* a, double* b);
double* VectRotate_1by2(double* v, double** M);
double* VectRotate_1is2times3(double* r, double** M, const double* v);

double** IdentityMatrix(double** M);
double** Transpose(double** M);
double** NR_MakeMat1WithVect234(double** M, const double* a, const double* b, const double* c);
double** NR_mkrotmat(double** M, const double* u, double angle_degrees);

double NRVect_Mean(const double* v, int n);
double NRVect_SumSq(const double* v, int n);
double NRVect_Covar(const double* a, const double* b, int n);
double** NR_CalcCovarMat33(double** C, const double* X, const double* Y, const double* Z, int n);
double** NR_CalcI33(double** I, const double* X, const double* Y, const double* Z, int n);
// The point-set arithmetic of NRVect_Mean and NR_CalcCovarMat33 for points
// held anywhere: each_point(visit) calls visit(x, y, z) for the n points in
// order. NR_MeanOfPoints gives mean[1..3], each coordinate summed in order
// and divided by n; NR_CovarMat33OfPoints gives the covariance matrix
// (divisor n) about mean[1..3], the same values as NR_CalcCovarMat33 over
// arrays holding the points.
template <class EachPoint>
void NR_MeanOfPoints(double* mean, int n, EachPoint&& each_point) {
  double sx = 0.0, sy = 0.0, sz = 0.0;
  each_point([&](double x, double y, double z) {
    sx += x;
    sy += y;
    sz += z;
  });
  const double dn = static_cast<double>(n);
  mean[1] = sx / dn;
  mean[2] = sy / dn;
  mean[3] = sz / dn;
}

template <class EachPoint>
double** NR_CovarMat33OfPoints(double** C, const double* mean, int n, EachPoint&& each_point) {
  double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
  each_point([&](double x, double y, double z) {
    const double dx = x - mean[1];
    const double dy = y - mean[2];
    const double dz = z - mean[3];
    xx += dx * dx;
    xy += dx * dy;
    xz += dx * dz;
    yy += dy * dy;
    yz += dy * dz;
    zz += dz * dz;
  });
  const double dn = static_cast<double>(n);
  C[1][1] = xx / dn;
  C[1][2] = xy / dn;
  C[1][3] = xz / dn;
  C[2][2] = yy / dn;
  C[2][3] = yz / dn;
  C[3][3] = zz / dn;
  C[2][1] = C[1][2];
  C[3][1] = C[1][3];
  C[3][2] = C[2][3];
  return C;
}

void TranslateXYZby1(const double* t, double* X, double* Y, double* Z, int n);
void RotateXYZby1(double** M, double* X, double* Y, double* Z, int n);

int LargestElementIndex(const double* v, int n);
void CyclicPermuteVecMat(double* e, double** M);
void PermuteEigenValsVecsSoLargestLast(double* e, double** M);

void NRVect_Print(const double* v, int n);
void NR_SimpPrintMat33(double** M);
double* NR_GetXYZVector(double* v, FILE* stream, const char* text, const char* default_text);

// Eigenvalues e[1..3] and unit eigenvectors (columns of V) of the symmetric
// matrix C, computed in single precision.
void DiagMatrix33(double** C, double* e, double** V);

// A new Mat33 whose rows are an orthonormal frame: U from p1 to p2 (or from
// the origin to p1 when p2 is none), V likewise from p3 and p4.
double** Rot_ZtoU_YtoZxV(const double* p1, const double* p2, const double* p3, const double* p4);

}  // namespace quillax
