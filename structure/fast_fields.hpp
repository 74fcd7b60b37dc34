// Fast conversion of the numeric columns of PDB atom lines.
//
// Each function does exactly what the named sscanf call does on the same C
// string (C locale): the same fields assigned, the same values bit for bit,
// the same result (number of fields assigned, or EOF when the text ends
// before the first conversion). Numbers that fill their fixed columns and
// other plain decimal fields (white space, a sign, digits and one decimal
// point, no more significant digits than a double holds exactly) are
// converted here; anything else (exponents, "nan", "inf", hexadecimal, a
// lone sign or point, very long digit strings) is handed to sscanf itself.
//
// The forms with `size` take a buffer of `size` bytes followed by a NUL
// (text[size] is '\0'); the bytes may hold further NULs, and the result is
// still that of sscanf on text, which stops at the first NUL. Knowing the
// size lets the conversions read whole columns at a time.
#pragma once

#include <cstddef>

namespace quillax {

// sscanf(text, "%5d", value) when width is 5, "%4d" when 4; any width from 1
// to 9 is allowed.
int scan_int_field(const char* text, int width, int* value);
int scan_int_field(const char* text, std::size_t size, int width, int* value);

// sscanf(text, "%8lf%8lf%8lf%6lf%6lf", x, y, z, occ, b): the coordinates and
// factors from column 31 of an atom line.
int scan_atom_numbers(const char* text, double* x, double* y, double* z, double* occ,
                      double* b);
int scan_atom_numbers(const char* text, std::size_t size, double* x, double* y, double* z,
                      double* occ, double* b);

// sscanf(text, "%lf%lf", first, second): the free-format numbers after
// column 67.
int scan_two_numbers(const char* text, double* first, double* second);
int scan_two_numbers(const char* text, std::size_t size, double* first, double* second);

// The numbers of an atom line in the standard layout, as the reader's four
// conversions give them, each as sscanf would make it from its column:
// "%5d" from column 7 (serial), "%4d" from column 23 (residue number),
// "%8lf%8lf%8lf%6lf%6lf" from column 31, and "%lf%lf" from column 68, which
// in this layout converts nothing. size is the line's length, line end
// included (line[size] is a NUL), at least 69. Gives false and changes
// nothing when the line is laid out otherwise or holds a number after
// column 67; the caller then converts each field on its own.
struct AtomLineNumbers {
  int serial;
  int residue_number;
  double x, y, z, occ, b;
};
bool scan_atom_line(const char* line, std::size_t size, AtomLineNumbers* numbers);

}  // namespace quillax
