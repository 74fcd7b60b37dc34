#!/usr/bin/env python3
"""Runs the benchmark that bench/run has built; see bench/run for usage.

    bench.py BUILD_DIR OUT_DIR [--smoke]

For each file of FILES: generates it (once), runs every command of COMMANDS
that applies to it RUNS times in alternation on a warm cache, measuring the
wall time and the peak resident memory of each run (bench/measure), and
counts the instructions of the commands marked for it on the files marked
for it. Prints one Markdown table of every file with the median and the
90th percentile of the wall times and the ratios Quillax/command, then the
contact-search table and the targets. Exits with status 1 when a peer's tips
differ from Quillax's by more than TIP_TOLERANCE, contact counts differ, or
a command fails.

Adding a row: a new command is one Command entry of COMMANDS (its argv is
built from the input file; `prepare` may convert the generated file first
with `converted`); a new file is one FileSpec entry of FILES (`form` names
another form of the generated file, such as its gzip-compressed copy, made
by a maker of FORMS, and `commands` may limit the commands run on it). A
target is one entry in `targets`.
"""
import concurrent.futures
import math
import os
import re
import statistics
import subprocess
import sys
import zlib
from dataclasses import dataclass, field
from typing import Callable, List, Optional

import batch

TIP_TOLERANCE = 1e-3
CUTOFF = 4.0
RUNS = 15          # alternating runs of every command on every file
SMOKE_RUNS = 1
TAIL_LIMIT = 1.3   # Quillax's 90th percentile at most this times its median

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"  # Debian's interpreter, which has Biopython


@dataclass
class Context:
    build: str  # the bench build folder (bench/out/build)
    out: str    # generated files and outputs (bench/out)
    smoke: bool


@dataclass
class Command:
    name: str
    argv: Callable[[Context, str], List[str]]  # command line for an input file
    tips: bool = True          # prints the six tip coordinates, compared with Quillax's
    max_atoms: int = 0         # runs on files of at most this many atom records (0: all)
    instructions: bool = False  # instructions counted on files that ask for them
    # Converts the generated file into the command's input (none: as generated).
    prepare: Optional[Callable[[Context, str], str]] = None


@dataclass
class FileSpec:
    shape: str           # gen_pdb shape
    atoms: int           # atom records asked of gen_pdb
    instructions: bool = False  # count instructions here
    targets_1m: bool = False    # the 1M targets against gemmi apply (instructions where counted)
    form: str = ""       # a key of FORMS: the generated file converted; "" as generated
    commands: Optional[List[str]] = None  # the commands run on it (none: every one)

    @property
    def label(self):
        return "%s %s%s" % (self.shape, short_count(self.atoms), (" " + self.form) if self.form else "")


