"""helix_table: the rows of quillax-helices for many files, as a table."""

import concurrent.futures
import multiprocessing
import os
import re

import numpy as np

# The columns of quillax-helices, in its order, with their dtypes.
COLUMNS = (
    ("file", object),
    ("model", np.int64),
    ("helix", object),
    ("chain", object),
    ("first_residue", object),
    ("first_number", np.int64),
    ("first_insertion", object),
    ("last_residue", object),
    ("last_number", np.int64),
    ("last_insertion", object),
    ("residues", np.int64),
    ("atoms", np.int64),
    ("n_x", np.float64),
    ("n_y", np.float64),
    ("n_z", np.float64),
    ("c_x", np.float64),
    ("c_y", np.float64),
    ("c_z", np.float64),
    ("length", np.float64),
    ("dir_x", np.float64),
    ("dir_y", np.float64),
    ("dir_z", np.float64),
)


def _columns(with_source, with_tilt):
    """The columns of a table: those of quillax-helices, with source and
    class after helix (--helices) and tilt last (--reference-axis)."""
    columns = list(COLUMNS)
    if with_source:
        columns[3:3] = [("source", object), ("class", object)]
    if with_tilt:
        columns.append(("tilt", np.float64))
    return columns


class HelixTable(dict):
    """The columns of a helix table as numpy arrays (by column name), with
    the inputs and helices that gave no row in `failures`: a list of
    (path, reason)."""

    def __init__(self, columns, failures):
        super().__init__(columns)
        self.failures = failures


_RANGE = re.compile(r"(.*):(-?\d{1,9})([^\s\d-]?)-(-?\d{1,9})([^\s\d-]?)\Z", re.S)


def _insertion_rank(code):
    return -1 if code == " " else ord(code)


def parse_range(text):
    """A range as quillax-helices --range takes it, "CHAIN:FIRST-LAST" (an
    optional insertion code after each number, CHAIN empty for a blank
    chain): (text, chain, first number, first insertion, last number, last
    insertion); ValueError with the command's reason for any other text."""
    if not isinstance(text, str):
        raise TypeError("a range is a text such as \"A:47A-56\"")
    match = _RANGE.match(text)
    if match is None:
        raise ValueError("malformed range '%s' (expected CHAIN:FIRST-LAST, such as A:47A-56)" % text)
    chain, first, first_insertion, last, last_insertion = match.groups()
    first, last = int(first), int(last)
    first_insertion, last_insertion = first_insertion or " ", last_insertion or " "
    if not (-2 ** 31 <= first < 2 ** 31 and -2 ** 31 <= last < 2 ** 31):
        raise ValueError("malformed range '%s' (expected CHAIN:FIRST-LAST, such as A:47A-56)" % text)
    if (first, _insertion_rank(first_insertion)) > (last, _insertion_rank(last_insertion)):
        raise ValueError("range '%s' ends before it starts" % text)
    return text, chain, first, first_insertion, last, last_insertion


def _selection_rows(shown, structure, selections, where, rows, failures):
    """The rows of --range and --whole selections of one model."""
    for selection in selections:
        if selection is None:
            text, row = "whole", structure._handle.selection_row(True, "", 0, " ", 0, " ")
        else:
            text = selection[0]
            row = structure._handle.selection_row(False, *selection[1:])
        if isinstance(row, str):
            failures.append((shown, "%shelix %s: %s" % (where, text, row)))
            continue
        chain, first_name, first_number, first_insertion, last_name, last_number, last_insertion = row[:7]
        atoms, residues, n_tip, c_tip, length, direction = row[7:]
        direction = direction if direction is not None else (np.nan, np.nan, np.nan)
        rows.append((shown, structure._handle.model_label, text, chain, first_name, first_number, first_insertion,
                     last_name, last_number, last_insertion, residues, atoms) + tuple(n_tip) + tuple(c_tip)
                    + (length,) + tuple(direction))


def _file_rows(path, model, all_models, selections=(), shape=None):
    """Rows and failures of one file, as quillax-helices gives them. shape:
    (source, min_residues, atoms, reference axis, with the source columns)
    for the helices of the file."""
    source, min_residues, atoms, reference_axis, with_source = shape or ("auto", 4, "all", None, False)
    import warnings

    import quillax

    rows, failures = [], []
    shown = os.fsdecode(path) if isinstance(path, (bytes, os.PathLike)) else path
    try:
        if all_models:
            structures = quillax.models(path)
        else:
            structures = iter([quillax.read(path, model=1 if model is None else model)])
        first = True
        for structure in structures:
            where = "model %d: " % structure._handle.model_label if all_models else ""
            if selections:
                _selection_rows(shown, structure, selections, where, rows, failures)
                continue
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                helices = structure.helices(source, atoms=atoms, reference_axis=reference_axis,
                                            min_residues=min_residues)
            # A file without atoms is no structure; one without helix
            # records gives no rows and is no failure.
            if first and len(structure) == 0:
                failures.append((shown, "no atoms: not a PDB or mmCIF file?"))
                return rows, failures
            first = False
            for warning in caught:
                text = str(warning.message)
                prefix = "%s: " % structure.path
                failures.append((shown, where + (text[len(prefix):] if text.startswith(prefix) else text)))
            for h in helices:
                direction = h.direction if h.direction is not None else (np.nan, np.nan, np.nan)
                row = ((shown, h.model, h.id) + ((h.source, h.helix_class or "") if with_source else ())
                       + (h.chain, h.first_residue, h.first_number, h.first_insertion, h.last_residue,
                          h.last_number, h.last_insertion, h.residues, h.atoms)
                       + tuple(h.n_tip) + tuple(h.c_tip) + (h.length,) + tuple(direction))
                if reference_axis is not None:
                    row += (np.nan if h.tilt is None else h.tilt,)
                rows.append(row)
    except OSError as error:
        return [], [(shown, error.strerror or str(error))]
    except ValueError as error:
        message = str(error)
        if " has no model " in message:
            message = "no model %d" % model
        return [], [(shown, message)]
    except quillax.Error as error:
        return [], [(shown, " ".join(str(error).splitlines()))]
    return rows, failures


