// One-based (offset-indexed) numeric vectors and matrices.
#pragma once
#pragma GCC visibility push(default)

namespace quillax {

// Fatal numeric report: "Run-time error...", the message, status 1.
[[noreturn]] void nrerror(const char* message);

// Vectors over nl..nh (both inclusive) in one block of nh - nl + 2 elements:
// handle[nl] is the second element of the block, the first is a spare.
// Matrices over nrl..nrh x ncl..nch take two blocks, the row pointers and
// the elements; rows are contiguous, in row order. Any lower bound is
// accepted; an empty range (upper bound below the lower one) still gives a
// valid handle, of which no index may be used. New elements are not
// initialised. Release with the bounds of the allocation.
float* vector(int nl, int nh);
double* dvector(int nl, int nh);
int* ivector(int nl, int nh);
float** matrix(int nrl, int nrh, int ncl, int nch);
double** dmatrix(int nrl, int nrh, int ncl, int nch);

void free_vector(float* v, int nl, int nh);
void free_dvector(double* v, int nl, int nh);
void free_ivector(int* v, int nl, int nh);
void free_matrix(float** m, int nrl, int nrh, int ncl, int nch);
void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);

// A one-based three-vector owned by the caller: elements 1, 2, 3 are x, y, z.
using NRVect3 = double[4];
// A one-based 3 x 3 double matrix from dmatrix(1, 3, 1, 3).
using Mat33 = double**;

}  // namespace quillax

#pragma GCC visibility pop
