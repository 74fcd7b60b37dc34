"""Reading: paths, models, hydrogens, the per-atom columns against the PDB
columns of the file, residues, and writing back."""

import os
import pathlib
import pickle

import numpy as np
import pytest

import quillax
from conftest import SOURCE_DIR, atom_lines, columns_of

HELIX = os.path.join(SOURCE_DIR, "examples", "helix.pdb")
BPTI = os.path.join(SOURCE_DIR, "tests", "data", "bpti.pdb")

TWO_MODELS = """\
MODEL        1
ATOM      1  N   ALA A   1       1.000   2.000   3.000  1.00 10.00           N
ATOM      2  CA  ALA A   1       2.000   2.000   3.000  1.00 10.00           C
ENDMDL
MODEL        2
ATOM      1  N   ALA A   1       1.500   2.500   3.500  1.00 10.00           N
ATOM      2  CA  ALA A   1       2.500   2.500   3.500  1.00 10.00           C
ATOM      3  C   ALA A   1       3.500   2.500   3.500  1.00 10.00           C
ENDMDL
END
"""

# Two residues of chain A (the second with an insertion code and an alternate
# location pair), a HETATM zinc between ATOM records of chain A, a chain B
# residue, and waters at the end.
MIXED = """\
HEADER    TEST STRUCTURE
ATOM      1  N   GLY A   5       0.000   0.000   0.000  1.00 10.00           N
ATOM      2  CA  GLY A   5       1.000   0.000   0.000  1.00 10.00           C
HETATM    3 ZN    ZN A 101       9.000   9.000   9.000  1.00 30.00          ZN
ATOM      4  N   SER A   5A      2.000   0.000   0.000  1.00 10.00           N
ATOM      5  CA ASER A   5A      3.000   0.000   0.000  0.50 10.00           C
ATOM      6  CA BSER A   5A      3.100   0.000   0.000  0.50 10.00           C
ATOM      7  N   LYS B   1       4.000   0.000   0.000  1.00 11.00           N
HETATM    8  O   HOH A 201       5.000   0.000   0.000  1.00 40.00           O
HETATM    9  O   HOH B 202       6.000   0.000   0.000  1.00 40.00           O
END
"""


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


def test_path_forms_give_the_same_structure():
    by_str = quillax.read(HELIX)
    for path in (pathlib.Path(HELIX), os.fsencode(HELIX)):
        other = quillax.read(path)
        assert len(other) == len(by_str) == 70
        assert np.array_equal(other.coords, by_str.coords)
    assert by_str.path == HELIX
    assert by_str.model == 1 and by_str.model_number is None
    assert by_str.header == "HEADER    BPTI C-TERMINAL HELIX, RESIDUES SER 47 TO GLY 56 OF 2PTC CHAIN I"


def test_columns_equal_the_files_atom_columns(sample):
    s = quillax.read(sample, keep_hydrogens=True)
    expected = columns_of(atom_lines(sample))
    assert len(s) == len(expected["serial"])
    assert s.coords.shape == (len(s), 3) and s.coords.dtype == np.float64
    np.testing.assert_array_equal(s.coords, np.column_stack([expected["x"], expected["y"], expected["z"]]))
    for name in ("serial", "name", "altloc", "residue_name", "chain", "residue_number",
                 "insertion_code", "occupancy", "b_factor", "element", "is_hetatm"):
        column = getattr(s, name)
        assert column.shape == (len(s),), name
        assert column.tolist() == expected[name], name
    assert s.serial.dtype == np.int32 and s.residue_number.dtype == np.int32
    assert s.occupancy.dtype == np.float64 and s.b_factor.dtype == np.float64
    assert s.is_hetatm.dtype == np.bool_
    assert s.name.dtype.kind == "U" and s.chain.dtype.kind == "U"


def is_hydrogen(line):
    element = line[76:78].strip().upper() if len(line) >= 78 else ""
    if element:
        return element in ("H", "D")
    c = line[12] if line[12] not in " 0123456789" else line[13]
    return c in "HD"


def test_hydrogens_are_passed_over_unless_kept(sample):
    lines = atom_lines(sample)
    kept = quillax.read(sample, keep_hydrogens=True)
    default = quillax.read(sample)
    heavy = [k for k, line in enumerate(lines) if not is_hydrogen(line)]
    assert default.serial.tolist() == kept.serial[heavy].tolist()
    np.testing.assert_array_equal(default.coords, kept.coords[heavy])


def test_models_are_counted_from_one(tmp_path):
    path = write(tmp_path, "two.pdb", TWO_MODELS)
    first = quillax.read(path)
    assert (len(first), first.model, first.model_number) == (2, 1, 1)
    second = quillax.read(path, model=2)
    assert (len(second), second.model, second.model_number) == (3, 2, 2)
    assert second.path == str(path)
    assert second.coords[0].tolist() == [1.5, 2.5, 3.5]
    with pytest.raises(ValueError, match="has no model 3"):
        quillax.read(path, model=3)
    with pytest.raises(ValueError, match="has no model 2"):
        quillax.read(HELIX, model=2)
    with pytest.raises(ValueError):
        quillax.read(path, model=0)
    with pytest.raises(TypeError):
        quillax.read(path, model="2")
    with pytest.raises(TypeError):
        quillax.read(path, 2)  # model is keyword-only


