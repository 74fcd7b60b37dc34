"""Shared fixtures of the Python tests: paths into the source and build
trees (from the environment CTest sets, else guessed from this file's place),
and a reference reading of PDB atom lines by their columns."""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUILLAX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
BUILD_DIR = os.environ.get("QUILLAX_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
PYTHON_DIR = os.path.join(BUILD_DIR, "python")
TOOL = os.path.join(BUILD_DIR, "quillax")


def pytest_sessionfinish(session, exitstatus):
    # Every test file is one CTest test: a file that collects nothing is an
    # error, never pytest's status 5 ("no tests ran").
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
        print("\nno tests were collected", file=sys.stderr)


def sample_paths():
    """The PDB samples of the project: test fixtures and the example helix."""
    data = os.path.join(SOURCE_DIR, "tests", "data")
    paths = sorted(os.path.join(data, f) for f in os.listdir(data) if f.endswith(".pdb"))
    paths.append(os.path.join(SOURCE_DIR, "examples", "helix.pdb"))
    return paths


SAMPLES = sample_paths()


@pytest.fixture(params=SAMPLES, ids=os.path.basename)
def sample(request):
    return request.param


def run_python(code_or_path, *args, cwd=None, check=True):
    """Runs a Python program (a file, or code given as text) in a child
    interpreter that imports quillax from the build tree; gives the
    CompletedProcess with its text output."""
    env = dict(os.environ)
    env["PYTHONPATH"] = PYTHON_DIR + os.pathsep + env.get("PYTHONPATH", "")
    argv = [sys.executable]
    argv += [code_or_path] if os.path.exists(code_or_path) else ["-c", code_or_path]
    result = subprocess.run(argv + list(args), cwd=cwd, env=env, capture_output=True, text=True,
                            timeout=300)
    if check and result.returncode != 0:
        raise AssertionError("child failed with status %d\nstdout:\n%s\nstderr:\n%s"
                             % (result.returncode, result.stdout, result.stderr))
    return result


def atom_lines(path, first_model_only=True):
    """The ATOM and HETATM lines of a PDB file (of its first model)."""
    lines = []
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1").rstrip("\r\n")
            if line.startswith("ENDMDL") and first_model_only:
                break
            if line.startswith("ATOM  ") or line.startswith("HETATM"):
                lines.append(line)
    return lines


def columns_of(lines):
    """Per-atom fields of atom lines, read from the PDB format's columns."""
    def col(line, a, b):
        return line[a - 1:b].ljust(b - a + 1)
    fields = {k: [] for k in ("serial", "name", "altloc", "residue_name", "chain",
                              "residue_number", "insertion_code", "x", "y", "z",
                              "occupancy", "b_factor", "element", "is_hetatm")}
    for line in lines:
        fields["serial"].append(int(col(line, 7, 11)))
        fields["name"].append(col(line, 13, 16).strip())
        fields["altloc"].append(col(line, 17, 17).strip())
        fields["residue_name"].append(col(line, 18, 20).strip())
        fields["chain"].append(col(line, 22, 22).strip())
        fields["residue_number"].append(int(col(line, 23, 26)))
        fields["insertion_code"].append(col(line, 27, 27).strip())
        for key, (a, b) in (("x", (31, 38)), ("y", (39, 46)), ("z", (47, 54)),
                            ("occupancy", (55, 60)), ("b_factor", (61, 66))):
            text = col(line, a, b).strip()
            fields[key].append(float(text) if text else 0.0)
        fields["element"].append(col(line, 77, 78).strip())
        fields["is_hetatm"].append(line.startswith("HETATM"))
    return fields
