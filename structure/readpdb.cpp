#include "structure/readpdb.hpp"
#include "structure/internal/bridge_cells.hpp"
#include "structure/internal/number_scan.hpp"
#include "structure/internal/readpdb.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/utils.hpp"
#include "structure/ResidueLinkUp.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/helix_records.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/read_residue.hpp"
#include "structure/residue.hpp"

namespace quillax {

const RecordTypeEntry record_types[RECORD_TYPE_COUNT] = {
    {ATOM_RECORD, "ATOM  "},   {HETATM_RECORD, "HETATM"}, {DUMMY_RECORD, "DUMMY "},
    {SSBOND_RECORD, "SSBOND"}, {REMARK_RECORD, "REMARK"}, {EXPDTA_RECORD, "EXPDTA"},
    {MODEL_RECORD, "MODEL "},  {ENDMDL_RECORD, "ENDMDL"}, {HEADER_RECORD, "HEADER"},
    {CRYST1_RECORD, "CRYST1"}, {SCALE_RECORD, "SCALE1"},  {SCALE_RECORD, "SCALE2"},
    {SCALE_RECORD, "SCALE3"},
};

const RecordHandlerEntry other_type_functions[RECORD_HANDLER_COUNT] = {
    {SSBOND_RECORD, record_ssbond},    {EXPDTA_RECORD, check_for_nmr}, {SCALE_RECORD, record_scale},
    {CRYST1_RECORD, record_cryst},     {HEADER_RECORD, record_header}, {MODEL_RECORD, start_model},
    {ENDMDL_RECORD, record_end_model},
};

StructureFile* current_file = nullptr;
char* file_header = nullptr;
int model_number = -1;
int action_flag = 0;

namespace {

constexpr int SSBOND_INITIAL_ROOM = 200;
constexpr int SG_INITIAL_ROOM = 300;
constexpr int RECORD_LIST_INITIAL_ROOM = 200;
// Buffer of a stream opened by path for reading.
constexpr std::size_t FILE_READ_BUFFER = 256 * 1024;
// Characters of a line kept in a non-atom record's text.
constexpr std::size_t RECORD_TEXT_LENGTH = 99;

int ss_bonded_initial[SSBOND_INITIAL_ROOM];
int ss_bonded_c_initial[SSBOND_INITIAL_ROOM];
int ss_bonded_x_initial[SSBOND_INITIAL_ROOM];
int ss_bonded_room = SSBOND_INITIAL_ROOM;

PdbAtom* sg_atoms_initial[SG_INITIAL_ROOM];
int sg_atoms_room = SG_INITIAL_ROOM;

// The line buffer, reused for every line of every read.
char line_buffer[PDB_LINE_BUFFER];

// Characters taken from the stream ahead of the line reader, given back to
// it before the stream is read on.
std::string put_back_input;
std::size_t put_back_at = 0;

[[noreturn]] void out_of_memory() {
  serious_error(REPORT_TEXT, "Out of memory while reading a PDB file", "");
}

// Room after doubling; a list cannot grow beyond what an int counts.
int doubled_room(int room) {
  if (room > INT_MAX / 2) out_of_memory();
  return room * 2;
}

// A list of twice the room holding the first count entries of list; the old
// list is released unless it is the initial static one.
template <typename T>
T* grown_list(T* list, const T* initial, int count, int new_room) {
  T* bigger = static_cast<T*>(std::malloc(static_cast<std::size_t>(new_room) * sizeof(T)));
  if (bigger == nullptr) out_of_memory();
  if (count > 0) std::memcpy(bigger, list, static_cast<std::size_t>(count) * sizeof(T));
  if (list != initial) std::free(list);
  return bigger;
}

// Text of a C-string line from column col on; the empty text when the column
// lies beyond the end of the line.
const char* from_column(const char* line, std::size_t length, std::size_t col) {
  return col - 1 <= length ? line + col - 1 : "";
}

// One line as read into the buffer. Columns count from 1; the line end
// ("\n" or "\r\n") and every column after it read as blank, so a short line
// gives blank fields and never a character of an earlier, longer line.
struct LineView {
  const char* text;     // terminated at the real end of what was read
  std::size_t content;  // characters before the line end
  std::size_t size;     // characters read, line end included (text[size] is the NUL)

