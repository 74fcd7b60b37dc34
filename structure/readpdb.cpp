// PDB records: the record and handler tables, the line reader, the atom
// lines handed to the record builder, the header handlers, the record loop of
// a read, the disulphide bridge search, and the writer.
#include "structure/readpdb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/messages.hpp"
#include "common/utils.hpp"
#include "structure/compressed_input.hpp"
#include "structure/helix_records.hpp"
#include "structure/internal/bridge_cells.hpp"
#include "structure/internal/look_ahead.hpp"
#include "structure/internal/number_scan.hpp"
#include "structure/internal/readpdb.hpp"
#include "structure/internal/record_builder.hpp"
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

// Characters of a line kept in a non-atom record's text.
constexpr std::size_t RECORD_TEXT_LENGTH = 99;

// The line buffer, reused for every line of every read.
char line_buffer[PDB_LINE_BUFFER];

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

#if defined(__GLIBC__)
// Moves the characters that the stream's buffer holds, up to room of them
// and up to and including the first line feed, into out; gives the count
// (0 when the buffer is empty). This is what getc would take one at a time,
// in bulk: glibc's FILE exposes its read pointers, and the stream is left
// exactly where getc would leave it. Reading lines with fgets instead costs
// about a seventh more instructions for a whole read of an atom file.
std::size_t take_buffered(FILE* stream, char* out, std::size_t room) {
  const char* from = stream->_IO_read_ptr;
  std::size_t take = static_cast<std::size_t>(stream->_IO_read_end - from);
  if (take == 0) return 0;
  if (take > room) take = room;
  if (const void* end = std::memchr(from, '\n', take))
    take = static_cast<std::size_t>(static_cast<const char*>(end) - from) + 1;
  std::memcpy(out, from, take);
  stream->_IO_read_ptr += take;
  return take;
}
#endif

// Reads one line of at most PDB_LINE_BUFFER - 1 characters, line end
// included when it fits, into the buffer and terminates it. Gives the count
// of characters read (NUL bytes included); 0 at the end of the stream or on
// a read error.
std::size_t read_line(FILE* stream) {
  // Characters that the input format check took from the stream come first.
  std::size_t n = take_put_back_line(stream, line_buffer, PDB_LINE_BUFFER - 1);
  while (n < PDB_LINE_BUFFER - 1 && (n == 0 || line_buffer[n - 1] != '\n')) {
#if defined(__GLIBC__)
    if (const std::size_t taken = take_buffered(stream, line_buffer + n, PDB_LINE_BUFFER - 1 - n)) {
      n += taken;
      continue;
    }
#endif
    // An empty buffer is refilled by getc, which also sees the end of the
    // stream and read errors.
    const int c = getc_unlocked(stream);
    if (c == EOF) break;
    line_buffer[n++] = static_cast<char>(c);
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
  if (copy == nullptr) reader_out_of_memory();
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
void convert_atom_columns(const LineView& line, AtomFields* atom) {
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

// Columns 1 to 27 of an atom line (names, chain, insertion code): the line
// itself where it holds them all, else a copy with blanks beyond its end, so
// that each column is read without a test of the line's length.
constexpr std::size_t NAME_COLUMNS = 27;
const char* name_columns(const LineView& line, char (&copy)[NAME_COLUMNS]) {
  if (line.content >= NAME_COLUMNS) return line.text;
  for (std::size_t i = 0; i < NAME_COLUMNS; ++i) copy[i] = line.column(i + 1);
  return copy;
}

// The record of an atom line, or none when the line's atom is passed over
// (hydrogen and deuterium unless kept).
PdbAtom* atom_record_from_line(const LineView& line, int code, int options) {
  AtomFields fields;
  fields.code = code;
  char copy[NAME_COLUMNS];
  const char* columns = name_columns(line, copy);
  std::memcpy(fields.record_name, columns, 6);
  std::memcpy(fields.name_columns, columns + 12, 4);
  fields.alt_loc = columns[16];
  std::memcpy(fields.residue_name, columns + 17, 3);
  fields.chain = columns[21];
  fields.insertion = columns[26];
  fields.element[0] = line.column(77);
  fields.element[1] = line.column(78);
  if (is_passed_over(fields, options)) return nullptr;
  convert_atom_columns(line, &fields);
  return atom_record_from_fields(fields);
}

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

int chain_code(char c) { return static_cast<unsigned char>(c); }

ResidueKey residue_key_of(const PdbAtom* atom) {
  return {atom->residue_number, chain_code(atom->chain), chain_code(atom->insertion)};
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
  if (text == nullptr) reader_out_of_memory();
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
  static constexpr std::size_t CELL_COLUMNS[6] = {8, 17, 26, 35, 42, 49};
  for (int i = 0; i < 6; ++i)
    current_file->cell[i] = std::strtod(from_column(line, length, CELL_COLUMNS[i]), nullptr);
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
  // The residues of the bridged sulphurs, marked once the search is done.
  std::vector<ResidueKey> bridged;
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
      print_an_atom(a, message_stream());
      print_an_atom(b, message_stream());
      std::fprintf(message_stream(), "  adding sulpur bridge\n");
      a->flags |= ATOM_SS_BONDED;
      b->flags |= ATOM_SS_BONDED;
      bridged.push_back(residue_key_of(a));
      bridged.push_back(residue_key_of(b));
    }
  }
  if (file == nullptr || bridged.empty()) return;
  std::vector<FileResidue*> residues(bridged.size());
  residues_by_number(file, bridged.data(), static_cast<int>(bridged.size()), residues.data());
  for (FileResidue* residue : residues)
    if (residue != nullptr) residue->flags |= ATOM_SS_BONDED;
}

void read_pdb_records(FILE* stream, int options, StructureRead& read) {
  while (PdbAtom* record = read_record(stream, options)) {
    read.add(record);
    if (action_flag == 2) break;
  }
}

void write_pdb_record(FILE* stream, const PdbAtom* atom, int options) {
  if (atom == nullptr) {
    std::fprintf(message_stream(), "write_pdb_record(): atom == NULL\n");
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
