// Conversion of the numbers of structure files, shared by the PDB and the
// mmCIF readers: the fixed columns of PDB atom lines and the values of CIF
// items. Plain decimal numbers are converted here, bit for bit as the C
// library converts them; anything else is handed to the C library.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillax {

// Numeric columns of atom lines.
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
// 30-35 (columns 55-66). Each field is read on its own, whatever the fields
// before it hold; gives the fields read as bits (1 for x, 2 for y, 4 for z,
// 8 for occ, 16 for b), and only those are set.
constexpr int ATOM_NUMBERS_COORDINATES = 7;
constexpr int ATOM_NUMBERS_ALL = 31;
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

// A CIF number: sign, digits with at most one point, an exponent, and a
// standard uncertainty in parentheses, which is left out. The value is the
// double nearest to the text, as strtod gives it. False when the text is
// not such a number.
bool parse_cif_number(std::string_view text, double* value);

// A CIF integer: an optional sign and decimal digits, nothing else.
enum class IntegerScan { OK, NOT_A_NUMBER, OUT_OF_RANGE };
IntegerScan parse_cif_integer(std::string_view text, int* value);

}  // namespace quillax
