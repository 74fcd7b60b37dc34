"""Helix geometry from Python: the atoms of an axis, HELANAL local geometry
as numpy arrays, pairs of helices against numpy from the rows' tips, tilt."""

import math
import os

import numpy as np
import pytest

import quillax
from conftest import SOURCE_DIR

DATA = os.path.join(SOURCE_DIR, "tests", "data")


def read(name):
    return quillax.read(os.path.join(DATA, name))


def test_atom_choice_of_a_short_helix():
    s = read("1hel.pdb")
    ca = quillax.helix_axis(s, "A", 120, 124, atoms="ca")
    assert (ca.atoms, ca.residues) == (5, 5)
    assert ca.length == pytest.approx(7.76, abs=0.005)
    assert ca.direction == pytest.approx((-0.161, -0.849, -0.503), abs=0.0005)
    everything = quillax.helix_axis(s, "A", 120, 124)
    assert everything == quillax.helix_axis(s, "A", 120, 124, atoms="all")
    assert everything.direction == pytest.approx((-0.971, 0.228, 0.069), abs=0.0005)
    assert quillax.helix_axis(s, "A", 120, 124, atoms="backbone").atoms == 20
    # The rows of the helix records take the same choice.
    rows = {h.first_number: h for h in s.helices(atoms="ca")}
    assert rows[120].direction == ca.direction
    assert s.helices() == s.helices(atoms="all")
    for bad in ("CA", "side", None):
        with pytest.raises(ValueError):
            s.helices(atoms=bad)
        with pytest.raises(ValueError):
            quillax.helix_axis(s, "A", 120, 124, atoms=bad)


def test_geometry_arrays_of_a_helix():
    g = quillax.helix_geometry(read("1cbs.pdb"), "A", 25, 37)
    assert (g.carbons, g.runs) == (13, 1)
    assert g.twist.shape == g.rise.shape == g.radius.shape == g.bend.shape == (10,)
    assert g.local_axes.shape == g.window_origins.shape == (10, 3)
    assert g.origins.shape == (11, 3)
    assert list(g.window_first_number) == list(range(25, 35))
    assert g.window_first_insertion == [""] * 10
    # Bends need the window three on: the last three are not numbers.
    assert np.isnan(g.bend[-3:]).all() and not np.isnan(g.bend[:-3]).any()
    assert g.twist_mean == pytest.approx(np.mean(g.twist))
    assert g.twist_sd == pytest.approx(np.std(g.twist, ddof=1))
    assert g.bend_max == pytest.approx(np.nanmax(g.bend))
    k = int(np.nanargmax(g.bend))
    assert g.bend_max_at == (25 + k + 3, "")
    assert np.linalg.norm(g.axis) == pytest.approx(1.0)
    # N to C: along the tips.
    assert np.dot(np.subtract(g.c_tip, g.n_tip), g.axis) > 0


def test_geometry_equals_helanal_in_double_precision():
    helix_analysis = pytest.importorskip("MDAnalysis.analysis.helix_analysis")
    s = read("1cbs.pdb")
    g = quillax.helix_geometry(s, "A", 25, 37)
    coords = s.coords[(s.name == "CA") & (s.residue_number >= 25) & (s.residue_number <= 37)]
    r = helix_analysis.helix_analysis(np.asarray(coords, dtype=np.float64))
    np.testing.assert_allclose(g.twist, r["local_twists"], atol=1e-4)
    np.testing.assert_allclose(g.rise, r["local_heights"], atol=1e-5)
    np.testing.assert_allclose(g.turn_residues, r["local_nres_per_turn"], atol=1e-5)
    np.testing.assert_allclose(g.origins, r["local_origins"], atol=1e-4)
    np.testing.assert_allclose(g.bend[:-3], r["local_bends"], atol=0.01)
    np.testing.assert_allclose(g.axis, -r["global_axis"], atol=1e-5)


def test_short_helix_has_no_geometry():
    g = quillax.helix_geometry(read("hivp.pdb"), "A", 92, 94)
    assert g.carbons == 3 and g.runs == 0
    assert g.twist.shape == (0,) and g.origins.shape == (0, 3)
    assert g.twist_mean is None and g.bend_max_at is None and g.axis is None


