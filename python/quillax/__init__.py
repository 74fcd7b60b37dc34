"""Quillax: protein structures from Python, on the Quillax C++ library.

Read a structure, take its atoms as numpy arrays, find contacts and helix
axes, and write it back:

    >>> import quillax
    >>> s = quillax.read("bpti.pdb")
    >>> s.coords.shape                        # doctest: +SKIP
    (454, 3)
    >>> i, j, d = quillax.contacts(s, 4.0)    # doctest: +SKIP

The library's state is process-wide: calls into it are serialised by one
lock, and the GIL is released while a file is read and while contacts and
helix axes are computed, so other Python threads keep running. Work over many
files in parallel goes through processes (multiprocessing or
concurrent.futures). Fatal reports of the library raise quillax.Error; its
progress and debug lines are hidden unless set_verbose(True).
"""

import dataclasses
import math
import os
import re
import warnings
from dataclasses import dataclass
from typing import NamedTuple, Optional, Tuple

import numpy as np

from . import _quillax
from ._quillax import Error, __version__

__all__ = [
    "Contacts",
    "Error",
    "Helix",
    "HelixAxis",
    "HelixGeometry",
    "HelixPair",
    "Residue",
    "Structure",
    "__version__",
    "contacts",
    "count_models",
    "helix_axis",
    "helix_geometry",
    "helix_pairs",
    "helix_table",
    "models",
    "read",
    "set_verbose",
]

# Model numbers are C ints.
_MODEL_MIN, _MODEL_MAX = -2 ** 31, 2 ** 31 - 1


def _path_bytes(path):
    """The path as the bytes the system takes (str or os.PathLike)."""
    return os.fsencode(os.fspath(path))


def read(path, *, model=1, keep_hydrogens=False):
    """Read a structure file and return a Structure.

    Every format the library reads: PDB and PDBx/mmCIF, either
    gzip-compressed, recognised by the file's content.

    path            the file, as str, bytes or os.PathLike.
    model           the number of the model to read, as its MODEL line (or
                    pdbx_PDB_model_num) gives it; a file without MODEL lines
                    is model 1. Model 1 comes with every record before it.
    keep_hydrogens  keep hydrogen and deuterium atoms, which are otherwise
                    passed over as the library's reader does.

    Alternate locations are all kept; those other than blank and "A" are left
    out of calculations (contacts, helix axes) as in the library.

    Raises FileNotFoundError (and the other OSError kinds) when the file
    cannot be read, ValueError when it has no such model, and quillax.Error
    when the library reports a fatal error (its text is the message).
    """
    if isinstance(model, bool) or not isinstance(model, int):
        raise TypeError("model must be an int, not %s" % type(model).__name__)
    if not _MODEL_MIN <= model <= _MODEL_MAX:
        raise ValueError("{} has no model {}".format(path, model))
    handle = _quillax.read(_path_bytes(path), path, model, bool(keep_hydrogens))
    return Structure._from_handle(handle)


def models(path, *, keep_hydrogens=False):
    """Iterate over the models of a file in one pass, each a Structure.

    The file is read once, model after model, as quillax-helices
    --all-models reads it: a model is a stretch up to an ENDMDL line (or
    the rows of one pdbx_PDB_model_num) that holds atoms; a file without
    models is one model. Every model has the file's helix records. The
    path is opened at once (OSError when it cannot be read); the file is
    closed when the iteration ends or the iterator is closed or dropped.
    keep_hydrogens as for read().
    """
    reader = _quillax.ModelReader(_path_bytes(path), path, bool(keep_hydrogens))
    return _model_iterator(reader)


def _model_iterator(reader):
    try:
        while True:
            handle = reader.next()
            if handle is None:
                return
            yield Structure._from_handle(handle)
    finally:
        reader.close()


def count_models(path):
    """The number of models of a file (1 for a file without models), read
    through once."""
    return _quillax.count_models(_path_bytes(path), path)


