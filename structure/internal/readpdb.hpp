// Internals of the PDB reader for the dispatcher of the structure reads and
// for the reader's tests; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdio>

#include "structure/records.hpp"

namespace quillax {

class StructureRead;

// The record of one atom line (an ATOM, HETATM or DUMMY line of code
// ATOM_RECORD, HETATM_RECORD or DUMMY_RECORD) exactly as the PDB reader
// makes it. text holds size characters, a line end included where there is
// one, and text[size] is a NUL. None when the atom is passed over (a
// hydrogen or deuterium without READ_KEEP_HYDROGENS in options).
PdbAtom* atom_record_from_line(const char* text, std::size_t size, int code, int options);

// The records of a PDB stream into read (read_record in a loop), up to the
// end of the stream or right after the first ENDMDL line.
void read_pdb_records(FILE* stream, int options, StructureRead& read);

// Sulphur pairs whose distance the last bridge search (add_suphur_bridges)
// measured: the measure of its work, for the tests.
extern std::size_t bridge_distances_measured;

}  // namespace quillax
