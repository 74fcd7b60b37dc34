#!/usr/bin/env python3
"""Per-helix axis tips with gemmi's Python module, in one process.

    gemmi_helices.py LIST

LIST holds one structure path a line (any format gemmi reads: PDB, mmCIF,
either gzip-compressed). For each file: the helices of its records, the
atoms of the first model that lie in each helix's residue range (heavy
atoms; alternate locations blank or A), their principal axis (eigenvector
of the largest eigenvalue of the covariance matrix) and the N and C tips,
the points of the axis level with the first and the last atom. Prints one
line a helix: path, helix position in the file, the six tip coordinates.
"""
import sys

import gemmi
import numpy


def seq_key(seqid):
    icode = seqid.icode
    return (seqid.num, -1 if icode in (" ", "\0", "") else ord(icode))


def helix_tips(model, helix):
    chain_name = helix.start.chain_name
    first, last = seq_key(helix.start.res_id.seqid), seq_key(helix.end.res_id.seqid)
    points = []
    for chain in model:
        if chain.name != chain_name:
            continue
        for residue in chain:
            if not first <= seq_key(residue.seqid) <= last:
                continue
            for atom in residue:
                if atom.element.name in ("H", "D") or atom.altloc not in ("\0", " ", "A"):
                    continue
                points.append((atom.pos.x, atom.pos.y, atom.pos.z))
    if not points:
        return None
    p = numpy.array(points)
    centroid = p.mean(axis=0)
    centred = p - centroid
    values, vectors = numpy.linalg.eigh(centred.T @ centred / len(p))
    axis = vectors[:, numpy.argmax(values)]
    n_tip = centroid + (centred[0] @ axis) * axis
    c_tip = centroid + (centred[-1] @ axis) * axis
    return list(n_tip) + list(c_tip)


def main():
    out = []
    with open(sys.argv[1]) as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    for path in paths:
        st = gemmi.read_structure(path)
        model = st[0]
        for k, helix in enumerate(st.helices):
            tips = helix_tips(model, helix)
            if tips is not None:
                out.append("%s\t%d\t%s\n" % (path, k, "\t".join("%f" % v for v in tips)))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