def helix_table(paths, *, jobs=None, **options):
    """The rows of quillax-helices for many files, as one table: a pandas
    DataFrame, or a dict of numpy arrays without pandas (see
    quillax._table.helix_table, imported on first use, for the options)."""
    from ._table import helix_table as table
    return table(paths, jobs=jobs, **options)


def set_verbose(on=True):
    """Show the library's progress and debug lines on sys.stderr.

    They are hidden by default. The lines of a call are written when the call
    ends. Returns the previous setting.
    """
    return _quillax.set_verbose(bool(on))


@dataclass(frozen=True)
class Residue:
    """A residue of a structure: a run of consecutive ATOM records with the
    same residue number, chain and insertion code.

    start and stop give its atoms' index range in the structure's per-atom
    arrays (structure.coords[residue.slice]). A residue of the library is a
    run of ATOM records; the other groups of atom records (ligands, waters:
    a run of records with the same chain, number, insertion code and name)
    are listed too, with hetero True.
    """

    name: str
    number: int
    insertion_code: str
    chain: str
    start: int
    stop: int
    hetero: bool = False

    @property
    def slice(self):
        """slice(start, stop), to index the per-atom arrays."""
        return slice(self.start, self.stop)

    def __len__(self):
        return self.stop - self.start


class Contacts(NamedTuple):
    """Pairs of atoms in contact: indices i < j into the per-atom arrays and
    their distances, ordered by i, then j."""

    i: np.ndarray
    j: np.ndarray
    distance: np.ndarray


Point = Tuple[float, float, float]


@dataclass(frozen=True)
class HelixAxis:
    """The principal axis of the atoms of a residue range, as the quillax
    tool computes it for a file holding just that range.

    atoms      the atoms used; residues: the residues among them
    n_tip      the N-terminal tip (x, y, z): the point of the axis level with
               the first atom; c_tip: level with the last atom
    length     the distance between the tips (Angstrom)
    direction  the unit vector from the N to the C tip; None where the tips
               coincide
    """

    atoms: int
    residues: int
    n_tip: Point
    c_tip: Point
    length: float
    direction: Optional[Point]


@dataclass(frozen=True)
class Helix:
    """One helix record of a file with its axis: a row of quillax-helices.

    model, id (the record's identifier, else its serial number), chain (full
    name), first and last residue (name, number, insertion code as in the
    record), then the axis fields of HelixAxis, and tilt: the angle in
    degrees (0 to 90) between the axis and the reference direction given to
    Structure.helices (None without one, or where the tips coincide).
    """

    model: int
    id: str
    chain: str
    first_residue: str
    first_number: int
    first_insertion: str
    last_residue: str
    last_number: int
    last_insertion: str
    atoms: int
    residues: int
    n_tip: Point
    c_tip: Point
    length: float
    direction: Optional[Point]
    tilt: Optional[float] = None
    source: str = "record"
    helix_class: Optional[str] = None

    @property
    def axis(self):
        """The axis fields as a HelixAxis."""
        return HelixAxis(self.atoms, self.residues, self.n_tip, self.c_tip, self.length,
                         self.direction)


_RESIDUE = re.compile(r"\s*(-?\d+)\s*([^\s\d-]?)\s*\Z")


def _residue_id(value, what):
    """(number, insertion code) of a residue given as 47, "47A" or (47, "A")."""
    if isinstance(value, bool):
        raise TypeError("%s must be a residue number, not bool" % what)
    if isinstance(value, int):
        return value, " "
    if isinstance(value, str):
        match = _RESIDUE.match(value)
        if match is None:
            raise ValueError("%s: %r is no residue number with an optional insertion code" % (what, value))
        return int(match.group(1)), match.group(2) or " "
    if isinstance(value, tuple) and len(value) == 2:
        number, insertion = value
        if isinstance(number, bool) or not isinstance(number, int) or not isinstance(insertion, str) \
                or len(insertion) > 1:
            raise TypeError("%s as a tuple is (number, insertion code)" % what)
        return number, insertion or " "
    raise TypeError("%s must be a residue number, a text such as \"47A\" or (number, insertion code)"
                    % what)