def numpy_pair(a, b):
    """Crossing angle, segment and line distance of two rows from their tips."""
    p, u = np.array(a.n_tip), np.subtract(a.c_tip, a.n_tip)
    q, v = np.array(b.n_tip), np.subtract(b.c_tip, b.n_tip)
    n = np.cross(u, v)
    line = abs(np.dot(q - p, n)) / np.linalg.norm(n)
    # The torsion angle of p + u, p', q', q + v through the closest points.
    s, t = np.linalg.solve([[u @ u, -u @ v], [u @ v, -v @ v]], [(q - p) @ u, (q - p) @ v])
    p1, q1 = p + s * u, q + t * v
    b0, b1, b2 = -u, q1 - p1, v
    angle = math.degrees(math.atan2(np.linalg.norm(b1) * b0 @ np.cross(b1, b2),
                                    np.cross(b0, b1) @ np.cross(b1, b2)))
    # Segments: the closest points of the lines when both lie within, else
    # the least distance of an end to the other segment.
    def to_segment(x, o, d):
        return np.linalg.norm(o + np.clip((x - o) @ d / (d @ d), 0, 1) * d - x)
    if 0 <= s <= 1 and 0 <= t <= 1:
        segment = np.linalg.norm(q1 - p1)
    else:
        segment = min(to_segment(p, q, v), to_segment(p + u, q, v), to_segment(q, p, u),
                      to_segment(q + v, p, u))
    return angle, segment, line


def test_pairs_equal_numpy_from_the_rows_tips():
    s = read("1hel.pdb")
    for atoms in ("all", "ca"):
        helices = s.helices(atoms=atoms)
        pairs = quillax.helix_pairs(s, atoms=atoms)
        assert len(pairs) == len(helices) * (len(helices) - 1) // 2
        assert [(p.a.id, p.b.id) for p in pairs[:3]] == [("H1", "H2"), ("H1", "H3"), ("H1", "H4")]
        for pair in pairs:
            angle, segment, line = numpy_pair(pair.a, pair.b)
            assert pair.crossing_angle == pytest.approx(angle, abs=1e-6)
            assert pair.segment_distance == pytest.approx(segment, abs=1e-6)
            assert pair.line_distance == pytest.approx(line, abs=1e-6)
        touching = quillax.helix_pairs(s, atoms=atoms, in_contact=True)
        assert touching == [p for p in pairs if p.contacts > 0]
        assert 0 < len(touching) < len(pairs)


def test_tilt_against_a_reference_axis():
    s = read("1hel.pdb")
    for h in s.helices(atoms="ca", reference_axis=(0, 0, 2)):
        assert h.tilt == pytest.approx(math.degrees(math.acos(abs(h.direction[2]))), abs=1e-9)
    assert all(h.tilt is None for h in s.helices())
    for bad in ((0, 0, 0), (1, 0), (1, 0, float("nan"))):
        with pytest.raises(ValueError):
            s.helices(reference_axis=bad)


HELICES = os.path.join(os.environ.get("QUILLAX_BUILD_DIR", os.path.join(SOURCE_DIR, "build")),
                       "quillax-helices")


@pytest.mark.skipif(not os.access(HELICES, os.X_OK), reason="quillax-helices not built")
def test_command_pairs_equal_numpy_from_its_rows_tips():
    import subprocess
    from types import SimpleNamespace

    def table(*args):
        out = subprocess.run([HELICES, "--format", "csv"] + list(args), capture_output=True, text=True,
                             check=True).stdout.splitlines()
        names = out[0].split(",")
        return [dict(zip(names, line.split(","))) for line in out[1:]]

    path = os.path.join(DATA, "1hel.pdb")
    for atoms in ("all", "ca"):
        rows = {r["helix"]: SimpleNamespace(n_tip=[float(r[k]) for k in ("n_x", "n_y", "n_z")],
                                            c_tip=[float(r[k]) for k in ("c_x", "c_y", "c_z")])
                for r in table("--atoms", atoms, path)}
        pairs = table("--atoms", atoms, "--pairs", path)
        assert len(pairs) == 21
        for p in pairs:
            angle, segment, line = numpy_pair(rows[p["helix_a"]], rows[p["helix_b"]])
            # The rows' tips are printed to six decimals.
            assert float(p["crossing_angle"]) == pytest.approx(angle, abs=1e-3)
            assert float(p["segment_distance"]) == pytest.approx(segment, abs=1e-5)
            assert float(p["line_distance"]) == pytest.approx(line, abs=1e-5)
