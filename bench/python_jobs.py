#!/usr/bin/env python3
"""Python rows of the benchmark for whole jobs: every model of a 200-model
file (quillax.models, the helices of each model) against
`quillax-helices --all-models`, and quillax.helix_table over the batch
corpus against `quillax-helices` on the same files. Run by bench/run.

    python_jobs.py BUILD_DIR OUT_DIR [--smoke]

The 200-model file is an ensemble made from tests/data/1cbs.pdb (its HELIX
and CRYST1 records once, then 200 MODEL blocks of its atoms, each moved a
little); the corpus is bench/batch.py's. Every job runs as a process of its
own (wall time by bench's `measure`), the jobs alternating; the tables give
medians and 90th percentiles. Last, the writers: a read structure of the
generated file written as PDB and as mmCIF by Structure.write and by gemmi
(in-process times). Exits with status 1 when the Python rows and
the command's differ, or a run fails.
"""
import csv
import os
import statistics
import subprocess
import sys

import batch
from python_read import percentile90

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"
MODELS = 200

MODELS_JOB = """
import sys, quillax
rows = []
for s in quillax.models(sys.argv[1]):
    rows += [(h.model, h.id, round(h.length, 6)) for h in s.helices()]
print(len(rows), rows[-1])
"""

TABLE_JOB = """
import sys, quillax
with open(sys.argv[1]) as f:
    paths = f.read().split()
table = quillax.helix_table(paths, jobs=int(sys.argv[2]))
table.to_csv(sys.argv[3], index=False, float_format="%.6f")
"""


WRITE_JOB = """
import sys, time
reader, path, out = sys.argv[1:4]
if reader == "quillax":
    import quillax
    s = quillax.read(path)
    write = {"pdb": lambda p: s.write(p), "cif": lambda p: s.write(p)}
else:
    import gemmi
    g = gemmi.read_structure(path)
    write = {"pdb": lambda p: g.write_pdb(p), "cif": lambda p: g.make_mmcif_document().write_file(p)}
times = []
for kind in ("pdb", "cif"):
    start = time.perf_counter()
    write[kind](out + "." + kind)
    times.append(time.perf_counter() - start)
print(*times)
"""


def write_rows(build, out, smoke, failures):
    """Writing a read structure as PDB and as mmCIF, in-process times of
    quillax's Structure.write and gemmi's writers."""
    import python_read
    atoms = 10000 if smoke else 1000000
    path = python_read.ensure_file(build, out, atoms)
    reps = 1 if smoke else 5
    times = {(r, k): [] for r in ("quillax", "gemmi") for k in ("pdb", "cif")}
    for _ in range(reps):
        for reader in ("quillax", "gemmi"):
            target = os.path.join(out, "jobs-written-%s" % reader)
            result = subprocess.run([PYTHON, "-c", WRITE_JOB, reader, path, target], capture_output=True, text=True)
            if result.returncode != 0:
                failures.append("write: %s: status %d\n%s" % (reader, result.returncode, result.stderr))
                continue
            for kind, seconds in zip(("pdb", "cif"), result.stdout.split()):
                times[(reader, kind)].append(float(seconds))
    lines = ["", "| writing %d atom records | median (s) | p90 (s) | runs | quillax/gemmi |" % atoms,
             "|---|---:|---:|---:|---:|"]
    for kind in ("pdb", "cif"):
        q, g = times[("quillax", kind)], times[("gemmi", kind)]
        for reader, t in (("quillax", q), ("gemmi", g)):
            if t:
                ratio = "%.3f" % (statistics.median(q) / statistics.median(g)) if q and g and reader == "quillax" else ""
                lines.append("| %s %s | %.4f | %.4f | %d | %s |"
                             % (reader, "PDB" if kind == "pdb" else "mmCIF", statistics.median(t), percentile90(t),
                                len(t), ratio))
    return lines


def ensemble(out):
    """The 200-model file: 1cbs.pdb's header records, then its atoms 200 times."""
    path = os.path.join(out, "models-%d.pdb" % MODELS)
    if os.path.exists(path):
        return path
    with open(os.path.join(ROOT, "tests", "data", "1cbs.pdb")) as f:
        lines = f.readlines()
    header = [line for line in lines if line.startswith(("HEADER", "HELIX ", "CRYST1"))]
    atoms = [line for line in lines if line.startswith(("ATOM  ", "HETATM"))]
    with open(path + ".tmp", "w") as f:
        f.writelines(header)
        for m in range(1, MODELS + 1):
            f.write("MODEL     %4d\n" % m)
            shift = 0.001 * m
            for line in atoms:
                x = float(line[30:38]) + shift
                f.write(line[:30] + "%8.3f" % x + line[38:])
            f.write("ENDMDL\n")
        f.write("END\n")
    os.replace(path + ".tmp", path)
    return path