_COLUMNS = (
    "coords",
    "serial",
    "name",
    "altloc",
    "residue_name",
    "chain",
    "residue_number",
    "insertion_code",
    "occupancy",
    "b_factor",
    "element",
    "is_hetatm",
)


def _column_property(name, doc):
    def get(self):
        array = self._columns.get(name)
        if array is None:
            array = self._handle.column(name)
            array.setflags(write=False)
            self._columns[name] = array
        return array

    get.__name__ = name
    return property(get, doc=doc)


class Structure:
    """A structure read by quillax.read: the atoms of one model, in file order.

    It owns the library's records and releases them when it goes. The
    per-atom columns are numpy arrays, made on first use and read-only (copy
    one to change it; assign coords to move the atoms):

        coords          (N, 3) float64, Angstrom
        serial          int32, the atom serial number
        name            str, the atom name without blanks ("CA")
        altloc          str, the alternate location ("" for none)
        residue_name    str ("ALA")
        chain           str, the chain's full name
        residue_number  int32
        insertion_code  str ("" for none)
        occupancy       float64
        b_factor        float64
        element         str, the element symbol as the file gives it
        is_hetatm       bool, a HETATM record

    len(structure) is the number of atoms; structure.residues the residues.
    """

    __slots__ = ("_handle", "_columns", "_residues")

    def __init__(self):
        raise TypeError("structures come from quillax.read()")

    @classmethod
    def _from_handle(cls, handle):
        self = object.__new__(cls)
        self._handle = handle
        self._columns = {}
        self._residues = None
        return self

    def __len__(self):
        return self._handle.atom_count

    def __repr__(self):
        return "<quillax.Structure %r model %d: %d atoms, %d residues>" % (
            self.path, self.model, len(self), self._handle.residue_count)

    coords = _column_property("coords", "(N, 3) float64 coordinates in Angstrom.")

    @coords.setter
    def coords(self, value):
        self._handle.set_coords(value)
        self._columns.pop("coords", None)

    serial = _column_property("serial", "Atom serial numbers (int32).")
    name = _column_property("name", "Atom names without blanks.")
    altloc = _column_property("altloc", "Alternate location indicators (\"\" for none).")
    residue_name = _column_property("residue_name", "Residue names.")
    chain = _column_property("chain", "Full chain names.")
    residue_number = _column_property("residue_number", "Residue sequence numbers (int32).")
    insertion_code = _column_property("insertion_code", "Insertion codes (\"\" for none).")
    occupancy = _column_property("occupancy", "Occupancies (float64).")
    b_factor = _column_property("b_factor", "Temperature factors (float64).")
    element = _column_property("element", "Element symbols as the file gives them.")
    is_hetatm = _column_property("is_hetatm", "True for atoms of HETATM records.")

    @property
    def residues(self):
        """The residues, in file order, as a tuple of Residue."""
        if self._residues is None:
            names, numbers, insertions, chains, starts, stops, hetero = self._handle.residue_table()
            self._residues = tuple(
                Residue(*row)
                for row in zip(names.tolist(), numbers.tolist(), insertions.tolist(),
                               chains.tolist(), starts.tolist(), stops.tolist(), hetero.tolist()))
        return self._residues

    @property
    def path(self):
        """The path the structure was read from."""
        return self._handle.path

    @property
    def model(self):
        """The number of the model read (its MODEL number; 1 for a file
        without MODEL lines)."""
        return self._handle.model_label

    @property
    def model_number(self):
        """The number on the model's MODEL line, or None without one."""
        return self._handle.model_number

    @property
    def header(self):
        """The file's header line (the HEADER record), or None."""
        return self._handle.header

    @property
    def cell(self):
        """The crystal cell (a, b, c, alpha, beta, gamma); zeros without one."""
        return self._handle.cell

    @property
    def space_group(self):
        """The space group without blanks ("P212121"); "" without one."""
        return self._handle.space_group

    def helices(self, source="auto", *, atoms="all", hydrogens=False, reference_axis=None,
                min_residues=4):
        """The helices of the file with their axes, as a list of Helix.

        source "records" gives one Helix per HELIX record, in the file's
        order; "assigned" one per helix assigned from the coordinates (a run
        of H, G or I states of secondary_structure() of at least
        min_residues residues, id "H1", "G2"...); "auto" (the default) the
        records where the file has any, else the assigned helices. Each
        Helix has its source ("record" or "assigned") and helix_class (the
        class by name: "alpha", "3-10", "pi"...; None for none). They equal
        the rows quillax-helices prints for the file (with the same
        --helices, --min-residues, --atoms and --reference-axis), also for
        a structure read with
        keep_hydrogens=True: hydrogens take part in an axis only with
        hydrogens=True. A record whose axis cannot be computed (a range
        without atoms, a record naming two chains) gives no Helix and a
        RuntimeWarning that names it and the reason.

        atoms           the atoms of each axis: "all" (those the quillax tool
                        takes), "backbone" (N, CA, C, O) or "ca" (the alpha
                        carbons, the choice for short helices).
        reference_axis  a direction (x, y, z), such as a membrane normal: each
                        Helix then has its tilt against it.
        """
        reference = _reference_axis(reference_axis)
        failures = []
        if source not in ("records", "assigned", "auto"):
            raise ValueError('source must be "records", "assigned" or "auto", not %r' % (source,))
        rows = self._handle.helix_rows(failures, bool(hydrogens), _atoms_name(atoms), source,
                                       int(min_residues))
        for helix_id, reason in failures:
            warnings.warn("%s: helix %s: %s" % (self.path, helix_id, reason), RuntimeWarning,
                          stacklevel=2)
        helices = [Helix(*row[:-2], source=row[-2], helix_class=row[-1]) for row in rows]
        if reference is not None:
            helices = [dataclasses.replace(h, tilt=None if h.direction is None
                                           else _quillax.axis_tilt(h.direction, reference))
                       for h in helices]
        return helices

    def secondary_structure(self):
        """The secondary structure assigned from the backbone coordinates
        (Kabsch and Sander, as mkdssp 4.x assigns it): a numpy array of
        one-letter states, one per residue of residues, "H" (alpha helix),
        "G" (3-10), "I" (pi), "E" (strand), "B" (bridge), "T" (turn), "S"
        (bend), "P" (polyproline II) or " " (none, and for residues that
        take no part: hetero groups, residues missing backbone atoms)."""
        return self._handle.secondary_states()

    def write_pdb(self, path):
        """Write the structure as a PDB file (replaced if it exists).

        Every atom is written in file order, with the fixed PDB columns the
        library's writer gives. Raises OSError when the file cannot be
        written.
        """
        self._handle.write_pdb(_path_bytes(path), path)

    def write(self, path, *, select=None):
        """Write the structure as it was read, PDB or mmCIF by the name.

        ".pdb" and ".ent" give PDB, ".cif" mmCIF, either followed by ".gz"
        for a gzip-compressed file (replaced if it exists). Written: the
        crystal cell and space group, the scale matrix where the file had
        one, the helix records, the disulphide bonds, the MODEL number, the
        atoms with their elements and chains as read (TER after each chain,
        END); mmCIF with auth and label items, so that long chain names are
        kept.

        select  a boolean mask over the atoms or an array of atom indices:
                only those atoms are written, with the helix records whose
                residues and the bonds whose sulphurs are wholly among them.

        Raises OSError when the file cannot be written, ValueError for a
        name of another kind or a structure the PDB format cannot hold (a
        chain name longer than one character, numbers wider than their
        columns: write mmCIF instead).
        """
        keep = None
        if select is not None:
            select = np.asarray(select)
            n = len(self)
            if select.dtype == bool:
                if select.shape != (n,):
                    raise ValueError("a boolean selection needs one entry per atom (%d)" % n)
                keep = select.astype(np.uint8)
            elif select.dtype.kind in "iu" or select.size == 0:
                index = select.astype(np.int64).ravel()
                if index.size and (index.min() < -n or index.max() >= n):
                    raise IndexError("atom index out of range for %d atoms" % n)
                keep = np.zeros(n, dtype=np.uint8)
                keep[index] = 1
            else:
                raise TypeError("select must be a boolean mask or an array of atom indices")
        self._handle.write(_path_bytes(path), path, keep)


