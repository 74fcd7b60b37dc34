"""Every model of a file in one pass, model counts, and model numbers out of
range."""

import os

import pytest

import quillax
from conftest import SOURCE_DIR

DATA = os.path.join(SOURCE_DIR, "tests", "data")
MODELS_PDB = os.path.join(DATA, "helix-models.pdb")
MODELS_CIF = os.path.join(DATA, "mmcif", "helix-models.cif")

THREE_MODELS = """\
HELIX    1   1 ALA A    1  ALA A    3  1                                   3
MODEL        4
ATOM      1  N   ALA A   1       1.000   2.000   3.000  1.00 10.00           N
ENDMDL
MODEL        5
ATOM      1  N   ALA A   1       1.500   2.500   3.500  1.00 10.00           N
ATOM      2  CA  ALA A   1       2.500   2.500   3.500  1.00 10.00           C
ENDMDL
MODEL        6
ATOM      1  N   ALA A   1       1.500   2.500   3.500  1.00 10.00           N
ATOM      2  CA  ALA A   2       2.500   2.500   3.500  1.00 10.00           C
ATOM      3  C   ALA A   3       3.500   2.500   3.500  1.00 10.00           C
ENDMDL
END
"""


def summary(s):
    return (s.model, s.model_number, len(s), s.coords.sum().round(3))


def test_models_are_read_in_one_pass_as_read_gives_them(tmp_path):
    path = tmp_path / "three.pdb"
    path.write_text(THREE_MODELS)
    models = list(quillax.models(path))
    assert [(m.model, m.model_number, len(m)) for m in models] == [(4, 4, 1), (5, 5, 2), (6, 6, 3)]
    assert [summary(m) for m in models] == [summary(quillax.read(path, model=n)) for n in (4, 5, 6)]
    # Every model has the file's helix records.
    assert [len(m.helices()) for m in models] == [1, 1, 1]
    assert quillax.count_models(path) == 3


@pytest.mark.parametrize("path,count", [(MODELS_PDB, 2), (MODELS_CIF, 2), (os.path.join(DATA, "bpti.pdb"), 1),
                                        (os.path.join(DATA, "1cbs.cif.gz"), 1)])
def test_samples_models_and_counts(path, count):
    models = [summary(m) for m in quillax.models(path)]
    assert len(models) == count == quillax.count_models(path)
    assert models[0] == summary(quillax.read(path))


def test_interleaved_reads_keep_each_files_models():
    # Two files read model by model in turn, with other reads between: each
    # iterator goes on with its own file.
    a, b = quillax.models(MODELS_PDB), quillax.models(MODELS_CIF)
    got = []
    for _ in range(2):
        got.append(summary(next(a)))
        quillax.read(os.path.join(DATA, "bpti.pdb"))
        got.append(summary(next(b)))
    assert got == [summary(quillax.read(MODELS_PDB, model=1)), summary(quillax.read(MODELS_CIF, model=1)),
                   summary(quillax.read(MODELS_PDB, model=2)), summary(quillax.read(MODELS_CIF, model=2))]
    assert next(a, None) is None and next(b, None) is None


def test_record_types_of_every_model_follow_an_entity_table_after_the_atoms():
    # No group_PDB and the entity table last: the zinc and the waters of
    # every model are HETATM records, however the model is read, also when
    # another read between two models makes the iterator open the file again.
    path = os.path.join(DATA, "mmcif", "models-entity-last.cif")
    types = [[False] * 15 + [True] * 3] * 3
    assert [m.is_hetatm.tolist() for m in quillax.models(path)] == types
    assert [quillax.read(path, model=n).is_hetatm.tolist() for n in (1, 2, 3)] == types
    interleaved, got = quillax.models(path), []
    for _ in range(3):
        got.append(next(interleaved).is_hetatm.tolist())
        quillax.read(MODELS_CIF)
    assert got == types


def test_an_empty_file_and_errors(tmp_path):
    (tmp_path / "empty.pdb").write_text("")
    assert [len(m) for m in quillax.models(tmp_path / "empty.pdb")] == [0]
    with pytest.raises(FileNotFoundError):
        quillax.models(tmp_path / "missing.pdb")  # at the call, not at the first model
    with pytest.raises(FileNotFoundError):
        quillax.count_models(tmp_path / "missing.pdb")
    (tmp_path / "bad.cif").write_text("data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
                                      "_atom_site.Cartn_z\n1 abc 2 3\n")
    with pytest.raises(quillax.Error, match="not a number"):
        list(quillax.models(tmp_path / "bad.cif"))
    assert len(quillax.read(MODELS_PDB)) > 0  # the module goes on


def test_an_iterator_left_early_closes_its_file():
    iterator = quillax.models(MODELS_PDB)
    assert next(iterator).model == 1
    iterator.close()
    assert next(iterator, None) is None


@pytest.mark.parametrize("model", [2 ** 31, -2 ** 31 - 1, 2 ** 40, -2 ** 63])
def test_model_numbers_beyond_the_range_are_value_errors(model):
    with pytest.raises(ValueError, match="bpti.pdb has no model %d$" % model):
        quillax.read(os.path.join(DATA, "bpti.pdb"), model=model)
