"""Every form the library reads: gzip-compressed files read like their
plain copies; a compressed file cut short is a fatal report."""

import gzip
import os

import numpy as np
import pytest

import quillax
from conftest import SOURCE_DIR

HELIX = os.path.join(SOURCE_DIR, "examples", "helix.pdb")
COLUMNS = ("coords", "serial", "name", "altloc", "residue_name", "chain", "residue_number",
           "insertion_code", "occupancy", "b_factor", "element", "is_hetatm")


def compressed_copy(path, tmp_path):
    target = tmp_path / (os.path.basename(path) + ".gz")
    with open(path, "rb") as f:
        target.write_bytes(gzip.compress(f.read()))
    return target


def test_compressed_files_read_as_their_plain_copies(sample, tmp_path):
    plain = quillax.read(sample, keep_hydrogens=True)
    packed = quillax.read(compressed_copy(sample, tmp_path), keep_hydrogens=True)
    for name in COLUMNS:
        np.testing.assert_array_equal(getattr(packed, name), getattr(plain, name), err_msg=name)
    assert packed.residues == plain.residues
    assert packed.helices() == plain.helices()


def test_compressed_models_read_model_by_model(tmp_path):
    text = "".join("MODEL %8d\n%sENDMDL\n" % (n, "".join(
        "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00           C\n" % (k, k, n, k, 0.0)
        for k in range(1, n + 2))) for n in (1, 2, 3))
    path = tmp_path / "models.pdb.gz"
    path.write_bytes(gzip.compress(text.encode()))
    assert [len(quillax.read(path, model=n)) for n in (1, 2, 3)] == [2, 3, 4]
    assert quillax.read(path, model=3).coords[0].tolist() == [3.0, 1.0, 0.0]


