// Eigenvalues and eigenvectors of a real symmetric matrix by cyclic Jacobi
// rotations, in single precision.
#pragma once
#pragma GCC visibility push(default)

namespace quillax {

// a: symmetric float matrix over 1..n x 1..n; only the diagonal and the
// elements above it are read, and those above it are driven to zero (the
// diagonal and the elements below it are left as they were).
// d (1..n): the eigenvalues, unsorted. v (1..n x 1..n): column j is the unit
// eigenvector of d[j]. nrot: the number of rotations performed.
// Ends the process through nrerror when 50 sweeps do not converge.
void jacobi(float** a, int n, float* d, float** v, int* nrot);

}  // namespace quillax

#pragma GCC visibility pop
