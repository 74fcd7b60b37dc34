"""Errors: the library's fatal reports as quillax.Error, OSError kinds for
paths, the module working on after a report, and the library's own lines
hidden unless asked for."""

import errno
import os

import pytest

import quillax
from conftest import SOURCE_DIR, run_python

HELIX = os.path.join(SOURCE_DIR, "examples", "helix.pdb")


def test_error_is_a_runtime_error_of_the_module():
    assert issubclass(quillax.Error, RuntimeError)
    assert quillax.Error.__module__ == "quillax"
    assert quillax.Error.__name__ == "Error"


def test_paths_that_cannot_be_read_raise_os_errors(tmp_path):
    missing = tmp_path / "missing.pdb"
    with pytest.raises(FileNotFoundError) as error:
        quillax.read(missing)
    assert error.value.errno == errno.ENOENT and error.value.filename == missing
    with pytest.raises(IsADirectoryError):
        quillax.read(tmp_path)
    with pytest.raises(NotADirectoryError):
        quillax.read(os.path.join(HELIX, "x.pdb"))
    with pytest.raises(ValueError):
        quillax.read("a\0b.pdb")
    with pytest.raises(TypeError):
        quillax.read(12)


# A read that runs out of memory under an address-space limit: the library's
# fatal report "Failed to allocate memory" (status 100) comes back as
# quillax.Error, and after the limit is lifted the next file reads.
OUT_OF_MEMORY = r"""
import resource, sys
import quillax
big, good = sys.argv[1], sys.argv[2]
with open(big, "w") as f:
    for k in range(250000):
        f.write("ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00           C\n"
                % (k % 100000, k % 10000, k % 97, k % 89, k % 83))
with open("/proc/self/status") as f:
    size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (size + 16 * 1024 * 1024, hard))
try:
    quillax.read(big)
    print("read")
except quillax.Error as error:
    print(error.status, error)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(len(quillax.read(good)))
"""


def test_a_fatal_report_raises_and_the_next_file_reads(tmp_path):
    result = run_python(OUT_OF_MEMORY, str(tmp_path / "big.pdb"), HELIX)
    status, message = result.stdout.splitlines()[0].split(" ", 1)
    assert status == "100"
    assert message.startswith("serious error: Failed to allocate memory [ ")
    assert message.endswith(" bytes ]")
    assert result.stdout.splitlines()[1:] == ["70"]
    assert result.stderr == ""


def test_library_lines_are_hidden_unless_verbose(capfd):
    quillax.read(HELIX)
    assert capfd.readouterr() == ("", "")
    assert quillax.set_verbose(True) is False
    try:
        quillax.read(HELIX)
    finally:
        assert quillax.set_verbose(False) is True
    out, err = capfd.readouterr()
    assert out == ""
    assert err == ("open_and_read_pdb(): Trying to read %s\n"
                   "open_and_read_pdb(): Finished reading %s\n" % (HELIX, HELIX))


def test_report_text_is_the_last_report_of_the_call():
    # The report is cut from what the call wrote: the lines before it are
    # the library's progress lines.
    from quillax import _quillax
    assert _quillax.report_text("open_and_read_pdb(): Trying to read x\nserious error: Bad [ y ]\n", 100) \
        == "serious error: Bad [ y ]"
    assert _quillax.report_text("Run-time error...\nToo many iterations in routine jacobi\n", 1) \
        == "Run-time error...\nToo many iterations in routine jacobi"
    assert _quillax.report_text("a line\nanother\n", 100) == "another"
    assert _quillax.report_text("", 100) == "the library ended the operation with status 100"
