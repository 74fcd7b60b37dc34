#include "geometry/little-nr.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/call-exit.hpp"
#include "common/messages.hpp"

namespace quillax {

namespace {

// p moved by k elements. The handle of a range whose lower bound is not 1
// may lie outside its storage block; its address is formed on integers so
// that no out-of-range pointer arithmetic ever takes place.
template <class T>
T* displaced(T* p, long long k) {
  if (k == 0) return p;
  const std::uintptr_t address =
      reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(k) * sizeof(T);
  return reinterpret_cast<T*>(address);
}

// Address of element k of a block of count elements, k possibly outside it.
template <class T>
T* element_address(T* block, long long count, long long k) {
  if (k >= 0 && k <= count) return block + k;
  return displaced(block, k);
}

// Elements of the block of a vector over nl..nh: the range and its spare.
// An empty or inverted range keeps the spare alone.
long long vector_block_count(int nl, int nh) {
  const long long count = static_cast<long long>(nh) - nl + 2;
  return count < 1 ? 1 : count;
}

long long range_length(int lo, int hi) {
  const long long n = static_cast<long long>(hi) - lo + 1;
  return n < 0 ? 0 : n;
}

template <class T>
T* new_vector(int nl, int nh, const char* message) {
  const long long count = vector_block_count(nl, nh);
  T* block = static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)));
  if (block == nullptr) nrerror(message);
  return element_address(block, count, 1 - static_cast<long long>(nl));
}

template <class T>
void delete_vector(T* v, int nl) {
  if (v == nullptr) return;
  std::free(displaced(v, static_cast<long long>(nl) - 1));
}

template <class T>
T** new_matrix(int nrl, int nrh, int ncl, int nch) {
  const long long nrow = range_length(nrl, nrh);
  const long long ncol = range_length(ncl, nch);
  // The spare pointer and at least one row slot, which holds the start of
  // the element block even when there are no rows.
  const long long row_count = (nrow < 1 ? 1 : nrow) + 1;
  T** rows = static_cast<T**>(std::malloc(static_cast<std::size_t>(row_count) * sizeof(T*)));
  if (rows == nullptr) nrerror("allocation error 1 in matrix()");

  const long long max_elements = static_cast<long long>(PTRDIFF_MAX / sizeof(T));
  T* data = nullptr;
  long long data_count = 0;
  if (ncol == 0 || nrow <= (max_elements - 1) / ncol) {
    data_count = nrow * ncol + 1;
    data = static_cast<T*>(std::malloc(static_cast<std::size_t>(data_count) * sizeof(T)));
  }
  if (data == nullptr) {
    std::free(rows);
    nrerror("allocation error 2 in matrix()");
  }

  // Row nrl + r begins at data element 1 + r * ncol; its handle is placed so
  // that column ncl is that element.
  rows[1] = element_address(data, data_count, 1 - static_cast<long long>(ncl));
  for (long long r = 1; r < nrow; ++r)
    rows[1 + r] = element_address(data, data_count, 1 + r * ncol - ncl);
  return element_address(rows, row_count, 1 - static_cast<long long>(nrl));
}

template <class T>
void delete_matrix(T** m, int nrl, int ncl) {
  if (m == nullptr) return;
  T** rows = displaced(m, static_cast<long long>(nrl) - 1);
  std::free(displaced(rows[1], static_cast<long long>(ncl) - 1));
  std::free(rows);
}

}  // namespace

void nrerror(const char* message) {
  std::fputs("Run-time error...\n", message_stream());
  std::fprintf(message_stream(), "%s\n", message != nullptr ? message : "");
  call_exit(1);
}

float* vector(int nl, int nh) { return new_vector<float>(nl, nh, "allocation error in vector()"); }

double* dvector(int nl, int nh) {
  return new_vector<double>(nl, nh, "allocation error in dvector()");
}

int* ivector(int nl, int nh) { return new_vector<int>(nl, nh, "allocation failure in ivector()"); }

float** matrix(int nrl, int nrh, int ncl, int nch) { return new_matrix<float>(nrl, nrh, ncl, nch); }

double** dmatrix(int nrl, int nrh, int ncl, int nch) {
  return new_matrix<double>(nrl, nrh, ncl, nch);
}

void free_vector(float* v, int nl, int /*nh*/) { delete_vector(v, nl); }
void free_dvector(double* v, int nl, int /*nh*/) { delete_vector(v, nl); }
void free_ivector(int* v, int nl, int /*nh*/) { delete_vector(v, nl); }

void free_matrix(float** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  delete_matrix(m, nrl, ncl);
}

void free_dmatrix(double** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  delete_matrix(m, nrl, ncl);
}

}  // namespace quillax
