"""Lifetime: a Structure owns its records and releases them when it goes."""

import os

from conftest import SOURCE_DIR, run_python

HELIX = os.path.join(SOURCE_DIR, "examples", "helix.pdb")

# Reads a file 10,000 times, using its columns, residues and contacts, and
# prints the resident memory after a warm-up and at the end (KiB).
READ_LOOP = r"""
import sys
import quillax

def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * (__import__("os").sysconf("SC_PAGE_SIZE") // 1024)

path = sys.argv[1]
def one():
    s = quillax.read(path)
    s.coords, s.name, s.chain
    len(s.residues)
    quillax.contacts(s, 4.0)

for _ in range(500):
    one()
before = rss_kib()
for _ in range(10000):
    one()
print(before, rss_kib())
"""


def test_ten_thousand_reads_keep_memory_flat():
    before, after = map(int, run_python(READ_LOOP, HELIX).stdout.split())
    # A structure of this file holds about 20 KiB: a leak of any part of it
    # would grow by tens of MiB.
    assert after - before < 4096, (before, after)
