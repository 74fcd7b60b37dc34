"""Local helix geometry by MDAnalysis's HELANAL, for the comparison test.

Arguments: HELIX specifications PATH:CHAIN:FIRST:LAST. For each helix, its
alpha carbons (blank or A alternate locations, the first of each residue)
are cut into runs where consecutive carbons lie more than 4.2 A apart; each
run of four or more carbons gets the lines

  run PATH CHAIN FIRST LAST INDEX CARBONS
  double NAME VALUES...   helix_analysis on the file's coordinates as doubles
  single NAME VALUES...   HELANAL on the universe (single precision)

for NAME twist, turn, rise, axes, origins, bends, global. Exits with status
3 when MDAnalysis cannot be imported.
"""
import gzip
import sys
import warnings

warnings.filterwarnings("ignore")
try:
    import numpy as np
    import MDAnalysis as mda
    from MDAnalysis.analysis import helix_analysis
except ImportError:
    sys.exit(3)

BREAK = 4.2


def double_coordinates(path):
    opener = gzip.open if path.endswith(".gz") else open
    coords = {}
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith(("ATOM  ", "HETATM")):
                coords[int(line[6:11])] = (float(line[30:38]), float(line[38:46]), float(line[46:54]))
            elif line.startswith("ENDMDL"):
                break
    return coords


def emit(kind, name, values):
    values = np.asarray(values, dtype=np.float64).ravel()
    print(kind, name, " ".join(repr(float(v)) for v in values))


def main():
    universes = {}
    for spec in sys.argv[1:]:
        path, chain, first, last = spec.rsplit(":", 3)
        if path not in universes:
            universes[path] = (mda.Universe(path), double_coordinates(path))
        u, coords = universes[path]
        carbons = []
        for atom in u.select_atoms("name CA and chainID %s and resid %s:%s" % (chain, first, last)):
            if atom.altLoc not in ("", " ", "A"):
                continue
            if carbons and carbons[-1].resid == atom.resid and carbons[-1].icode == atom.icode:
                continue
            carbons.append(atom)
        runs, begin = [], 0
        for i in range(1, len(carbons) + 1):
            if i < len(carbons) and np.linalg.norm(
                    np.subtract(coords[carbons[i].id], coords[carbons[i - 1].id])) <= BREAK:
                continue
            if i - begin >= 4:
                runs.append(carbons[begin:i])
            begin = i
        for index, run in enumerate(runs):
            print("run", path, chain, first, last, index, len(run))
            positions = np.array([coords[a.id] for a in run], dtype=np.float64)
            d = helix_analysis.helix_analysis(positions)
            single = helix_analysis.HELANAL(
                u, select="index " + " ".join(str(a.index) for a in run)).run().results
            for kind, r in (("double", d), ("single", single)):
                emit(kind, "twist", r["local_twists"])
                emit(kind, "turn", r["local_nres_per_turn"])
                emit(kind, "rise", r["local_heights"])
                emit(kind, "axes", r["local_axes"])
                emit(kind, "origins", r["local_origins"])
                emit(kind, "bends", r["local_bends"])
                emit(kind, "global", r["global_axis"])


main()