def test_models_go_by_their_model_numbers(tmp_path):
    # As quillax-helices --model takes them: the number on the MODEL line.
    path = write(tmp_path, "numbered.pdb",
                 TWO_MODELS.replace("MODEL        1", "MODEL        5").replace("MODEL        2", "MODEL        7"))
    assert [len(quillax.read(path, model=n)) for n in (5, 7)] == [2, 3]
    assert quillax.read(path, model=7).model_number == 7
    with pytest.raises(ValueError, match="has no model 1"):
        quillax.read(path)


def test_residues_and_hetero_groups_in_file_order(tmp_path):
    s = quillax.read(write(tmp_path, "mixed.pdb", MIXED))
    assert [(r.name, r.number, r.insertion_code, r.chain, r.start, r.stop, r.hetero) for r in s.residues] == [
        ("GLY", 5, "", "A", 0, 2, False),
        ("ZN", 101, "", "A", 2, 3, True),
        ("SER", 5, "A", "A", 3, 6, False),
        ("LYS", 1, "", "B", 6, 7, False),
        ("HOH", 201, "", "A", 7, 8, True),
        ("HOH", 202, "", "B", 8, 9, True),
    ]
    # The zinc between residues and the waters after the last one are
    # groups of their own.
    assert s.name[s.residues[2].slice].tolist() == ["N", "CA", "CA"]
    assert len(s.residues[3]) == 1
    assert s.chain.tolist() == ["A", "A", "A", "A", "A", "A", "B", "A", "B"]
    assert s.is_hetatm.tolist() == [False, False, True, False, False, False, False, True, True]
    assert s.altloc.tolist() == ["", "", "", "", "A", "B", "", "", ""]
    assert s.insertion_code.tolist() == ["", "", "", "A", "A", "A", "", "", ""]
    assert s.header == "HEADER    TEST STRUCTURE"


def test_residues_of_the_samples_cover_every_atom_once(sample):
    s = quillax.read(sample)
    previous_stop = 0
    for r in s.residues:
        assert previous_stop == r.start < r.stop
        previous_stop = r.stop
        assert set(s.residue_number[r.slice].tolist()) == {r.number}
        assert set(s.chain[r.slice].tolist()) == {r.chain}
        assert s.residue_name[r.start] == r.name
        if r.hetero:
            assert s.is_hetatm[r.slice].all()
    assert previous_stop == len(s)


def test_empty_file_gives_an_empty_structure(tmp_path):
    s = quillax.read(write(tmp_path, "empty.pdb", ""))
    assert len(s) == 0 and s.residues == ()
    assert s.coords.shape == (0, 3) and s.name.shape == (0,)
    assert s.header is None
    assert quillax.contacts(s, 4.0).i.shape == (0,)


def test_columns_are_cached_read_only_copies():
    s = quillax.read(HELIX)
    assert s.coords is s.coords
    with pytest.raises(ValueError):
        s.coords[0, 0] = 1.0
    coords = s.coords
    del s
    assert coords.shape == (70, 3)  # the arrays outlive their structure
    with pytest.raises(TypeError):
        quillax.Structure()
    with pytest.raises(TypeError):
        pickle.dumps(quillax.read(HELIX))  # it owns library memory: send paths or arrays


def test_moved_atoms_are_written_back(tmp_path):
    s = quillax.read(BPTI)
    moved = s.coords + np.array([1.0, -2.0, 0.5])
    s.coords = moved
    np.testing.assert_array_equal(s.coords, moved)
    with pytest.raises(ValueError):
        s.coords = moved[:10]
    out = tmp_path / "moved.pdb"
    s.write_pdb(out)
    back = quillax.read(out)
    np.testing.assert_allclose(back.coords, moved, atol=5e-4)
    for name in ("serial", "name", "residue_name", "chain", "residue_number", "occupancy", "b_factor"):
        assert getattr(back, name).tolist() == getattr(s, name).tolist(), name


def test_written_lines_keep_the_pdb_columns(tmp_path, sample):
    out = tmp_path / "out.pdb"
    quillax.read(sample, keep_hydrogens=True).write_pdb(str(out))
    written = atom_lines(out)
    original = atom_lines(sample)
    assert len(written) == len(original)
    for a, b in zip(written, original):
        assert a[:6] == b[:6] and a[12:27] == b[12:27].replace("\0", " ")
        assert columns_of([a])["serial"] == columns_of([b])["serial"]


def test_write_errors_are_os_errors(tmp_path):
    s = quillax.read(HELIX)
    with pytest.raises(FileNotFoundError):
        s.write_pdb(tmp_path / "no" / "such" / "folder.pdb")
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError) as error:
            s.write_pdb("/dev/full")
        assert error.value.errno == 28  # ENOSPC
