/*
 * Keeps the atom type table as parallel arrays that share one slot number, and fills it from lines
 * of text. read_atom_types takes a line apart with the dict_scan functions, each handing back the
 * position where the next one starts, then asks allocate_atom_type for the slot to write the radii
 * and charge into. Slots are taken from 1 upward and nothing here empties one, so the first empty
 * name ends the used part; both name searches rely on that.
 */
#include "structure/atom_types.hpp"

#include <cstdlib>
#include <cstring>

#include "common/utils.hpp"

namespace quillax {

char atom_type_names[ATOM_TYPE_SLOTS][ATOM_TYPE_NAME_LENGTH];
double atom_vdw[ATOM_TYPE_SLOTS];
double atom_covalent[ATOM_TYPE_SLOTS];
double atom_charge[ATOM_TYPE_SLOTS];

// QMT radii.
const char* const default_atom_types_text =
    "C4       0.00  0.77\n"
    "C4H      1.87  0.77\n"
    "C4HH     1.87  0.77\n"
    "CPRO     1.87  0.77\n"
    "C4HHH    1.87  0.77\n"
    "C3       1.76  0.77\n"
    "C3H      1.76  0.77\n"
    "C3HH     0.0   0.77\n"
    "OWAT     1.40  0.77\n"
    "OW       1.40  0.77\n"
    "O1       1.40  0.66\n"
    "O2H      1.40  0.66\n"
    "O1O2H    1.40  0.66\n"
    "N4       0.00  0.70\n"
    "N4H      1.50  0.70\n"
    "N4HH     1.50  0.70\n"
    "N4HHH    1.50  0.70\n"
    "N3       1.5   0.70\n"
    "N3H      1.65  0.70\n"
    "N3HH     1.65  0.70\n"
    "S2       1.85  1.04\n"
    "S2H      1.85  1.04\n"
    "P4       0.00  1.10\n"
    "O1N3HH   1.60  0.68\n"
    "Z2ION    0.74  0.74\n"
    "FE       1.70  0.70\n"
    "DEFAULT  1.80  0.77\n";

// Radii of the Orvane code (option -R).
const char* const orvane_atom_types_text =
    "C4       0.00  0.77\n"
    "C4H      2.00  0.77\n"
    "C4HH     2.00  0.77\n"
    "CPRO     2.00  0.77\n"
    "C4HHH    2.00  0.77\n"
    "C3       1.70  0.77\n"
    "C3H      1.85  0.77\n"
    "C3HH     1.85  0.77\n"
    "OWAT     1.40  0.77\n"
    "OW       1.40  0.77\n"
    "O1       1.40  0.66\n"
    "O2H      1.60  0.66\n"
    "O1O2H    1.50  0.66\n"
    "N4       0.00  0.70\n"
    "N4H      2.00  0.70\n"
    "N4HH     2.00  0.70\n"
    "N4HHH    2.00  0.70\n"
    "N3       1.50  0.70\n"
    "N3H      1.70  0.70\n"
    "N3HH     1.80  0.70\n"
    "S2       1.85  1.04\n"
    "S2H      2.00  1.04\n"
    "P4       0.00  1.10\n"
    "O1N3HH   1.60  0.68\n"
    "Z2ION    0.74  0.74\n"
    "FE       1.70  0.70\n"
    "DEFAULT  1.80  0.77\n";

bool dict_read_line(char* line, FILE* stream) {
  return std::fgets(line, DICT_LINE_SIZE, stream) != nullptr;
}

const char* dict_scan_word(const char* text, char* word, std::size_t size) {
  while (is_white_space(*text)) ++text;
  if (*text == '\0') return nullptr;
  std::size_t n = 0;
  while (*text != '\0' && !is_white_space(*text)) {
    // One byte is held back for the NUL: with size 8, seven characters are stored while text still
    // moves to the end of the word.
    if (n + 1 < size) word[n++] = *text;
    ++text;
  }
  if (size > 0) word[n] = '\0';
  return text;
}

const char* dict_scan_double(const char* text, double* value) {
  while (is_white_space(*text)) ++text;
  if (*text == '\0') return nullptr;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // strtod leaves end at text when nothing converts, which tells a bad field from a genuine 0.0;
  // *value is then left untouched.
  if (end == text) return nullptr;
  *value = v;
  return end;
}

const char* dict_scan_int(const char* text, int* value) {
  while (is_white_space(*text)) ++text;
  // The sign and first digit are checked before converting, so a lone "-" is refused and *value
  // keeps its old content; for "12abc" the result points at the 'a'.
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return nullptr;
  while (*p >= '0' && *p <= '9') ++p;
  *value = text_to_int(text);
  return p;
}

namespace {

bool same_type_name(const char* stored, const char* name) {
  // The limit is needed because a full slot has no NUL. It also makes names that agree in their
  // first 8 characters the same type.
  return std::strncmp(stored, name, ATOM_TYPE_NAME_LENGTH) == 0;
}

// First 8 characters of the name, the rest of the slot NUL-filled.
void store_type_name(char* slot, const char* name) {
  int k = 0;
  for (; k < ATOM_TYPE_NAME_LENGTH && name[k] != '\0'; ++k) slot[k] = name[k];
  for (; k < ATOM_TYPE_NAME_LENGTH; ++k) slot[k] = '\0';
}

}  // namespace

void read_atom_types(FILE* stream) {
  char line[DICT_LINE_SIZE];
  char name[DICT_LINE_SIZE];
  if (stream == nullptr) return;
  while (dict_read_line(line, stream)) {
    double values[3] = {0.0, 0.0, 0.0};
    const char* p = dict_scan_word(line, name, sizeof name);
    if (p == nullptr) continue;  // no field: skipped
    int fields = 1;
    // fields counts the name too, so number n goes to values[n - 1]. "C4H 1.87 0.77" stops with
    // fields at 3, and its charge becomes 0.0.
    while (fields < 4) {
      const char* next = dict_scan_double(p, &values[fields - 1]);
      if (next == nullptr) break;
      p = next;
      ++fields;
    }
    if (fields < 3) serious_error(REPORT_TEXT, "Something wrong in atom type", line);
    // A name already in the table gets its old slot back, so a later line replaces the earlier
    // radii and charge.
    int type = allocate_atom_type(name);
    atom_vdw[type] = values[0];
    atom_covalent[type] = values[1];
    atom_charge[type] = fields == 4 ? values[2] : 0.0;
  }
}

int allocate_atom_type(const char* name) {
  for (int i = 1; i < ATOM_TYPE_SLOTS; ++i) {
    // Reaching an empty slot proves the name is new, since used slots have no gaps. Slots 1 to 119
    // hold 119 names; one more new name ends in the error below.
    if (atom_type_names[i][0] == '\0') {
      store_type_name(atom_type_names[i], name);
      return i;
    }
    if (same_type_name(atom_type_names[i], name)) return i;
  }
  serious_error(REPORT_TEXT, "Too many atom types", "");
}

int find_type_definition(const char* name) {
  // Used slots are 1 to n with no gaps: the first empty slot ends the search,
  // so an empty name never matches an unused slot.
  if (name != nullptr) {
    for (int i = 1; i < ATOM_TYPE_SLOTS && atom_type_names[i][0] != '\0'; ++i)
      if (same_type_name(atom_type_names[i], name)) return i;
  }
  serious_error(REPORT_TEXT, "Unknown atom type", name);
}

const char* atom_type_name(int number) {
  if (number < 0 || number >= ATOM_TYPE_SLOTS) return "";
  return atom_type_names[number];
}

}  // namespace quillax
