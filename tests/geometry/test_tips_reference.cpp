// The helix tips against the straightforward computation over coordinate
// arrays (copy, centre, covariance, decomposition, rotation of every point):
// the same debug lines and the same tips to the last bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/NRVects.hpp"
#include "geometry/centroid.hpp"
#include "geometry/little-nr.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/readpdb.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

void vector_line(int line, const char* label, const double* v) {
  std::fprintf(stderr, "%s [%d]: %s=( %f %f %f )\n", "centroid", line, label, v[1], v[2], v[3]);
}

// The computation step by step over arrays of every selected atom.
void reference_tips(const StructureFile* file, double* ntip, double* ctip) {
  const int count = file->atom_count;
  double* X = dvector(1, count);
  double* Y = dvector(1, count);
  double* Z = dvector(1, count);
  double** C = dmatrix(1, 3, 1, 3);
  double** V = dmatrix(1, 3, 1, 3);
  const int npts = FileSelectToXYZ(file, X, Y, Z);
  NRVect3 m = {0.0, -NRVect_Mean(X, npts), -NRVect_Mean(Y, npts), -NRVect_Mean(Z, npts)};
  vector_line(75, "m", m);
  TranslateXYZby1(m, X, Y, Z, npts);
  NR_CalcCovarMat33(C, X, Y, Z, npts);
  NRVect3 e = {0.0, 0.0, 0.0, 0.0};
  DiagMatrix33(C, e, V);
  vector_line(83, "EigenVals", e);
  Transpose(V);
  RotateXYZby1(V, X, Y, Z, npts);
  Transpose(V);
  for (int i = 1; i <= 3; ++i) m[i] = m[i] * -1.0;
  const int k = LargestElementIndex(e, 3);
  for (int which = 0; which < 2; ++which) {
    const int p = which == 0 ? 1 : npts;
    NRVect3 tip = {0.0, 0.0, 0.0, 0.0};
    tip[k] = k == 1 ? X[p] : k == 2 ? Y[p] : Z[p];
    VectRotate_1by2(tip, V);
    VectTranslate_1by2(tip, m);
    CopyNRVect3_1to2(tip, which == 0 ? ntip : ctip);
    vector_line(which == 0 ? 112 : 124, which == 0 ? "ntip" : "ctip", which == 0 ? ntip : ctip);
  }
  free_dmatrix(V, 1, 3, 1, 3);
  free_dmatrix(C, 1, 3, 1, 3);
  free_dvector(Z, 1, count);
  free_dvector(Y, 1, count);
  free_dvector(X, 1, count);
}

std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

void expect_same_as_reference(const StructureFile* file, const std::string& what) {
  NRVect3 n = {0, 0, 0, 0}, c = {0, 0, 0, 0}, rn = {0, 0, 0, 0}, rc = {0, 0, 0, 0};
  const std::string got = test::capture_stderr([&] { QuillaxFromStructure(file, n, c); });
  const std::string want = test::capture_stderr([&] { reference_tips(file, rn, rc); });
  EXPECT_EQ(got, want) << what;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(bits(n[i]), bits(rn[i])) << what << " ntip[" << i << "]";
    EXPECT_EQ(bits(c[i]), bits(rc[i])) << what << " ctip[" << i << "]";
  }
}

class TipsReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::capture_stderr([] { do_initialization(0, nullptr); });
  }
};

TEST_F(TipsReference, SampleStructures) {
  for (const char* path : {"examples/helix.pdb", "tests/data/bpti.pdb", "tests/data/1a1p.pdb"}) {
    StructureFile* file = nullptr;
    test::capture_stderr([&] { file = open_and_read_pdb(test::source_path(path).c_str(), 0); });
    ASSERT_NE(file, nullptr) << path;
    expect_same_as_reference(file, path);
    free_file_records(file);
  }
}

// Clouds of every size from one atom up, with atoms left out, unselected,
// or of other record types among them, far from the origin and near it.
TEST_F(TipsReference, RandomClouds) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(-60.0, 60.0);
  for (int size : {1, 2, 3, 7, 50, 1000, 4000}) {
    for (double offset : {0.0, 1234.5}) {
      auto* file = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
      file->atoms = static_cast<PdbAtom**>(std::calloc(static_cast<std::size_t>(size) + 2, sizeof(PdbAtom*)));
      int count = 0;
      for (int i = 0; i < size + 2; ++i) {
        auto* a = static_cast<PdbAtom*>(std::calloc(1, sizeof(PdbAtom)));
        a->record_type = i % 5 == 4 ? HETATM_RECORD : ATOM_RECORD;
        // A stretched cloud: the axis is well defined.
        a->x = offset + 3.0 * coordinate(random);
        a->y = offset + coordinate(random);
        a->z = offset - 0.5 * coordinate(random);
        // Two extra records out of the calculation, at the ends.
        if (i == 0) a->flags = ATOM_IGNORED;
        if (i == size + 1) a->flags = ATOM_UNSELECTED;
        file->atoms[count++] = a;
      }
      file->atom_count = count;
      expect_same_as_reference(file, "cloud of " + std::to_string(size) + " at " +
                                         std::to_string(offset));
      free_file_records(file);
    }
  }
}

}  // namespace