def _range_args(function, structure, chain, first, last):
    """The checked arguments of a residue range: first number, insertion
    code, last number, insertion code."""
    if not isinstance(structure, Structure):
        raise TypeError("%s() takes a Structure" % function)
    if not isinstance(chain, str):
        raise TypeError("chain must be a str")
    return _residue_id(first, "first") + _residue_id(last, "last")


def _atoms_name(atoms):
    if atoms not in ("all", "backbone", "ca"):
        raise ValueError('atoms must be "all", "backbone" or "ca", not %r' % (atoms,))
    return atoms


def _reference_axis(reference):
    """The reference direction as three floats, or None; ValueError for a
    zero or not finite vector."""
    if reference is None:
        return None
    values = tuple(float(v) for v in reference)
    if len(values) != 3 or not all(math.isfinite(v) for v in values) or values == (0.0, 0.0, 0.0):
        raise ValueError("reference_axis must be three finite numbers, not all zero")
    return values


def helix_axis(structure, chain, first, last, *, atoms="all", hydrogens=False):
    """The axis of a residue range of a structure, as a HelixAxis.

    chain is the chain's full name (or its character; "" for a blank chain);
    first and last are residue numbers, texts with an insertion code ("47A")
    or (number, insertion code) pairs. The atoms taken are those the quillax
    tool would take from a file cut to the range: the atom records (ATOM and
    HETATM) of the chain from first to last in file order, without those
    left out of calculations (and hydrogens of a structure read with them,
    unless hydrogens=True); with atoms="backbone" only those named N, CA, C
    and O, with atoms="ca" only the alpha carbons. Raises ValueError for an
    unknown chain or a range without atoms, quillax.Error when the numeric
    layer fails.
    """
    first_number, first_insertion, last_number, last_insertion = _range_args(
        "helix_axis", structure, chain, first, last)
    return HelixAxis(*structure._handle.range_axis(chain, first_number, first_insertion,
                                                   last_number, last_insertion, bool(hydrogens),
                                                   _atoms_name(atoms)))


