// Reports, atom helpers and small memory, string and stream helpers shared by
// the whole library.
#pragma once
#pragma GCC visibility push(default)

#include <concepts>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "../structure/records.hpp"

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
// own type; NULL, as a C caller writes it, is a missing text and prints as
// "(null)". Kinds other than 1, 2 and 3 write nothing.
//
// Texts take the plain overload; numbers, atoms and nullptr take the
// templates below, which are never candidates for NULL (GNU's NULL is an
// integer of type long, and with plain int and pointer overloads it would
// fit none better than the others).

// The datum of a report with the type it was passed as.
struct ReportDatum {
  enum Type { TEXT, INT, ATOM, MISSING } type;
  const char* text;
  int number;
  const PdbAtom* atom;
};

namespace report_detail {

template <class T>
concept Number = (std::integral<T> || std::is_enum_v<T>) &&
                 (std::same_as<T, int> || !std::same_as<T, decltype(NULL)>);
template <class T>
concept Atom = std::is_pointer_v<T> && std::is_convertible_v<T, const PdbAtom*>;
template <class T>
concept Missing = std::same_as<T, std::nullptr_t>;
template <class T>
concept Datum = Number<T> || Atom<T> || Missing<T>;

template <Datum T>
ReportDatum datum_of(T datum) {
  if constexpr (Missing<T>)
    return {ReportDatum::MISSING, nullptr, 0, nullptr};
  else if constexpr (Atom<T>)
    return {ReportDatum::ATOM, nullptr, 0, datum};
  else
    return {ReportDatum::INT, nullptr, static_cast<int>(datum), nullptr};
}

[[noreturn]] void serious_error_with(int kind, const char* message, const ReportDatum& datum);
void warning_with(int kind, const char* message, const ReportDatum& datum);
void soft_warning_with(int kind, const char* message, const ReportDatum& datum);

}  // namespace report_detail

// Fatal report: "serious error: ..." on standard error, then status 100.
[[noreturn]] void serious_error(int kind, const char* message, const char* datum);
template <report_detail::Datum T>
[[noreturn]] void serious_error(int kind, const char* message, T datum) {
  report_detail::serious_error_with(kind, message, report_detail::datum_of(datum));
}

void warning(int kind, const char* message, const char* datum);
template <report_detail::Datum T>
void warning(int kind, const char* message, T datum) {
  report_detail::warning_with(kind, message, report_detail::datum_of(datum));
}

// Written only while give_warning is non-zero.
void soft_warning(int kind, const char* message, const char* datum);
template <report_detail::Datum T>
void soft_warning(int kind, const char* message, T datum) {
  report_detail::soft_warning_with(kind, message, report_detail::datum_of(datum));
}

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

// Small text helpers shared by the library's modules.

// A text for printf's %s: "(null)" for none, as the C library prints one.
inline const char* shown(const char* text) { return text != nullptr ? text : "(null)"; }

// White space as the C library's conversions skip it in the "C" locale:
// blank, tab, line feed, vertical tab, form feed, carriage return. Takes a
// char or an int character code (EOF is none).
constexpr bool is_white_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The lower-case letter of an upper-case ASCII letter; any other byte as it is.
constexpr char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The upper-case letter of a lower-case ASCII letter; any other byte as it is.
constexpr char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A decimal digit, an ASCII letter (a char or an int character code).
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A fixed-width text field (it ends at a NUL or after max bytes) without
// its leading and trailing blanks.
std::string_view trimmed(const char* text, std::size_t max);

// A stream over memory for when no temporary file can be had: it reads,
// writes and seeks like an anonymous temporary file, starts holding a copy
// of the text (none: empty), positioned at its start, and releases its
// memory when closed. None when no memory can be had.
FILE* memory_stream(const char* text);

// A readable stream positioned at the start of the text, owned by the
// caller. An anonymous temporary file when one can be had, else an in-memory
// stream over a private copy of the text (a read-only or full temporary
// folder, or no free file descriptor). None is read as an empty text.
FILE* stream_from_string(const char* text);

}  // namespace quillax

#pragma GCC visibility pop
