#!/usr/bin/env python3
"""Benchmark peer: the helix tips of a PDB file computed with Biopython.

    biopython_tips.py FILE

Takes the atoms that the quillax tool takes: every ATOM and HETATM record of
the first model, leaving out hydrogens and alternate locations other than
blank and A (disordered atoms are unpacked so that both kept locations come
in). From them: centroid c, population covariance, the eigenvector e of the
largest eigenvalue, and the tips c + ((p - c) . e) e of the first and last
atom in file order, printed on one line as the tool prints them.
"""
import sys

import numpy as np
from Bio.PDB import PDBParser


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: biopython_tips.py FILE")
    structure = PDBParser(QUIET=True).get_structure("bench", sys.argv[1])
    model = next(iter(structure))
    coords = [
        atom.coord
        for residue in model.get_residues()
        for atom in residue.get_unpacked_list()
        if atom.element not in ("H", "D") and atom.altloc in (" ", "A")
    ]
    if not coords:
        sys.exit("biopython_tips.py: no atoms in " + sys.argv[1])
    points = np.array(coords, dtype=np.float64)
    centroid = points.mean(axis=0)
    centred = points - centroid
    covariance = centred.T @ centred / len(points)
    values, vectors = np.linalg.eigh(covariance)
    axis = vectors[:, np.argmax(values)]
    tips = [centroid + np.dot(points[i] - centroid, axis) * axis for i in (0, -1)]
    print("%f %f %f %f %f %f" % (*tips[0], *tips[1]))


if __name__ == "__main__":
    main()