  char column(std::size_t n) const { return n >= 1 && n <= content ? text[n - 1] : ' '; }
  // Start of a number conversion at column n; none beyond the content.
  const char* from(std::size_t n) const { return n >= 1 && n <= content ? text + n - 1 : nullptr; }
  // Bytes of the buffer from column n on (n within the content).
  std::size_t size_from(std::size_t n) const { return size - (n - 1); }
};

// Reads one line of at most PDB_LINE_BUFFER - 1 characters, line end
// included when it fits, into the buffer and terminates it. Gives the count
// of characters read (NUL bytes included); 0 at the end of the stream or on
// a read error.
std::size_t read_line(FILE* stream) {
  std::size_t n = 0;
  // Characters that the input format check took from the stream come first.
  if (!put_back_input.empty()) {
    while (n < PDB_LINE_BUFFER - 1 && put_back_at < put_back_input.size()) {
      const char c = put_back_input[put_back_at++];
      line_buffer[n++] = c;
      if (c == '\n') break;
    }
    if (put_back_at == put_back_input.size()) {
      put_back_input.clear();
      put_back_at = 0;
    }
    if (n > 0 && line_buffer[n - 1] == '\n') {
      line_buffer[n] = '\0';
      return n;
    }
  }
  while (n < PDB_LINE_BUFFER - 1) {
#if defined(__GLIBC__)
    // The characters already in the stream's buffer are taken in bulk, as
    // getc would take them one by one (glibc's FILE exposes its read
    // pointers; the stream is left exactly where getc would leave it).
    if (stream->_IO_read_ptr < stream->_IO_read_end) {
      const char* from = stream->_IO_read_ptr;
      std::size_t take = std::min(static_cast<std::size_t>(stream->_IO_read_end - from),
                                  PDB_LINE_BUFFER - 1 - n);
      if (const void* end = std::memchr(from, '\n', take))
        take = static_cast<std::size_t>(static_cast<const char*>(end) - from) + 1;
      std::memcpy(line_buffer + n, from, take);
      stream->_IO_read_ptr += take;
      n += take;
      if (line_buffer[n - 1] == '\n') break;
      continue;
    }
#endif
    // An empty buffer is refilled by getc, which also sees the end of the
    // stream and read errors.
    int c = getc_unlocked(stream);
    if (c == EOF) break;
    line_buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line_buffer[n] = '\0';
  return n;
}

// Characters of a text of `length` characters before its line end ("\n" or
// "\r\n").
std::size_t content_length(const char* text, std::size_t length) {
  if (length > 0 && text[length - 1] == '\n') {
    --length;
    if (length > 0 && text[length - 1] == '\r') --length;
  }
  return length;
}

std::size_t content_length(const char* line) { return content_length(line, std::strlen(line)); }

// A copy of a line whose line end, "\n" or "\r\n", is written "\n".
char* line_copy(const char* line) {
  const std::size_t length = std::strlen(line);
  const std::size_t content = content_length(line, length);
  const bool ended = content < length;
  char* copy = static_cast<char*>(std::malloc(content + (ended ? 2 : 1)));
  if (copy == nullptr) out_of_memory();
  std::memcpy(copy, line, content);
  if (ended) copy[content] = '\n';
  copy[content + (ended ? 1 : 0)] = '\0';
  return copy;
}

// Reports an atom line with a coordinate field that holds no number (blank,
// beyond the line's end, or not numeric): the atom keeps 0 there, which is
// no position of the file. The line is named by its text, line end left out.
void report_missing_coordinate(const LineView& line) {
  char text[PDB_LINE_BUFFER];
  const std::size_t n = std::min(line.content, sizeof text - 1);
  std::memcpy(text, line.text, n);
  text[n] = '\0';
  warning(REPORT_TEXT, "coordinate field of an atom line holds no number", text);
}

// The numeric columns of an atom line: every fixed-column number from its
// own columns, the free-format numbers from column 68 on. Fields that are
// not read keep their zero.
void convert_atom_columns(const LineView& line, PdbAtom* atom) {
  // A line in the standard layout is converted in one go.
  if (line.content >= 68) {
    AtomLineNumbers n;
    if (scan_atom_line(line.text, line.size, &n)) {
      atom->serial = n.serial;
      atom->residue_number = n.residue_number;
      atom->x = n.x;
      atom->y = n.y;
      atom->z = n.z;
      atom->occ = n.occ;
      atom->b = n.b;
      return;
    }
  }
  if (const char* p = line.from(7)) scan_int_field(p, line.size_from(7), 5, &atom->serial);
  if (const char* p = line.from(23))
    scan_int_field(p, line.size_from(23), 4, &atom->residue_number);
  const char* numbers = line.from(31);
  const int read = numbers != nullptr ? scan_atom_numbers(numbers, line.size_from(31), &atom->x,
                                                          &atom->y, &atom->z, &atom->occ, &atom->b)
                                      : 0;
  if ((read & ATOM_NUMBERS_COORDINATES) != ATOM_NUMBERS_COORDINATES)
    report_missing_coordinate(line);
  if (const char* p = line.from(68))
    scan_two_numbers(p, line.size_from(68), &atom->surface, &atom->volume);
}

PdbAtom* new_record() { return new_atom_record(); }

bool is_backbone_name(const char* name) {
  if (name[1] == ' ') return name[0] == 'C' || name[0] == 'O' || name[0] == 'N';
  return name[0] == 'C' && name[1] == 'A' && name[2] == ' ';
}

// A record being made, released if a fatal report (an exception from a
// throwing exit routine) ends its making.
class PendingRecord {
 public:
  PendingRecord() : record_(new_record()) {}
  ~PendingRecord() {
    if (record_ != nullptr) free_atom_record(record_);
  }
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;
  PdbAtom* get() const { return record_; }
  PdbAtom* release() { return std::exchange(record_, nullptr); }

 private:
  PdbAtom* record_;
};

// Columns 1 to 27 of an atom line (names, chain, insertion code): the line
// itself where it holds them all, else a copy with blanks beyond its end, so
// that each column is read without a test of the line's length (about 60
// instructions a line fewer).
constexpr std::size_t NAME_COLUMNS = 27;
const char* name_columns(const LineView& line, char (&copy)[NAME_COLUMNS]) {
  if (line.content >= NAME_COLUMNS) return line.text;
  for (std::size_t i = 0; i < NAME_COLUMNS; ++i) copy[i] = line.column(i + 1);
  return copy;
}

PdbAtom* atom_from_line(const LineView& line, int code) {
  PendingRecord pending;
  PdbAtom* atom = pending.get();
  int flags = 0;
  atom->record_type = code;
  char copy[NAME_COLUMNS];
  const char* columns = name_columns(line, copy);
  auto column = [columns](std::size_t n) { return columns[n - 1]; };
  for (std::size_t i = 0; i < 6; ++i) atom->record_name[i] = column(i + 1);
  convert_atom_columns(line, atom);
  for (std::size_t i = 0; i < 3; ++i) atom->residue_name[i] = column(18 + i);
  if (column(13) == ' ') {
    for (std::size_t i = 0; i < 3; ++i) atom->atom_name[i] = column(14 + i);
    const char* name = atom->atom_name;
    if (name[0] == 'S') {
      if (name[1] == 'G' && name[2] == ' ' && std::memcmp(atom->residue_name, "CYS", 3) == 0)
        record_sg_atom(atom);
    } else if (code == ATOM_RECORD && is_backbone_name(name)) {
      flags |= ATOM_BACKBONE;
    }
  } else {
    for (std::size_t i = 0; i < 4; ++i) atom->atom_name[i] = column(13 + i);
  }
  atom->alt_loc = column(17);
  if (atom->alt_loc != ' ' && atom->alt_loc != 'A') flags |= ATOM_IGNORED;
  atom->file_chain = column(22);
  atom->chain = code != ATOM_RECORD ? lower_case(atom->file_chain) : atom->file_chain;
  atom->insertion = column(27);
  atom->element[0] = line.column(77);
  atom->element[1] = line.column(78);
  atom->residue_type = find_residue_type(atom->residue_name);
  atom->atom_def = find_atom_definition(atom->residue_type, atom->atom_name);
  atom->flags = flags;
  return pending.release();
}

// The element symbols of two letters, each as two characters.
constexpr char kTwoLetterSymbols[] =
    "HeLiBeNeNaMgAlSiClArCaScTiCrMnFeCoNiCuZnGaGeAsSeBrKrRbSrZrNbMoTcRuRhPdAgCdInSnSbTeXeCs"
    "BaLaCePrNdPmSmEuGdTbDyHoErTmYbLuHfTaReOsIrPtAuHgTlPbBiPoAtRnFrRaAcThPaNpPuAmCmBkCfEsFm"
    "MdNoLrRfDbSgBhHsMtDsRgCnNhFlMcLvTsOg";
// The element symbols of one letter, as a bit per letter (bit 0 for A), D
// for deuterium among them.
constexpr std::uint32_t letter_bits(const char* letters) {
  std::uint32_t bits = 0;
  for (; *letters != '\0'; ++letters) bits |= std::uint32_t{1} << (*letters - 'A');
  return bits;
}
constexpr std::uint32_t kOneLetterSymbols = letter_bits("BCDFHIKNOPSUVWY");

enum class ElementColumns { None, Hydrogen, Other };

// What columns 77-78 say about the atom: an element symbol right-aligned in
// them (either case) names a hydrogen (H or D) or another element; anything
// else (blank, a charge, a word that is no symbol) says nothing. Most atoms
// have a one-letter symbol, answered from a bit mask.
inline ElementColumns element_columns(const LineView& line) {
  if (line.content < 78) return ElementColumns::None;
  const char first = line.text[76];
  const char second = line.text[77];
  if (!is_letter(second)) return ElementColumns::None;
  const char b = upper_case(second);
  if (first == ' ') {
    if (b == 'H' || b == 'D') return ElementColumns::Hydrogen;
    return (kOneLetterSymbols >> (b - 'A')) & 1 ? ElementColumns::Other : ElementColumns::None;
  }
  if (!is_letter(first)) return ElementColumns::None;
  const char a = upper_case(first);
  const char lower_b = lower_case(b);
  for (std::size_t k = 0; k + 1 < sizeof kTwoLetterSymbols; k += 2)
    if (kTwoLetterSymbols[k] == a && kTwoLetterSymbols[k + 1] == lower_b)
      return ElementColumns::Other;
  return ElementColumns::None;
}

// True when the atom of the line is a hydrogen or deuterium: by the element
// columns where they hold a symbol, else by the first letter of the name
// (column 13, or 14 after a blank or a digit in 13).
bool is_hydrogen_line(const LineView& line) {
  switch (element_columns(line)) {
    case ElementColumns::Hydrogen: return true;
    case ElementColumns::Other: return false;
    case ElementColumns::None: break;
  }
  char element = line.column(13);
  if (element == ' ' || (element >= '0' && element <= '9')) element = line.column(14);
  return element == 'H' || element == 'D';
}

// The record of an atom line, or none when the line's atom is passed over
// (hydrogen and deuterium unless kept).
PdbAtom* atom_record_from_line(const LineView& line, int code, int options) {
  if (!(options & READ_KEEP_HYDROGENS) && is_hydrogen_line(line)) return nullptr;
  return atom_from_line(line, code);
}

}  // namespace

void add_ssbond_residue(int number, int chain, int insertion) {
  if (max_ssbonded == ss_bonded_room) {
    int room = doubled_room(ss_bonded_room);
    ss_bonded = grown_list(ss_bonded, ss_bonded_initial, max_ssbonded, room);
    ss_bonded_c = grown_list(ss_bonded_c, ss_bonded_c_initial, max_ssbonded, room);
    ss_bonded_x = grown_list(ss_bonded_x, ss_bonded_x_initial, max_ssbonded, room);
    ss_bonded_room = room;
  }
  ss_bonded[max_ssbonded] = number;
  ss_bonded_c[max_ssbonded] = chain;
  ss_bonded_x[max_ssbonded] = insertion;
  ++max_ssbonded;
}

namespace {

// An SSBOND partner: the residue name at name_col and, when it is CYS, the
// residue (chain, number, insertion code) from chain_col on into the next
// list entry. length counts the characters before the line end.
void add_ssbond_partner(const char* line, std::size_t length, std::size_t name_col,
                        std::size_t chain_col) {
  if (length < name_col + 2 || std::memcmp(line + name_col - 1, "CYS", 3) != 0) return;
  // A partner whose chain column lies beyond the line names no residue.
  if (length < chain_col) return;
  int number = 0;
  int chain = 0;
  int insertion = ' ';
  read_residue_spec(line + chain_col - 1, &number, &chain, &insertion);
  add_ssbond_residue(number, chain, insertion);
}

void forget_file_header() {
  std::free(file_header);
  file_header = nullptr;
}

// A copy of the remembered header line for a structure, or none.
char* header_copy() { return file_header != nullptr ? new_string(file_header) : nullptr; }

int chain_code(char c) { return static_cast<unsigned char>(c); }

void mark_residue_of(StructureFile* file, const PdbAtom* atom) {
  if (file == nullptr) return;
  FileResidue* residue = residue_by_number(file, atom->residue_number, chain_code(atom->chain),
                                           chain_code(atom->insertion));
  if (residue != nullptr) residue->flags |= ATOM_SS_BONDED;
}

void check_initialized() {
  if (dumm_residue == nullptr)
    serious_error(REPORT_TEXT, "do_initialization was not called before reading a file", "");
}

// Chain, alternate location and insertion columns; a NUL (a record built
// without them) is written as a blank so that no NUL byte reaches the file.
char column_char(char c) { return c == '\0' ? ' ' : c; }

// The chain column of a written atom line: the chain byte as read, while the
// lookup chain is still the one the reader made of it; otherwise (a record
// built in memory, or a chain changed since) the lookup chain.
char written_chain(const PdbAtom* atom) {
  const char read = atom->file_chain;
  if (read != '\0') {
    const char lookup = atom->record_type == ATOM_RECORD ? read : lower_case(read);
    if (atom->chain == lookup) return read;
  }
  return column_char(atom->chain);
}

}  // namespace

int* ss_bonded = ss_bonded_initial;
int* ss_bonded_c = ss_bonded_c_initial;
int* ss_bonded_x = ss_bonded_x_initial;
int max_ssbonded = 0;
PdbAtom** sg_atoms = sg_atoms_initial;
int max_sg_atom = 0;

int find_record_type(const char* line) {
  for (const RecordTypeEntry& entry : record_types)
    if (std::strncmp(line, entry.name, 6) == 0) return entry.code;
  return REMARK_RECORD;
}

void maybe_call_specific_function(int code, const char* line) {
  for (const RecordHandlerEntry& entry : other_type_functions) {
    if (entry.code == code) {
      entry.handler(line);
      return;
    }
  }
}

void copy_all_record(const char* line, PdbAtom* record) {
  std::size_t n = 0;
  while (n < RECORD_TEXT_LENGTH && line[n] != '\0') ++n;
  char* text = static_cast<char*>(std::malloc(n + 1));
  if (text == nullptr) out_of_memory();
  std::memcpy(text, line, n);
  text[n] = '\0';
  std::free(record->text);
  record->text = text;
}

PdbAtom* read_record(FILE* stream, int options) {
  if (stream == nullptr) return nullptr;
  for (;;) {
    std::size_t length = read_line(stream);
    if (length == 0) return nullptr;
    // A line that a failed decompression cut short is no line of the input:
    // the read ends before it, and the failure is reported.
    if (line_buffer[length - 1] != '\n' && decompression_failure(stream) != nullptr) return nullptr;
    // A "\r\n" line end is read as "\n": every handler, the header line
    // and the kept records see a line of a CRLF file as that of the LF file.
    // A full buffer that ends in the "\r" takes the "\n" after it, as the
    // LF line would have fitted.
    if (length == PDB_LINE_BUFFER - 1 && line_buffer[length - 1] == '\r') {
      const int next = getc_unlocked(stream);
      if (next == '\n')
        line_buffer[length - 1] = '\n';
      else if (next != EOF)
        ungetc(next, stream);
    }
    // Every "\r" right before the "\n" belongs to the line end, as in the
    // "\r\r\n" of a file converted to CRLF twice.
    if (length >= 2 && line_buffer[length - 2] == '\r' && line_buffer[length - 1] == '\n') {
      length -= 2;
      while (length > 0 && line_buffer[length - 1] == '\r') --length;
      line_buffer[length++] = '\n';
      line_buffer[length] = '\0';
    }
    if (length <= 5) continue;
    LineView line{line_buffer, content_length(line_buffer, length), length};
    // Most lines are atom lines: the table's first two names are tried
    // directly (the line holds at least six characters here).
    int code = std::memcmp(line_buffer, "ATOM  ", 6) == 0   ? ATOM_RECORD
               : std::memcmp(line_buffer, "HETATM", 6) == 0 ? HETATM_RECORD
                                                            : find_record_type(line_buffer);
    if (!is_atom_record(code)) {
      maybe_call_specific_function(code, line_buffer);
      if (code == REMARK_RECORD) record_helix_line(current_file, line_buffer);
      if (file_header == nullptr) file_header = line_copy(line_buffer);
      if (options & READ_KEEP_OTHER_RECORDS) {
        PendingRecord record;
        record.get()->record_type = code;
        copy_all_record(line_buffer, record.get());
        return record.release();
      }
      if (action_flag == 2) return nullptr;
      continue;
    }
    if (PdbAtom* atom = atom_record_from_line(line, code, options)) return atom;
  }
}

PdbAtom* atom_record_from_line(const char* text, std::size_t size, int code, int options) {
  return atom_record_from_line(LineView{text, content_length(text, size), size}, code, options);
}

void record_ssbond(const char* line) {
  // The partners are read from the line without its line end, so that the
  // character after a residue number at the end of the line (a "\r" of
  // "\r\n" among them) is never taken for an insertion code. The reader's
  // lines fit the copy; a longer line is cut, far beyond both partners.
  char content[PDB_LINE_BUFFER];
  const std::size_t length = std::min(content_length(line), sizeof content - 1);
  std::memcpy(content, line, length);
  content[length] = '\0';
  add_ssbond_partner(content, length, 12, 16);
  add_ssbond_partner(content, length, 26, 30);
}

void check_for_nmr(const char* line) {
  if (std::strstr(line, "NMR") != nullptr) action_flag = -1;
}

void record_scale(const char* line) {
  const std::size_t length = content_length(line);
  if (current_file == nullptr || length < 6 || line[5] < '1' || line[5] > '3') return;
  int row = line[5] - '1';
  double(*scale)[3] = current_file->scale;
  std::sscanf(from_column(line, length, 12), "%lf%lf%lf%lf", &scale[0][row], &scale[1][row],
              &scale[2][row], &scale[3][row]);
}

void record_cryst(const char* line) {
  if (current_file == nullptr) return;
  const std::size_t length = content_length(line);
  static constexpr std::size_t cell_columns[6] = {8, 17, 26, 35, 42, 49};
  for (int i = 0; i < 6; ++i)
    current_file->cell[i] = std::strtod(from_column(line, length, cell_columns[i]), nullptr);
  std::size_t n = 0;
  for (std::size_t col = 56; col <= 66 && col <= length; ++col)
    if (!is_white_space(line[col - 1])) current_file->space_group[n++] = line[col - 1];
  current_file->space_group[n] = '\0';
}

void record_header(const char* line) {
  char* copy = line_copy(line);
  std::free(file_header);
  file_header = copy;
}

void start_model(const char* line) {
  // The number stands in columns 11 to 14, leading blanks skipped. One
  // written wider than its columns is taken whole: the digits that run on
  // before column 11 (back to column 7) and after column 14.
  const std::size_t length = content_length(line);
  std::size_t from = 10;  // column 11
  if (from < length && is_digit(line[from]))
    while (from > 6 && is_digit(line[from - 1])) --from;
  model_number = from < length ? text_to_int(line + from) : 0;
}

void record_end_model(const char*) { action_flag = 2; }

void record_sg_atom(PdbAtom* atom) {
  if (max_sg_atom == sg_atoms_room) {
    int room = doubled_room(sg_atoms_room);
    sg_atoms = grown_list(sg_atoms, sg_atoms_initial, max_sg_atom, room);
    sg_atoms_room = room;
  }
  sg_atoms[max_sg_atom++] = atom;
}

void invert_the_scale(StructureFile* file) {
  // S(i,j) is scale[j-1][i-1], indices 1 to 3.
  auto s = [file](int i, int j) { return file->scale[j - 1][i - 1]; };
  auto next = [](int i) { return i % 3 + 1; };
  double cofactor[4][4] = {};
  for (int i = 1; i <= 3; ++i) {
    int i1 = next(i);
    int i2 = next(i1);
    for (int j = 1; j <= 3; ++j) {
      int j1 = next(j);
      int j2 = next(j1);
      cofactor[i][j] = s(i1, j1) * s(i2, j2) - s(i1, j2) * s(i2, j1);
    }
  }
  double det = s(1, 1) * cofactor[1][1] + s(1, 2) * cofactor[1][2] + s(1, 3) * cofactor[1][3];
  if (!(std::fabs(det) > 1e-6)) return;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) file->inverse_scale[j - 1][i - 1] = cofactor[j][i] / det;
}

std::size_t bridge_distances_measured = 0;

void add_suphur_bridges(StructureFile* file) {
  // The pairs are tried in the order i < j, but only the partners that lie
  // in the neighbouring cells of a sulphur are looked at: the reports, the
  // flags and their order are those of trying every pair.
  bridge_distances_measured = 0;
  const int n = max_sg_atom;
  const SulphurCells cells(sg_atoms, n);
  std::vector<int> partners;
  for (int i = 0; i < n - 1; ++i) {
    PdbAtom* a = sg_atoms[i];
    if (a->flags & (ATOM_IGNORED | ATOM_SS_BONDED)) continue;
    if (!has_finite_position(a)) continue;
    partners.clear();
    bridge_distances_measured += cells.partners_after(i, partners);
    std::sort(partners.begin(), partners.end());
    for (int j : partners) {
      PdbAtom* b = sg_atoms[j];
      if (b->flags & ATOM_IGNORED) continue;
      if (!(atoms_distance(a, b) < BRIDGE_DISTANCE)) continue;
      if (same_residue(a, b)) continue;
      print_an_atom(a, stderr);
      print_an_atom(b, stderr);
      std::fprintf(stderr, "  adding sulpur bridge\n");
      a->flags |= ATOM_SS_BONDED;
      b->flags |= ATOM_SS_BONDED;
      mark_residue_of(file, a);
      mark_residue_of(file, b);
    }
  }
}

namespace {


// The structure of a read, released with all it holds when a fatal report
// ends the read by an exception from a throwing exit routine (as the fuzz
// harness and a Python binding install): nothing of an interrupted read stays
// allocated, and the record blocks go back.
class ReadInProgress {
 public:
  ReadInProgress(StructureFile* file, PdbAtom**& list, int& count)
      : file_(file), list_(list), count_(count) {}
  ~ReadInProgress() {
    if (file_ == nullptr) return;
    current_file = nullptr;
    max_sg_atom = 0;  // the sulphurs listed were records of this read
    if (file_->atoms == nullptr) {
      file_->atoms = list_;
      file_->atom_count = count_;
    }
    free_file_records(file_);
  }
  ReadInProgress(const ReadInProgress&) = delete;
  ReadInProgress& operator=(const ReadInProgress&) = delete;
  StructureFile* finish() { return std::exchange(file_, nullptr); }

