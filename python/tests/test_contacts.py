"""Contacts from the neighbour grid against an all-pairs check in numpy."""

import numpy as np
import pytest

import quillax


def all_pairs(structure, cutoff):
    """Pairs i < j closer than cutoff among the atoms the library takes into
    calculations (alternate locations blank or A), by brute force."""
    xyz = structure.coords
    taken = np.isin(structure.altloc, ["", "A"])
    d = np.sqrt(((xyz[:, None, :] - xyz[None, :, :]) ** 2).sum(axis=2))
    close = (d < cutoff) & taken[:, None] & taken[None, :]
    i, j = np.nonzero(np.triu(close, k=1))
    return i, j, d[i, j]


@pytest.mark.parametrize("cutoff", [2.0, 4.0, 6.5])
def test_contacts_equal_all_pairs(sample, cutoff):
    s = quillax.read(sample, keep_hydrogens=True)
    found = quillax.contacts(s, cutoff)
    i, j, d = all_pairs(s, cutoff)
    assert found.i.dtype == np.int64 and found.distance.dtype == np.float64
    np.testing.assert_array_equal(found.i, i)
    np.testing.assert_array_equal(found.j, j)
    np.testing.assert_allclose(found.distance, d, rtol=0, atol=1e-12)


ATOMS = """\
ATOM      1  CA  GLY A   1       0.000   0.000   0.000  1.00 10.00           C
ATOM      2  CA  GLY A   2       4.000   0.000   0.000  1.00 10.00           C
ATOM      3  CA  GLY A   3       0.000   3.990   0.000  1.00 10.00           C
ATOM      4  CA BGLY A   4       0.000   0.000   1.000  1.00 10.00           C
ATOM      5  CA  GLY A   5      50.000  50.000  50.000  1.00 10.00           C
"""


def test_contact_rule_and_left_out_atoms(tmp_path):
    path = tmp_path / "atoms.pdb"
    path.write_text(ATOMS)
    s = quillax.read(path)
    # At exactly the cut-off no contact; the alternate location B takes no
    # part; the far atom has none.
    i, j, d = quillax.contacts(s, 4.0)
    assert list(zip(i.tolist(), j.tolist())) == [(0, 2)]
    assert d.tolist() == [3.99]
    i, j, d = quillax.contacts(s, 100.0)
    assert list(zip(i.tolist(), j.tolist())) == [(0, 1), (0, 2), (0, 4), (1, 2), (1, 4), (2, 4)]


@pytest.mark.parametrize("cutoff", [0.0, -1.0, float("nan"), float("inf")])
def test_cutoff_must_be_a_positive_distance(cutoff, tmp_path):
    path = tmp_path / "atoms.pdb"
    path.write_text(ATOMS)
    with pytest.raises(ValueError):
        quillax.contacts(quillax.read(path), cutoff)
    with pytest.raises(TypeError):
        quillax.contacts("atoms.pdb", 4.0)


def test_searches_over_several_structures_stay_apart(tmp_path, sample):
    # The grid is process-wide: each search builds it for its own structure,
    # also after the structure of the last search went away.
    path = tmp_path / "atoms.pdb"
    path.write_text(ATOMS)
    small = quillax.read(path)
    first = quillax.contacts(quillax.read(sample), 4.0)
    quillax.contacts(small, 4.0)
    again = quillax.contacts(quillax.read(sample), 4.0)
    for a, b in zip(first, again):
        np.testing.assert_array_equal(a, b)
