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

import os
from dataclasses import dataclass
from typing import NamedTuple

import numpy as np

from . import _quillax
from ._quillax import Error, __version__

__all__ = [
    "Contacts",
    "Error",
    "Residue",
    "Structure",
    "__version__",
    "contacts",
    "read",
    "set_verbose",
]


def _path_bytes(path):
    """The path as the bytes the system takes (str or os.PathLike)."""
    return os.fsencode(os.fspath(path))


def read(path, *, model=1, keep_hydrogens=False):
    """Read a structure file and return a Structure.

    path            the file, as str, bytes or os.PathLike.
    model           which model to read, counted from 1 in the file's order;
                    the default is the first model (with every record before
                    it). A file without MODEL records is one model.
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
    handle = _quillax.read(_path_bytes(path), path, model, bool(keep_hydrogens))
    return Structure._from_handle(handle)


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
    arrays (structure.coords[residue.slice]); HETATM records after a residue
    (ligands, waters) are not part of it.
    """

    name: str
    number: int
    insertion_code: str
    chain: str
    start: int
    stop: int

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
            self.path, self.model, len(self), len(self.residues))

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
            names, numbers, insertions, chains, starts, stops = self._handle.residue_table()
            self._residues = tuple(
                Residue(*row)
                for row in zip(names.tolist(), numbers.tolist(), insertions.tolist(),
                               chains.tolist(), starts.tolist(), stops.tolist()))
        return self._residues

    @property
    def path(self):
        """The path the structure was read from."""
        return self._handle.path

    @property
    def model(self):
        """The model read, counted from 1 in file order."""
        return self._handle.model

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

    def write_pdb(self, path):
        """Write the structure as a PDB file (replaced if it exists).

        Every atom is written in file order, with the fixed PDB columns the
        library's writer gives. Raises OSError when the file cannot be
        written.
        """
        self._handle.write_pdb(_path_bytes(path), path)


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
