// Internals of the PDB reader shared with the other readers of the library
// and with the reader's tests; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdio>

#include "structure/manipulate.hpp"
#include "structure/records.hpp"

namespace quillax {

// The record of one atom line (an ATOM, HETATM or DUMMY line of code
// ATOM_RECORD, HETATM_RECORD or DUMMY_RECORD) exactly as the PDB reader makes
// it: columns, hydrogen rule, alternate locations, lookups and marks. text
// holds size characters, a line end included where there is one, and
// text[size] is a NUL. None when the atom is passed over (a hydrogen or
// deuterium without READ_KEEP_HYDROGENS in options).
//
// Hydrogen rule: when columns 77-78 hold an element symbol (right-aligned,
// either case: " H", "HG", "Zn"), the atom is a hydrogen exactly when the
// symbol is H or D; otherwise the first letter of the name decides (column
// 13, or column 14 after a blank or a digit in column 13).
PdbAtom* atom_record_from_line(const char* text, std::size_t size, int code, int options);

// Records to expect from the rest of a regular file, or of the data of a
// compressed one, at bytes_per_record bytes a record; none for any other
// stream. Sizes the record blocks prepared ahead of a read.
std::size_t expected_records(FILE* stream, std::size_t bytes_per_record);

// Appends a residue (number, chain code, insertion code) to the SSBOND list.
void add_ssbond_residue(int number, int chain, int insertion);

// The end of every read, whatever the format: the scale inverted, the
// records handed to the structure, the residues built, the SSBOND residues
// marked, the bridge search when it is due, and link-up. The structure owns
// records (a malloc'ed array of count records) from here on.
void finish_structure_read(StructureFile* file, PdbAtom** records, int count);

// Characters taken from the stream ahead of the PDB line reader (by the
// input format check); the line reader gives them back before it reads the
// stream on. Replaces what was put back before.
void put_back_reader_input(const char* text, std::size_t size);
// Whether characters put back wait for the line reader.
bool reader_input_pending();

// Sulphur pairs whose distance the last bridge search (add_suphur_bridges)
// measured: the measure of its work, for the tests.
extern std::size_t bridge_distances_measured;

}  // namespace quillax