def _chunk_rows(paths, model, all_models, selections=(), shape=None):
    return [_file_rows(path, model, all_models, selections, shape) for path in paths]


# Files a worker process takes at least: about as many as it reads in the
# time it takes to start (a fresh interpreter importing numpy and quillax).
FILES_PER_WORKER = 300


def _pandas():
    """The pandas module, or False without it."""
    try:
        import pandas
    except ImportError:
        return False
    return pandas


def _default_jobs():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def helix_table(paths, *, jobs=None, model=None, all_models=False, ranges=(), whole=False, helices=None,
                min_residues=4, atoms="all", reference_axis=None):
    """The rows of quillax-helices for many files, as one table.

    paths       the files (str, bytes or os.PathLike), in the order of the
                rows; a single path may be given alone.
    jobs        worker processes at most (default: the cores this process
                may use); fewer where there are few files (a worker takes
                300 files at least, as starting one costs about as much as
                reading them), and with 1 the work is done in this process.
    model       the model numbered so in each file (quillax-helices --model).
    all_models  every model of each file, one row per helix and model
                (--all-models).
    ranges      residue ranges instead of the files' helix records, each a
                text "CHAIN:FIRST-LAST" as --range takes it ("A:47A-56";
                the text is the row's helix id).
    whole       a row for the whole file, as the quillax tool takes it
                (--whole; after the ranges, with the helix id "whole").
    helices     "records", "assigned" or "auto" (--helices): which helices,
                with the columns source and class after helix; without it
                the records where a file has any, else the assigned ones,
                without those columns.
    min_residues, atoms, reference_axis
                as --min-residues, --atoms and --reference-axis (which adds
                the column tilt, NaN where the tips coincide); for the
                helices of the files, not with ranges or whole.

    The columns are those of quillax-helices: file, model, helix, chain,
    first_residue, first_number, first_insertion, last_residue,
    last_number, last_insertion, residues, atoms, n_x, n_y, n_z, c_x, c_y,
    c_z, length, dir_x, dir_y, dir_z. Texts (the file, helix ids, chains,
    residue names, insertion codes: "" for none) are str, counts and
    numbers int64, coordinates float64 (the direction NaN where the tips
    coincide). Returns a pandas DataFrame when pandas can be imported, else
    a HelixTable (a dict of numpy arrays). The inputs and helices that gave
    no row are listed as (path, reason) in the result's `failures` (for a
    DataFrame also in .attrs["failures"]).
    """
    if model is not None and all_models:
        raise ValueError("model and all_models exclude each other")
    if model is not None and (isinstance(model, bool) or not isinstance(model, int)):
        raise TypeError("model must be an int")
    if isinstance(ranges, str):
        ranges = [ranges]
    selections = [parse_range(text) for text in ranges] + ([None] if whole else [])
    if selections and (helices is not None or atoms != "all" or reference_axis is not None or min_residues != 4):
        raise ValueError("helices, min_residues, atoms and reference_axis are for the files' helices, "
                         "not for ranges or whole")
    if reference_axis is not None:
        reference_axis = tuple(float(v) for v in reference_axis)
    shape = (helices or "auto", min_residues, atoms, reference_axis, helices is not None)
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    paths = list(paths)
    if jobs is None:
        jobs = _default_jobs()
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        raise ValueError("jobs must be a positive int")
    jobs = min(jobs, max(1, len(paths) // FILES_PER_WORKER))
    pandas = None
    if jobs == 1:
        results = _chunk_rows(paths, model, all_models, selections, shape)
    else:
        # Chunks of a few files each, several per worker, so that the
        # workers stay busy and the results come back in the paths' order.
        size = max(1, min(64, len(paths) // (jobs * 4)))
        chunks = [paths[k:k + size] for k in range(0, len(paths), size)]
        spawn = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(max_workers=jobs, mp_context=spawn) as pool:
            futures = [pool.submit(_chunk_rows, chunk, model, all_models, selections, shape) for chunk in chunks]
            pandas = _pandas()  # imported while the workers start
            results = [r for future in futures for r in future.result()]
    rows, failures = [], []
    for file_rows, file_failures in results:
        rows.extend(file_rows)
        failures.extend(file_failures)
    columns = {}
    for k, (name, dtype) in enumerate(_columns(helices is not None, reference_axis is not None)):
        values = [row[k] for row in rows]
        if dtype is object:
            array = np.empty(len(values), dtype=object)
            array[:] = values
        else:
            array = np.array(values, dtype=dtype)
        columns[name] = array
    if pandas is None:
        pandas = _pandas()
    if pandas is False:
        return HelixTable(columns, failures)
    table = pandas.DataFrame(columns)
    table.attrs["failures"] = failures
    object.__setattr__(table, "failures", failures)
    return table