def alternate(build, out, jobs, reps, failures):
    """Runs the jobs (name, argv) in turn reps times; medians and p90 of the
    wall times, and the output file of each."""
    walls = {name: [] for name, _ in jobs}
    outputs = {}
    for _ in range(reps):
        for name, argv in jobs:
            slug = "".join(c if c.isalnum() else "-" for c in name)
            out_path = os.path.join(out, "jobs-%s.out" % slug)
            wall, status = batch.run_timed(build, argv, out_path)
            if status != 0:
                failures.append("%s exited with status %d (see %s.err)" % (name, status, out_path))
                continue
            walls[name].append(wall)
            outputs[name] = out_path
    stats = {name: (statistics.median(w), percentile90(w), len(w)) for name, w in walls.items() if w}
    return stats, outputs


def table_lines(title, stats, names):
    lines = ["", "| %s | median wall (s) | p90 wall (s) | runs |" % title, "|---|---:|---:|---:|"]
    for name in names:
        if name in stats:
            lines.append("| %s | %.4f | %.4f | %d |" % ((name,) + stats[name]))
    return lines


def command_rows(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    return [[r[0], r[1], r[2], r[18]] for r in rows]


def python_jobs(build, out, smoke):
    failures, lines = [], []
    # The jobs' interpreters import the bench build's quillax.
    os.environ["PYTHONPATH"] = os.path.join(build, "python")
    helices = os.path.join(build, "quillax-helices")
    reps = 1 if smoke else 11

    models = ensemble(out)
    jobs = [("quillax-helices --all-models -j 1", [helices, "--all-models", "-j", "1", models]),
            ("quillax.models + helices()", [PYTHON, "-c", MODELS_JOB, models]),
            ("gemmi.read_structure (all models)", [PYTHON, "-c", "import gemmi, sys; gemmi.read_structure(sys.argv[1])",
                                                   models])]
    stats, outputs = alternate(build, out, jobs, reps, failures)
    names = [name for name, _ in jobs]
    if names[0] in outputs and names[1] in outputs:
        rows = command_rows(outputs[names[0]])
        with open(outputs[names[1]]) as f:
            count = int(f.read().split()[0])
        if count != len(rows):
            failures.append("models: quillax.models gave %d helix rows, the command %d" % (count, len(rows)))
    lines += table_lines("%d-model file (%.1f MB)" % (MODELS, os.path.getsize(models) / 1e6), stats, names)
    if names[0] in stats and names[1] in stats:
        ratio = stats[names[1]][0] / stats[names[0]][0]
        lines.append("")
        lines.append("- quillax.models / quillax-helices --all-models %.3f (limit 2.000): %s"
                     % (ratio, "met" if ratio <= 2.0 else "NOT MET"))

    count = 100 if smoke else 2000
    list_path, formats = batch.build_corpus(helices, out, count)
    cores = batch.core_count()
    jobs = []
    for j in sorted({1, cores}):
        jobs.append(("quillax-helices -j %d" % j, [helices, "-j", str(j), "--from", list_path]))
        jobs.append(("quillax.helix_table jobs=%d" % j,
                     [PYTHON, "-c", TABLE_JOB, list_path, str(j), os.path.join(out, "jobs-table-%d.csv" % j)]))
    stats, outputs = alternate(build, out, jobs, 1 if smoke else 5, failures)
    reference = outputs.get("quillax-helices -j 1")
    if reference:
        expected = command_rows(reference)
        for j in sorted({1, cores}):
            table = os.path.join(out, "jobs-table-%d.csv" % j)
            if not os.path.exists(table):
                continue
            with open(table) as f:
                got = [[r[0], r[1], r[2], r[18]] for r in list(csv.reader(f))[1:]]
            if got != expected:
                failures.append("tables: helix_table jobs=%d rows differ from the command's" % j)
    names = [name for name, _ in jobs]
    lines += table_lines("helix tables: %d files (%s), %d cores" % (count, ", ".join(formats), cores), stats, names)
    if not smoke:
        lines.append("")
        for j in sorted({1, cores}):
            a, b = stats.get("quillax.helix_table jobs=%d" % j), stats.get("quillax-helices -j %d" % j)
            if a and b:
                lines.append("- helix_table jobs=%d / quillax-helices -j %d: %.3f" % (j, j, a[0] / b[0]))
    lines += write_rows(build, out, smoke, failures)
    print("\n".join(lines))
    return failures


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: python_jobs.py BUILD_DIR OUT_DIR [--smoke]")
    failures = python_jobs(sys.argv[1], sys.argv[2], "--smoke" in sys.argv[3:])
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
