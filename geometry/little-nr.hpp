// One-based (offset-indexed) numeric vectors and matrices.
#pragma once

#include <type_traits>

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

// A one-based array of this module owned by a scope: allocated with the
// bounds given and released with the same bounds on every way out, also
// when a fatal report unwinds through a throwing exit routine. Handle is the
// array type: float*, double* or int* for a vector over lo..hi; float** or
// double** for a matrix over rows lo..hi and columns clo..chi. It passes
// where the handle goes and is indexed like it.
template <class Handle>
class NRArray {
  static constexpr bool is_matrix = std::is_pointer_v<std::remove_pointer_t<Handle>>;

 public:
  NRArray(int lo, int hi)
    requires(!is_matrix)
      : bounds_{lo, hi, 0, 0} {
    if constexpr (std::is_same_v<Handle, float*>) handle_ = vector(lo, hi);
    else if constexpr (std::is_same_v<Handle, double*>) handle_ = dvector(lo, hi);
    else handle_ = ivector(lo, hi);
  }
  NRArray(int lo, int hi, int clo, int chi)
    requires(is_matrix)
      : bounds_{lo, hi, clo, chi} {
    if constexpr (std::is_same_v<Handle, float**>) handle_ = matrix(lo, hi, clo, chi);
    else handle_ = dmatrix(lo, hi, clo, chi);
  }
  ~NRArray() {
    if constexpr (std::is_same_v<Handle, float*>) free_vector(handle_, bounds_[0], bounds_[1]);
    else if constexpr (std::is_same_v<Handle, double*>) free_dvector(handle_, bounds_[0], bounds_[1]);
    else if constexpr (std::is_same_v<Handle, int*>) free_ivector(handle_, bounds_[0], bounds_[1]);
    else if constexpr (std::is_same_v<Handle, float**>)
      free_matrix(handle_, bounds_[0], bounds_[1], bounds_[2], bounds_[3]);
    else free_dmatrix(handle_, bounds_[0], bounds_[1], bounds_[2], bounds_[3]);
  }
  NRArray(const NRArray&) = delete;
  NRArray& operator=(const NRArray&) = delete;

  Handle get() const { return handle_; }
  operator Handle() const { return handle_; }
  decltype(auto) operator[](int i) const { return handle_[i]; }

 private:
  Handle handle_;
  int bounds_[4];
};

// A one-based three-vector owned by the caller: elements 1, 2, 3 are x, y, z.
using NRVect3 = double[4];
// A one-based 3 x 3 double matrix from dmatrix(1, 3, 1, 3).
using Mat33 = double**;

}  // namespace quillax
