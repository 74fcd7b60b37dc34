#include "structure/compressed_input.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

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
// Compressed files from this size on are decompressed ahead by a helper
// thread while the reader converts what came before (inflate takes about as
// long as the reader itself), into a ring of CHUNKS buffers of CHUNK_SIZE.
constexpr long AHEAD_MIN_SIZE = 1 << 20;
constexpr int CHUNKS = 4;
constexpr std::size_t CHUNK_SIZE = 256 * 1024;

// Decompressed bytes made ahead of the reader: a filled buffer.
struct Chunk {
  char* data = nullptr;
  std::size_t size = 0;
  bool last = false;  // nothing follows: the end, or the failure below
};

struct Ahead {
  std::mutex lock;
  std::condition_variable wake;  // both sides wait here
  Chunk chunks[CHUNKS];
  int first = 0;   // oldest filled chunk
  int filled = 0;  // filled chunks, from first on
  bool stop = false;
  std::string failure;  // the helper's, handed over with the last chunk
  std::thread helper;
  // Touched by the reading side only: the chunk being read from.
  std::size_t taken = 0;
  bool holding = false;
  std::unique_ptr<char[]> memory;
};

struct GzipReader {
  FILE* raw = nullptr;
  bool owns_raw = false;
  FILE* stream = nullptr;
  std::string name;
  z_stream z{};
  // Decompression state, of whichever thread runs inflate.
  bool between_members = false;  // the last member ended; another may follow
  bool inflate_ended = false;    // no more decompressed bytes
  std::string inflate_failure;   // empty while intact
  // What the reading side has met: set when the bytes before it are handed.
  bool ended = false;
  std::string failure;
  std::unique_ptr<Ahead> ahead;  // none: inflate runs inside each read
  std::size_t size_hint = 0;     // decompressed size the file's end records
  std::size_t handed = 0;        // decompressed bytes handed to the stream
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
  if (r->inflate_failure.empty())
    r->inflate_failure = reason != nullptr && reason[0] != '\0' ? reason : "corrupt data";
}

// Takes the next compressed bytes after the first keep bytes of the input
// buffer; false at the end of the raw stream or on a read error (which is
// recorded).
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

