// Whole entries written back as read: PDB files with their header records
// (CRYST1, SCALEn, HELIX, SSBOND, MODEL), element columns, the chain as
// read, TER after each chain and END; or PDBx/mmCIF files (_cell,
// _symmetry, _atom_sites, _struct_conf, _struct_conn and atom_site with
// auth and label items, so that chain names of any length are kept). Plain,
// or gzip-compressed where the name ends in .gz.
//
// The records of a structure are written in file order; a selection writes
// only some of its atoms, with the helix records and disulphide bonds that
// lie wholly inside them. The PDB writer of readpdb.hpp (write_pdb_file)
// is a different writer and keeps its own output.
#pragma once

#include <cstdio>
#include <string>

#include "records.hpp"

#pragma GCC visibility push(default)

namespace quillax {

enum class EntryFormat { PDB, MMCIF };

// The format a file name asks for: ".pdb" and ".ent" give PDB, ".cif"
// mmCIF, in any case of letters, each either followed by ".gz" (then
// *compressed is set). False for any other name.
bool entry_format_of_name(const char* path, EntryFormat* format, bool* compressed);

// What a write gave: written, or the reason it was not. system_error is the
// errno of a failed open, write or close (0 for a structure that the format
// cannot hold, such as a chain name longer than one character in PDB).
struct EntryWriteResult {
  bool written = false;
  int system_error = 0;
  std::string reason;
};

// Writes a structure to an open stream. keep: none for every atom record,
// else one byte per record of file->atoms, non-zero for the records to
// write (non-atom records are never written from the list). A helix record
// is written when every atom record of its residue range is kept (and the
// range holds at least one); a disulphide bond when both sulphurs are. On a
// failure part of the entry may have been written.
EntryWriteResult write_entry(FILE* stream, const StructureFile* file, EntryFormat format,
                             const unsigned char* keep = nullptr);

// Writes a structure to a file named path, replacing it, in the format of
// its name (entry_format_of_name); gzip-compressed for a name in .gz. A
// file that could not be written whole is removed.
EntryWriteResult write_entry_file(const char* path, const StructureFile* file,
                                  const unsigned char* keep = nullptr);

// The same with the format given, whatever the name.
EntryWriteResult write_entry_file(const char* path, const StructureFile* file, EntryFormat format,
                                  bool compressed, const unsigned char* keep = nullptr);

}  // namespace quillax

#pragma GCC visibility pop