 private:
  StructureFile* file_;
  PdbAtom**& list_;
  int& count_;
};

}  // namespace

void put_back_reader_input(const char* text, std::size_t size) {
  put_back_input.assign(text, size);
  put_back_at = 0;
}

bool reader_input_pending() { return put_back_at < put_back_input.size(); }

void finish_structure_read(StructureFile* file, PdbAtom** records, int count) {
  invert_the_scale(file);
  file->model_number = model_number;
  file->atoms = records;
  file->atom_count = count;
  make_residues(file);
  for (int k = 0; k < max_ssbonded; ++k) {
    FileResidue* residue = residue_by_number(file, ss_bonded[k], ss_bonded_c[k], ss_bonded_x[k]);
    if (residue == nullptr) continue;
    if (PdbAtom* sg = find_atom_in_residue(residue, "SG")) sg->flags |= ATOM_SS_BONDED;
    residue->flags |= ATOM_SS_BONDED;
  }
  if (max_sg_atom != 0 &&
      ((max_ssbonded == 0 && check_sulphur_bridges != 0) || check_sulphur_bridges == 2))
    add_suphur_bridges(file);
  LinkUp_Residues_Atoms(file);
}

std::size_t expected_records(FILE* stream, std::size_t bytes_per_record) {
  if (is_decompressing(stream)) return decompressed_bytes_expected(stream) / bytes_per_record;
  const int saved_errno = errno;
  std::size_t expected = 0;
  struct stat status;
  const int fd = fileno(stream);
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const long at = std::ftell(stream);
    if (at >= 0 && at < status.st_size)
      expected = static_cast<std::size_t>(status.st_size - at) / bytes_per_record;
  }
  errno = saved_errno;
  return expected;
}

