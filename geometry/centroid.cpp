#include "geometry/centroid.hpp"

#include <cstdio>

#include "geometry/NRVects.hpp"
#include "geometry/little-nr.hpp"

namespace quillax {

namespace {

constexpr const char* SOURCE = "centroid";

void debug_line(int line, const char* text) {
  std::fprintf(stderr, "%s [%d]: %s\n", SOURCE, line, text);
}

void debug_vector(int line, const char* label, const double* v) {
  std::fprintf(stderr, "%s [%d]: %s=( %f %f %f )\n", SOURCE, line, label, v[1], v[2], v[3]);
}

// An atom takes part when it is an atom record (kept text lines carry no
// coordinates) and neither left out nor unselected.
bool is_selected(const PdbAtom* atom) {
  return atom != nullptr && is_atom_record(atom->record_type) &&
         (atom->flags & (ATOM_IGNORED | ATOM_UNSELECTED)) == 0;
}

int record_count(const StructureFile* file) {
  return file->atoms != nullptr && file->atom_count > 0 ? file->atom_count : 0;
}

// Coordinate arrays over 1..atom_count, released on every way out (also
// when a fatal report unwinds through a harness's exit routine).
struct Coordinates {
  int n;
  double* X;
  double* Y;
  double* Z;
  explicit Coordinates(int count)
      : n(count), X(dvector(1, count)), Y(dvector(1, count)), Z(dvector(1, count)) {}
  ~Coordinates() {
    free_dvector(Z, 1, n);
    free_dvector(Y, 1, n);
    free_dvector(X, 1, n);
  }
  Coordinates(const Coordinates&) = delete;
  Coordinates& operator=(const Coordinates&) = delete;
};

struct Matrix33 {
  double** m = dmatrix(1, 3, 1, 3);
  Matrix33() = default;
  ~Matrix33() { free_dmatrix(m, 1, 3, 1, 3); }
  Matrix33(const Matrix33&) = delete;
  Matrix33& operator=(const Matrix33&) = delete;
};

// Point `index` projected on axis k of the rotated frame, taken back to the
// file's frame: V times (component k only), plus the centroid.
void axis_tip(const Coordinates& p, int index, int k, double** V, const double* centroid,
              double* tip_out) {
  NRVect3 tip = {0.0, 0.0, 0.0, 0.0};
  tip[k] = k == 1 ? p.X[index] : k == 2 ? p.Y[index] : p.Z[index];
  VectRotate_1by2(tip, V);
  VectTranslate_1by2(tip, centroid);
  CopyNRVect3_1to2(tip, tip_out);
}

}  // namespace

int FileSelectToXYZ(const StructureFile* file, double* X, double* Y, double* Z) {
  int npts = 0;
  const int count = record_count(file);
  for (int i = 0; i < count; ++i) {
    const PdbAtom* atom = file->atoms[i];
    if (!is_selected(atom)) continue;
    ++npts;
    X[npts] = atom->x;
    Y[npts] = atom->y;
    Z[npts] = atom->z;
  }
  if (npts == 0) debug_line(18, "npts == 0");
  return npts;
}

void XYZToFileSelect(StructureFile* file, const double* X, const double* Y, const double* Z, int N) {
  int selected = 0;
  const int count = record_count(file);
  for (int i = 0; i < count; ++i) {
    PdbAtom* atom = file->atoms[i];
    if (!is_selected(atom)) continue;
    ++selected;
    // The arrays hold N points: selected atoms beyond the N-th keep their
    // coordinates.
    if (selected > N) continue;
    atom->x = X[selected];
    atom->y = Y[selected];
    atom->z = Z[selected];
  }
  if (N < selected) debug_line(38, "npts > N");
}

int CentroidFromStructure(const StructureFile* file, double* centroid) {
  Coordinates p(record_count(file));
  const int npts = FileSelectToXYZ(file, p.X, p.Y, p.Z);
  centroid[1] = NRVect_Mean(p.X, npts);
  centroid[2] = NRVect_Mean(p.Y, npts);
  centroid[3] = NRVect_Mean(p.Z, npts);
  return npts;
}

void QuillaxFromStructure(const StructureFile* file, double* ntip, double* ctip) {
  Coordinates p(record_count(file));
  Matrix33 C;
  Matrix33 V;
  const int npts = FileSelectToXYZ(file, p.X, p.Y, p.Z);

  // m is the negated centroid: adding it centres the points.
  NRVect3 m = {0.0, -NRVect_Mean(p.X, npts), -NRVect_Mean(p.Y, npts), -NRVect_Mean(p.Z, npts)};
  debug_vector(75, "m", m);
  TranslateXYZby1(m, p.X, p.Y, p.Z, npts);

  NR_CalcCovarMat33(C.m, p.X, p.Y, p.Z, npts);
  NRVect3 EigenVals = {0.0, 0.0, 0.0, 0.0};
  // With no point the matrix is not a number and this ends the process.
  DiagMatrix33(C.m, EigenVals, V.m);
  debug_vector(83, "EigenVals", EigenVals);

  // Rows of the transposed V are the eigenvectors: coordinate k of a rotated
  // point is its component along eigenvector k.
  Transpose(V.m);
  RotateXYZby1(V.m, p.X, p.Y, p.Z, npts);
  Transpose(V.m);

  for (int i = 1; i <= 3; ++i) m[i] = m[i] * -1.0;  // the centroid

  // The decomposition cannot succeed without a point; never read one.
  if (npts < 1) return;
  const int k = LargestElementIndex(EigenVals, 3);
  axis_tip(p, 1, k, V.m, m, ntip);
  debug_vector(112, "ntip", ntip);
  axis_tip(p, npts, k, V.m, m, ctip);
  debug_vector(124, "ctip", ctip);
}

double FindFitTranslationOnly(double* translation, const StructureFile* moving,
                              const StructureFile* fixed) {
  NRVect3 fixed_centroid = {0.0, 0.0, 0.0, 0.0};
  NRVect3 moving_centroid = {0.0, 0.0, 0.0, 0.0};
  const int nFix = CentroidFromStructure(fixed, fixed_centroid);
  const int nMove = CentroidFromStructure(moving, moving_centroid);
  std::fprintf(stderr, "FindFitTranslationOnly(): Fixed (centroid)=( %7.4f %7.4f %7.4f )\n",
               fixed_centroid[1], fixed_centroid[2], fixed_centroid[3]);
  std::fprintf(stderr, "FindFitTranslationOnly(): Moving(centroid)=( %7.4f %7.4f %7.4f )\n",
               moving_centroid[1], moving_centroid[2], moving_centroid[3]);
  if (nFix != nMove)
    std::fprintf(stderr, "FindFitTranslationOnly(): %6d = nFix != nMove = %6d\n", nFix, nMove);
  VectSub_1is2minus3(translation, fixed_centroid, moving_centroid);
  return 0.0;
}

}  // namespace quillax
