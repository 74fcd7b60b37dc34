/*
 * Does small-vector geometry on one-based double triples and 3 x 3 matrices, and prints the
 * results as text. Functions that return a vector or matrix allocate a new one and leave its
 * release to the caller: FreeVector for vectors, free_dmatrix with bounds 1, 3, 1, 3 for matrices.
 * Larger operations are chains of the small ones, so each intermediate vector is released before
 * the return. Stroke points, vector dumps and ATOM lines go to standard output, while warnings and
 * most traces go to message_stream().
 */
#include "geometry/nrvect.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/messages.hpp"
#include "geometry/NRVects.hpp"

namespace quillax {

namespace {

constexpr const char* SOURCE = "nrvect";
// 180 / 3.1415926 and 3.1415926 / 180: the library's approximation of pi.
constexpr double RAD_TO_DEG = 57.295780490442965;
constexpr double DEG_TO_RAD = 0.017453292222222222;

double* new_vect() { return dvector(1, 3); }

// Part of v in the plane normal to n: v - (n . v) n.
double* in_plane_part(const double* n, const double* v) {
  double* along = nrscale(NR_dotprod(n, v), n);
  double* part = second_from_first(v, along);
  FreeVector(along);
  return part;
}

double** new_matrix() { return dmatrix(1, 3, 1, 3); }

void print_stroke_point(double x, double y, double z, int code) {
  std::printf("%10.5f%10.5f%10.5f%5d\n", x, y, z, code);
}

void debug_vector(int line, const char* name, const double* v) {
  std::fprintf(message_stream(), "%s [%d]: %s=( %f %f %f )\n", SOURCE, line, name, v[1], v[2], v[3]);
}

// Serial of the next ATOM line, shared by all calls of atom_vector in the process, so numbering
// continues from one call to the next.
int atom_serial = 1;

}  // namespace

double* vect(double x, double y, double z) {
  double* v = new_vect();
  v[1] = x;
  v[2] = y;
  v[3] = z;
  return v;
}

double* nrcopy(const double* v) { return vect(v[1], v[2], v[3]); }

double* nrsum(const double* a, const double* b) {
  return vect(a[1] + b[1], a[2] + b[2], a[3] + b[3]);
}

// The result is a - b and points from b to a; swapping the arguments flips its sign.
double* second_from_first(const double* a, const double* b) {
  return vect(a[1] - b[1], a[2] - b[2], a[3] - b[3]);
}

double* nrscale(double s, const double* v) { return vect(s * v[1], s * v[2], s * v[3]); }

double* midpoint(const double* a, const double* b) {
  return vect((a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0, (a[3] + b[3]) / 2.0);
}

// v must not be zero: the reciprocal of a zero length is infinite, and scaling zeros by it gives
// elements that are not numbers.
double* normalize(const double* v) { return nrscale(1 / std::sqrt(NR_dotprod(v, v)), v); }

// Unit vector pointing from p to q, formed as -p + q. The points must differ, since normalize
// divides by their distance.
double* direction_from_2vects(const double* p, const double* q) {
  double* minus_p = nrscale(-1.0, p);
  double* diff = nrsum(minus_p, q);
  double* dir = normalize(diff);
  FreeVector(minus_p);
  FreeVector(diff);
  return dir;
}

double* nrrot(double** M, const double* v) {
  return vect(M[1][1] * v[1] + M[1][2] * v[2] + M[1][3] * v[3],
              M[2][1] * v[1] + M[2][2] * v[2] + M[2][3] * v[3],
              M[3][1] * v[1] + M[3][2] * v[2] + M[3][3] * v[3]);
}

// Takes up to three words after words[0] as coordinates and removes them from the caller's
// argument list. With *argc = 5 and words prog, 1, 2, 3, x, the vector is (1, 2, 3), *argc becomes
// 2 and *argv starts at "3", which now fills the slot before the next unread word x. Text that
// strtod cannot convert counts as 0.
double* argv2dvect(int* argc, char*** argv, const char* label) {
  double* v = new_vect();
  if (*argc <= 2) std::printf("%s [%d]: %s = %d\n", SOURCE, 60, "*argc", *argc);
  // Only the words the count says are there are read; the others count as 0.
  const int present = *argc > 1 ? (*argc - 1 < 3 ? *argc - 1 : 3) : 0;
  char** words = *argv;
  for (int k = 1; k <= 3; ++k) {
    const char* word = k <= present ? words[k] : nullptr;
    v[k] = word != nullptr ? std::strtod(word, nullptr) : 0.0;
  }
  *argc -= present;
  *argv = words + present;
  std::printf("nrvect [%3d]: %s = ( %f %f %f )\n", 66, label != nullptr ? label : "", v[1], v[2],
              v[3]);
  return v;
}

void FreeVector(double* v) {
  if (v != nullptr) free_dvector(v, 1, 3);
}

// The product A B: passed to nrrot, it applies B first and then A.
double** matmult33(double** A, double** B) {
  double** R = new_matrix();
  for (int j = 1; j <= 3; ++j) {
    for (int i = 1; i <= 3; ++i) {
      double sum = 0.0;
      for (int k = 1; k <= 3; ++k) sum += A[j][k] * B[k][i];
      R[j][i] = sum;
    }
  }
  return R;
}

// Rotation matrix about u by angle in radians. A positive angle turns clockwise when seen from the
// tip of u: u = (0, 0, 1) with a quarter turn takes (0, 1, 0) to (1, 0, 0). u is normalised in
// place, so a caller that still needs its length must pass a copy.
double** nrmkrotmat(double* u, double angle) {
  double** R = new_matrix();
  const double len = std::sqrt(u[1] * u[1] + u[2] * u[2] + u[3] * u[3]);
  double psi = angle * RAD_TO_DEG;
  double theta = 0.0;
  double phi = 0.0;

  std::fputs("WARNING! The routine nrmkrotmat() has been entered. \n", message_stream());
  std::fputs("WARNING! This routine may be defective and has been \n", message_stream());
  std::fputs("WARNING! superceded as of 9 August 1994 by          \n", message_stream());
  std::fputs("WARNING! NR_mkrotmat() in NRVects.                \n", message_stream());

  // Without a usable axis, zero angles make V and S3 zero and C3 one, so the matrix comes out as
  // the identity.
  if (len < 1e-10) {
    std::fprintf(message_stream(), "%s [%d]: %s\n", SOURCE, 212, "rotation vector has zero length");
    psi = 0.0;
  } else {
    u[1] /= len;
    u[2] /= len;
    u[3] /= len;
    // The axis is described by two angles: theta is its tilt from the y axis, phi its turn about
    // y.
    theta = std::acos(u[2]) / DEG_TO_RAD;
    const double r2 = u[1] * u[1] + u[3] * u[3];
    // Close to the y axis the turn is ill-defined and the division would be by almost zero, so phi
    // stays 0.
    if (r2 >= 1e-7) {
      double w = u[1] / std::sqrt(r2);
      if (w > 1.0) w = 1.0;
      if (w < -1.0) w = -1.0;
      phi = std::acos(w) / DEG_TO_RAD;
      // acos covers only 0 to 180 degrees; the sign of the z component picks the half turn.
      if (u[3] > 0) phi = -phi;
    }
  }

  // Undoes the conversions to degrees above with the same approximation of pi, so its error
  // cancels apart from rounding.
  const double K = DEG_TO_RAD;
  const double S1 = std::sin(theta * K), C1 = std::cos(theta * K);
  const double S2 = std::sin(phi * K), C2 = std::cos(phi * K);
  const double S3 = std::sin(psi * K), C3 = std::cos(psi * K);
  const double Q = S1 * S1;
  const double V = 1 - C3;

  R[1][1] = Q * C2 * C2 * V + C3;
  R[1][2] = S1 * C1 * C2 * V - S1 * S2 * S3;
  R[1][3] = -Q * C2 * S2 * V - C1 * S3;
  R[2][1] = S1 * C1 * C2 * V + S1 * S2 * S3;
  R[2][2] = C1 * C1 * V + C3;
  R[2][3] = -S1 * C1 * S2 * V + S1 * C2 * S3;
  R[3][1] = -Q * S2 * C2 * V + C1 * S3;
  R[3][2] = -S1 * C1 * S2 * V - S1 * C2 * S3;
  R[3][3] = Q * S2 * S2 * V + C3;
  return R;
}

// Turns v about z until its xy part lies along positive x; z components are unchanged.
double** rotate_v_around_z_to_x(const double* v) {
  double* axis = vect(0.0, 0.0, 1.0);
  double** R = nrmkrotmat(axis, std::atan2(v[2], v[1]));
  FreeVector(axis);
  return R;
}

// v must be a unit vector, because v[3] is taken as the cosine of its angle to z. The axis is
// normal to both v and z; for v = (1, 0, 0) it is (0, -1, 0), and the matrix takes v to (0, 0, 1).
double** nr_rotate_to_z_axis(const double* v) {
  double* axis = vect(v[2], -v[1], 0.0);
  double** R = nrmkrotmat(axis, -std::acos(v[3]));
  FreeVector(axis);
  return R;
}

// Unsigned angle in degrees, 0 to 180, between a and b as seen along the unit normal n. Neither
// may be parallel to n, or its in-plane length is zero and the quotient is not a number.
double angle_on_plane(const double* n, const double* a, const double* b) {
  double* ap = in_plane_part(n, a);
  double* bp = in_plane_part(n, b);
  double c = NR_dotprod(ap, bp) / (NR_length(ap) * NR_length(bp));
  // Rounding can push the cosine of (anti)parallel parts just past 1.
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  FreeVector(ap);
  FreeVector(bp);
  return std::acos(c) * RAD_TO_DEG;
}

// With n = (0, 0, 1), a = (3, 4, 9) and b = (0, 0, 2), the difference (3, 4, 7) loses its 7 and
// the distance is 5.
double dist_on_plane(const double* n, const double* a, const double* b) {
  double* d = second_from_first(a, b);
  double* dp = in_plane_part(n, d);
  const double dist = NR_length(dp);
  FreeVector(d);
  FreeVector(dp);
  return dist;
}

// Foot of the perpendicular from pt on the line through p1 and p2, which must differ. The foot is
// not limited to the stretch between them: for (0, 0, 0), (10, 0, 0) and pt = (12, 3, 0), f is 12
// and the result is (12, 0, 0).
double* ProjectPtToSegment(const double* pt, const double* p1, const double* p2) {
  std::fprintf(message_stream(), "%s [%d]: %s\n", SOURCE, 380, "ProjectPtToSegment BEG");
  double* d = second_from_first(p2, p1);
  const double L = NR_length(d);
  // The difference divided by the length, element by element (not scaled by
  // the reciprocal, which rounds differently in the last bit).
  double* dirSeg12 = vect(d[1] / L, d[2] / L, d[3] / L);
  double* dir_check = direction_from_2vects(p1, p2);
  double* rel = second_from_first(pt, p1);
  const double f = NR_dotprod(dirSeg12, rel);
  // f is a distance and d has length L, so f / L is the fraction of d to go from p1.
  double* step = nrscale(f / L, d);
  double* result = nrsum(p1, step);

  std::fprintf(message_stream(), "%s [%d]: %s = %f\n", SOURCE, 396, "Proj", f);
  debug_vector(397, "dirSeg12", dirSeg12);
  debug_vector(398, "dir_check", dir_check);
  std::fprintf(message_stream(), "%s [%d]: %s\n", SOURCE, 402, "ProjectPtToSegment END");

  FreeVector(d);
  FreeVector(dirSeg12);
  FreeVector(dir_check);
  FreeVector(rel);
  FreeVector(step);
  return result;
}

// Points dividing the line from q to p into count equal steps, without the end points: count = 4
// fills slots 1 to 3 at 0.25, 0.5 and 0.75 of the way from q.
double** PtsOnLine(const double* p, const double* q, int count) {
  // Slot 0 must exist even for a count below 1, since the count is stored there.
  const int slots = count < 1 ? 1 : count;
  auto** table = static_cast<double**>(std::calloc(static_cast<std::size_t>(slots), sizeof(double*)));
  if (table == nullptr) nrerror("allocation failure in PtsOnLine()");
  double* d = second_from_first(p, q);
  for (int i = 1; i < count; ++i) {
    double* scaled = nrscale(static_cast<double>(i) / static_cast<double>(count), d);
    table[i] = nrsum(q, scaled);
    FreeVector(scaled);
  }
  // The count rides in slot 0 as a pointer-sized integer; it is never
  // dereferenced.
  table[0] = reinterpret_cast<double*>(static_cast<std::intptr_t>(count));
  FreeVector(d);
  return table;
}

int PtsOnLineCount(double* const* table) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(table[0]));
}

