"""The Python guide's examples: each ```python block of docs/python.md runs
as a program of its own in a folder with the sample files, and prints
exactly the ```text block that follows it."""

import os
import re
import shutil

import pytest

from conftest import SOURCE_DIR, run_python

GUIDE = os.path.join(SOURCE_DIR, "docs", "python.md")
BLOCK = re.compile(r"```(\w+)\n(.*?)```\n", re.S)


def examples():
    with open(GUIDE) as f:
        text = f.read()
    blocks = [(m.group(1), m.group(2), m.start(), m.end()) for m in BLOCK.finditer(text)]
    found = []
    for k, (kind, code, _, end) in enumerate(blocks):
        if kind != "python":
            continue
        expected = None
        if k + 1 < len(blocks) and blocks[k + 1][0] == "text" and not text[end:blocks[k + 1][2]].strip():
            expected = blocks[k + 1][1]
        found.append((code, expected))
    return found


EXAMPLES = examples()


def test_the_guide_has_its_examples():
    assert len(EXAMPLES) >= 8
    assert all(expected is not None for _, expected in EXAMPLES)
    assert any("ProcessPoolExecutor" in code for code, _ in EXAMPLES)


@pytest.mark.parametrize("code,expected", EXAMPLES, ids=["example%d" % k for k in range(1, len(EXAMPLES) + 1)])
def test_example_prints_what_the_guide_shows(tmp_path, code, expected):
    for source in ("tests/data/bpti.pdb", "tests/data/hivp.pdb", "tests/data/helix-models.pdb",
                   "tests/data/1cbs.cif.gz", "examples/helix.pdb"):
        shutil.copy(os.path.join(SOURCE_DIR, source), tmp_path)
    # Apart from the files the examples list.
    (tmp_path / "lysozyme").mkdir()
    shutil.copy(os.path.join(SOURCE_DIR, "tests/data/1hel.pdb"), tmp_path / "lysozyme")
    program = tmp_path / "example.py"
    program.write_text(code)
    result = run_python(str(program), cwd=tmp_path)
    assert result.stdout == expected
    assert result.stderr == ""
