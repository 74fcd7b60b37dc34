#include "structure/compressed_input.hpp"

#include <sys/types.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/utils.hpp"

namespace quillax {

namespace {

constexpr unsigned char GZIP_FIRST = 0x1f;
constexpr unsigned char GZIP_SECOND = 0x8b;
// Compressed bytes taken from the raw stream at a time.
constexpr std::size_t INPUT_SIZE = 64 * 1024;
// The decompressed stream's buffer: each refill of it is one run of inflate
// straight into it.
constexpr std::size_t OUTPUT_SIZE = 256 * 1024;
// zlib's inflate for the gzip wrapper only (15-bit window, +16: gzip).
constexpr int GZIP_WINDOW_BITS = 15 + 16;

struct GzipReader {
  FILE* raw = nullptr;
  bool owns_raw = false;
  FILE* stream = nullptr;
  std::string name;
  z_stream z{};
  bool between_members = false;  // the last member ended; another may follow
  bool ended = false;            // no more decompressed bytes
  std::string failure;           // empty while intact
  GzipReader* next = nullptr;    // live readers, for the checks by stream
  GzipReader* previous = nullptr;
  unsigned char input[INPUT_SIZE];
  char buffer[OUTPUT_SIZE];
};

GzipReader* live_readers = nullptr;

// The stream of standard input when it is compressed, kept from one read of
// standard input to the next (a later read goes on where the last stopped,
// as it does on plain standard input).
FILE* stdin_reader = nullptr;

GzipReader* reader_of(const FILE* stream) {
  if (stream == nullptr) return nullptr;
  for (GzipReader* r = live_readers; r != nullptr; r = r->next)
    if (r->stream == stream) return r;
  return nullptr;
}

void fail(GzipReader* r, const char* reason) {
  if (r->failure.empty()) r->failure = reason != nullptr && reason[0] != '\0' ? reason : "corrupt data";
}

// Takes the next compressed bytes; false at the end of the raw stream or on a
// read error (which is recorded).
bool refill(GzipReader* r, std::size_t keep) {
  const int saved_errno = errno;
  errno = 0;
  const std::size_t n = std::fread(r->input + keep, 1, INPUT_SIZE - keep, r->raw);
  if (n == 0 && std::ferror(r->raw)) fail(r, errno != 0 ? std::strerror(errno) : "read error");
  errno = saved_errno;
  r->z.next_in = r->input;
  r->z.avail_in = static_cast<uInt>(keep + n);
  return n > 0;
}

// After a member's end: true when another member begins; false when the raw
// stream ends or what follows is not a gzip member (it is ignored, as gzip
// ignores trailing bytes).
bool next_member_follows(GzipReader* r) {
  if (r->z.avail_in == 0 && !refill(r, 0)) return false;
  if (r->z.avail_in == 1) {
    r->input[0] = *r->z.next_in;
    refill(r, 1);
  }
  return r->z.avail_in >= 2 && r->z.next_in[0] == GZIP_FIRST && r->z.next_in[1] == GZIP_SECOND;
}

ssize_t gzip_read(void* cookie, char* out, std::size_t size) {
  auto* r = static_cast<GzipReader*>(cookie);
  if (!r->failure.empty()) {
    errno = EIO;
    return -1;
  }
  if (r->ended || size == 0) return 0;
  size = std::min<std::size_t>(size, UINT_MAX);
  r->z.next_out = reinterpret_cast<Bytef*>(out);
  r->z.avail_out = static_cast<uInt>(size);
  while (r->z.avail_out > 0 && !r->ended && r->failure.empty()) {
    if (r->between_members) {
      if (!next_member_follows(r)) {
        r->ended = r->failure.empty();
        break;
      }
      inflateReset(&r->z);
      r->between_members = false;
    }
    if (r->z.avail_in == 0 && !refill(r, 0)) {
      fail(r, "unexpected end of file");
      break;
    }
    const int rc = inflate(&r->z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      r->between_members = true;
    } else if (rc == Z_BUF_ERROR) {
      // No progress without more input: only when the input is used up.
      if (r->z.avail_in != 0) fail(r, "stream error");
    } else if (rc != Z_OK) {
      fail(r, r->z.msg != nullptr ? r->z.msg : zError(rc));
    }
  }
  const std::size_t produced = size - r->z.avail_out;
  r->z.next_out = nullptr;
  r->z.avail_out = 0;
  // Bytes decompressed before a failure are given first; the failure comes
  // with the next read.
  if (produced > 0) return static_cast<ssize_t>(produced);
  if (!r->failure.empty()) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int gzip_close(void* cookie) {
  auto* r = static_cast<GzipReader*>(cookie);
  if (r->previous != nullptr)
    r->previous->next = r->next;
  else
    live_readers = r->next;
  if (r->next != nullptr) r->next->previous = r->previous;
  if (stdin_reader == r->stream) stdin_reader = nullptr;
  inflateEnd(&r->z);
  int status = 0;
  if (r->owns_raw && r->raw != nullptr) status = std::fclose(r->raw);
  delete r;
  return status;
}

[[noreturn]] void no_memory_for(const char* name) {
  serious_error(REPORT_TEXT, "Failed to decompress input", (std::string(name) + ": out of memory").c_str());
}

}  // namespace

bool starts_gzip(FILE* stream) {
  if (stream == nullptr) return false;
  const int first = std::getc(stream);
  if (first == EOF) return false;
  if (first != GZIP_FIRST) {
    std::ungetc(first, stream);
    return false;
  }
  const int second = std::getc(stream);
  if (second != EOF) std::ungetc(second, stream);
  std::ungetc(first, stream);
  return second == GZIP_SECOND;
}

FILE* open_gzip_reader(FILE* raw, const char* name, bool owns_raw) {
  const char* shown = name != nullptr ? name : "(null)";
  auto* r = new (std::nothrow) GzipReader;
  if (r == nullptr) no_memory_for(shown);
  r->raw = raw;
  r->name = shown;
  const int rc = inflateInit2(&r->z, GZIP_WINDOW_BITS);
  if (rc != Z_OK) {
    delete r;
    no_memory_for(shown);
  }
  cookie_io_functions_t io{gzip_read, nullptr, nullptr, gzip_close};
  FILE* stream = fopencookie(r, "r", io);
  if (stream == nullptr) {
    inflateEnd(&r->z);
    delete r;
    no_memory_for(shown);
  }
  // Owned from here on: closing the stream closes raw.
  r->owns_raw = owns_raw;
  r->stream = stream;
  std::setvbuf(stream, r->buffer, _IOFBF, OUTPUT_SIZE);
  r->next = live_readers;
  if (live_readers != nullptr) live_readers->previous = r;
  live_readers = r;
  return stream;
}

FILE* open_decompressed(FILE* raw, const char* name) {
  return starts_gzip(raw) ? open_gzip_reader(raw, name, true) : raw;
}

bool is_decompressing(const FILE* stream) { return reader_of(stream) != nullptr; }

const char* decompression_failure(const FILE* stream) {
  const GzipReader* r = reader_of(stream);
  return r != nullptr && !r->failure.empty() ? r->failure.c_str() : nullptr;
}

void check_decompression(const FILE* stream) {
  const GzipReader* r = reader_of(stream);
  if (r == nullptr || r->failure.empty()) return;
  serious_error(REPORT_TEXT, "Failed to decompress input", (r->name + ": " + r->failure).c_str());
}

bool decompress_rest(FILE* stream) {
  GzipReader* r = reader_of(stream);
  if (r == nullptr) return true;
  // What the stream's buffer still holds was decompressed already; the rest
  // is decompressed past the buffer into scratch space.
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[INPUT_SIZE]);
  if (scratch == nullptr) no_memory_for(r->name.c_str());
  while (gzip_read(r, scratch.get(), INPUT_SIZE) > 0) {
  }
  return r->failure.empty();
}

FILE* standard_input_for_reading() {
  if (stdin_reader != nullptr) return stdin_reader;
  if (!starts_gzip(stdin)) return stdin;
  stdin_reader = open_gzip_reader(stdin, "stdin", false);
  return stdin_reader;
}

}  // namespace quillax
