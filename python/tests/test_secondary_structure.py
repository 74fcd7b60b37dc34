"""Secondary structure from the coordinates and the helices assigned from it,
against the strings mkdssp writes for the same files and the rows of
quillax-helices."""

import os
import subprocess

import numpy as np
import pytest

import quillax
from conftest import BUILD_DIR, SOURCE_DIR

DATA = os.path.join(SOURCE_DIR, "tests", "data")
HELICES = os.path.join(BUILD_DIR, "quillax-helices")

# mkdssp 4.2.2's states of these files ('-' for a blank).
BPTI = "--SGGGSPP---S----EEEEEEETTTTEEEEEEE-SSS--SS-BSSHHHHHHHHTT-"


def states(structure):
    return "".join(structure.secondary_structure()).replace(" ", "-")


def test_one_state_per_residue_hetero_groups_blank():
    s = quillax.read(os.path.join(DATA, "bpti.pdb"))
    ss = s.secondary_structure()
    assert isinstance(ss, np.ndarray) and ss.dtype == np.dtype("<U1")
    assert len(ss) == len(s.residues)
    assert states(s) == BPTI
    cbs = quillax.read(os.path.join(DATA, "1cbs.cif.gz"))
    protein = [r for r in cbs.residues if not r.hetero]
    assert len(protein) == 137
    assert all(state == " " for r, state in zip(cbs.residues, cbs.secondary_structure()) if r.hetero)
    assert states(cbs)[:40] == "----EEEEEEEEESHHHHHHHTT--HHHHHHHHHHHTS-E"


def test_helices_by_source():
    s = quillax.read(os.path.join(DATA, "bpti.pdb"))
    (record,) = s.helices()
    assert (record.id, record.source, record.helix_class) == ("H4", "record", "alpha")
    (assigned,) = s.helices("assigned")
    assert (assigned.id, assigned.source, assigned.helix_class) == ("H1", "assigned", "alpha")
    assert (assigned.first_number, assigned.last_number) == (48, 55)
    assert s.helices("assigned", min_residues=9) == []
    no_records = quillax.read(os.path.join(DATA, "1zaa1.pdb"))
    assert no_records.helices() == no_records.helices("assigned") != []
    assert no_records.helices("records") == []
    with pytest.raises(ValueError):
        s.helices("dssp")


@pytest.mark.skipif(not os.access(HELICES, os.X_OK), reason="quillax-helices not built")
def test_assigned_helices_equal_the_commands_rows():
    path = os.path.join(DATA, "1cbs.pdb")
    out = subprocess.run([HELICES, "--helices", "assigned", path], capture_output=True, text=True).stdout
    rows = [line.split("\t") for line in out.splitlines()[1:]]
    helices = quillax.read(path).helices("assigned")
    assert [(r[2], r[3], r[4], int(r[7]), int(r[10]), "%f" % float(r[14])) for r in rows] == \
        [(h.id, h.source, h.helix_class, h.first_number, h.last_number, "%f" % h.n_tip[0]) for h in helices]
