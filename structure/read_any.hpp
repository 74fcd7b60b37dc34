// Reading a structure from a stream of any format the library reads: PDB
// and PDBx/mmCIF, plain or gzip-compressed. read_pdb_file (and with it
// open_and_read_pdb, open_pdb_stdin, repeat_read_pdb and read_next_file)
// tells the formats apart by their content and hands the stream to the
// reader of its format; a compressed input is recognised by its first two
// bytes when it is opened by path or read from standard input.
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>

namespace quillax {

// True when the stream is to be read as mmCIF: a model-by-model read of it
// is under way, or its next line that is neither blank nor a comment begins
// with data_ (any case, after leading blanks). When it gives false, what it
// looked at is left to the PDB reader (nothing is lost).
bool mmcif_stream(FILE* stream);

}  // namespace quillax

#pragma GCC visibility pop