def short_count(n):
    if n % 1000000 == 0:
        return "%dM" % (n // 1000000)
    if n % 1000 == 0:
        return "%dk" % (n // 1000)
    return str(n)


def tool(name):
    return lambda ctx, path: [os.path.join(ctx.build, name), path]


COMMANDS = [
    Command("quillax", lambda ctx, path: [os.path.join(ctx.build, "quillax"), "-i", path],
            instructions=True),
    Command("gemmi", tool("gemmi_tips"), instructions=True),
    # Biopython takes half a minute on a million records: up to 100k only.
    Command("biopython", lambda ctx, path: [PYTHON, os.path.join(HERE, "peers", "biopython_tips.py"),
                                            path], max_atoms=100000),
    Command("wc -l", lambda ctx, path: ["wc", "-l", path], tips=False),
]

def gzipped(source, target):
    """source gzip-compressed at gzip's default level."""
    packer = zlib.compressobj(6, zlib.DEFLATED, 16 + 15)
    with open(source, "rb") as f, open(target, "wb") as g:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            g.write(packer.compress(chunk))
        g.write(packer.flush())


def make_pdb_gz(ctx, pdb_path, target):
    gzipped(pdb_path, target)


def make_mmcif(ctx, pdb_path, target):
    """Converted to mmCIF by the peer, gemmi's own writer
    (bench/peers/gemmi_to_mmcif), so that Quillax reads a file it did not write."""
    subprocess.run([os.path.join(ctx.build, "gemmi_to_mmcif"), pdb_path, target], check=True)


def make_mmcif_gz(ctx, pdb_path, target):
    """The mmCIF copy, gzip-compressed as the PDB file is."""
    cif = converted(pdb_path, os.path.splitext(pdb_path)[0] + ".cif",
                    lambda source, into: make_mmcif(ctx, source, into))
    gzipped(cif, target)


# Other forms of a generated file: suffix -> maker(ctx, generated path,
# target), the target named as the generated file with the suffix for
# ".pdb". The peers pick their reader by the file's suffix.
FORMS = {
    ".pdb.gz": make_pdb_gz,
    ".cif": make_mmcif,
    ".cif.gz": make_mmcif_gz,
}

# The sizes of the helices file, then the other shapes at 1M (gen_pdb.cpp
# describes them; protein is a real protein of 1,091 atoms replicated), then other forms of the 1M helices file, each read by
# Quillax and gemmi. The smoke run takes a 10k file of every shape and form.
FILES = [
    FileSpec("helices", 10000),
    FileSpec("helices", 100000),
    FileSpec("helices", 1000000, instructions=True, targets_1m=True),
    FileSpec("replicas", 1000000, instructions=True, targets_1m=True),
    FileSpec("chains", 1000000, instructions=True, targets_1m=True),
    FileSpec("elements", 1000000, instructions=True, targets_1m=True),
    FileSpec("protein", 1000000, instructions=True, targets_1m=True),
    # Other forms: decompression or the other format's parsing make the
    # instruction counts another comparison; not counted.
    FileSpec("helices", 1000000, targets_1m=True, form=".pdb.gz", commands=["quillax", "gemmi"]),
    FileSpec("helices", 1000000, targets_1m=True, form=".cif", commands=["quillax", "gemmi"]),
    FileSpec("helices", 1000000, targets_1m=True, form=".cif.gz", commands=["quillax", "gemmi"]),
]
SMOKE_ATOMS = 10000
# Files that a shape of gen_pdb is made from: the real protein replicated.
SHAPE_INPUTS = {"protein": [os.path.join(ROOT, "tests", "data", "1cbs.pdb")]}


def run_once(ctx, argv, out_path):
    """Wall seconds, peak RSS in KiB and exit status of one run, measured by
    bench/measure (a small process, so that the child's peak RSS is its own)."""
    result = subprocess.run([os.path.join(ctx.build, "measure"), out_path, out_path + ".err"] + argv,
                            stdout=subprocess.PIPE, check=True, text=True)
    seconds, peak, status = result.stdout.split()
    return float(seconds), int(peak), int(status)


def tips_of(path):
    with open(path) as f:
        words = f.read().split()
    if len(words) != 6:
        return None
    try:
        return [float(w) for w in words]
    except ValueError:
        return None


def generated(ctx, shape, atoms):
    """The generated file, made again when the generator is newer."""
    path = os.path.join(ctx.out, "gen-%d.pdb" % atoms if shape == "helices"
                        else "gen-%s-%d.pdb" % (shape, atoms))
    generator = os.path.join(ctx.build, "gen_pdb")
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(generator):
        with open(path + ".tmp", "wb") as f:
            subprocess.run([generator, str(atoms), shape] + SHAPE_INPUTS.get(shape, []), stdout=f, check=True)
        os.replace(path + ".tmp", path)
    return path


def converted(path, target, make):
    """target, made from path by make(path, target) when missing or older than path."""
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(path):
        make(path, target + ".tmp")
        os.replace(target + ".tmp", target)
    return target


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def percentile(values, q):
    """Nearest-rank percentile: a value that was measured."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(q * len(ordered)) - 1)]


# ---- instruction counts ----

def perf_counts_instructions():
    try:
        r = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    except OSError:
        return False
    return r.returncode == 0 and re.search(r"^\d+,", r.stderr, re.M) is not None


def have(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get("PATH", "").split(os.pathsep))


def instruction_counter():
    """A function counting the user-space instructions of a command (every
    thread), and its name; none when neither perf nor valgrind can."""
    if perf_counts_instructions():
        def count(argv):
            r = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u"] + argv,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            m = re.search(r"^(\d+),", r.stderr, re.M)
            return int(m.group(1)) if m else None
        return count, "perf stat"
    if have("valgrind"):
        def count(argv):
            r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            m = re.search(r"Collected : (\d+)", r.stderr)
            return int(m.group(1)) if m else None
        return count, "callgrind"
    return None, "none"


# ---- the runs ----

@dataclass
class Result:
    walls: List[float] = field(default_factory=list)
    rsss: List[int] = field(default_factory=list)
    instructions: Optional[int] = None

    def median(self):
        return statistics.median(self.walls)

    def p90(self):
        return percentile(self.walls, 0.9)

    def rss(self):
        return statistics.median(self.rsss)


def inputs_of(ctx, spec, commands):
    path = generated(ctx, spec.shape, spec.atoms)
    if spec.form:  # the generated file's name with the form's suffix
        path = converted(path, os.path.splitext(path)[0] + spec.form,
                         lambda source, target: FORMS[spec.form](ctx, source, target))
    return {c.name: (c.prepare(ctx, path) if c.prepare else path) for c in commands}


def applies(command, spec):
    if spec.commands is not None and command.name not in spec.commands:
        return False
    return command.max_atoms == 0 or spec.atoms <= command.max_atoms


def measure_file(ctx, spec, failures, counter):
    commands = [c for c in COMMANDS if applies(c, spec)]
    inputs = inputs_of(ctx, spec, commands)
    for path in set(inputs.values()):
        warm(path)
    argvs = {c.name: c.argv(ctx, inputs[c.name]) for c in commands}
    results = {c.name: Result() for c in commands}

    if counter is not None and spec.instructions and not ctx.smoke:
        # Counts do not move with the machine's load: the commands are
        # counted side by side, before the timed runs.
        counted = [c for c in commands if c.instructions]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(counted) or 1) as pool:
            for c, n in zip(counted, pool.map(counter, [argvs[c.name] for c in counted])):
                results[c.name].instructions = n

    runs = SMOKE_RUNS if ctx.smoke else RUNS
    if not ctx.smoke:  # one untimed round so that every program and file is cached
        for c in commands:
            run_once(ctx, argvs[c.name], os.path.join(ctx.out, "warmup.out"))
    tips = {}
    for _ in range(runs):
        for c in commands:
            out_path = os.path.join(ctx.out, "%s-%s.out" % (c.name.split()[0], spec.label.replace(" ", "-")))
            wall, rss, status = run_once(ctx, argvs[c.name], out_path)
            if status != 0:
                failures.append("%s on %s exited with status %d (see %s.err)"
                                % (c.name, spec.label, status, out_path))
                continue
            results[c.name].walls.append(wall)
            results[c.name].rsss.append(rss)
            if c.tips:
                tips[c.name] = tips_of(out_path)

    reference = tips.get("quillax")
    for c in commands:
        if not c.tips or c.name == "quillax":
            continue
        other = tips.get(c.name)
        if reference is None or other is None:
            failures.append("%s: no tips from %s" % (spec.label, "quillax" if reference is None else c.name))
            continue
        diff = max(abs(a - b) for a, b in zip(reference, other))
        line = "%s: tips of quillax and %s differ by at most %.2g" % (spec.label, c.name, diff)
        print(line)
        if not diff <= TIP_TOLERANCE:
            failures.append(line + " (more than %g)" % TIP_TOLERANCE)
    return {name: r for name, r in results.items() if r.walls}


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt(value, form="%.3f"):
    return form % value if value is not None else "-"


def print_table(files, results, runs, counter_name):
    print()
    print("Wall times: median and 90th percentile (nearest rank) of %d alternating runs; "
          "instructions by %s." % (runs, counter_name))
    print()
    print("| file | command | median wall (s) | p90 wall (s) | p90/median | peak RSS (MiB) | instructions (G) "
          "| Quillax/command time median | time p90 | memory | instructions |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for spec in files:
        rows = results.get(spec.label, {})
        q = rows.get("quillax")
        for name, r in rows.items():
            ins = r.instructions
            print("| %s | %s | %.4f | %.4f | %.2f | %.1f | %s | %s | %s | %s | %s |" % (
                spec.label, name, r.median(), r.p90(), r.p90() / r.median(), r.rss() / 1024.0,
                fmt(ins / 1e9 if ins else None, "%.3f"),
                fmt(ratio(q.median(), r.median()) if q else None),
                fmt(ratio(q.p90(), r.p90()) if q else None),
                fmt(ratio(q.rss(), r.rss()) if q else None),
                fmt(ratio(q.instructions, ins) if q else None)))


def contact_search(ctx, failures):
    """Quillax's neighbour cubes (grid) and neighbour search against gemmi's
    NeighborSearch; gives the search's time ratios to gemmi's by label."""
    print()
    print("Contact search, cut-off %.1f A: per unit (build and every contact), median and p90 of %s alternating samples; "
          "contacts are ordered pairs." % (CUTOFF, "1" if ctx.smoke else "9"))
    print()
    print("| file | atoms | contacts (grid / search / gemmi) | grid median (s) | search median (s) | search p90 (s) "
          "| gemmi median (s) | gemmi p90 (s) | grid/gemmi median | search/gemmi median | search/gemmi p90 |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    sizes = [SMOKE_ATOMS] if ctx.smoke else [100000, 1000000]
    targets = [("bpti.pdb", os.path.join(ROOT, "tests", "data", "bpti.pdb"))]
    targets += [("helices %s" % short_count(atoms), generated(ctx, "helices", atoms)) for atoms in sizes]
    if not ctx.smoke:
        targets.append(("replicas 1M", generated(ctx, "replicas", 1000000)))
    ratios = {}
    for label, path in targets:
        out_path = os.path.join(ctx.out, "contacts.out")
        argv = [os.path.join(ctx.build, "contacts"), path, str(CUTOFF)] + (["1", "0.05"] if ctx.smoke else ["9"])
        _, _, status = run_once(ctx, argv, out_path)
        if status != 0:
            failures.append("contacts on %s exited with status %d (see %s.err)" % (label, status, out_path))
            continue
        fields = {}
        with open(out_path) as f:
            for line in f:
                words = line.split()
                fields[words[0]] = words[1:]
        qa, ga = fields["atoms"]
        qc, nc, gc = fields["contacts"]
        qs, ns, gs = (float(v) for v in fields["seconds"])
        _, np90, gp90 = (float(v) for v in fields["p90"])
        ratios[label] = (ns / gs, np90 / gp90)
        print("| %s | %s / %s | %s / %s / %s | %.6f | %.6f | %.6f | %.6f | %.6f | %.3f | %.3f | %.3f |" % (
            label, qa, ga, qc, nc, gc, qs, ns, np90, gs, gp90, qs / gs, ns / gs, np90 / gp90))
        # The grid and the search count in double precision and must agree
        # exactly; gemmi's single-precision distances may flip a few pairs
        # on the boundary.
        if qa != ga or qc != nc or abs(int(nc) - int(gc)) > max(2, int(nc) // 100000):
            failures.append("contacts on %s: Quillax %s atoms, grid %s and search %s contacts; gemmi %s atoms, %s contacts"
                            % (label, qa, qc, nc, ga, gc))
    return ratios


def targets(files, results, contact_ratios):
    """(text, value, limit) of every target; value none when not measured."""
    checks = []
    for spec in files:
        rows = results.get(spec.label, {})
        q = rows.get("quillax")
        if q is None:
            continue
        checks.append(("%s: Quillax's p90 wall at most %.1f of its median" % (spec.label, TAIL_LIMIT),
                       q.p90() / q.median(), TAIL_LIMIT, "p90/median"))
        g = rows.get("gemmi")
        if spec.targets_1m and g is not None:
            checks.append(("%s: wall time at most half of gemmi's, median" % spec.label,
                           q.median() / g.median(), 0.5, "Quillax/peer"))
            checks.append(("%s: wall time at most half of gemmi's, p90" % spec.label,
                           q.p90() / g.p90(), 0.5, "Quillax/peer"))
            if spec.instructions:
                checks.append(("%s: instructions at most 0.4 of gemmi's" % spec.label,
                               ratio(q.instructions, g.instructions), 0.4, "Quillax/peer"))
            checks.append(("%s: peak memory at most gemmi's" % spec.label, q.rss() / g.rss(), 1.0,
                           "Quillax/peer"))
        b = rows.get("biopython")
        if spec.atoms == 100000 and b is not None:
            checks.append(("%s: at least 50x faster than Biopython, median" % spec.label,
                           q.median() / b.median(), 1 / 50, "Quillax/peer"))
            checks.append(("%s: at least 50x faster than Biopython, p90" % spec.label,
                           q.p90() / b.p90(), 1 / 50, "Quillax/peer"))
    for label, (median_ratio, p90_ratio) in contact_ratios.items():
        if label.startswith("helices") or label.startswith("replicas"):
            checks.append(("neighbour search on %s: no slower than gemmi, median" % label, median_ratio, 1.0,
                           "Quillax/peer"))
            checks.append(("neighbour search on %s: no slower than gemmi, p90" % label, p90_ratio, 1.0,
                           "Quillax/peer"))
    return checks


def main():
    ctx = Context(sys.argv[1], sys.argv[2], "--smoke" in sys.argv[3:])
    if ctx.smoke:  # every shape and form once, small
        kinds = list(dict.fromkeys((f.shape, f.form) for f in FILES))
        commands = {(f.shape, f.form): f.commands for f in FILES}
        files = [FileSpec(shape, SMOKE_ATOMS, form=form, commands=commands[(shape, form)])
                 for shape, form in kinds]
    else:
        files = FILES
    counter, counter_name = (None, "none") if ctx.smoke else instruction_counter()
    failures = []
    results = {}
    for spec in files:
        results[spec.label] = measure_file(ctx, spec, failures, counter)
    print_table(files, results, SMOKE_RUNS if ctx.smoke else RUNS, counter_name)
    contact_ratios = contact_search(ctx, failures)

    if not ctx.smoke:
        print()
        print("Targets:")
        for text, value, limit, what in targets(files, results, contact_ratios):
            verdict = "not measured" if value is None else ("met" if value <= limit else "NOT MET")
            print("- %s: %s %s (limit %.3f): %s" % (text, what, fmt(value), limit, verdict))

    # The per-helix batch over many files.
    print()
    batch_lines, batch_failures = batch.batch_rows(ctx.build, ctx.out, ctx.smoke)
    print("\n".join(batch_lines))
    failures += batch_failures

    if failures:
        print()
        for f in failures:
            print("FAILED: " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