StructureFile* read_pdb_file(FILE* stream, int options) {
  // PDBx/mmCIF input is recognised by its content and read by its own
  // reader into the same structure; a PDB stream loses nothing to the look.
  if (stream != nullptr && mmcif_stream(stream)) return read_mmcif_file(stream, options);
  int room = RECORD_LIST_INITIAL_ROOM;
  auto** list =
      static_cast<PdbAtom**>(std::malloc(static_cast<std::size_t>(room) * sizeof(PdbAtom*)));
  auto* file = static_cast<StructureFile*>(std::calloc(1, sizeof(StructureFile)));
  if (list == nullptr || file == nullptr) {
    std::free(list);
    std::free(file);
    out_of_memory();
  }
  int count = 0;
  ReadInProgress in_progress(file, list, count);
  current_file = file;
  max_sg_atom = 0;
  model_number = -1;
  action_flag = 0;

  {
    const RecordPrefetchScope prefetch(stream != nullptr ? expected_records(stream, 81) : 0);
    while (PdbAtom* record = read_record(stream, options)) {
      list[count++] = record;
      if (action_flag == 2) break;
      if (count == room) {
        int bigger = doubled_room(room);
        auto** moved = static_cast<PdbAtom**>(
            std::realloc(list, static_cast<std::size_t>(bigger) * sizeof(PdbAtom*)));
        if (moved == nullptr) out_of_memory();
        list = moved;
        room = bigger;
      }
    }
  }
  // A compressed input that turned out truncated or corrupt ended the loop:
  // fatal, before anything is made of what was read.
  check_decompression(stream);

  finish_structure_read(file, list, count);
  // The caller owns the structure from here on and may release it: the
  // header handlers must not write into it any more.
  current_file = nullptr;
  return in_progress.finish();
}

