"""Helix axes: structure.helices() equals the rows of quillax-helices, and
helix_axis() equals the quillax tool on a file cut to the range."""

import os
import subprocess
import warnings

import pytest

import quillax
from conftest import BUILD_DIR, SOURCE_DIR, TOOL, atom_lines

HELICES = os.path.join(BUILD_DIR, "quillax-helices")
HELIX = os.path.join(SOURCE_DIR, "examples", "helix.pdb")

needs_command = pytest.mark.skipif(not os.access(HELICES, os.X_OK), reason="quillax-helices not built")


def command_rows(*args):
    """The rows quillax-helices prints (TSV), as lists of fields without the file."""
    result = subprocess.run([HELICES] + list(args), capture_output=True, text=True)
    lines = result.stdout.splitlines()
    assert lines[0].startswith("file\tmodel\thelix\t")
    return result.returncode, [line.split("\t")[1:] for line in lines[1:]]


def fields_of(row):
    """A Helix or HelixAxis in the command's text form: integers as they are,
    numbers with six decimals, a missing direction empty."""
    def real(v):
        return "%f" % v
    direction = ["", "", ""] if row.direction is None else [real(v) for v in row.direction]
    axis = [str(row.residues), str(row.atoms)] + [real(v) for v in row.n_tip + row.c_tip] \
        + [real(row.length)] + direction
    if isinstance(row, quillax.HelixAxis):
        return axis
    return [str(row.model), row.id, row.chain, row.first_residue, str(row.first_number),
            row.first_insertion, row.last_residue, str(row.last_number), row.last_insertion] + axis


@needs_command
def test_helices_equal_the_commands_rows(sample):
    helices = quillax.read(sample).helices()
    status, rows = command_rows(sample)
    assert [fields_of(h) for h in helices] == rows
    assert status == 0  # a protein without helix records gives no rows, no failure


@needs_command
def test_helix_axis_equals_the_commands_range_row(sample):
    s = quillax.read(sample)
    for r in s.residues[:: max(1, len(s.residues) // 4)]:
        last = min(r.number + 9, s.residues[-1].number)
        status, rows = command_rows("--range", "%s:%d-%d" % (r.chain, r.number, last), sample)
        if status != 0:
            continue
        assert fields_of(quillax.helix_axis(s, r.chain, r.number, last)) == rows[0][9:]


def test_helix_axis_equals_the_tool_on_a_cut_file(tmp_path):
    # examples/helix.pdb is residues I 47-56 of BPTI: the tool's line for the
    # cut file is the axis of that range in the whole structure.
    tool = subprocess.run([TOOL, "-i", HELIX], capture_output=True, text=True, check=True)
    bpti = quillax.read(os.path.join(SOURCE_DIR, "tests", "data", "bpti.pdb"))
    axis = quillax.helix_axis(bpti, "I", 47, "56")
    assert " ".join("%f" % v for v in axis.n_tip + axis.c_tip) + "\n" == tool.stdout
    assert (axis.atoms, axis.residues) == (len(atom_lines(HELIX)), 10)
    assert axis == quillax.helix_axis(bpti, "I", (47, ""), (56, " "))


HELIX_RECORDS = """\
HELIX    1  H1 ALA A    1  ALA A    3  1                                   3
HELIX    2  H2 ALA A   40  ALA A   45  1                                   6
HELIX    3  H3 ALA A    1  ALA B    3  1                                   3
ATOM      1  CA  ALA A   1       0.000   0.000   0.000  1.00 10.00           C
ATOM      2  CA  ALA A   2       1.500   0.500   0.100  1.00 10.00           C
ATOM      3  CA  ALA A   2A      2.900   1.100   0.300  1.00 10.00           C
ATOM      4  CA  ALA A   3       4.400   1.400   0.200  1.00 10.00           C
"""


def test_helices_without_an_axis_are_warned_about(tmp_path):
    path = tmp_path / "records.pdb"
    path.write_text(HELIX_RECORDS)
    s = quillax.read(path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        helices = s.helices()
    assert [(h.id, h.atoms, h.residues) for h in helices] == [("H1", 4, 4)]
    assert [str(w.message) for w in caught] == [
        "%s: helix H2: no atoms in the range" % path,
        "%s: helix H3: its record names two chains (A and B)" % path,
    ]
    assert all(w.category is RuntimeWarning for w in caught)
    # Insertion codes order within a number: 2 before 2A before 3.
    assert quillax.helix_axis(s, "A", "2A", 3).atoms == 2
    assert quillax.helix_axis(s, "A", 1, "2").atoms == 2


def test_helix_axis_argument_errors(tmp_path):
    path = tmp_path / "records.pdb"
    path.write_text(HELIX_RECORDS)
    s = quillax.read(path)
    with pytest.raises(ValueError, match="no chain named AB"):
        quillax.helix_axis(s, "AB", 1, 3)
    with pytest.raises(ValueError, match="no atoms in the range"):
        quillax.helix_axis(s, "B", 1, 3)
    with pytest.raises(ValueError):
        quillax.helix_axis(s, "A", "1-3", 3)
    for bad in (1.0, True, None, (1, "AB")):
        with pytest.raises(TypeError):
            quillax.helix_axis(s, "A", bad, 3)
    with pytest.raises(TypeError):
        quillax.helix_axis(s, 65, 1, 3)


def test_a_failed_axis_raises_and_the_module_goes_on(tmp_path):
    # A coordinate that is not a number makes the eigen-decomposition fail:
    # the numeric layer's report, status 1.
    path = tmp_path / "nan.pdb"
    path.write_text("ATOM      1  N   ALA A   1         nan   2.000   3.000  1.00 10.00           N\n"
                    "ATOM      2  CA  ALA A   1       2.000   2.000   3.000  1.00 10.00           C\n")
    with pytest.raises(quillax.Error) as error:
        quillax.helix_axis(quillax.read(path), "A", 1, 1)
    assert str(error.value) == "Run-time error...\nToo many iterations in routine jacobi"
    assert error.value.status == 1
    assert quillax.helix_axis(quillax.read(HELIX), "I", 47, 56).atoms == 70


@needs_command
def test_hydrogens_take_part_only_when_asked_for(tmp_path):
    # A sample with a hydrogen beside every CA: read with them, the
    # rows stay the command's; only hydrogens=True puts them into the axis.
    lines = []
    with open(os.path.join(SOURCE_DIR, "tests", "data", "bpti.pdb")) as f:
        for line in f:
            lines.append(line)
            if line.startswith("ATOM") and line[12:16] == " CA ":
                x = float(line[30:38]) + 1.0
                lines.append(line[:12] + " HA " + line[16:30] + "%8.3f" % x + line[38:66] + "           H  \n")
    path = str(tmp_path / "hydrogens.pdb")
    with open(path, "w") as f:
        f.writelines(lines)
    status, rows = command_rows(path)
    with_h = quillax.read(path, keep_hydrogens=True)
    assert len(with_h) > len(quillax.read(path))
    assert [fields_of(h) for h in with_h.helices()] == rows != []
    asked = with_h.helices(hydrogens=True)
    assert asked[0].atoms == with_h.helices()[0].atoms + 10
    h = with_h.helices()[0]
    assert quillax.helix_axis(with_h, h.chain, h.first_number, h.last_number) == h.axis
    assert quillax.helix_axis(with_h, h.chain, h.first_number, h.last_number, hydrogens=True) == asked[0].axis
