// Older three-dimensional vector helpers on one-based heap vectors: every
// vector result is a new dvector(1, 3) released with FreeVector, every matrix
// result a new dmatrix(1, 3, 1, 3) released with free_dmatrix over the same
// bounds. Inputs are read only, except the axis of nrmkrotmat.
#pragma once
#pragma GCC visibility push(default)

#include "little-nr.hpp"

namespace quillax {

// Construction and arithmetic; each gives a new vector.
double* vect(double x, double y, double z);
double* nrcopy(const double* v);
double* nrsum(const double* a, const double* b);
// a - b: the second subtracted from the first.
double* second_from_first(const double* a, const double* b);
double* nrscale(double s, const double* v);
double* midpoint(const double* a, const double* b);
// v scaled to unit length; a zero v gives values that are not numbers.
double* normalize(const double* v);
// Unit vector from p towards q.
double* direction_from_2vects(const double* p, const double* q);
// M v.
double* nrrot(double** M, const double* v);

// The vector of the three words after the current word (*argv)[0]; *argc
// counts the words from the current one on. Moves *argv forward and *argc
// down by three, so that the third value word becomes the current one.
// Writes "nrvect [ 66]: label = ( x y z )" to standard output, preceded by
// "nrvect [60]: *argc = N" when *argc is 2 or less. Words that are missing
// (fewer than three after the current one, or an absent word) count as 0 and
// the list moves only over the words that are there, never past its last.
double* argv2dvect(int* argc, char*** argv, const char* label);

// Releases a vector of this module; none is ignored.
void FreeVector(double* v);

// A B; entry [j][i] is the sum over k of A[j][k] B[k][i].
double** matmult33(double** A, double** B);
// Rotation by -angle (radians) about the axis u, which is normalised in
// place. Announces on standard error that NR_mkrotmat supersedes it; a zero
// axis gives the identity.
double** nrmkrotmat(double* u, double angle);
// Turns v about z into the x-z plane with a positive x component.
double** rotate_v_around_z_to_x(const double* v);
// Turns the unit vector v onto the z axis.
double** nr_rotate_to_z_axis(const double* v);

// Angle in degrees between the parts of a and b in the plane normal to the
// unit vector n.
double angle_on_plane(const double* n, const double* a, const double* b);
// Length of the part of a - b in the plane normal to the unit vector n.
double dist_on_plane(const double* n, const double* a, const double* b);
// Foot of the perpendicular from pt onto the line through p1 and p2 (not
// limited to the segment). Writes debug lines to standard error.
double* ProjectPtToSegment(const double* pt, const double* p1, const double* p2);

// Point table of PtsOnLine: slot 0 holds the count given, slots 1 to
// count - 1 the points q + (i / count) (p - q). A count below 1 gives a table
// of the one slot 0.
double** PtsOnLine(const double* p, const double* q, int count);
// The count held in slot 0 of a point table.
int PtsOnLineCount(double* const* table);
// Releases a point table and its points; none is ignored.
void FreePtsOnLine(double** table);

// 1 when a[k] - b[k] < 0.000001 for k = 1, 2, 3 (signed differences), else 0.
int nreq(const double* a, const double* b);

// "%f\t" for each element to standard output, with no line end.
void dump_vector(const double* v);
void dump_matrix(double** M);

// Plot strokes on standard output: "%10.5f%10.5f%10.5f%5d\n", code 0 for the
// first point of a stroke and 1 for the second.
void graphics_vectors(const double* a, const double* b);
void GraphicsVectorKludgeArrow(const double* a, const double* b);
void GraphicsVector3dCross(const double* p, double s);

// One PDB ATOM line " CA " for v on standard output, with a process-wide
// serial number that starts at 1 (and goes back to 1 after INT_MAX). An
// absent residue name is written as an empty one.
void atom_vector(const double* v, const char* residue_name, int residue_number, double b_value);

}  // namespace quillax

#pragma GCC visibility pop
