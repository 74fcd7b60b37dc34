#!/usr/bin/python3
"""Speed of the secondary structure assignment against mkdssp, and the cost
of assigned helices in quillax-helices.

    bench/secondary_structure.py BUILD [--smoke]

BUILD is the bench's build folder (bench/out/build, made by bench/run), with
the programs secondary_structure and quillax-helices. Prints Markdown tables:

1. Per entry of tests/data/secondary/corpus.txt that is installed (first
   model; mmCIF files mkdssp reads as they are, PDB files as the copies of
   tests/analysis/mkdssp_states.py): seconds per 1,000 residues of mkdssp
   (its whole run, reading and writing included) and of this library
   (reading, and the assignment of what was read: whole, and the states
   alone, each right after its own read, all entries in one process as a
   batch runs), medians and 90th percentiles over the entries of each
   entry's median of alternating passes. The warm rows repeat the whole
   assignment and the states alone on one read structure (the median of 25
   further calls of each): the steady state of a long-lived process.
2. quillax-helices -j 1 over the batch corpus of bench/batch.py (2,000
   files), plain and with --helices assigned, alternating runs.

3. Where mdtraj is importable (Debian's python3-mdtraj): its compute_dssp
   kernel on the same PDB copies, loading excluded, alternating with the
   passes above: the call right after its own load, and warm (the median of
   five further calls on the frame), in this one long-lived process; and
   its ratios to the assignment and to the states alone (what compute_dssp
   gives), right after a read and warm.
"""
import importlib.util
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def p90(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(0.9 * (len(values) - 1) + 0.5))]


def timed(argv):
    start = time.perf_counter()
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, r.returncode


def mdtraj_kernel():
    """mdtraj's compute_dssp as a function of a path giving seconds, or None."""
    try:
        import mdtraj
    except ImportError:
        return None

    def kernel(path):
        """Seconds of the kernel right after the load, and the median of
        five further calls on the same frame (warm)."""
        frame = mdtraj.load(path)[0]
        start = time.perf_counter()
        mdtraj.compute_dssp(frame, simplified=False)
        first = time.perf_counter() - start
        warm = []
        for _ in range(5):
            start = time.perf_counter()
            mdtraj.compute_dssp(frame, simplified=False)
            warm.append(time.perf_counter() - start)
        return first, statistics.median(warm)
    return kernel


