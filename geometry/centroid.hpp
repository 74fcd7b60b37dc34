// Principal axis of the selected atoms and the tips of a helix on it.
#pragma once
#pragma GCC visibility push(default)

#include "../structure/records.hpp"

namespace quillax {

// Selected atoms are atom records with neither ATOM_IGNORED nor
// ATOM_UNSELECTED set; kept non-atom records are never taken.
int FileSelectToXYZ(const StructureFile* file, double* X, double* Y, double* Z);
// The arrays hold N points (indices 1 to N, never read beyond): selected
// atoms after the N-th keep their coordinates, and "npts > N" is written.
void XYZToFileSelect(StructureFile* file, const double* X, const double* Y, const double* Z, int N);
int CentroidFromStructure(const StructureFile* file, double* centroid);
void QuillaxFromStructure(const StructureFile* file, double* ntip, double* ctip);
double FindFitTranslationOnly(double* translation, const StructureFile* moving,
                              const StructureFile* fixed);

}  // namespace quillax

#pragma GCC visibility pop
