// Storage of the records that the reader creates.
//
// A file of a million atoms makes a million records; one allocation each
// costs more than reading them. The reader's records are therefore carved
// out of large blocks: each record is still released on its own, with
// free_atom_record, and a block is given back once every record in it has
// been released. Records made elsewhere (with calloc or malloc) are released
// by free_atom_record as before.
#pragma once

#include "structure/records.hpp"

namespace quillax {

// A new record with every field zero or none. Ends the process with the
// fatal report of exhausted memory when no block can be had.
PdbAtom* new_atom_record();

// Releases a record made by new_atom_record and gives true; gives false and
// does nothing for any other pointer (none included).
bool release_atom_record(PdbAtom* record);

// Blocks holding at least one record not yet released (for tests).
int record_blocks_in_use();

}  // namespace quillax
