// Reports, atom helpers and small memory, string and stream helpers shared by
// the whole library.
#pragma once

#include <cstddef>
#include <cstdio>

#include "structure/records.hpp"

namespace quillax {

// Report kinds: the datum is a text, an integer or an atom.
constexpr int REPORT_TEXT = 1;
constexpr int REPORT_INT = 2;
constexpr int REPORT_ATOM = 3;

// Soft warnings are written only while this is non-zero (library option -w).
extern int give_warning;

// Reports. The kind picks the line's form; the datum is printed as what it
// is (a text, a number or an atom label), so a datum of another type than the
// kind names is still shown. A bare nullptr is a missing datum of the kind's
// own type. Kinds other than 1, 2 and 3 write nothing.

// Fatal report: "serious error: ..." on standard error, then status 100.
[[noreturn]] void serious_error(int kind, const char* message, const char* datum);
[[noreturn]] void serious_error(int kind, const char* message, int datum);
[[noreturn]] void serious_error(int kind, const char* message, const PdbAtom* datum);
[[noreturn]] void serious_error(int kind, const char* message, std::nullptr_t datum);

void warning(int kind, const char* message, const char* datum);
void warning(int kind, const char* message, int datum);
void warning(int kind, const char* message, const PdbAtom* datum);
void warning(int kind, const char* message, std::nullptr_t datum);

void soft_warning(int kind, const char* message, const char* datum);
void soft_warning(int kind, const char* message, int datum);
void soft_warning(int kind, const char* message, const PdbAtom* datum);
void soft_warning(int kind, const char* message, std::nullptr_t datum);

// " %3.3s%-4d/%4.4s" label of an atom, or " NULL atom"; no line end.
void print_an_atom(const PdbAtom* atom, FILE* stream);

// The record at that position of the atom list, or none when the position is
// outside it.
PdbAtom* nth_atom(const StructureFile* file, int position);
// The first atom record with that serial. Non-atom records (kept text lines)
// carry no serial and are never matched.
PdbAtom* atom_by_number(const StructureFile* file, int serial);
double atoms_distance(const PdbAtom* a, const PdbAtom* b);

// Tests of the first characters of the stored atom name. Defined here so
// that residue grouping, which applies them to every record, has them
// inline (about 30 instructions a record fewer than calls).
inline int atom_name_begins(const PdbAtom* atom, char first, char second) {
  return atom != nullptr && atom->atom_name[0] == first && atom->atom_name[1] == second ? 1 : 0;
}
inline int is_ca(const PdbAtom* atom) { return atom_name_begins(atom, 'C', 'A'); }
inline int is_cb(const PdbAtom* atom) { return atom_name_begins(atom, 'C', 'B'); }
inline int is_c(const PdbAtom* atom) { return atom_name_begins(atom, 'C', ' '); }
inline int is_n(const PdbAtom* atom) { return atom_name_begins(atom, 'N', ' '); }
inline int is_o(const PdbAtom* atom) { return atom_name_begins(atom, 'O', ' '); }
inline int isCAorP(const PdbAtom* atom) {
  if (is_ca(atom)) return 1;
  return atom_name_begins(atom, 'O', '5') && atom->atom_name[2] == '*' ? 1 : 0;
}

// Chain, number and insertion code of a residue specification such as
// "A 123B". Character codes are those of the bytes (0 to 255). The insertion
// code is left as it was when the number runs to the end or a newline.
void read_residue_spec(const char* text, int* number, int* chain, int* insertion);

// The platform's text-to-integer conversion (leading white space, a sign,
// decimal digits), with values beyond int clamped to INT_MIN or INT_MAX
// instead of overflowing. Text that is not a number gives 0.
int text_to_int(const char* text);

// The allocation helpers end the process with the fatal report
// "Failed to allocate memory" (status 100) when no memory can be had.
void maybe_free(void* block);
void* malloc_and_zero(std::size_t size);
// A malloc'ed copy of the text; none for none.
char* new_string(const char* text);
[[noreturn]] void out_of_memory(std::size_t size);

// A readable stream positioned at the start of the text, owned by the
// caller. An anonymous temporary file when one can be had, else an in-memory
// stream over a private copy of the text (a read-only or full temporary
// folder, or no free file descriptor). None is read as an empty text.
FILE* stream_from_string(const char* text);

}  // namespace quillax
