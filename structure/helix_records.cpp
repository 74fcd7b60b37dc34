#include "structure/helix_records.hpp"

#include <cstdlib>
#include <cstring>

#include "common/utils.hpp"

namespace quillax {

namespace {

// Length of the line's content: the line end and anything after a NUL
// are beyond it.
std::size_t content_size(const char* line, std::size_t size) {
  std::size_t n = 0;
  while (n < size && line[n] != '\0' && line[n] != '\n' && line[n] != '\r') ++n;
  return n;
}

char column(const char* line, std::size_t size, std::size_t col) {
  return col <= size ? line[col - 1] : ' ';
}

// Columns first..last (from 1) as a text without leading and trailing
// blanks, into out of room bytes (NUL-terminated, cut to fit).
void column_text(const char* line, std::size_t size, std::size_t first, std::size_t last, char* out,
                 std::size_t room) {
  std::size_t begin = first, end = last;
  if (end > size) end = size;
  while (begin <= end && line[begin - 1] == ' ') ++begin;
  while (end >= begin && line[end - 1] == ' ') --end;
  std::size_t n = 0;
  for (std::size_t col = begin; col <= end && n + 1 < room; ++col) out[n++] = line[col - 1];
  out[n] = '\0';
}

// The decimal integer of columns first..last: leading blanks skipped, an
// optional sign, then digits; anything else ends it. No digits give 0.
int column_int(const char* line, std::size_t size, std::size_t first, std::size_t last) {
  if (last > size) last = size;
  std::size_t col = first;
  while (col <= last && line[col - 1] == ' ') ++col;
  bool negative = false;
  if (col <= last && (line[col - 1] == '-' || line[col - 1] == '+')) {
    negative = line[col - 1] == '-';
    ++col;
  }
  // At most 5 columns: no overflow.
  int value = 0;
  for (; col <= last && line[col - 1] >= '0' && line[col - 1] <= '9'; ++col)
    value = value * 10 + (line[col - 1] - '0');
  return negative ? -value : value;
}

char chain_or_blank(char c) { return c == '\0' ? ' ' : c; }

}  // namespace

void helix_record_from_line(const char* line, std::size_t size, HelixRecord* helix) {
  *helix = HelixRecord{};
  const std::size_t n = content_size(line, size);
  helix->serial = column_int(line, n, 8, 10);
  column_text(line, n, 12, 14, helix->id, sizeof helix->id);
  column_text(line, n, 16, 18, helix->first_residue_name, sizeof helix->first_residue_name);
  helix->first_chain = chain_or_blank(column(line, n, 20));
  helix->first_number = column_int(line, n, 22, 25);
  helix->first_insertion = chain_or_blank(column(line, n, 26));
  column_text(line, n, 28, 30, helix->last_residue_name, sizeof helix->last_residue_name);
  helix->last_chain = chain_or_blank(column(line, n, 32));
  helix->last_number = column_int(line, n, 34, 37);
  helix->last_insertion = chain_or_blank(column(line, n, 38));
  helix->helix_class = column_int(line, n, 39, 40);
  helix->length = column_int(line, n, 72, 76);
}

void add_helix_record(StructureFile* file, const HelixRecord& helix) {
  const int count = file->helix_count;
  // Room doubles from 8: a new block only when the count reaches 8, 16, 32...
  if (count == 0 || (count >= 8 && (count & (count - 1)) == 0)) {
    const std::size_t room = count == 0 ? 8 : static_cast<std::size_t>(count) * 2;
    auto* grown = static_cast<HelixRecord*>(std::realloc(file->helices, room * sizeof(HelixRecord)));
    if (grown == nullptr) serious_error(REPORT_TEXT, "Failed to allocate memory", "helix records");
    file->helices = grown;
  }
  file->helices[count] = helix;
  file->helix_count = count + 1;
}

void record_helix_line(StructureFile* file, const char* line) {
  if (file == nullptr || std::strncmp(line, "HELIX ", 6) != 0) return;
  HelixRecord helix;
  helix_record_from_line(line, std::strlen(line), &helix);
  add_helix_record(file, helix);
}

}  // namespace quillax
