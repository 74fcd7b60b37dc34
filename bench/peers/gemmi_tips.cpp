// Benchmark peer: the helix tips of a PDB file computed with gemmi.
//
//   gemmi_tips FILE
//
// Reads FILE with gemmi's PDB reader, or its mmCIF reader for a name ending
// in .cif or .cif.gz (a FILE named *.gz through gemmi's own gzip support,
// which decompresses while it reads), and takes the atoms that the quillax
// tool takes: every ATOM and HETATM record of the first model, leaving out
// hydrogens and alternate locations other than blank and A. From them:
// centroid c, population covariance, the eigenvector e of the largest
// eigenvalue, and the tips c + ((p - c) . e) e of the first and last atom in
// file order, printed on one line as the tool prints them.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <gemmi/cif.hpp>
#include <gemmi/eig3.hpp>
#include <gemmi/gz.hpp>
#include <gemmi/mmcif.hpp>
#include <gemmi/pdb.hpp>
#include <gemmi/util.hpp>

namespace {

gemmi::Structure read_input(const std::string& path) {
  if (gemmi::iends_with(path, ".cif") || gemmi::iends_with(path, ".cif.gz"))
    return gemmi::make_structure(gemmi::cif::read(gemmi::MaybeGzipped(path)));
  if (gemmi::iends_with(path, ".gz")) return gemmi::read_pdb(gemmi::MaybeGzipped(path));
  return gemmi::read_pdb_file(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gemmi_tips FILE\n");
    return 2;
  }
  try {
    gemmi::Structure st = read_input(argv[1]);
    if (st.models.empty()) {
      std::fprintf(stderr, "gemmi_tips: no model in %s\n", argv[1]);
      return 1;
    }
    std::vector<gemmi::Position> points;
    for (const gemmi::Chain& chain : st.models[0].chains)
      for (const gemmi::Residue& residue : chain.residues)
        for (const gemmi::Atom& atom : residue.atoms) {
          if (atom.is_hydrogen()) continue;
          if (atom.altloc != '\0' && atom.altloc != 'A') continue;
          points.push_back(atom.pos);
        }
    if (points.empty()) {
      std::fprintf(stderr, "gemmi_tips: no atoms in %s\n", argv[1]);
      return 1;
    }
    const double n = static_cast<double>(points.size());
    gemmi::Position c(0, 0, 0);
    for (const gemmi::Position& p : points) c += p;
    c /= n;
    gemmi::SMat33<double> cov{0, 0, 0, 0, 0, 0};
    for (const gemmi::Position& p : points) {
      const gemmi::Position d = p - c;
      cov.u11 += d.x * d.x;
      cov.u22 += d.y * d.y;
      cov.u33 += d.z * d.z;
      cov.u12 += d.x * d.y;
      cov.u13 += d.x * d.z;
      cov.u23 += d.y * d.z;
    }
    cov.u11 /= n, cov.u22 /= n, cov.u33 /= n, cov.u12 /= n, cov.u13 /= n, cov.u23 /= n;
    double values[3];
    const gemmi::Mat33 vectors = gemmi::eigen_decomposition(cov, values);
    // Eigenvalues come sorted in ascending order: the axis is column 2.
    const gemmi::Vec3 e(vectors[0][2], vectors[1][2], vectors[2][2]);
    auto tip = [&](const gemmi::Position& p) {
      const double along = (p - c).dot(e);
      return gemmi::Position(c + gemmi::Position(e * along));
    };
    const gemmi::Position nt = tip(points.front());
    const gemmi::Position ct = tip(points.back());
    std::printf("%f %f %f ", nt.x, nt.y, nt.z);
    std::printf("%f %f %f\n", ct.x, ct.y, ct.z);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gemmi_tips: %s\n", e.what());
    return 1;
  }
  return 0;
}
