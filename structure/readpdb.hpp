// PDB reading (records, header records, whole files, models) and writing.
#pragma once

#include <cstdio>

#include "records.hpp"

namespace quillax {

// Read options.
constexpr int READ_KEEP_OTHER_RECORDS = 0x1000;
constexpr int READ_KEEP_HYDROGENS = 0x4000;
// Write options.
constexpr int WRITE_VOLUME = 0x2000;
constexpr int WRITE_SURFACE = 0x8000;
constexpr int WRITE_LABEL_FORM = 0x10000;
constexpr int WRITE_SKIP_UNSELECTED = 0x20000;
constexpr int WRITE_SKIP_IGNORED = 0x40000;
constexpr int WRITE_LABELS = 0x80000;

// Lines are read into a buffer of this size: at most one character less of
// a line per read, the rest of a longer line comes back as a line of its own.
constexpr int PDB_LINE_BUFFER = 200;

// Record type table: the first entry whose name equals the first six
// characters of a line gives the line's code.
struct RecordTypeEntry {
  int code;
  const char* name;
};
constexpr int RECORD_TYPE_COUNT = 13;
extern const RecordTypeEntry record_types[RECORD_TYPE_COUNT];

// Handlers of the non-atom records, by code.
using RecordHandler = void (*)(const char* line);
struct RecordHandlerEntry {
  int code;
  RecordHandler handler;
};
constexpr int RECORD_HANDLER_COUNT = 7;
extern const RecordHandlerEntry other_type_functions[RECORD_HANDLER_COUNT];

// Reading state of the file being read.
extern StructureFile* current_file;
// Remembered header line; owned by the reading state (structures get copies).
extern char* file_header;
extern int model_number;
extern int action_flag;

// SSBOND residue list in three parallel columns (residue number, chain code,
// insertion code), max_ssbonded entries. Starts with room for 200 entries
// and grows when full; the pointers change when it grows.
extern int* ss_bonded;
extern int* ss_bonded_c;
extern int* ss_bonded_x;
extern int max_ssbonded;
// Cysteine SG atoms of the current read, in file order, max_sg_atom entries.
// Starts with room for 300 and grows when full.
extern PdbAtom** sg_atoms;
extern int max_sg_atom;

PdbAtom* read_record(FILE* stream, int options);
int find_record_type(const char* line);
void maybe_call_specific_function(int code, const char* line);
void copy_all_record(const char* line, PdbAtom* record);

void record_ssbond(const char* line);
void check_for_nmr(const char* line);
void record_scale(const char* line);
void record_cryst(const char* line);
void record_header(const char* line);
void start_model(const char* line);
void record_end_model(const char* line);
void record_sg_atom(PdbAtom* atom);
void invert_the_scale(StructureFile* file);
void add_suphur_bridges(StructureFile* file);

StructureFile* read_pdb_file(FILE* stream, int options);
StructureFile* open_and_read_pdb(const char* path, int options);
StructureFile* open_pdb_stdin(int options);
FILE* open_for_repeat_read(const char* path);
StructureFile* repeat_read_pdb(FILE* stream, StructureFile* previous, int options);

void write_pdb_record(FILE* stream, const PdbAtom* atom, int options);
StructureFile* write_pdb_file(FILE* stream, StructureFile* file, int options);
StructureFile* open_and_write_pdb(const char* path, StructureFile* file, int options);
void write_pdb_header(FILE* stream, StructureFile* file, int options);

}  // namespace quillax
