// HELIX records of PDB files: the fixed columns of one line into a
// HelixRecord, and the helix list of a structure.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>

#include "records.hpp"

namespace quillax {

// Fills helix from a HELIX line of size characters (a line end may be
// included): serial number (columns 8-10), identifier (12-14, blanks
// trimmed), first residue name, chain, number and insertion code (16-18,
// 20, 22-25, 26), last residue (28-30, 32, 34-37, 38), class (39-40) and
// length (72-76). Columns beyond the line read as blanks: numbers give 0,
// chains and insertion codes a blank, names and identifier stay empty.
void helix_record_from_line(const char* line, std::size_t size, HelixRecord* helix);

// Appends a copy of helix to the structure's helix list (owned by the
// structure, released with it).
void add_helix_record(StructureFile* file, const HelixRecord& helix);

// Reader hook for any non-atom line: a line beginning "HELIX " is added to
// the helix list of file, the structure being read; other lines, and lines
// read with no structure in progress (file none), are left alone.
void record_helix_line(StructureFile* file, const char* line);

}  // namespace quillax

#pragma GCC visibility pop
