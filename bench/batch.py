"""The batch row of the benchmark: the per-helix table of many structure
files by quillax-helices, against a per-helix script in gemmi's Python.

batch_rows(build, out, smoke) builds the corpus (copies of the sample
structures that have helix records, under distinct names; mmCIF and
gzip-compressed copies where quillax-helices reads them), times
`quillax-helices -j 1` and `-j CORES` against bench/peers/gemmi_helices.py
in alternating runs, checks that all give the same tips to 1e-3, and gives
the lines to print and the failures.
"""
import gzip
import os
import shutil
import statistics
import subprocess

TIP_TOLERANCE = 1e-3
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"  # Debian's interpreter, which has python3-gemmi

# Samples with helix records: (name, format) of what is in tests/data and
# ../shared/pdb.
PDB_SAMPLES = ["bpti.pdb", "hivp.pdb"]
CIF_SAMPLES = ["1cbs.cif.gz"]


def core_count():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def sample_path(name):
    for folder in (os.path.join(ROOT, "tests", "data"), os.path.join(ROOT, "..", "shared", "pdb")):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    return None


def reads(helices, path):
    """Whether quillax-helices gives rows for the file (its format is read)."""
    r = subprocess.run([helices, "-j", "1", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode == 0 and r.stdout.count(b"\n") > 1


def build_corpus(helices, out, count):
    """count files under distinct names, half of them gzip-compressed when
    quillax-helices reads compressed files, mmCIF copies among them when it
    reads mmCIF. Gives the list file's path and the formats used."""
    out = os.path.abspath(out)
    probe = os.path.join(out, "batch-probe")
    os.makedirs(probe, exist_ok=True)
    texts = []  # (suffix, bytes)
    for name in PDB_SAMPLES:
        path = sample_path(name)
        if path:
            with open(path, "rb") as f:
                texts.append((".pdb", f.read()))
    cif = [sample_path(n) for n in CIF_SAMPLES]
    for path in cif:
        if path is None:
            continue
        with gzip.open(path, "rb") as f:
            data = f.read()
        plain = os.path.join(probe, "probe.cif")
        with open(plain, "wb") as f:
            f.write(data)
        if reads(helices, plain):
            texts.append((".cif", data))
    gz = os.path.join(probe, "probe.pdb.gz")
    with gzip.open(gz, "wb") as f:
        f.write(texts[0][1])
    compress = reads(helices, gz)
    formats = sorted({s[1:] for s, _ in texts}) + (["gzip"] if compress else [])

    tag = "%d-%s" % (count, "-".join(formats))
    list_path = os.path.join(out, "batch-%s.list" % tag)
    folder = os.path.join(out, "batch-%s" % tag)
    if os.path.exists(list_path):
        with open(list_path) as f:
            listed = f.read().split("\n")
        if len(listed) > 1 and os.path.exists(listed[0]) and os.path.exists(listed[-2]):
            return list_path, formats
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    paths = []
    for i in range(count):
        suffix, data = texts[i % len(texts)]
        name = os.path.join(folder, "entry-%05d%s" % (i, suffix))
        if compress and i % 2 == 1:
            name += ".gz"
            with gzip.open(name, "wb", compresslevel=6) as f:
                f.write(data)
        else:
            with open(name, "wb") as f:
                f.write(data)
        paths.append(name)
    with open(list_path, "w") as f:
        f.write("".join(p + "\n" for p in paths))
    return list_path, formats


def run_timed(build, argv, out_path):
    result = subprocess.run([os.path.join(build, "measure"), out_path, out_path + ".err"] + argv,
                            stdout=subprocess.PIPE, check=True, text=True)
    seconds, _, status = result.stdout.split()
    return float(seconds), int(status)


def quillax_tips(path):
    """(file, position of the row within the file) -> six tips."""
    tips, seen = {}, {}
    with open(path) as f:
        next(f, None)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            k = seen.get(fields[0], 0)
            seen[fields[0]] = k + 1
            tips[(fields[0], k)] = [float(v) for v in fields[12:18]]
    return tips


def gemmi_tips(path):
    tips, seen = {}, {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            k = seen.get(fields[0], 0)
            seen[fields[0]] = k + 1
            tips[(fields[0], k)] = [float(v) for v in fields[2:8]]
    return tips


def batch_rows(build, out, smoke):
    lines, failures = [], []
    helices = os.path.join(build, "quillax-helices")
    count = 100 if smoke else 2000
    list_path, formats = build_corpus(helices, out, count)
    cores = core_count()
    commands = [
        ("quillax-helices -j 1", [helices, "-j", "1", "--from", list_path]),
        ("quillax-helices -j %d" % cores, [helices, "-j", str(cores), "--from", list_path]),
        ("gemmi Python script", [PYTHON, os.path.join(HERE, "peers", "gemmi_helices.py"), list_path]),
        # The helix's shape and the pairs of helices on top of the axes.
        ("quillax-helices -j 1 --geometry --pairs",
         [helices, "-j", "1", "--geometry", "--pairs", "--from", list_path]),
    ]
    reps = 1 if smoke else 5
    walls = {name: [] for name, _ in commands}
    outputs = {}
    for _ in range(reps):
        for name, argv in commands:
            slug = "".join(c if c.isalnum() else "-" for c in name)
            out_path = os.path.join(out, "batch-%s.out" % slug)
            wall, status = run_timed(build, argv, out_path)
            if status != 0:
                failures.append("batch: %s exited with status %d (see %s.err)" % (name, status, out_path))
                continue
            walls[name].append(wall)
            outputs[name] = out_path

    names = [name for name, _ in commands]
    if all(n in outputs for n in names[:3]):
        one = quillax_tips(outputs[names[0]])
        many = quillax_tips(outputs[names[1]])
        peer = gemmi_tips(outputs[names[2]])
        if one != many:
            failures.append("batch: -j 1 and -j %d rows differ" % cores)
        if set(one) != set(peer):
            failures.append("batch: quillax-helices gave %d helices, gemmi %d" % (len(one), len(peer)))
        diff = max((abs(a - b) for k in one if k in peer for a, b in zip(one[k], peer[k])), default=0.0)
        line = "batch: tips of quillax-helices and gemmi differ by at most %.2g over %d helices" % (diff, len(one))
        lines.append(line)
        if not diff <= TIP_TOLERANCE:
            failures.append(line + " (more than %g)" % TIP_TOLERANCE)

    lines.append("")
    lines.append("| batch: %d files (%s), %d cores | median wall (s) | p90 wall (s) | runs |"
                 % (count, ", ".join(formats), cores))
    lines.append("|---|---:|---:|---:|")
    med = {}
    for name in names:
        w = sorted(walls[name])
        if not w:
            continue
        med[name] = statistics.median(w)
        p90 = w[min(len(w) - 1, int(round(0.9 * (len(w) - 1))))]
        lines.append("| %s | %.4f | %.4f | %d |" % (name, med[name], p90, len(w)))
    if not smoke and all(n in med for n in names):
        lines.append("")
        w_plain, w_shape = sorted(walls[names[0]]), sorted(walls[names[3]])
        p90 = lambda w: w[min(len(w) - 1, int(round(0.9 * (len(w) - 1))))]
        r0 = med[names[3]] / med[names[0]]
        lines.append("- batch: --geometry --pairs / plain -j 1: median %.3f, p90 %.3f (limit 1.300): %s"
                     % (r0, p90(w_shape) / p90(w_plain), "met" if r0 <= 1.3 else "NOT MET"))
        r1 = med[names[0]] / med[names[2]]
        lines.append("- batch: -j 1 / gemmi script %.3f (limit 0.200): %s" % (r1, "met" if r1 <= 0.2 else "NOT MET"))
        r2 = med[names[1]] / med[names[0]]
        limit = 1.5 / cores
        if cores >= 4:
            lines.append("- batch: -j %d / -j 1 %.3f (limit %.3f = 1.5/%d): %s"
                         % (cores, r2, limit, cores, "met" if r2 <= limit else "NOT MET"))
        else:
            lines.append("- batch: -j %d / -j 1 %.3f (no limit below four cores)" % (cores, r2))
    return lines, failures