@dataclass(frozen=True, eq=False)
class HelixGeometry:
    """The shape of a helix from its alpha carbons (HELANAL, Bansal et al.
    2000), as quillax-helices --geometry and --local give it.

    Per window of four consecutive alpha carbons (numpy arrays of one row
    per window, NaN where the carbons are collinear or coincident):
    window_first_number, window_first_insertion (a list of str): the
    window's first residue; twist (degrees), rise (Angstrom), turn_residues
    (residues per turn), radius (Angstrom), bend (degrees between the
    window's axis and that of the window three on; NaN where there is
    none), local_axes and window_origins (n x 3: the local axis, unit, and
    the local origin at the window's second carbon). origins (m x 3): every
    local origin, one per carbon but the first and last of each unbroken
    run, as MDAnalysis's HELANAL gives local_origins. A chain break
    (consecutive carbons more than 4.2 A apart) splits the helix into runs;
    no window spans one.

    Per helix: carbons, runs (of four or more carbons), the means and
    sample standard deviations of twist, rise, turn_residues and radius,
    bend_mean, bend_max and bend_max_at ((number, insertion code) of the
    residue at the middle of the largest bend), axis (the fitted global
    axis, unit, pointing from the N- to the C-terminus: HELANAL's points the
    other way) and its tips n_tip and c_tip. Undefined values are None.
    """

    window_first_number: np.ndarray
    window_first_insertion: list
    twist: np.ndarray
    rise: np.ndarray
    turn_residues: np.ndarray
    radius: np.ndarray
    bend: np.ndarray
    local_axes: np.ndarray
    window_origins: np.ndarray
    origins: np.ndarray
    carbons: int
    runs: int
    twist_mean: Optional[float]
    twist_sd: Optional[float]
    rise_mean: Optional[float]
    rise_sd: Optional[float]
    turn_residues_mean: Optional[float]
    turn_residues_sd: Optional[float]
    radius_mean: Optional[float]
    radius_sd: Optional[float]
    bend_mean: Optional[float]
    bend_max: Optional[float]
    bend_max_at: Optional[Tuple[int, str]]
    axis: Optional[Point]
    n_tip: Optional[Point]
    c_tip: Optional[Point]


