#include "geometry/centroid.hpp"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

#include "common/messages.hpp"
#include "geometry/NRVects.hpp"
#include "geometry/little-nr.hpp"

namespace quillax {

namespace {

constexpr const char* SOURCE = "centroid";

// Largest copy of the selected coordinates that the tips are computed from
// (bytes); larger structures are read in place.
constexpr std::size_t COMPACT_COPY_LIMIT = std::size_t{8} << 20;

void debug_line(int line, const char* text) {
  std::fprintf(message_stream(), "%s [%d]: %s\n", SOURCE, line, text);
}

void debug_vector(int line, const char* label, const double* v) {
  std::fprintf(message_stream(), "%s [%d]: %s=( %f %f %f )\n", SOURCE, line, label, v[1], v[2], v[3]);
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

// A point of the rotated frame projected on axis k, taken back to the
// file's frame: V times (component k only), plus the centroid.
void axis_tip(const double* rotated, int k, double** V, const double* centroid, double* tip_out) {
  NRVect3 tip = {0.0, 0.0, 0.0, 0.0};
  tip[k] = rotated[k];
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
  // Coordinate arrays over 1..atom_count.
  const int count = record_count(file);
  NRArray<double*> X(1, count), Y(1, count), Z(1, count);
  const int npts = FileSelectToXYZ(file, X, Y, Z);
  centroid[1] = NRVect_Mean(X, npts);
  centroid[2] = NRVect_Mean(Y, npts);
  centroid[3] = NRVect_Mean(Z, npts);
  return npts;
}

void QuillaxFromStructure(const StructureFile* file, double* ntip, double* ctip) {
  // The selected atoms are visited three times instead of being copied into
  // coordinate arrays (three doubles an atom) first: every sum is formed
  // from the same values in the same order as over the arrays, so the
  // results are the same to the last bit.
  NRArray<double**> C(1, 3, 1, 3);
  NRArray<double**> V(1, 3, 1, 3);
  const int count = record_count(file);

  // While the centroid is summed, the coordinates of a small structure are
  // also copied close together, so that the two later passes read 24 bytes
  // a point instead of the records' cache lines. A large structure is read
  // in place: its copy would add to the peak memory of the whole run.
  std::unique_ptr<double[]> compact;
  if (static_cast<std::size_t>(count) * 3 * sizeof(double) <= COMPACT_COPY_LIMIT)
    compact.reset(new (std::nothrow) double[static_cast<std::size_t>(count) * 3 + 3]);

  // The centroid, as the mean of the copied coordinates. Summed here by
  // hand rather than with NR_MeanOfPoints: this pass also finds how many
  // points there are, which NR_MeanOfPoints needs before it starts, and
  // makes the copy.
  int npts = 0;
  double sum_x = 0.0, sum_y = 0.0, sum_z = 0.0;
  double* copy = compact.get();
  for (int i = 0; i < count; ++i) {
    const PdbAtom* atom = file->atoms[i];
    if (!is_selected(atom)) continue;
    ++npts;
    sum_x += atom->x;
    sum_y += atom->y;
    sum_z += atom->z;
    if (copy != nullptr) {
      copy[0] = atom->x;
      copy[1] = atom->y;
      copy[2] = atom->z;
      copy += 3;
    }
  }
  if (npts == 0) debug_line(18, "npts == 0");
  const double n = static_cast<double>(npts);

  // The selected points in file order, from the copy or the records.
  auto each_point = [&](auto&& visit) {
    if (compact != nullptr) {
      const double* p = compact.get();
      for (int k = 0; k < npts; ++k, p += 3) visit(p[0], p[1], p[2]);
      return;
    }
    for (int i = 0; i < count; ++i) {
      const PdbAtom* atom = file->atoms[i];
      if (is_selected(atom)) visit(atom->x, atom->y, atom->z);
    }
  };

  // m is the negated centroid: adding it centres the points.
  NRVect3 m = {0.0, -(sum_x / n), -(sum_y / n), -(sum_z / n)};
  debug_vector(75, "m", m);

  // The centred points (m added, as TranslateXYZby1 adds it), their means
  // and their covariance, with the arithmetic of NRVects over the points
  // where they are instead of over coordinate arrays: arrays would take 24
  // bytes an atom more memory and NR_CalcCovarMat33's passes over them. The
  // first and the last centred point are kept on the way.
  NRVect3 first = {0.0, 0.0, 0.0, 0.0};
  NRVect3 last = {0.0, 0.0, 0.0, 0.0};
  int seen = 0;
  auto each_centred_point = [&](auto&& visit) {
    each_point([&](double px, double py, double pz) { visit(px + m[1], py + m[2], pz + m[3]); });
  };
  NRVect3 centred_mean = {0.0, 0.0, 0.0, 0.0};
  NR_MeanOfPoints(centred_mean, npts, [&](auto&& visit) {
    each_centred_point([&](double x, double y, double z) {
      if (++seen == 1) first[1] = x, first[2] = y, first[3] = z;
      last[1] = x, last[2] = y, last[3] = z;
      visit(x, y, z);
    });
  });
  NR_CovarMat33OfPoints(C, centred_mean, npts, each_centred_point);

  NRVect3 EigenVals = {0.0, 0.0, 0.0, 0.0};
  // With no point the matrix is not a number and this ends the process.
  DiagMatrix33(C, EigenVals, V);
  debug_vector(83, "EigenVals", EigenVals);

  // Rows of the transposed V are the eigenvectors: coordinate k of a rotated
  // point is its component along eigenvector k. Only the first and the last
  // point are needed.
  Transpose(V);
  VectRotate_1by2(first, V);
  VectRotate_1by2(last, V);
  Transpose(V);

  for (int i = 1; i <= 3; ++i) m[i] = m[i] * -1.0;  // the centroid

  // The decomposition cannot succeed without a point; never read one.
  if (npts < 1) return;
  const int k = LargestElementIndex(EigenVals, 3);
  axis_tip(first, k, V, m, ntip);
  debug_vector(112, "ntip", ntip);
  axis_tip(last, k, V, m, ctip);
  debug_vector(124, "ctip", ctip);
}

double FindFitTranslationOnly(double* translation, const StructureFile* moving,
                              const StructureFile* fixed) {
  NRVect3 fixed_centroid = {0.0, 0.0, 0.0, 0.0};
  NRVect3 moving_centroid = {0.0, 0.0, 0.0, 0.0};
  const int nFix = CentroidFromStructure(fixed, fixed_centroid);
  const int nMove = CentroidFromStructure(moving, moving_centroid);
  std::fprintf(message_stream(), "FindFitTranslationOnly(): Fixed (centroid)=( %7.4f %7.4f %7.4f )\n",
               fixed_centroid[1], fixed_centroid[2], fixed_centroid[3]);
  std::fprintf(message_stream(), "FindFitTranslationOnly(): Moving(centroid)=( %7.4f %7.4f %7.4f )\n",
               moving_centroid[1], moving_centroid[2], moving_centroid[3]);
  if (nFix != nMove)
    std::fprintf(message_stream(), "FindFitTranslationOnly(): %6d = nFix != nMove = %6d\n", nFix, nMove);
  VectSub_1is2minus3(translation, fixed_centroid, moving_centroid);
  return 0.0;
}

}  // namespace quillax
