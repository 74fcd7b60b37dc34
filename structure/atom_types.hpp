// Atom type table: the chemical kinds of atom with their van der Waals
// radius, covalent radius and charge, numbered 1 to 119 in reading order.
#pragma once

#include <cstddef>
#include <cstdio>

namespace quillax {

// Table slots 0 to 119; 0 is never given out and stays empty.
constexpr int ATOM_TYPE_SLOTS = 120;
// Stored length of a type name. A name of this length has no terminator.
constexpr int ATOM_TYPE_NAME_LENGTH = 8;

// An empty slot has a NUL as its first character. Read at most 8 characters
// of a name (e.g. with "%.8s").
extern char atom_type_names[ATOM_TYPE_SLOTS][ATOM_TYPE_NAME_LENGTH];
extern double atom_vdw[ATOM_TYPE_SLOTS];
extern double atom_covalent[ATOM_TYPE_SLOTS];
extern double atom_charge[ATOM_TYPE_SLOTS];

// Built-in atom types texts: the default radii and the radii of option -R.
extern const char* const default_atom_types_text;
extern const char* const orvane_atom_types_text;

// Enters every line of the stream ("NAME vdW covalent [charge]") into the
// tables. The stream is left open.
void read_atom_types(FILE* stream);
// Number of the name, given out in the next free slot when it is new.
int allocate_atom_type(const char* name);
// Number of the name; a name not in the table is fatal.
int find_type_definition(const char* name);
// The name in slot `number`: at most 8 characters, with no terminator when
// it fills the slot. Empty for 0, for slots not given out and for numbers
// outside 0 to 119.
const char* atom_type_name(int number);

// Line scanning shared by the dictionary readers. Lines are read into a
// buffer of DICT_LINE_SIZE bytes, so at most 199 characters at a time; the
// rest of a longer line comes with the next read.
constexpr int DICT_LINE_SIZE = 200;

// Reads the next line; false at the end of the stream.
bool dict_read_line(char* line, FILE* stream);
// Each scanner skips white space, converts one field and gives the position
// right after it, or none when there is no field or it does not convert.
// A word longer than its buffer is cut to size - 1 characters (and stepped
// over whole).
const char* dict_scan_word(const char* text, char* word, std::size_t size);
const char* dict_scan_double(const char* text, double* value);
// Decimal integer with an optional sign; values beyond int are clamped.
const char* dict_scan_int(const char* text, int* value);

}  // namespace quillax
