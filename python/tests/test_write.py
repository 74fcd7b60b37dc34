"""Structure.write: PDB and mmCIF by the name, read back as they were read,
selections, and what the PDB format cannot hold."""

import gzip
import os
import subprocess

import numpy as np
import pytest

import quillax
from conftest import BUILD_DIR, SOURCE_DIR

HELICES = os.path.join(BUILD_DIR, "quillax-helices")
DATA = os.path.join(SOURCE_DIR, "tests", "data")
SAMPLES = sorted(os.path.join(DATA, f) for f in os.listdir(DATA) if f.endswith(".pdb")) + [
    os.path.join(DATA, "1cbs.cif.gz"), os.path.join(DATA, "mmcif", "1cbs.cif")]
FIELDS = ("serial", "name", "altloc", "residue_name", "chain", "residue_number", "insertion_code",
          "occupancy", "b_factor", "element", "is_hetatm")


def command_rows(path):
    """quillax-helices rows without the file column, and its status."""
    result = subprocess.run([HELICES, path], capture_output=True, text=True)
    return result.returncode, [line.split("\t", 1)[1] for line in result.stdout.splitlines()]


def helix_fields(s):
    return [(h.id, h.chain, h.first_number, h.first_insertion, h.last_number, h.atoms, round(h.length, 6))
            for h in s.helices()]


@pytest.mark.parametrize("sample", SAMPLES, ids=os.path.basename)
@pytest.mark.parametrize("suffix", [".pdb", ".cif", ".ent.gz", ".cif.gz"])
def test_read_write_read_gives_what_was_read(tmp_path, sample, suffix):
    s = quillax.read(sample)
    path = str(tmp_path / ("out" + suffix))
    s.write(path)
    if suffix.endswith(".gz"):
        with gzip.open(path) as f:
            f.read()
    again = quillax.read(path)
    assert len(again) == len(s)
    assert np.array_equal(np.round(again.coords, 3), np.round(s.coords, 3))
    for field in FIELDS:
        assert getattr(again, field).tolist() == getattr(s, field).tolist(), field
    assert again.cell == s.cell and again.space_group == s.space_group
    assert helix_fields(again) == helix_fields(s)
    assert again.residues == s.residues
    assert command_rows(path) == command_rows(sample)


def test_pdb_lines_have_header_records_elements_ter_and_end(tmp_path):
    path = str(tmp_path / "1cbs.pdb")
    quillax.read(os.path.join(DATA, "1cbs.cif.gz")).write(path)
    with open(path) as f:
        lines = f.read().splitlines()
    assert [line[:6] for line in lines[:7]] == ["HELIX ", "HELIX ", "CRYST1", "SCALE1", "SCALE2", "SCALE3",
                                                 "MODEL "]
    assert lines[2] == "CRYST1   45.650   47.560   77.610  90.00  90.00  90.00 P212121    "
    assert lines[7] == "ATOM      1  N   PRO A   1      16.979  13.301  44.555  1.00 30.05           N"
    ter = [k for k, line in enumerate(lines) if line.startswith("TER")]
    assert len(ter) == 1 and lines[ter[0] + 1].startswith("HETATM")
    assert lines[-2:] == ["ENDMDL", "END"]


def test_a_selection_writes_its_atoms_and_the_helices_inside_it(tmp_path):
    s = quillax.read(os.path.join(DATA, "hivp.pdb"))
    h = s.helices()[2]
    mask = (s.chain == h.chain) & (s.residue_number >= h.first_number) & (s.residue_number <= h.last_number)
    for select in (mask, np.flatnonzero(mask), np.flatnonzero(mask).tolist()):
        path = str(tmp_path / "helix.cif")
        s.write(path, select=select)
        part = quillax.read(path)
        assert part.serial.tolist() == s.serial[mask].tolist()
        assert [(x.id, x.length) for x in part.helices()] == [(h.id, h.length)]
    # Half of the helix: its record is not written.
    half = mask & (s.residue_number < h.last_number)
    s.write(str(tmp_path / "half.pdb"), select=half)
    assert quillax.read(str(tmp_path / "half.pdb")).helices() == []
    with pytest.raises(ValueError, match="one entry per atom"):
        s.write(str(tmp_path / "x.pdb"), select=mask[:-1])
    with pytest.raises(IndexError):
        s.write(str(tmp_path / "x.pdb"), select=[len(s)])
    with pytest.raises(TypeError):
        s.write(str(tmp_path / "x.pdb"), select=["A"])


LONG_CHAINS = """\
data_x
loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.auth_asym_id
_atom_site.auth_seq_id
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
ATOM 1 C CA ALA AAA 1 1.0 2.0 3.0
ATOM 2 C CA ALA 'B B' 2 2.0 2.0 3.0
ATOM 3 C CA ALA A 3 3.0 2.0 3.0
"""


def test_long_chain_names_need_mmcif(tmp_path):
    (tmp_path / "long-in.cif").write_text(LONG_CHAINS)
    s = quillax.read(str(tmp_path / "long-in.cif"))
    assert s.chain.tolist() == ["AAA", "B B", "A"]
    s.write(str(tmp_path / "long.cif"))
    assert quillax.read(str(tmp_path / "long.cif")).chain.tolist() == s.chain.tolist()
    with pytest.raises(ValueError, match="the PDB format cannot hold it"):
        s.write(str(tmp_path / "long.pdb"))
    assert not (tmp_path / "long.pdb").exists()


def test_names_and_paths_that_cannot_be_written(tmp_path):
    s = quillax.read(os.path.join(DATA, "bpti.pdb"))
    with pytest.raises(ValueError, match=r"none of \.pdb, \.ent, \.cif"):
        s.write(str(tmp_path / "bpti.txt"))
    with pytest.raises(FileNotFoundError):
        s.write(str(tmp_path / "no" / "bpti.pdb"))
    s.write(tmp_path / "bpti.PDB")  # os.PathLike, any case
    assert len(quillax.read(tmp_path / "bpti.PDB")) == len(s)
