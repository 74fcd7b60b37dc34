// Internals of the PDB reader shared with the other readers of the library
// and with the reader's tests; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdio>

#include "manipulate.hpp"
#include "records.hpp"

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

// The record blocks of one read, prepared ahead while it runs.
class RecordPrefetchScope {
 public:
  explicit RecordPrefetchScope(std::size_t expected) { start_record_prefetch(expected); }
  ~RecordPrefetchScope() { stop_record_prefetch(); }
  RecordPrefetchScope(const RecordPrefetchScope&) = delete;
  RecordPrefetchScope& operator=(const RecordPrefetchScope&) = delete;
};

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

// ---- numeric columns of atom lines ----
//
// Every fixed-column number is read from its own columns only, as the C
// library's "%d" or "%lf" conversion reads those columns copied into a string
// of their own: leading white space skipped, then as much of a number as the
// columns hold. A number that fills its columns never takes characters of
// the next field. Plain decimal fields are converted here (the same value,
// bit for bit); anything else (exponents, "nan", "inf", hexadecimal) is
// handed to sscanf on the field's copy.
//
// The forms with `size` take a buffer of `size` bytes followed by a NUL
// (text[size] is '\0'); a field ends at the end of its columns, at size, or
// at a NUL byte within it, whichever comes first. The forms without take a
// C string (size is its length).

// The integer in the first `width` bytes of text (1 to 9): the serial number
// (columns 7-11, width 5) or the residue number (columns 23-26, width 4).
// Gives 1 and sets *value when the field holds a number, else 0 and leaves
// *value.
int scan_int_field(const char* text, int width, int* value);
int scan_int_field(const char* text, std::size_t size, int width, int* value);

// The coordinates and factors from column 31 of an atom line: x, y, z in
// bytes 0-7, 8-15 and 16-23 (columns 31-54), occ and b in bytes 24-29 and
// 30-35 (columns 55-66). Fields are read in that order up to the first that
// holds no number; gives the count read (0 to 5), and only those are set.
int scan_atom_numbers(const char* text, double* x, double* y, double* z, double* occ,
                      double* b);
int scan_atom_numbers(const char* text, std::size_t size, double* x, double* y, double* z,
                      double* occ, double* b);

// sscanf(text, "%lf%lf", first, second), exactly (the same fields set, the
// same bits, the same result): the free-format numbers after column 67.
int scan_two_numbers(const char* text, double* first, double* second);
int scan_two_numbers(const char* text, std::size_t size, double* first, double* second);

// The numbers of an atom line in one go, as the conversions above give them
// from their columns: serial (columns 7-11), residue number (23-26), x, y, z,
// occ and b (31-66); the line must hold no number from column 68 on. size is
// the line's length, line end included (line[size] is a NUL), at least 69.
// Gives false and changes nothing when the line does not have that form
// (every field a number that ends at its last column, nothing after column
// 67); the caller then converts each field on its own.
struct AtomLineNumbers {
  int serial;
  int residue_number;
  double x, y, z, occ, b;
};
bool scan_atom_line(const char* line, std::size_t size, AtomLineNumbers* numbers);

}  // namespace quillax
