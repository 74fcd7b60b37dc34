// Fast conversion of the numeric columns of PDB atom lines.
//
// Each function does exactly what the named sscanf call does on the same C
// string (C locale): the same fields assigned, the same values bit for bit,
// the same result (number of fields assigned, or EOF when the text ends
// before the first conversion). Plain decimal fields (white space, a sign,
// digits and one decimal point, no more significant digits than a double
// holds exactly) are converted here; anything else (exponents, "nan", "inf",
// hexadecimal, a lone sign or point, very long digit strings) is handed to
// sscanf itself.
#pragma once

namespace quillax {

// sscanf(text, "%5d", value) when width is 5, "%4d" when 4; any width from 1
// to 9 is allowed.
int scan_int_field(const char* text, int width, int* value);

// sscanf(text, "%8lf%8lf%8lf%6lf%6lf", x, y, z, occ, b): the coordinates and
// factors from column 31 of an atom line.
int scan_atom_numbers(const char* text, double* x, double* y, double* z, double* occ,
                      double* b);

// sscanf(text, "%lf%lf", first, second): the free-format numbers after
// column 67.
int scan_two_numbers(const char* text, double* first, double* second);

}  // namespace quillax
