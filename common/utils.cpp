#include "common/utils.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/call-exit.hpp"

namespace quillax {

int give_warning = 0;

namespace {

constexpr int FATAL_STATUS = 100;

// Keeps a missing text from reaching printf's %s.
const char* shown(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

void serious_error(int kind, const char* message, const char* datum) {
  if (kind == REPORT_TEXT) std::fprintf(stderr, "serious error: %s [ %s ]\n", shown(message), shown(datum));
  call_exit(FATAL_STATUS);
}

void serious_error(int kind, const char* message, int datum) {
  if (kind == REPORT_INT) std::fprintf(stderr, "serious error: %s [ %d ]\n", shown(message), datum);
  call_exit(FATAL_STATUS);
}

void serious_error(int kind, const char* message, const PdbAtom* datum) {
  if (kind == REPORT_ATOM) {
    std::fprintf(stderr, "serious error: %s [ ", shown(message));
    print_an_atom(datum, stderr);
    std::fprintf(stderr, " ]\n");
  }
  call_exit(FATAL_STATUS);
}

void warning(int kind, const char* message, const char* datum) {
  if (kind == REPORT_TEXT) std::fprintf(stderr, "warning: %s [ %s ]\n", shown(message), shown(datum));
}

void warning(int kind, const char* message, int datum) {
  if (kind == REPORT_INT) std::fprintf(stderr, "warning :  %s [ %d ]\n", shown(message), datum);
}

void warning(int kind, const char* message, const PdbAtom* datum) {
  if (kind == REPORT_ATOM) {
    std::fprintf(stderr, "warning : %s [ ", shown(message));
    print_an_atom(datum, stderr);
    std::fprintf(stderr, " ]\n");
  }
}

void soft_warning(int kind, const char* message, const char* datum) {
  if (give_warning) warning(kind, message, datum);
}

void soft_warning(int kind, const char* message, int datum) {
  if (give_warning) warning(kind, message, datum);
}

void soft_warning(int kind, const char* message, const PdbAtom* datum) {
  if (give_warning) warning(kind, message, datum);
}

void print_an_atom(const PdbAtom* atom, FILE* stream) {
  if (atom == nullptr) {
    std::fprintf(stream, " NULL atom");
    return;
  }
  // The precisions bound both names: a 4-character atom name has no NUL.
  std::fprintf(stream, " %3.3s%-4d/%4.4s", atom->residue_name, atom->residue_number,
               atom->atom_name);
}

PdbAtom* nth_atom(const StructureFile* file, int position) {
  if (position < 0 || position >= file->atom_count) return nullptr;
  return file->atoms[position];
}

PdbAtom* atom_by_number(const StructureFile* file, int serial) {
  if (serial >= 0 && serial < file->atom_count) {
    PdbAtom* a = file->atoms[serial];
    if (is_atom_record(a->record_type) && a->serial == serial) return a;
  }
  for (int i = 0; i < file->atom_count; ++i) {
    PdbAtom* a = file->atoms[i];
    if (is_atom_record(a->record_type) && a->serial == serial) return a;
  }
  return nullptr;
}

double atoms_distance(const PdbAtom* a, const PdbAtom* b) {
  double dx = a->x - b->x;
  double dy = a->y - b->y;
  double dz = a->z - b->z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int is_ca(const PdbAtom* atom) { return atom->atom_name[0] == 'C' && atom->atom_name[1] == 'A'; }
int is_cb(const PdbAtom* atom) { return atom->atom_name[0] == 'C' && atom->atom_name[1] == 'B'; }
int is_c(const PdbAtom* atom) { return atom->atom_name[0] == 'C' && atom->atom_name[1] == ' '; }
int is_n(const PdbAtom* atom) { return atom->atom_name[0] == 'N' && atom->atom_name[1] == ' '; }
int is_o(const PdbAtom* atom) { return atom->atom_name[0] == 'O' && atom->atom_name[1] == ' '; }

int isCAorP(const PdbAtom* atom) {
  if (is_ca(atom)) return 1;
  return atom->atom_name[0] == 'O' && atom->atom_name[1] == '5' && atom->atom_name[2] == '*';
}

int text_to_int(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void read_residue_spec(const char* text, int* number, int* chain, int* insertion) {
  *chain = static_cast<unsigned char>(text[0]);
  if (text[0] == '\0') {
    *number = 0;
    return;
  }
  const char* rest = text + 1;
  *number = text_to_int(rest);
  while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\v' || *rest == '\f' ||
         *rest == '\r')
    ++rest;
  while (*rest >= '0' && *rest <= '9') ++rest;
  if (*rest != '\0' && *rest != '\n') *insertion = static_cast<unsigned char>(*rest);
}

void maybe_free(void* block) {
  if (block != nullptr) std::free(block);
}

void* malloc_and_zero(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

char* new_string(const char* text) {
  std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  std::memcpy(copy, text, n);
  return copy;
}

namespace {

// In-memory read-only stream over a private copy of a text, for when no
// temporary file can be created.
struct MemoryText {
  char* data;
  std::size_t size;
  std::size_t pos;
};

ssize_t memory_read(void* cookie, char* buf, std::size_t size) {
  auto* m = static_cast<MemoryText*>(cookie);
  std::size_t left = m->size - m->pos;
  std::size_t n = size < left ? size : left;
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<ssize_t>(n);
}

int memory_seek(void* cookie, off64_t* offset, int whence) {
  auto* m = static_cast<MemoryText*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(m->pos)
                                                             : static_cast<off64_t>(m->size);
  off64_t target = base + *offset;
  if (target < 0 || target > static_cast<off64_t>(m->size)) return -1;
  m->pos = static_cast<std::size_t>(target);
  *offset = target;
  return 0;
}

int memory_close(void* cookie) {
  auto* m = static_cast<MemoryText*>(cookie);
  std::free(m->data);
  std::free(m);
  return 0;
}

FILE* memory_stream(const char* text) {
  auto* m = static_cast<MemoryText*>(std::malloc(sizeof(MemoryText)));
  if (m == nullptr) return nullptr;
  m->size = std::strlen(text);
  m->pos = 0;
  m->data = static_cast<char*>(std::malloc(m->size + 1));
  if (m->data == nullptr) {
    std::free(m);
    return nullptr;
  }
  std::memcpy(m->data, text, m->size + 1);
  cookie_io_functions_t io{memory_read, nullptr, memory_seek, memory_close};
  FILE* stream = fopencookie(m, "r", io);
  if (stream == nullptr) memory_close(m);
  return stream;
}

}  // namespace

FILE* stream_from_string(const char* text) {
  FILE* stream = std::tmpfile();
  if (stream == nullptr) return memory_stream(text);
  std::size_t n = std::strlen(text);
  if (std::fwrite(text, 1, n, stream) != n || std::fflush(stream) != 0) {
    // A full temporary folder: the text goes to memory instead.
    std::fclose(stream);
    return memory_stream(text);
  }
  std::rewind(stream);
  return stream;
}

}  // namespace quillax
