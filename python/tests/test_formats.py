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