// Decompresses into out, up to size bytes; gives the count made. Afterwards
// inflate_ended or inflate_failure tell whether more can follow.
std::size_t inflate_into(GzipReader* r, char* out, std::size_t size) {
  if (r->inflate_ended || !r->inflate_failure.empty() || size == 0) return 0;
  size = std::min<std::size_t>(size, UINT_MAX);
  r->z.next_out = reinterpret_cast<Bytef*>(out);
  r->z.avail_out = static_cast<uInt>(size);
  while (r->z.avail_out > 0 && !r->inflate_ended && r->inflate_failure.empty()) {
    if (r->between_members) {
      if (!next_member_follows(r)) {
        r->inflate_ended = r->inflate_failure.empty();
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
  return produced;
}

// The helper thread: fills free chunks until the data ends, fails or the
// stream is closed.
void decompress_ahead(GzipReader* r) {
  Ahead& a = *r->ahead;
  for (int next = 0;; next = (next + 1) % CHUNKS) {
    {
      std::unique_lock<std::mutex> held(a.lock);
      a.wake.wait(held, [&] { return a.stop || a.filled < CHUNKS; });
      if (a.stop) return;
    }
    // The chunk is free: only this thread touches it until it is published.
    Chunk& c = a.chunks[next];
    c.size = inflate_into(r, c.data, CHUNK_SIZE);
    c.last = r->inflate_ended || !r->inflate_failure.empty();
    std::lock_guard<std::mutex> held(a.lock);
    if (c.last) a.failure = r->inflate_failure;
    ++a.filled;
    a.wake.notify_all();
    if (c.last) return;
  }
}

bool start_ahead(GzipReader* r);

// The size of the data that the last four bytes of a regular file record
// (little-endian), read without moving the stream.
std::size_t recorded_size(int fd, const struct stat& status) {
  unsigned char tail[4];
  if (status.st_size < 18 || pread(fd, tail, 4, status.st_size - 4) != 4) return 0;
  return static_cast<std::size_t>(tail[0]) | static_cast<std::size_t>(tail[1]) << 8 |
         static_cast<std::size_t>(tail[2]) << 16 | static_cast<std::size_t>(tail[3]) << 24;
}

// For a regular file: notes the recorded size and, for a large file, starts
// the helper (unless no thread can be had).
void prepare_for_file(GzipReader* r) {
  const int saved_errno = errno;
  struct stat status;
  const int fd = fileno(r->raw);
  const bool regular = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular) r->size_hint = recorded_size(fd, status);
  if (regular && status.st_size >= AHEAD_MIN_SIZE) start_ahead(r);
  errno = saved_errno;
}

// Starts the helper; false when no thread or memory can be had.
bool start_ahead(GzipReader* r) {
  auto a = std::make_unique<Ahead>();
  a->memory.reset(new (std::nothrow) char[CHUNKS * CHUNK_SIZE]);
  if (a->memory == nullptr) return false;
  for (int k = 0; k < CHUNKS; ++k) a->chunks[k].data = a->memory.get() + k * CHUNK_SIZE;
  r->ahead = std::move(a);
  try {
    r->ahead->helper = std::thread(decompress_ahead, r);
  } catch (const std::system_error&) {
    r->ahead.reset();
    return false;
  }
  return true;
}

void stop_ahead(GzipReader* r) {
  if (r->ahead == nullptr) return;
  {
    std::lock_guard<std::mutex> held(r->ahead->lock);
    r->ahead->stop = true;
    r->ahead->wake.notify_all();
  }
  r->ahead->helper.join();
  r->ahead.reset();
}

// The next decompressed bytes from the helper's chunks.
std::size_t take_ahead(GzipReader* r, char* out, std::size_t size) {
  Ahead& a = *r->ahead;
  std::unique_lock<std::mutex> held(a.lock);
  a.wake.wait(held, [&] { return a.filled > 0; });
  Chunk& c = a.chunks[a.first];
  const std::size_t n = std::min(size, c.size - a.taken);
  std::memcpy(out, c.data + a.taken, n);
  a.taken += n;
  if (a.taken == c.size) {
    if (c.last) {
      // Stays filled: every later read meets the end again.
      if (a.failure.empty())
        r->ended = true;
      else
        r->failure = a.failure;
    } else {
      a.first = (a.first + 1) % CHUNKS;
      a.taken = 0;
      --a.filled;
      a.wake.notify_all();
    }
  }
  return n;
}

ssize_t gzip_read(void* cookie, char* out, std::size_t size) {
  auto* r = static_cast<GzipReader*>(cookie);
  std::size_t produced = 0;
  if (r->failure.empty() && !r->ended && size > 0) {
    if (r->ahead != nullptr) {
      // A chunk's rest at a time (an empty last chunk gives nothing).
      produced = take_ahead(r, out, size);
    } else {
      produced = inflate_into(r, out, size);
      r->failure = r->inflate_failure;
      r->ended = r->inflate_ended;
    }
  }
  // Bytes decompressed before a failure are given first; the failure stays
  // recorded and every later read gives the error.
  r->handed += produced;
  if (produced > 0) return static_cast<ssize_t>(produced);
  if (!r->failure.empty()) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int gzip_close(void* cookie) {
  auto* r = static_cast<GzipReader*>(cookie);
  stop_ahead(r);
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
  // Two bytes were taken, and C promises one pushed back: a stream that can
  // seek is set back to where it stood, any other gets both bytes back in
  // its buffer (the GNU C library keeps more than one).
  const long at = std::ftell(stream);
  const int second = std::getc(stream);
  if (at >= 1 && std::fseek(stream, at - 1, SEEK_SET) == 0) return second == GZIP_SECOND;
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
  prepare_for_file(r);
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
  GzipReader* r = reader_of(stream);
  if (r == nullptr || r->failure.empty()) return;
  // The helper has stopped at the failure: it is joined before the process
  // ends.
  stop_ahead(r);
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

std::size_t decompressed_bytes_expected(const FILE* stream) {
  const GzipReader* r = reader_of(stream);
  return r != nullptr && r->size_hint > r->handed ? r->size_hint - r->handed : 0;
}

FILE* standard_input_for_reading() {
  if (stdin_reader != nullptr) return stdin_reader;
  if (!starts_gzip(stdin)) return stdin;
  stdin_reader = open_gzip_reader(stdin, "stdin", false);
  return stdin_reader;
}

}  // namespace quillax
