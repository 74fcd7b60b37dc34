"""Threads: the GIL is released while the library reads, and calls from
several threads are serialised without mixing their results."""

import faulthandler
import os
import threading

import numpy as np

import quillax
from conftest import SAMPLES, SOURCE_DIR

HELIX = os.path.join(SOURCE_DIR, "examples", "helix.pdb")


def test_other_threads_run_while_a_file_is_read(tmp_path):
    # The reader waits on a FIFO that this thread fills only after the read
    # began: were the GIL held during the read, neither could go on.
    fifo = tmp_path / "helix.fifo"
    os.mkfifo(fifo)
    result = {}
    reader = threading.Thread(target=lambda: result.update(s=quillax.read(fifo)))
    faulthandler.dump_traceback_later(120, exit=True)
    try:
        reader.start()
        with open(HELIX, "rb") as source, open(fifo, "wb") as sink:
            sink.write(source.read())
        reader.join()
    finally:
        faulthandler.cancel_dump_traceback_later()
    assert len(result["s"]) == 70
    np.testing.assert_array_equal(result["s"].coords, quillax.read(HELIX).coords)


def test_calls_from_many_threads_give_the_serial_results():
    def summary(path):
        s = quillax.read(path)
        c = quillax.contacts(s, 4.5)
        return s.coords.copy(), s.name.tolist(), [r.number for r in s.residues], c.i, c.j

    expected = {path: summary(path) for path in SAMPLES}
    failures = []

    def work():
        for _ in range(10):
            for path in SAMPLES:
                got = summary(path)
                want = expected[path]
                if not (np.array_equal(got[0], want[0]) and got[1] == want[1] and got[2] == want[2]
                        and np.array_equal(got[3], want[3]) and np.array_equal(got[4], want[4])):
                    failures.append(path)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
