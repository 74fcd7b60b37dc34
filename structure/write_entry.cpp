/*
 * Writes a structure as PDB or mmCIF text, plain or gzip-compressed. Both formats are written to
 * an ordinary stdio stream; for gzip that stream is a cookie whose write and close callbacks pass
 * the bytes to zlib, so the format writers need not know about compression. Errors travel through
 * errno, which is cleared before each stage so that a stale value is not reported. A file counts
 * as written only after both the flush and the close succeed.
 */
#include "structure/write_entry.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/utils.hpp"
#include "structure/internal/entry_content.hpp"

namespace quillax {

namespace {

// Only text is lowered, so tail must be given in lower case.
bool ends_with(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (std::size_t k = 0; k < tail.size(); ++k)
    if (lower_case(text[text.size() - tail.size() + k]) != tail[k]) return false;
  return true;
}

// Removes what a failed write left at path: a regular file only (a device
// or a FIFO written to stays).
void remove_partial_file(const char* path) {
  struct stat status;
  if (::stat(path, &status) == 0 && S_ISREG(status.st_mode)) std::remove(path);
}

// The result of a write once the stream is flushed: written, or the errno
// of the failure.
EntryWriteResult flushed_entry(FILE* stream) {
  EntryWriteResult r;
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    // The stream's error flag may be set while errno is 0; EIO keeps system_error non-zero for a
    // stream failure.
    r.system_error = errno != 0 ? errno : EIO;
    r.reason = std::strerror(r.system_error);
    return r;
  }
  r.written = true;
  return r;
}

// gzip output through a stdio stream.
ssize_t gzip_write(void* cookie, const char* data, size_t size) {
  // gzwrite returns 0 on an error, so an empty write has to be answered before the call.
  if (size == 0) return 0;
  const int n = gzwrite(static_cast<gzFile>(cookie), data, static_cast<unsigned>(size));
  if (n <= 0) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return n;
}

// gzclose writes out what zlib still buffers, so a full disk may show up only here; the result
// reaches the caller through fclose.
int gzip_close(void* cookie) {
  errno = 0;
  const int rc = gzclose(static_cast<gzFile>(cookie));
  if (rc == Z_OK) return 0;
  if (errno == 0) errno = EIO;
  return EOF;
}

}  // namespace

bool entry_format_of_name(const char* path, EntryFormat* format, bool* compressed) {
  std::string_view name(path);
  const bool gz = ends_with(name, ".gz");
  // "X.PDB.GZ" becomes "X.PDB", which then matches ".pdb" with *compressed true.
  if (gz) name.remove_suffix(3);
  if (ends_with(name, ".pdb") || ends_with(name, ".ent")) {
    *format = EntryFormat::PDB;
  } else if (ends_with(name, ".cif")) {
    *format = EntryFormat::MMCIF;
  } else {
    // Neither output is set on this path.
    return false;
  }
  *compressed = gz;
  return true;
}

EntryWriteResult write_entry(FILE* stream, const StructureFile* file, EntryFormat format,
                             const unsigned char* keep) {
  const EntryContent content(file, keep);
  if (format == EntryFormat::PDB) {
    EntryWriteResult r;
    // A refusal by the PDB writer returns with system_error still 0, which tells it from an I/O
    // failure.
    if (!write_pdb_entry(stream, content, &r.reason)) return r;
  } else {
    write_mmcif_entry(stream, content);
  }
  return flushed_entry(stream);
}

EntryWriteResult write_entry_file(const char* path, const StructureFile* file, const unsigned char* keep) {
  EntryFormat format;
  bool compressed;
  if (!entry_format_of_name(path, &format, &compressed)) {
    EntryWriteResult r;
    r.reason = "the name ends in none of .pdb, .ent, .cif (each with or without .gz)";
    return r;
  }
  return write_entry_file(path, file, format, compressed, keep);
}

EntryWriteResult write_entry_file(const char* path, const StructureFile* file, EntryFormat format,
                                  bool compressed, const unsigned char* keep) {
  EntryWriteResult r;
  auto failed = [&](int error) {
    r.written = false;
    r.system_error = error != 0 ? error : EIO;
    r.reason = std::strerror(r.system_error);
    return r;
  };
  errno = 0;
  FILE* stream = nullptr;
  if (compressed) {
    gzFile gz = gzopen(path, "wb");
    if (gz == nullptr) return failed(errno);
    stream = fopencookie(gz, "w", cookie_io_functions_t{nullptr, gzip_write, nullptr, gzip_close});
    // No stream owns gz yet, so it is closed here; errno is saved first because the cleanup calls
    // may change it.
    if (stream == nullptr) {
      const int error = errno;
      gzclose(gz);
      remove_partial_file(path);
      return failed(error);
    }
  } else {
    stream = std::fopen(path, "w");
    if (stream == nullptr) return failed(errno);
  }
  errno = 0;
  r = write_entry(stream, file, format, keep);
  errno = 0;
  const bool closed = std::fclose(stream) == 0;
  // failed() changes r through its capture, so its return value is not needed. An earlier failure
  // keeps its own reason.
  if (r.written && !closed) failed(errno);
  if (!r.written) remove_partial_file(path);
  return r;
}

}  // namespace quillax
