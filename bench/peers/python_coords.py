#!/usr/bin/env python3
"""Benchmark child: reads a PDB file to an (N, 3) numpy array of coordinates
with one Python library and prints what it took.

    python_coords.py quillax|gemmi|biopython FILE

Prints one line: atoms, the sum of all coordinates (to check that the
readers agree), seconds for reading and the array, seconds for the reading
alone, and the process's peak resident memory in KiB. Every atom record of
the first model counts, hydrogens and alternate locations included, so that
all three give the same atoms.
"""
import resource
import sys
import time

import numpy as np


def with_quillax(path):
    import quillax
    start = time.perf_counter()
    structure = quillax.read(path, keep_hydrogens=True)
    read = time.perf_counter()
    coords = structure.coords
    return coords, time.perf_counter() - start, read - start


def with_gemmi(path):
    import gemmi
    start = time.perf_counter()
    structure = gemmi.read_structure(path)
    read = time.perf_counter()
    # Model.all() walks the atoms of the model: the fastest way gemmi's
    # Python interface offers to a coordinate array.
    coords = np.array([cra.atom.pos.tolist() for cra in structure[0].all()])
    return coords, time.perf_counter() - start, read - start


def with_biopython(path):
    from Bio.PDB import PDBParser
    start = time.perf_counter()
    structure = PDBParser(QUIET=True).get_structure("bench", path)
    read = time.perf_counter()
    coords = np.array([atom.coord for residue in structure[0].get_residues()
                       for atom in residue.get_unpacked_list()], dtype=np.float64)
    return coords, time.perf_counter() - start, read - start


def main():
    readers = {"quillax": with_quillax, "gemmi": with_gemmi, "biopython": with_biopython}
    if len(sys.argv) != 3 or sys.argv[1] not in readers:
        sys.exit("usage: python_coords.py quillax|gemmi|biopython FILE")
    coords, seconds, read_seconds = readers[sys.argv[1]](sys.argv[2])
    assert coords.ndim == 2 and coords.shape[1] == 3
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(coords.shape[0], repr(float(coords.sum())), seconds, read_seconds, peak)


if __name__ == "__main__":
    main()
