#include "structure/selection.hpp"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/utils.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/residue.hpp"

namespace quillax {

namespace {

// Each read takes at most 199 characters of a line.
constexpr int SPEC_LINE_SIZE = 200;

struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

bool is_separator(char c) { return c == ' ' || c == '_'; }

const char* skip_separators(const char* p) {
  while (is_separator(*p)) ++p;
  return p;
}

void select_on_visitor(PdbAtom* atom, void* bits, int /*index*/) {
  set_atom_selection_on(atom, *static_cast<int*>(bits));
}

void select_off_visitor(PdbAtom* atom, void* mask, int /*index*/) {
  set_atom_selection_off(atom, *static_cast<int*>(mask));
}

// Reads the next line into the buffer, upper-cased, without its line end.
// Bytes outside a..z are kept as they are; a NUL byte ends the line.
bool read_spec_line(FILE* stream, char* line) {
  if (std::fgets(line, SPEC_LINE_SIZE, stream) == nullptr) return false;
  std::size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
  for (std::size_t i = 0; i < n; ++i)
    if (line[i] >= 'a' && line[i] <= 'z') line[i] = static_cast<char>(line[i] - 'a' + 'A');
  return true;
}

// A residue named at the start of a specification line.
struct ResidueSpec {
  int number;
  int chain;
  int insertion;
  const char* rest;  // what follows the residue
};

// Reads the residue at p (past the leading separators, not at the end).
ResidueSpec parse_residue(const char* p) {
  ResidueSpec spec{0, ' ', ' ', p};
  if (is_digit(*p)) {
    // Digits first: the number, then the chain ("_" or the end: blank).
    const char* q = p;
    while (is_digit(*q)) ++q;
    spec.number = text_to_int(p);
    if (*q != '\0' && *q != '_') spec.chain = static_cast<unsigned char>(*q);
    if (*q != '\0') ++q;
    spec.rest = q;
    return spec;
  }
  // Chain first, then the number, then an optional insertion code.
  spec.chain = static_cast<unsigned char>(*p);
  ++p;
  spec.number = text_to_int(p);
  const char* q = p;
  while (is_white_space(*q)) ++q;
  if ((*q == '+' || *q == '-') && is_digit(q[1])) ++q;
  while (is_digit(*q)) ++q;
  if (*q != '\0' && *q != '_') {
    spec.insertion = static_cast<unsigned char>(*q);
    ++q;
  }
  spec.rest = q;
  return spec;
}

// Applies one specification line to the file's flags.
void apply_spec_line(StructureFile* file, const char* line, int value, int mode) {
  const char* p = skip_separators(line);
  if (*p == '\0') return;  // no residue named: a blank line, skipped

  ResidueSpec spec = parse_residue(p);
  FileResidue* residue = residue_by_number(file, spec.number, spec.chain, spec.insertion);
  if (residue == nullptr) serious_error(REPORT_TEXT, "Failed to find residue for selection", line);

  p = skip_separators(spec.rest);
  if (*p == '\0') {
    traverse_residue_atoms(residue, mode ? select_off_visitor : select_on_visitor, &value);
    return;
  }

  const char* first_name_end = nullptr;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && !is_separator(*end)) ++end;
    if (first_name_end == nullptr) first_name_end = end;
    // Names are compared on their first four characters.
    char name[5] = {};
    std::size_t length = static_cast<std::size_t>(end - p);
    std::memcpy(name, p, length < 4 ? length : 4);
    PdbAtom* atom = find_atom_in_residue(residue, name);
    if (atom == nullptr) {
      std::string detail(line, static_cast<std::size_t>(first_name_end - line));
      serious_error(REPORT_TEXT, "Failed to find atom in residue for selection", detail.c_str());
    }
    if (mode)
      atom->flags &= value;
    else
      atom->flags |= value;
    p = skip_separators(end);
  }
}

// Reads the next decimal integer after white space into value; false at the
// end of the stream or at an item that is not a number. Values beyond int
// are clamped.
bool read_serial(FILE* stream, int* value) {
  int c = std::getc(stream);
  while (c != EOF && is_white_space(c)) c = std::getc(stream);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(stream);
  }
  if (!is_digit(c)) return false;
  long long n = 0;
  for (; is_digit(c); c = std::getc(stream))
    if (n <= static_cast<long long>(INT_MAX) + 1) n = n * 10 + (c - '0');
  if (c != EOF) std::ungetc(c, stream);
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  *value = static_cast<int>(n);
  return true;
}

