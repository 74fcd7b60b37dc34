// PDBx/mmCIF input: the atom_site table and the header categories of the
// first data block, read into the same StructureFile the PDB reader builds.
//
// read_pdb_file (and with it open_and_read_pdb, open_pdb_stdin,
// repeat_read_pdb and read_next_file) recognises mmCIF by its content: the
// first line that is neither blank nor a comment begins with data_ (see
// mmcif_stream in read_any.hpp). Every atom record is made exactly as the
// PDB reader makes the record of the same atom written as a PDB line; the
// numbers (serial, residue number,
// coordinates, occupancy, B) keep the values of the file whatever their
// size. Chain names longer than one character get a chain byte of their own
// and are kept in StructureFile::chain_names.
//
// Models: a read ends with the first model (the rows with the first row's
// pdbx_PDB_model_num); the next read of the same stream gives the next
// model, as a PDB file is read up to its next ENDMDL. The stream is read
// ahead in blocks while a file is read model by model.
//
// Record types: without group_PDB, an atom's type comes from the _entity
// table wherever it stands in the block. A read that ends at the next model
// before the table was seen reads on to the end of the block for it and
// comes back: a stream that can seek is set back, what another gives is
// kept in a temporary file meanwhile (fatal when none can be had).
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>

#include "records.hpp"

namespace quillax {

// Reads the next model of an mmCIF stream into a new structure (as
// read_pdb_file does for a PDB stream; no file_name, no header). Bad input
// ends the process through serious_error with the line number.
StructureFile* read_mmcif_file(FILE* stream, int options);

// Forgets a model-by-model read under way and any look-ahead kept for the
// PDB reader (the stream is closed or another one is opened).
void forget_mmcif_stream();

}  // namespace quillax

#pragma GCC visibility pop