def helix_geometry(structure, chain, first, last):
    """The HelixGeometry of a residue range (chain, first and last as for
    helix_axis). A range with fewer than four alpha carbons gives empty
    arrays and None for every summary value; raises ValueError for an
    unknown chain."""
    first_number, first_insertion, last_number, last_insertion = _range_args(
        "helix_geometry", structure, chain, first, last)
    values = _quillax.helix_geometry(structure._handle, chain, first_number, first_insertion,
                                     last_number, last_insertion)
    return HelixGeometry(**values)


class HelixPair(NamedTuple):
    """Two helices of one structure and the geometry of their axes, as
    quillax-helices --pairs gives it.

    a, b              the two Helix rows (a before b in the file)
    crossing_angle    the dihedral angle between the axes (N to C) about
                      their line of closest approach, -180 to 180 degrees
                      (Chothia et al. 1981): looking along that line from a
                      to b, positive when a's direction turns clockwise onto
                      b's; 0 for parallel, 180 for antiparallel axes; None
                      where an axis has no direction
    segment_distance  the least distance between the two axes from tip to
                      tip (Angstrom)
    line_distance     the least distance between the two infinite lines
    contacts          residue pairs (one of each helix) with any atoms closer
                      than the cut-off
    """

    a: Helix
    b: Helix
    crossing_angle: Optional[float]
    segment_distance: float
    line_distance: float
    contacts: int


def helix_pairs(structure, atoms="all", cutoff=4.0, in_contact=False):
    """Every pair of the structure's helices (its helix records with an
    axis, Structure.helices(atoms)), as HelixPair, in the order (1, 2),
    (1, 3), ..., (2, 3), ...; with in_contact=True only the pairs with at
    least one contact. The axes are those of the rows (atoms as for
    helices); contacts are over all the helices' atoms (hydrogens of a
    structure read with them included)."""
    if not isinstance(structure, Structure):
        raise TypeError("helix_pairs() takes a Structure")
    cutoff = float(cutoff)
    if not (cutoff > 0 and math.isfinite(cutoff)):
        raise ValueError("cutoff must be a positive number")
    helices = structure.helices(atoms=atoms)
    ranges = [(h.chain, h.first_number, h.first_insertion or " ", h.last_number,
               h.last_insertion or " ") for h in helices]
    tips = [tuple(h.n_tip) + tuple(h.c_tip) for h in helices]
    pairs = []
    for a, b, angle, segment, line, count in _quillax.helix_pairs(structure._handle, ranges, tips, cutoff):
        if in_contact and count == 0:
            continue
        pairs.append(HelixPair(helices[a], helices[b], angle, segment, line, count))
    return pairs


def contacts(structure, cutoff):
    """Pairs of atoms closer than cutoff (Angstrom), from the neighbour grid.

    Returns Contacts(i, j, distance): int64 indices i < j into the per-atom
    arrays, ordered by i, then j, and float64 distances. Atoms left out of
    calculations (alternate locations other than blank and "A") take no part.
    """
    if not isinstance(structure, Structure):
        raise TypeError("contacts() takes a Structure")
    i, j, distance = structure._handle.contacts(float(cutoff))
    return Contacts(i, j, distance)
