#!/usr/bin/env python3
"""Runs the benchmark that bench/run has built; see bench/run for usage.

    bench.py BUILD_DIR OUT_DIR [--smoke]

For each file size: generates the file (once), runs every command several
times in alternation on a warm cache, measures the wall time and the peak
resident memory of each run (bench/measure), and prints a Markdown
table of medians with the ratios Quillax/peer. Checks that the peers' tips
agree with Quillax's to 1e-3. Then runs the contact-search benchmark. Exits
with status 1 when tips or contact counts disagree or a command fails.
"""
import os
import statistics
import subprocess
import sys
import zlib

import batch

TIP_TOLERANCE = 1e-3
CUTOFF = 4.0

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"  # Debian's interpreter, which has Biopython


def run_once(build, argv, out_path):
    """Wall seconds, peak RSS in KiB and exit status of one run, measured by
    bench/measure (a small process, so that the child's peak RSS is its own)."""
    result = subprocess.run([os.path.join(build, "measure"), out_path, out_path + ".err"] + argv,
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


def ensure_file(build, out, atoms):
    path = os.path.join(out, "gen-%d.pdb" % atoms)
    generator = os.path.join(build, "gen_pdb")
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(generator):
        with open(path + ".tmp", "wb") as f:
            subprocess.run([generator, str(atoms)], stdout=f, check=True)
        os.replace(path + ".tmp", path)
    return path


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def fmt_ratio(a, b):
    return "%.3f" % (a / b) if b > 0 else "-"


def make_pdb_gz(pdb_path):
    """The generated PDB file gzip-compressed at gzip's default level (made once)."""
    path = pdb_path + ".gz"
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(pdb_path):
        packer = zlib.compressobj(6, zlib.DEFLATED, 16 + 15)
        with open(pdb_path, "rb") as f, open(path + ".tmp", "wb") as g:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                g.write(packer.compress(chunk))
            g.write(packer.flush())
        os.replace(path + ".tmp", path)
    return path


def make_mmcif(pdb_path):
    """The generated PDB file converted to mmCIF by the peer, gemmi's own
    writer (bench/peers/gemmi_to_mmcif, in the build folder), made once."""
    path = pdb_path[:-len(".pdb")] + ".cif"
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(pdb_path):
        converter = os.path.join(sys.argv[1], "gemmi_to_mmcif")
        subprocess.run([converter, pdb_path, path + ".tmp"], check=True)
        os.replace(path + ".tmp", path)
    return path


def make_mmcif_gz(pdb_path):
    """The mmCIF copy, gzip-compressed as the PDB file is."""
    return make_pdb_gz(make_mmcif(pdb_path))


# Other forms of a generated file, each read by Quillax and by the gemmi peer
# from the same file: (label, maker from the generated PDB file's path). The
# peer picks its reader by the file's suffix.
INPUT_FORMS = [
    (".pdb.gz", make_pdb_gz),
    (".cif", make_mmcif),
    (".cif.gz", make_mmcif_gz),
]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def bench_input_forms(build, out, smoke):
    """Quillax against gemmi on each form of INPUT_FORMS of the largest file
    (the smallest in a smoke run), alternating runs; prints a table and the
    targets (time at most half the peer's, peak memory at most the peer's).
    Gives the failures."""
    atoms = 10000 if smoke else 1000000
    reps = 1 if smoke else 7
    failures = []
    rows = []
    checks = []
    for label, maker in INPUT_FORMS:
        path = maker(ensure_file(build, out, atoms))
        warm(path)
        commands = [
            ("quillax", [os.path.join(build, "quillax"), "-i", path]),
            ("gemmi", [os.path.join(build, "gemmi_tips"), path]),
        ]
        if not smoke:
            for name, argv in commands:
                run_once(build, argv, os.path.join(out, "warmup.out"))
        walls = {name: [] for name, _ in commands}
        rsss = {name: [] for name, _ in commands}
        tips = {}
        for rep in range(reps):
            for name, argv in commands:
                out_path = os.path.join(out, "%s-%d%s.out" % (name, atoms, label))
                wall, rss, status = run_once(build, argv, out_path)
                if status != 0:
                    failures.append("%s on %d atoms%s exited with status %d (see %s.err)"
                                    % (name, atoms, label, status, out_path))
                    continue
                walls[name].append(wall)
                rsss[name].append(rss)
                tips[name] = tips_of(out_path)
        if not walls["quillax"] or not walls["gemmi"]:
            continue
        q, g = tips.get("quillax"), tips.get("gemmi")
        if q is None or g is None:
            failures.append("%d atoms%s: no tips from %s" % (atoms, label, "quillax" if q is None else "gemmi"))
        else:
            diff = max(abs(a - b) for a, b in zip(q, g))
            line = "%d atoms%s: tips of quillax and gemmi differ by at most %.2g" % (atoms, label, diff)
            print(line)
            if not diff <= TIP_TOLERANCE:
                failures.append(line + " (more than %g)" % TIP_TOLERANCE)
        qt, gt = statistics.median(walls["quillax"]), statistics.median(walls["gemmi"])
        qm, gm = statistics.median(rsss["quillax"]), statistics.median(rsss["gemmi"])
        for name in ("quillax", "gemmi"):
            rows.append((label, name, statistics.median(walls[name]), percentile(walls[name], 0.9),
                         statistics.median(rsss[name]), qt / statistics.median(walls[name]),
                         qm / statistics.median(rsss[name])))
        checks.append(("%d atom records%s: wall time at most half of gemmi's" % (atoms, label), qt / gt, 0.5))
        checks.append(("%d atom records%s: peak memory at most gemmi's" % (atoms, label), qm / gm, 1.0))

    print()
    print("| %d atom records as | command | median wall (s) | 90th percentile wall (s) | peak RSS (MiB) "
          "| Quillax/command time | Quillax/command memory |" % atoms)
    print("|---|---|---:|---:|---:|---:|---:|")
    for label, name, wall, p90, rss, rt, rm in rows:
        print("| %s | %s | %.4f | %.4f | %.1f | %.3f | %.3f |" % (label, name, wall, p90, rss / 1024.0, rt, rm))
    if not smoke:
        print()
        print("Targets (input forms):")
        for text, ratio, limit in checks:
            print("- %s: Quillax/peer %.3f (limit %.3f): %s" % (text, ratio, limit, "met" if ratio <= limit else "NOT MET"))
    return failures


def main():
    build, out = sys.argv[1], sys.argv[2]
    smoke = "--smoke" in sys.argv[3:]
    sizes = [10000] if smoke else [10000, 100000, 1000000]
    failures = []
    results = {}  # (atoms, name) -> (median wall, median rss KiB)

    for atoms in sizes:
        path = ensure_file(build, out, atoms)
        warm(path)
        commands = [
            ("quillax", [os.path.join(build, "quillax"), "-i", path]),
            ("gemmi", [os.path.join(build, "gemmi_tips"), path]),
            ("biopython", [PYTHON, os.path.join(HERE, "peers", "biopython_tips.py"), path]),
            ("wc -l", ["wc", "-l", path]),
        ]
        reps = 1 if smoke else 7
        if not smoke:  # one untimed round so that every program and file is cached
            for name, argv in commands:
                run_once(build, argv, os.path.join(out, "warmup.out"))
        walls = {name: [] for name, _ in commands}
        rsss = {name: [] for name, _ in commands}
        tips = {}
        for rep in range(reps):
            for name, argv in commands:
                # Biopython takes half a minute on the largest file: three runs.
                if name == "biopython" and atoms >= 1000000 and rep >= 3:
                    continue
                out_path = os.path.join(out, "%s-%d.out" % (name.split()[0], atoms))
                wall, rss, status = run_once(build, argv, out_path)
                if status != 0:
                    failures.append("%s on %d atoms exited with status %d (see %s.err)"
                                    % (name, atoms, status, out_path))
                    continue
                walls[name].append(wall)
                rsss[name].append(rss)
                if name != "wc -l":
                    tips[name] = tips_of(out_path)
        for name, _ in commands:
            if walls[name]:
                results[(atoms, name)] = (statistics.median(walls[name]),
                                          statistics.median(rsss[name]))
        reference = tips.get("quillax")
        for name in ("gemmi", "biopython"):
            other = tips.get(name)
            if reference is None or other is None:
                failures.append("%d atoms: no tips from %s" % (atoms, "quillax" if reference is None else name))
                continue
            diff = max(abs(a - b) for a, b in zip(reference, other))
            line = "%d atoms: tips of quillax and %s differ by at most %.2g" % (atoms, name, diff)
            print(line)
            if not diff <= TIP_TOLERANCE:
                failures.append(line + " (more than %g)" % TIP_TOLERANCE)

    print()
    print("| atom records | command | median wall (s) | peak RSS (MiB) | Quillax/command time | Quillax/command memory |")
    print("|---:|---|---:|---:|---:|---:|")
    for atoms in sizes:
        q = results.get((atoms, "quillax"))
        for name in ("quillax", "gemmi", "biopython", "wc -l"):
            r = results.get((atoms, name))
            if r is None:
                continue
            rt = fmt_ratio(q[0], r[0]) if q else "-"
            rm = fmt_ratio(q[1], r[1]) if q else "-"
            print("| %d | %s | %.4f | %.1f | %s | %s |" % (atoms, name, r[0], r[1] / 1024.0, rt, rm))

    # Contact search.
    print()
    print("| contact search (cut-off %.1f A) | atoms | contacts (Quillax / gemmi) | Quillax (s) | gemmi (s) | Quillax/gemmi |" % CUTOFF)
    print("|---|---:|---:|---:|---:|---:|")
    targets = [("bpti.pdb", os.path.join(ROOT, "tests", "data", "bpti.pdb"))]
    targets.append(("%d-atom file" % (10000 if smoke else 100000),
                    ensure_file(build, out, 10000 if smoke else 100000)))
    contact_ratios = {}
    for label, path in targets:
        out_path = os.path.join(out, "contacts.out")
        argv = [os.path.join(build, "contacts"), path, str(CUTOFF)] + (["1", "0.05"] if smoke else ["9"])
        _, _, status = run_once(build, argv, out_path)
        if status != 0:
            failures.append("contacts on %s exited with status %d (see %s.err)" % (label, status, out_path))
            continue
        fields = {}
        with open(out_path) as f:
            for line in f:
                words = line.split()
                fields[words[0]] = words[1:]
        qa, ga = fields["atoms"]
        qc, gc = fields["contacts"]
        qs, gs = (float(v) for v in fields["seconds"])
        contact_ratios[label] = qs / gs
        print("| %s | %s / %s | %s / %s | %.6f | %.6f | %.3f |" % (label, qa, ga, qc, gc, qs, gs, qs / gs))
        if qa != ga or qc != gc:
            failures.append("contacts on %s: Quillax %s atoms, %s contacts; gemmi %s atoms, %s contacts"
                            % (label, qa, qc, ga, gc))

    if not smoke:
        print()
        print("Targets:")
        checks = []
        q1, g1 = results.get((1000000, "quillax")), results.get((1000000, "gemmi"))
        if q1 and g1:
            checks.append(("1M atom records: wall time at most half of gemmi's", q1[0] / g1[0], 0.5))
            checks.append(("1M atom records: peak memory at most gemmi's", q1[1] / g1[1], 1.0))
        q2, b2 = results.get((100000, "quillax")), results.get((100000, "biopython"))
        if q2 and b2:
            checks.append(("100k atom records: at least 50x faster than Biopython", q2[0] / b2[0], 1 / 50))
        for label, ratio in contact_ratios.items():
            checks.append(("contact search on %s: no slower than gemmi" % label, ratio, 1.0))
        for text, ratio, limit in checks:
            print("- %s: Quillax/peer %.3f (limit %.3f): %s" % (text, ratio, limit, "met" if ratio <= limit else "NOT MET"))

    # The per-helix batch over many files.
    print()
    batch_lines, batch_failures = batch.batch_rows(build, out, smoke)
    print("\n".join(batch_lines))
    failures += batch_failures
    print()
    failures += bench_input_forms(build, out, smoke)

    if failures:
        print()
        for f in failures:
            print("FAILED: " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