StructureFile* open_and_read_pdb(const char* path, int options) {
  check_initialized();
  const char* shown = path != nullptr ? path : "(null)";
  std::fprintf(stderr, "open_and_read_pdb(): Trying to read %s\n", shown);
  FILE* stream = path != nullptr ? std::fopen(path, "r") : nullptr;
  forget_file_header();
  forget_mmcif_stream();
  max_ssbonded = 0;
  // A directory opens for reading but cannot be read as a file.
  struct stat status;
  if (stream != nullptr && fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(stream);
    stream = nullptr;
  }
  if (stream == nullptr) {
    std::fprintf(stderr, "open_and_read_pdb(): Unable to open file, returning NULL.\n");
    return nullptr;
  }
  // Large reads from the file: fewer system calls than the default buffer.
  // The buffer outlives the stream.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[FILE_READ_BUFFER]);
  if (buffer != nullptr) std::setvbuf(stream, buffer.get(), _IOFBF, FILE_READ_BUFFER);
  // Closed also when a fatal report ends the read through a throwing exit
  // routine (declared after the buffer, so closed before it goes).
  struct StreamCloser {
    FILE*& stream;
    ~StreamCloser() {
      if (stream != nullptr) std::fclose(stream);
    }
  } closer{stream};
  stream = open_decompressed(stream, path);
  StructureFile* file = read_pdb_file(stream, options);
  // A compressed file is checked to its end even when the read stopped at
  // the first model.
  if (file != nullptr && !decompress_rest(stream)) {
    free_file_records(file);
    check_decompression(stream);
  }
  forget_mmcif_stream();
  std::fclose(stream);
  stream = nullptr;
  if (file != nullptr) {
    file->file_name = new_string(path);
    file->header = header_copy();
  }
  std::fprintf(stderr, "open_and_read_pdb(): Finished reading %s\n", shown);
  return file;
}

