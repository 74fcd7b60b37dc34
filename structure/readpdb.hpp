// PDB reading (records, header records, whole files, models) and writing.
#pragma once

#include <cstdio>

#include "structure/records.hpp"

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

// Reading state of the file being read.
extern StructureFile* current_file;
extern char* file_header;
extern int model_number;
extern int action_flag;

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