def test_a_file_cut_short_raises_and_leaves_nothing_open(tmp_path):
    with open(HELIX, "rb") as f:
        data = gzip.compress(f.read())
    cut = tmp_path / "cut.pdb.gz"
    cut.write_bytes(data[: len(data) // 2])
    descriptors = len(os.listdir("/proc/self/fd"))
    for model in (1, 2) * 10:
        with pytest.raises(quillax.Error) as error:
            quillax.read(cut, model=model)
        assert str(error.value) == \
            "serious error: Failed to decompress input [ %s: unexpected end of file ]" % cut
        assert error.value.status == 100
    assert len(os.listdir("/proc/self/fd")) == descriptors
    assert len(quillax.read(HELIX)) == 70


MMCIF_DIR = os.path.join(SOURCE_DIR, "tests", "data", "mmcif")


def mmcif_pairs():
    """(mmCIF copy, its PDB original) of the fixtures; X-group.cif, where
    there is one, is the copy whose group_PDB column follows the original."""
    if not os.path.isdir(MMCIF_DIR):
        return []
    pairs = []
    for folder in (os.path.join(SOURCE_DIR, "tests", "data"), os.path.join(SOURCE_DIR, "examples")):
        for name in sorted(os.listdir(folder)):
            stem, ext = os.path.splitext(name)
            if ext != ".pdb" or any(os.path.basename(p) == name for _, p in pairs):
                continue
            for cif in (stem + "-group.cif", stem + ".cif"):
                if os.path.exists(os.path.join(MMCIF_DIR, cif)):
                    pairs.append((os.path.join(MMCIF_DIR, cif), os.path.join(folder, name)))
                    break
    return pairs


MMCIF_PAIRS = mmcif_pairs()
needs_mmcif = pytest.mark.skipif(not MMCIF_PAIRS, reason="no mmCIF fixtures")


@needs_mmcif
@pytest.mark.parametrize("cif,pdb", MMCIF_PAIRS, ids=[os.path.basename(c) for c, _ in MMCIF_PAIRS])
def test_mmcif_copies_read_as_their_pdb_files(cif, pdb, tmp_path):
    # The converter numbered the atoms afresh (a PDB file's TER records take
    # serial numbers) and wrote element symbols where the original has none.
    for keep in (False, True):
        plain = quillax.read(pdb, keep_hydrogens=keep)
        for path in (cif, compressed_copy(cif, tmp_path)):
            other = quillax.read(path, keep_hydrogens=keep)
            for name in COLUMNS:
                if name in ("serial", "element"):
                    continue
                np.testing.assert_array_equal(getattr(other, name), getattr(plain, name), err_msg=name)
            given = plain.element != ""
            np.testing.assert_array_equal(other.element[given], plain.element[given])
            assert np.all(np.diff(other.serial) > 0)
            assert other.residues == plain.residues
    a = [h.axis for h in quillax.read(cif).helices()]
    b = [h.axis for h in quillax.read(pdb).helices()]
    assert a == b


@needs_mmcif
def test_mmcif_models_read_model_by_model():
    cif = os.path.join(MMCIF_DIR, "helix-models.cif")
    pdb = os.path.join(SOURCE_DIR, "tests", "data", "helix-models.pdb")
    if not (os.path.exists(cif) and os.path.exists(pdb)):
        pytest.skip("no model fixtures")
    numbers = sorted(set(int(line[10:14]) for line in open(pdb) if line.startswith("MODEL ")))
    assert len(numbers) > 1
    for n in numbers:
        a, b = quillax.read(cif, model=n), quillax.read(pdb, model=n)
        assert a.model_number == b.model_number == n
        np.testing.assert_array_equal(a.coords, b.coords)
    with pytest.raises(ValueError):
        quillax.read(cif, model=max(numbers) + 1)


@needs_mmcif
def test_bad_mmcif_raises_and_the_next_file_reads(tmp_path):
    cif = os.path.join(MMCIF_DIR, "helix.cif")
    with open(cif) as f:
        lines = f.read().splitlines(keepends=True)
    # An atom_site row whose x coordinate is no number.
    header = [line.split()[0] for line in lines if line.startswith("_atom_site.")]
    k = max(i for i, line in enumerate(lines) if line.startswith("_atom_site.")) + 1
    words = lines[k].split()
    words[header.index("_atom_site.Cartn_x")] = "x1.5"
    bad = tmp_path / "bad.cif"
    bad.write_text("".join(lines[:k]) + " ".join(words) + "\n" + "".join(lines[k + 1:]))
    with pytest.raises(quillax.Error) as error:
        quillax.read(bad)
    assert error.value.status == 100
    assert str(error.value) == \
        "serious error: mmCIF value is not a number [ line %d: _atom_site.Cartn_x x1.5 ]" % (k + 1)
    assert len(quillax.read(cif)) == 70


@needs_mmcif
def test_long_mmcif_chain_names_are_kept(tmp_path):
    # helix.cif with its chain I renamed to a name of three characters.
    cif = os.path.join(MMCIF_DIR, "helix.cif")
    with open(cif) as f:
        lines = f.read().splitlines(keepends=True)
    header = [line.split()[0] for line in lines if line.startswith("_atom_site.")]
    first = max(i for i, line in enumerate(lines) if line.startswith("_atom_site.")) + 1
    column = header.index("_atom_site.auth_asym_id")
    for k in range(first, len(lines)):
        words = lines[k].split()
        if len(words) != len(header):
            break
        words[column] = "ABC"
        lines[k] = " ".join(words) + "\n"
    renamed = tmp_path / "renamed.cif"
    renamed.write_text("".join(lines))
    s = quillax.read(renamed)
    assert set(s.chain.tolist()) == {"ABC"} and s.chain.dtype == np.dtype("<U3")
    assert {r.chain for r in s.residues} == {"ABC"}
    original = quillax.read(cif)
    assert quillax.helix_axis(s, "ABC", 47, 56) == quillax.helix_axis(original, "I", 47, 56)
    with pytest.raises(ValueError, match="no chain named AB"):
        quillax.helix_axis(s, "AB", 47, 56)
