#include "common/utils.hpp"

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/call-exit.hpp"
#include "common/messages.hpp"

namespace quillax {

int give_warning = 0;

namespace {

constexpr int FATAL_STATUS = 100;

// Longest atom label: blank, 3 + 11 (an int) + slash + 4 characters.
constexpr std::size_t LABEL_SIZE = 32;

// The label that print_an_atom writes, into label. Both names are copied
// with a bound first: the atom name may fill its 4 characters with no NUL.
void format_atom_label(const PdbAtom* atom, char (&label)[LABEL_SIZE]) {
  if (atom == nullptr) {
    std::snprintf(label, sizeof label, " NULL atom");
    return;
  }
  char residue[4] = {};
  char name[5] = {};
  for (int i = 0; i < 3 && atom->residue_name[i] != '\0'; ++i) residue[i] = atom->residue_name[i];
  for (int i = 0; i < 4 && atom->atom_name[i] != '\0'; ++i) name[i] = atom->atom_name[i];
  std::snprintf(label, sizeof label, " %3s%-4d/%4s", residue, atom->residue_number, name);
}

using Datum = ReportDatum;

Datum text_datum(const char* text) { return {Datum::TEXT, text, 0, nullptr}; }

// Writes one report line: the kind's head (which differs between the report
// families and kinds), the datum, " ]". Other kinds write nothing. The line
// goes out in one write and is flushed, so it is on standard error before
// anything that follows, the process's end included.
void write_report(int kind, const char* head, const char* message, const Datum& datum) {
  if (kind != REPORT_TEXT && kind != REPORT_INT && kind != REPORT_ATOM) return;
  Datum::Type type = datum.type;
  if (type == Datum::MISSING)
    type = kind == REPORT_TEXT ? Datum::TEXT : kind == REPORT_INT ? Datum::INT : Datum::ATOM;
  char label[LABEL_SIZE];
  switch (type) {
    case Datum::INT:
      std::fprintf(message_stream(), "%s%s [ %d ]\n", head, shown(message), datum.number);
      break;
    case Datum::ATOM:
      format_atom_label(datum.atom, label);
      std::fprintf(message_stream(), "%s%s [ %s ]\n", head, shown(message), label);
      break;
    default:
      std::fprintf(message_stream(), "%s%s [ %s ]\n", head, shown(message), shown(datum.text));
      break;
  }
  std::fflush(message_stream());
}

constexpr const char* SERIOUS_HEAD = "serious error: ";

const char* warning_head(int kind) {
  if (kind == REPORT_INT) return "warning :  ";
  if (kind == REPORT_ATOM) return "warning : ";
  return "warning: ";
}

[[noreturn]] void fatal(int kind, const char* message, const Datum& datum) {
  write_report(kind, SERIOUS_HEAD, message, datum);
  call_exit(FATAL_STATUS);
}

void warn(int kind, const char* message, const Datum& datum) {
  write_report(kind, warning_head(kind), message, datum);
}

void soft_warn(int kind, const char* message, const Datum& datum) {
  if (give_warning) warn(kind, message, datum);
}

}  // namespace

void serious_error(int kind, const char* message, const char* datum) {
  fatal(kind, message, text_datum(datum));
}
void warning(int kind, const char* message, const char* datum) {
  warn(kind, message, text_datum(datum));
}
void soft_warning(int kind, const char* message, const char* datum) {
  soft_warn(kind, message, text_datum(datum));
}

namespace report_detail {

void serious_error_with(int kind, const char* message, const ReportDatum& datum) {
  fatal(kind, message, datum);
}
void warning_with(int kind, const char* message, const ReportDatum& datum) {
  warn(kind, message, datum);
}
void soft_warning_with(int kind, const char* message, const ReportDatum& datum) {
  soft_warn(kind, message, datum);
}

}  // namespace report_detail

void print_an_atom(const PdbAtom* atom, FILE* stream) {
  char label[LABEL_SIZE];
  format_atom_label(atom, label);
  std::fputs(label, stream);
}

PdbAtom* nth_atom(const StructureFile* file, int position) {
  if (file == nullptr || file->atoms == nullptr) return nullptr;
  if (position < 0 || position >= file->atom_count) return nullptr;
  return file->atoms[position];
}

namespace {

// Non-atom records carry no serial: whatever their serial field holds, they
// never match.
bool has_serial(const PdbAtom* record, int serial) {
  return record != nullptr && is_atom_record(record->record_type) && record->serial == serial;
}

}  // namespace

PdbAtom* atom_by_number(const StructureFile* file, int serial) {
  if (file == nullptr || file->atoms == nullptr) return nullptr;
  // One comparison when serial numbers equal list positions.
  if (serial >= 0 && serial < file->atom_count && has_serial(file->atoms[serial], serial))
    return file->atoms[serial];
  for (int i = 0; i < file->atom_count; ++i)
    if (has_serial(file->atoms[i], serial)) return file->atoms[i];
  return nullptr;
}

double atoms_distance(const PdbAtom* a, const PdbAtom* b) {
  double dx = a->x - b->x;
  double dy = a->y - b->y;
  double dz = a->z - b->z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int text_to_int(const char* text) {
  if (text == nullptr) return 0;
  // strtol reports overflow through errno; the caller's errno is kept.
  const int saved_errno = errno;
  long value = std::strtol(text, nullptr, 10);
  errno = saved_errno;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void read_residue_spec(const char* text, int* number, int* chain, int* insertion) {
  if (text == nullptr) text = "";
  *chain = static_cast<unsigned char>(text[0]);
  // An empty text has no second character to read from.
  if (text[0] == '\0') {
    *number = 0;
    return;
  }
  const char* rest = text + 1;
  *number = text_to_int(rest);
  // The sign is converted above but not stepped over here: it becomes the
  // insertion code.
  while (is_white_space(*rest)) ++rest;
  while (*rest >= '0' && *rest <= '9') ++rest;
  if (*rest != '\0' && *rest != '\n') *insertion = static_cast<unsigned char>(*rest);
}

void out_of_memory(std::size_t size) {
  char detail[48];
  std::snprintf(detail, sizeof detail, "%zu bytes", size);
  serious_error(REPORT_TEXT, "Failed to allocate memory", detail);
}

void maybe_free(void* block) {
  if (block != nullptr) std::free(block);
}

void* malloc_and_zero(std::size_t size) {
  // A zero size still gives a block of its own that free accepts.
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) out_of_memory(size);
  return block;
}

char* new_string(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) out_of_memory(n);
  std::memcpy(copy, text, n);
  return copy;
}

namespace {

// The bytes of a memory stream and the position in them.
struct MemoryFile {
  std::string data;
  std::size_t pos = 0;
};

ssize_t memory_read(void* cookie, char* buf, std::size_t size) {
  auto* m = static_cast<MemoryFile*>(cookie);
  std::size_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
  std::size_t n = size < left ? size : left;
  std::memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t memory_write(void* cookie, const char* buf, std::size_t size) {
  auto* m = static_cast<MemoryFile*>(cookie);
  try {
    if (m->pos + size > m->data.size()) m->data.resize(m->pos + size);
  } catch (...) {
    return 0;  // out of memory: a write error on the stream
  }
  std::memcpy(m->data.data() + m->pos, buf, size);
  m->pos += size;
  return static_cast<ssize_t>(size);
}

int memory_seek(void* cookie, off64_t* offset, int whence) {
  auto* m = static_cast<MemoryFile*>(cookie);
  off64_t base;
  if (whence == SEEK_SET)
    base = 0;
  else if (whence == SEEK_CUR)
    base = static_cast<off64_t>(m->pos);
  else if (whence == SEEK_END)
    base = static_cast<off64_t>(m->data.size());
  else
    return -1;
  // Checked before adding, so no offset can overflow; the position stays
  // within the bytes.
  const off64_t size = static_cast<off64_t>(m->data.size());
  if (*offset < -base || *offset > size - base) return -1;
  m->pos = static_cast<std::size_t>(base + *offset);
  *offset = base + *offset;
  return 0;
}

int memory_close(void* cookie) {
  delete static_cast<MemoryFile*>(cookie);
  return 0;
}

}  // namespace

std::string_view trimmed(const char* text, std::size_t max) {
  std::size_t end = strnlen(text, max);
  std::size_t begin = 0;
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string_view(text + begin, end - begin);
}

FILE* memory_stream(const char* text) {
  auto* m = new (std::nothrow) MemoryFile;
  if (m == nullptr) return nullptr;
  try {
    if (text != nullptr) m->data = text;
  } catch (...) {
    delete m;
    return nullptr;
  }
  cookie_io_functions_t io{memory_read, memory_write, memory_seek, memory_close};
  FILE* stream = fopencookie(m, "w+", io);
  if (stream == nullptr) delete m;
  return stream;
}

namespace {

// The memory stream of a text, or the fatal report when no memory can be had.
FILE* text_in_memory(const char* text) {
  FILE* stream = memory_stream(text);
  if (stream == nullptr) out_of_memory(std::strlen(text) + 1);
  return stream;
}

}  // namespace

FILE* stream_from_string(const char* text) {
  if (text == nullptr) text = "";
  FILE* stream = std::tmpfile();
  if (stream == nullptr) return text_in_memory(text);
  std::size_t n = std::strlen(text);
  if (std::fwrite(text, 1, n, stream) != n || std::fflush(stream) != 0 ||
      std::fseek(stream, 0, SEEK_SET) != 0) {
    // A full temporary folder: the text goes to memory instead.
    std::fclose(stream);
    return text_in_memory(text);
  }
  std::clearerr(stream);
  return stream;
}

}  // namespace quillax
