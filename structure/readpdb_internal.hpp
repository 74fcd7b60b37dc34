// Internals of the PDB reader shared with the other readers of the library
// and with the reader's tests; not part of the public interface.
#pragma once

#include <cstddef>

#include "structure/records.hpp"

namespace quillax {

// The record of one atom line (an ATOM, HETATM or DUMMY line of code
// ATOM_RECORD, HETATM_RECORD or DUMMY_RECORD) exactly as the PDB reader makes
// it: columns, hydrogen rule, alternate locations, lookups and marks. text
// holds size characters, a line end included where there is one, and
// text[size] is a NUL. None when the atom is passed over (a hydrogen or
// deuterium without READ_KEEP_HYDROGENS in options).
PdbAtom* atom_record_from_line(const char* text, std::size_t size, int code, int options);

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

}  // namespace quillax
