"""helix_table: the rows of quillax-helices for many files, with stated
dtypes, failures, worker processes, and a dict of arrays without pandas."""

import csv
import io
import os
import subprocess

import numpy as np
import pytest

import quillax
from conftest import BUILD_DIR, SOURCE_DIR, run_python

HELICES = os.path.join(BUILD_DIR, "quillax-helices")
DATA = os.path.join(SOURCE_DIR, "tests", "data")
PATHS = [os.path.join(DATA, f) for f in ("hivp.pdb", "bpti.pdb", "1cbs.cif.gz", "1a1p.pdb", "missing.pdb",
                                         "helix-models.pdb")]
pandas = pytest.importorskip("pandas")


def command_table(*args):
    result = subprocess.run([HELICES, "--format", "csv", "-j", "1"] + list(args), capture_output=True, text=True)
    failures = [line.split(": ", 2)[1:] for line in result.stderr.splitlines()]
    return list(csv.reader(io.StringIO(result.stdout))), [tuple(f) for f in failures]


def as_text(table):
    """The table's rows as the command writes them in CSV."""
    def text(v):
        if isinstance(v, float):
            return "" if np.isnan(v) else "%f" % v
        return str(v)
    return [list(table.columns)] + [[text(v) for v in row] for row in table.itertuples(index=False)]


@pytest.mark.parametrize("jobs", [1, 3])
def test_rows_and_failures_are_the_commands(jobs, monkeypatch):
    import quillax._table
    monkeypatch.setattr(quillax._table, "FILES_PER_WORKER", 1)  # workers even for a few files
    table = quillax.helix_table(PATHS, jobs=jobs)
    rows, failures = command_table(*PATHS)
    assert as_text(table) == rows
    assert table.failures == failures == table.attrs["failures"]
    assert table.dtypes.to_dict() == {
        name: np.dtype(dtype) for name, dtype in quillax._table.COLUMNS}
    assert all(isinstance(v, str) for v in table["helix"]) and set(table["first_insertion"]) == {""}


def test_options_as_the_command_takes_them():
    ranges = ["I:47-56", "A:86A-91", ":1-2", "ZZ:1-2"]
    for options, args in (({"all_models": True}, ["--all-models"]), ({"model": 2}, ["--model", "2"]),
                          ({"ranges": ranges, "whole": True},
                           [word for r in ranges for word in ("--range", r)] + ["--whole"]),
                          ({"ranges": "A:92-94", "all_models": True}, ["--range", "A:92-94", "--all-models"]),
                          ({"helices": "auto", "atoms": "ca", "reference_axis": (0, 0, 1)},
                           ["--helices", "auto", "--atoms", "ca", "--reference-axis", "0,0,1"]),
                          ({"helices": "assigned", "min_residues": 3}, ["--helices", "assigned", "--min-residues", "3"])):
        paths = [os.path.join(DATA, name) for name in ("hivp.pdb", "bpti.pdb", "helix.pdb")]
        table = quillax.helix_table(paths, jobs=1, **options)
        rows, failures = command_table(*args, *paths)
        assert as_text(table) == rows and table.failures == failures
    for bad, reason in (("A47-56", "malformed range 'A47-56' (expected CHAIN:FIRST-LAST, such as A:47A-56)"),
                        ("A:56-47", "range 'A:56-47' ends before it starts"),
                        ("A:5B-5A", "range 'A:5B-5A' ends before it starts")):
        with pytest.raises(ValueError) as error:
            quillax.helix_table(PATHS, ranges=[bad])
        assert str(error.value) == reason
    with pytest.raises(ValueError):
        quillax.helix_table(PATHS, model=1, all_models=True)
    with pytest.raises(ValueError, match="not for ranges or whole"):
        quillax.helix_table(PATHS, whole=True, atoms="ca")
    with pytest.raises(ValueError):
        quillax.helix_table(PATHS, jobs=0)


def test_without_pandas_a_dict_of_arrays(tmp_path):
    code = ("import sys; sys.modules['pandas'] = None\n"
            "import quillax\n"
            "t = quillax.helix_table(sys.argv[1:], jobs=1)\n"
            "print(type(t).__name__, list(t)[:3], t['helix'].tolist(), t['length'].dtype, t['model'].dtype)\n"
            "print(t.failures)\n")
    result = run_python(code, os.path.join(DATA, "hivp.pdb"), "missing.pdb", cwd=str(tmp_path))
    assert result.stdout.splitlines() == [
        "HelixTable ['file', 'model', 'helix'] ['1', '2', '3', '4'] float64 int64",
        "[('missing.pdb', 'No such file or directory')]"]