def speed_rows(build, smoke):
    mdtraj = mdtraj_kernel()
    states = load("mkdssp_states", os.path.join(ROOT, "tests", "analysis", "mkdssp_states.py"))
    with open(os.path.join(ROOT, "tests", "data", "secondary", "corpus.txt")) as f:
        files = [l.strip() for l in f if l.strip() and not l.startswith("#") and os.access(l.strip(), os.R_OK)]
    if smoke:
        files = files[:3]
    reps = 1 if smoke else 5
    with tempfile.TemporaryDirectory() as tmp:
        copies = []
        for k, path in enumerate(files):
            text = states.text_of(path)
            if text.lstrip().startswith("data_"):
                copy, suffix = text, ".cif"
            else:
                copy, suffix = states.pdb_copies(text)[0], ".pdb"
            src = os.path.join(tmp, "in%03d%s" % (k, suffix))
            with open(src, "w", encoding="latin-1") as f:
                f.write(copy)
            copies.append(src)
        # Alternating passes over the entries: mkdssp per entry, this library
        # over all of them in one process (each assignment after its own
        # read), mdtraj in this process (each kernel call after its own load).
        ref_times = {c: [] for c in copies}
        md_times = {c: [] for c in copies}
        runs = {c: [] for c in copies}
        for _ in range(reps):
            for src in copies:
                t, status = timed(["mkdssp", "--output-format", "dssp", src, os.path.join(tmp, "out.dssp")])
                if status == 0:
                    ref_times[src].append(t)
            out = subprocess.run([os.path.join(build, "secondary_structure"), "3"] + copies,
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                fields = line.split("\t")
                runs[fields[0]].append(fields)
            if mdtraj:
                for src in copies:
                    if src.endswith(".pdb"):
                        md_times[src].append(mdtraj(src))
    ours_read, ours_assign, ours_states, ours_warm, ours_warm_states, ref, md = [], [], [], [], [], [], []
    for src in copies:
        r = runs[src]
        if not ref_times[src] or not r or len(r[0]) < 12 or int(r[0][1]) == 0:
            continue
        per = 1000.0 / int(r[0][1])
        ref.append(statistics.median(ref_times[src]) * per)
        ours_read.append(statistics.median(float(x[2]) for x in r) * per)
        ours_assign.append(statistics.median(float(x[4]) for x in r) * per)
        ours_states.append(statistics.median(float(x[6]) for x in r) * per)
        ours_warm.append(statistics.median(float(x[8]) for x in r) * per)
        ours_warm_states.append(statistics.median(float(x[10]) for x in r) * per)
        if md_times[src]:
            md.append((statistics.median(t for t, _ in md_times[src]) * per,
                       statistics.median(w for _, w in md_times[src]) * per,
                       ours_assign[-1], ours_states[-1], ours_warm[-1], ours_warm_states[-1]))
    lines = ["| per 1,000 residues, %d entries | median (s) | p90 (s) |" % len(ref), "|---|---|---|"]
    for name, values in (("mkdssp 4.2.2 (whole run)", ref), ("Quillax: reading", ours_read),
                         ("Quillax: assignment", ours_assign),
                         ("Quillax: assignment, states alone", ours_states),
                         ("Quillax: reading and assignment", [a + b for a, b in zip(ours_read, ours_assign)]),
                         ("Quillax: assignment, warm (repeated calls on one read)", ours_warm),
                         ("Quillax: assignment, states alone, warm", ours_warm_states)):
        if values:
            lines.append("| %s | %.6f | %.6f |" % (name, statistics.median(values), p90(values)))
    if ref and ours_assign:
        ratio = [r / (a + b) for r, a, b in zip(ref, ours_read, ours_assign)]
        lines.append("| mkdssp / Quillax (reading and assignment), per entry | %.0fx | %.0fx (p10) |"
                     % (statistics.median(ratio), sorted(ratio)[int(0.1 * (len(ratio) - 1))]))
    if md:
        for name, k in (("mdtraj compute_dssp kernel (%d PDB entries, loading excluded)" % len(md), 0),
                        ("mdtraj compute_dssp kernel, warm (repeated calls on one frame)", 1)):
            kernel = [m[k] for m in md]
            lines.append("| %s | %.6f | %.6f |" % (name, statistics.median(kernel), p90(kernel)))
        # Each right after its own read (load), and each warm.
        for name, k, q in (("mdtraj kernel / Quillax assignment", 0, 2),
                           ("mdtraj kernel / Quillax assignment, states alone", 0, 3),
                           ("mdtraj kernel, warm / Quillax assignment, warm", 1, 4),
                           ("mdtraj kernel, warm / Quillax assignment, states alone, warm", 1, 5)):
            ratio = sorted(m[k] / m[q] for m in md)
            lines.append("| %s, per entry | %.1fx | %.1fx (p10) |"
                         % (name, statistics.median(ratio), ratio[int(0.1 * (len(ratio) - 1))]))
    else:
        lines.append("")
        lines.append("mdtraj is not importable: no row for its compute_dssp.")
    return lines


def batch_lines(build, smoke):
    batch = load("batch", os.path.join(HERE, "batch.py"))
    helices = os.path.join(build, "quillax-helices")
    out = os.path.join(HERE, "out")
    count = 100 if smoke else 2000
    list_path, formats = batch.build_corpus(helices, out, count)
    commands = [("quillax-helices -j 1", [helices, "-j", "1", "--from", list_path]),
                ("quillax-helices -j 1 --helices assigned",
                 [helices, "-j", "1", "--helices", "assigned", "--from", list_path])]
    walls = {name: [] for name, _ in commands}
    for _ in range(1 if smoke else 5):
        for name, argv in commands:
            t, status = timed(argv)
            if status != 0:
                raise SystemExit("%s failed" % name)
            walls[name].append(t)
    lines = ["| batch: %d files (%s) | median wall (s) | p90 wall (s) |" % (count, ", ".join(formats)),
             "|---|---|---|"]
    for name, _ in commands:
        lines.append("| %s | %.3f | %.3f |" % (name, statistics.median(walls[name]), p90(walls[name])))
    a, b = (statistics.median(walls[n]) for n, _ in commands)
    lines.append("| assigned / plain | %.2f | |" % (b / a))
    return lines


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: bench/secondary_structure.py BUILD [--smoke]")
    build = sys.argv[1]
    smoke = "--smoke" in sys.argv[2:]
    print("\n".join(speed_rows(build, smoke)))
    print()
    print("\n".join(batch_lines(build, smoke)))


if __name__ == "__main__":
    main()