StructureFile* open_pdb_stdin(int options) {
  check_initialized();
  std::fprintf(stderr, "Trying to read stdin\n");
  forget_file_header();
  max_ssbonded = 0;
  StructureFile* file = read_pdb_file(standard_input_for_reading(), options);
  if (file != nullptr) {
    file->file_name = new_string("stdin");
    file->header = header_copy();
  }
  return file;
}

FILE* open_for_repeat_read(const char* path) {
  read_nmr_files = 1;
  max_ssbonded = 0;
  max_sg_atom = 0;
  forget_file_header();
  forget_mmcif_stream();
  FILE* stream = path != nullptr ? std::fopen(path, "r") : nullptr;
  return stream != nullptr ? open_decompressed(stream, path) : nullptr;
}

StructureFile* repeat_read_pdb(FILE* stream, StructureFile* previous, int options) {
  StructureFile* file = read_pdb_file(stream, options);
  if (action_flag != 2) {
    if (previous != nullptr) free_file_records(previous);
    free_file_records(file);
    return nullptr;
  }
  if (previous != nullptr) {
    file->file_name = previous->file_name;
    file->header = previous->header;
    previous->file_name = nullptr;
    previous->header = nullptr;
    free_file_records(previous);
  } else {
    file->header = header_copy();
  }
  return file;
}