// Relies on slot 0 still holding the count; that slot is not released as a vector.
void FreePtsOnLine(double** table) {
  if (table == nullptr) return;
  const int count = PtsOnLineCount(table);
  for (int i = 1; i < count; ++i) FreeVector(table[i]);
  std::free(table);
}

int nreq(const double* a, const double* b) {
  for (int k = 1; k <= 3; ++k) {
    if (!(a[k] - b[k] < 0.000001)) return 0;
  }
  return 1;
}

void dump_vector(const double* v) {
  for (int k = 1; k <= 3; ++k) std::printf("%f\t", v[k]);
}

void dump_matrix(double** M) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) std::printf("%f\t", M[i][j]);
  }
}

void graphics_vectors(const double* a, const double* b) {
  print_stroke_point(a[1], a[2], a[3], 0);
  print_stroke_point(b[1], b[2], b[3], 1);
}

// The arrow head is a cross centred on b whose arms reach a tenth of the length each way: 2 for a
// vector of length 20.
void GraphicsVectorKludgeArrow(const double* a, const double* b) {
  graphics_vectors(a, b);
  double* d = second_from_first(b, a);
  const double size = NR_length(d) / 10.0;
  FreeVector(d);
  GraphicsVector3dCross(b, size);
}

void GraphicsVector3dCross(const double* p, double s) {
  print_stroke_point(p[1] - s, p[2], p[3], 0);
  print_stroke_point(p[1] + s, p[2], p[3], 1);
  print_stroke_point(p[1], p[2] - s, p[3], 0);
  print_stroke_point(p[1], p[2] + s, p[3], 1);
  print_stroke_point(p[1], p[2], p[3] - s, 0);
  print_stroke_point(p[1], p[2], p[3] + s, 1);
}

void atom_vector(const double* v, const char* residue_name, int residue_number, double b_value) {
  std::printf("ATOM  %5d %4s %-4s%1c%4d    %8.3f%8.3f%8.3f%6.2f%6.2f      %4s\n", atom_serial,
              " CA ", residue_name != nullptr ? residue_name : "", ' ', residue_number, v[1], v[2],
              v[3], 1.0, b_value, " ");
  // Restarts at 1 after INT_MAX, because incrementing further would overflow a signed int.
  atom_serial = atom_serial == INT_MAX ? 1 : atom_serial + 1;
}

}  // namespace quillax
