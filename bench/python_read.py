#!/usr/bin/env python3
"""Python rows of the benchmark: reading a PDB file to an (N, 3) numpy array
of coordinates with quillax.read(...).coords, gemmi's Python module
(gemmi.read_structure and the atoms' positions) and Biopython (PDBParser and
the atoms' coordinates). Run by bench/run after bench.py.

    python_read.py BUILD_DIR OUT_DIR [--smoke]

BUILD_DIR is bench/run's build folder, whose python/ holds the quillax
package. Each reader runs in a fresh interpreter (bench/peers/
python_coords.py), the readers alternating, several times on a warm cache;
the table gives the median and 90th percentile of the in-process time from
the read to the array, the reading alone, and the median peak resident
memory of the process. Exits with status 1 when the readers disagree on the
atoms or their coordinates, or a run fails.
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's interpreter, with gemmi and Biopython


def ensure_file(build, out, atoms):
    path = os.path.join(out, "gen-%d.pdb" % atoms)
    generator = os.path.join(build, "gen_pdb")
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(generator):
        with open(path + ".tmp", "wb") as f:
            subprocess.run([generator, str(atoms)], stdout=f, check=True)
        os.replace(path + ".tmp", path)
    with open(path, "rb") as f:  # into the page cache
        while f.read(1 << 20):
            pass
    return path


def run_reader(build, reader, path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(build, "python")
    result = subprocess.run([PYTHON, os.path.join(HERE, "peers", "python_coords.py"), reader, path],
                            env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s on %s: status %d\n%s" % (reader, path, result.returncode, result.stderr))
    atoms, checksum, seconds, read_seconds, peak = result.stdout.split()
    return int(atoms), float(checksum), float(seconds), float(read_seconds), int(peak)


def percentile90(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]


def python_rows(build, out, smoke):
    """Runs the Python readers; prints the table and the targets. Gives the
    list of failures."""
    sizes = [10000] if smoke else [100000, 1000000]
    reps = 1 if smoke else 5
    failures = []
    results = {}
    for atoms in sizes:
        path = ensure_file(build, out, atoms)
        # Biopython takes about 30 s and 1.4 GB for a million atoms: only the
        # smaller files.
        readers = ["quillax", "gemmi"] + (["biopython"] if atoms <= 100000 else [])
        runs = {r: [] for r in readers}
        for _ in range(reps):
            for reader in readers:
                try:
                    runs[reader].append(run_reader(build, reader, path))
                except RuntimeError as error:
                    failures.append(str(error))
        reference = runs["quillax"][0] if runs["quillax"] else None
        for reader in readers:
            if not runs[reader]:
                continue
            n, checksum = runs[reader][0][0], runs[reader][0][1]
            if reference and (n != reference[0] or
                              abs(checksum - reference[1]) > 1e-9 * max(1.0, abs(reference[1]))):
                failures.append("%d atom records: %s read %d atoms (coordinate sum %r), quillax %d (%r)"
                                % (atoms, reader, n, checksum, reference[0], reference[1]))
            results[(atoms, reader)] = (
                statistics.median(r[2] for r in runs[reader]),
                percentile90([r[2] for r in runs[reader]]),
                statistics.median(r[3] for r in runs[reader]),
                statistics.median(r[4] for r in runs[reader]),
            )

    print()
    print("| atom records | Python reader | read to coords, median (s) | 90th pct (s) | reading alone (s) "
          "| peak RSS (MiB) | quillax/reader time | quillax/reader memory |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    for atoms in sizes:
        q = results.get((atoms, "quillax"))
        for reader in ("quillax", "gemmi", "biopython"):
            r = results.get((atoms, reader))
            if r is None:
                continue
            time_ratio = "%.3f" % (q[0] / r[0]) if q else "-"
            memory_ratio = "%.3f" % (q[3] / r[3]) if q else "-"
            print("| %d | %s | %.4f | %.4f | %.4f | %.1f | %s | %s |"
                  % (atoms, reader, r[0], r[1], r[2], r[3] / 1024.0, time_ratio, memory_ratio))

    if not smoke:
        print()
        print("Python targets:")
        checks = []
        q1, g1 = results.get((1000000, "quillax")), results.get((1000000, "gemmi"))
        if q1 and g1:
            checks.append(("1M atom records: at most half of gemmi's time", q1[0] / g1[0], 0.5))
            checks.append(("1M atom records: peak memory at most gemmi's", q1[3] / g1[3], 1.0))
        q2, b2 = results.get((100000, "quillax")), results.get((100000, "biopython"))
        if q2 and b2:
            checks.append(("100k atom records: at least 50x faster than Biopython", q2[0] / b2[0], 1 / 50))
        for text, ratio, limit in checks:
            print("- %s: quillax/peer %.3f (limit %.3f): %s"
                  % (text, ratio, limit, "met" if ratio <= limit else "NOT MET"))
        if q1 and g1:
            print("- for reference, 1M atom records against gemmi.read_structure alone: %.3f" % (q1[0] / g1[2]))
    return failures


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: python_read.py BUILD_DIR OUT_DIR [--smoke]")
    failures = python_rows(sys.argv[1], sys.argv[2], "--smoke" in sys.argv[3:])
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