void write_pdb_record(FILE* stream, const PdbAtom* atom, int options) {
  if (atom == nullptr) {
    std::fprintf(stderr, "write_pdb_record(): atom == NULL\n");
    return;
  }
  if (!is_atom_record(atom->record_type)) {
    if (atom->text != nullptr) std::fputs(atom->text, stream);
    return;
  }
  if ((options & WRITE_SKIP_UNSELECTED) && (atom->flags & (ATOM_IGNORED | ATOM_UNSELECTED))) return;
  if ((options & WRITE_SKIP_IGNORED) && (atom->flags & ATOM_IGNORED)) return;
  if (options & WRITE_LABEL_FORM) {
    std::fprintf(stream, "%.3s%3.3d:%4.4s ", atom->residue_name, atom->residue_number,
                 atom->atom_name);
  } else {
    std::fprintf(stream, "%6.6s%5d %4.4s%c%3.3s %c%4d%c   %8.3lf%8.3lf%8.3lf%6.2lf%6.2lf",
                 atom->record_name, atom->serial, atom->atom_name, column_char(atom->alt_loc),
                 atom->residue_name, written_chain(atom), atom->residue_number,
                 column_char(atom->insertion), atom->x, atom->y, atom->z, atom->occ, atom->b);
  }
  if (options & WRITE_LABELS)
    std::fprintf(stream, " %3s%-10s", atom->short_label != nullptr ? atom->short_label : "   ",
                 atom->long_label != nullptr ? atom->long_label : " ");
  if (options & WRITE_SURFACE) std::fprintf(stream, " %6.2lf", atom->surface);
  if (options & WRITE_VOLUME) {
    if (options & WRITE_SURFACE)
      std::fprintf(stream, " %6.2lf %2d", atom->volume, atom->volume_extra);
    else
      std::fprintf(stream, "       %6.2lf %2d", atom->volume, atom->volume_extra);
  }
  std::fputc('\n', stream);
}

StructureFile* write_pdb_file(FILE* stream, StructureFile* file, int options) {
  if (file == nullptr) return nullptr;
  for (int i = 0; i < file->atom_count; ++i) write_pdb_record(stream, file->atoms[i], options);
  return file;
}

StructureFile* open_and_write_pdb(const char* path, StructureFile* file, int options) {
  FILE* stream = path != nullptr ? std::fopen(path, "w") : nullptr;
  if (stream == nullptr) return nullptr;
  write_pdb_header(stream, file, options);
  write_pdb_file(stream, file, options);
  std::fclose(stream);
  return file;
}

void write_pdb_header(FILE*, StructureFile*, int) {}

}  // namespace quillax