// Atom records by serial number, with the same answers as atom_by_number
// (the record at the position equal to the serial when it has that serial,
// else the first record with it) but built once, so that a long list of
// numbers costs one pass over the file.
class SerialIndex {
 public:
  explicit SerialIndex(const StructureFile* file) : file_(file) {}

  PdbAtom* find(int serial) {
    if (serial >= 0 && serial < file_->atom_count) {
      PdbAtom* atom = file_->atoms[serial];
      if (is_atom_record(atom->record_type) && atom->serial == serial) return atom;
    }
    if (!built_) {
      for (int i = 0; i < file_->atom_count; ++i) {
        PdbAtom* atom = file_->atoms[i];
        if (is_atom_record(atom->record_type)) by_serial_.emplace(atom->serial, atom);
      }
      built_ = true;
    }
    auto found = by_serial_.find(serial);
    return found != by_serial_.end() ? found->second : nullptr;
  }

 private:
  const StructureFile* file_;
  bool built_ = false;
  std::unordered_map<int, PdbAtom*> by_serial_;
};

}  // namespace

PdbAtom* set_atom_selection_on(PdbAtom* atom, int bits) {
  atom->flags |= bits;
  return atom;
}

PdbAtom* set_atom_selection_off(PdbAtom* atom, int mask) {
  atom->flags &= mask;
  return atom;
}

void turn_selection_on(StructureFile* file, int bits) {
  traverse_file_atom_records(file, select_on_visitor, &bits);
}

void turn_selection_off(StructureFile* file, int bits) {
  int mask = ~bits;
  traverse_file_atom_records(file, select_off_visitor, &mask);
}

void setup_flags_from_file(StructureFile* file, FILE* stream, int value, int mode) {
  char line[SPEC_LINE_SIZE];
  while (read_spec_line(stream, line)) apply_spec_line(file, line, value, mode);
}

void select_residues_for_calculation(StructureFile* file, const char* text, int flag) {
  Stream stream;
  if (flag) {
    if (text != nullptr) stream.reset(std::fopen(text, "r"));
    if (!stream) serious_error(REPORT_TEXT, "Failed to open residue file", text);
  } else {
    // "|" separates the lines; the caller's text stays as it is.
    std::string lines = text != nullptr ? text : "";
    for (char& c : lines)
      if (c == '|') c = '\n';
    stream.reset(stream_from_string(lines.c_str()));
    if (!stream) serious_error(REPORT_TEXT, "Failed to open residue file", "");
  }
  turn_selection_on(file, ATOM_UNSELECTED);
  setup_flags_from_file(file, stream.get(), ~ATOM_UNSELECTED, 1);
}

void select_atoms_for_calculation(StructureFile* file, const char* text) {
  Stream stream;
  if (text != nullptr && is_digit(static_cast<unsigned char>(text[0]))) {
    stream.reset(stream_from_string(text));
    if (!stream) serious_error(REPORT_TEXT, "Failed to open selection file", "");
  } else {
    if (text != nullptr) stream.reset(std::fopen(text, "r"));
    if (!stream) serious_error(REPORT_TEXT, "Failed to open selection file", text);
  }
  turn_selection_on(file, ATOM_UNSELECTED);
  SerialIndex atoms(file);
  int serial = 0;
  while (read_serial(stream.get(), &serial)) {
    PdbAtom* atom = atoms.find(serial);
    if (atom == nullptr)
      warning(REPORT_INT, "Failed to find atom  for selection", serial);
    else
      atom->flags &= ~ATOM_UNSELECTED;
  }
}

void setup_selection(StructureFile* file) {
  if (selection_argument != nullptr) select_atoms_for_calculation(file, selection_argument);
  if (residue_selection_argument != nullptr)
    select_residues_for_calculation(file, residue_selection_argument, 0);
  if (residue_selection_file != nullptr)
    select_residues_for_calculation(file, residue_selection_file, 1);
}

void select_protein_atoms(StructureFile* file) {
  turn_selection_on(file, ATOM_UNSELECTED);
  int mask = ~ATOM_UNSELECTED;
  traverse_file_protein_atoms(file, select_off_visitor, &mask);
}

void ignore_water_atoms(StructureFile* file) {
  int bits = ATOM_IGNORED;
  traverse_file_water_atoms(file, select_on_visitor, &bits);
}

void ignore_hetatm(PdbAtom* atom) {
  if (atom->record_type != ATOM_RECORD) atom->flags |= ATOM_IGNORED;
}

void ignore_hetatms(StructureFile* file) {
  traverse_file_atom_records(
      file, [](PdbAtom* atom, void*, int) { ignore_hetatm(atom); }, nullptr);
}

}  // namespace quillax
