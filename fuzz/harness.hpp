// Shared machinery of the fuzz targets and of the replay of their crash
// corpus in the test suite.
//
// A fatal report of the library ends the process on purpose. The harness
// installs an exit routine that throws FatalExit instead, so a fatal report
// ends one input, not the fuzzing run. The throw skips the release of
// whatever the library had allocated, so with AddressSanitizer present the
// harness tracks every block allocated during an input:
//   - after an input that ended normally, a block still live is a leak (the
//     target first releases what it owns and resets the process-wide state
//     of one input); the harness reports it and aborts;
//   - after a fatal report, the blocks still live are handed to
//     LeakSanitizer as expected leaks, and file descriptors opened during the
//     input are closed.
// Without a sanitizer the tracking is off and only the throw remains.
#pragma once

#include <dirent.h>
#include <stdio_ext.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/call-exit.hpp"

extern "C" {
// Sanitizer interface; absent (null) in a build without sanitizers.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*))
    __attribute__((weak));
void __lsan_ignore_object(const void* p) __attribute__((weak));
int __lsan_do_recoverable_leak_check() __attribute__((weak));
}

namespace quillax::fuzz {

// Thrown by the exit routine: the status the process would have ended with.
struct FatalExit {
  int status;
};

[[noreturn]] inline void throwing_exit(int status) { throw FatalExit{status}; }

// One fuzz target: the code path for one kind of outside input.
struct Target {
  const char* name;
  // Once per process, before the first input.
  void (*init)();
  // One input. May end through FatalExit.
  void (*run)(const std::uint8_t* data, std::size_t size);
  // After every input, normal or fatal: releases what the target owns and
  // puts the process-wide state of one input back to its start.
  void (*reset)();
  // Blocks that the library keeps process-wide on purpose (a list that grew,
  // for example); none when the target has no such blocks.
  bool (*retains)(const void* block);
};

namespace detail {

// Live blocks allocated during the current input: an open-addressing set of
// addresses (0 empty, 1 removed), with a log of the slots used so that
// clearing costs no more than the input did. The hooks run inside the
// allocator, so nothing here allocates.
constexpr std::size_t TRACK_SLOTS = std::size_t{1} << 21;
constexpr std::size_t TRACK_LOG = TRACK_SLOTS / 2;
inline std::uintptr_t track_table[TRACK_SLOTS];
inline std::size_t track_sizes[TRACK_SLOTS];
inline std::size_t track_log[TRACK_LOG];
inline std::size_t track_logged = 0;
inline bool tracking = false;
inline bool track_overflow = false;
inline bool hooks_installed = false;

inline std::size_t track_hash(std::uintptr_t p) {
  return static_cast<std::size_t>((p >> 4) * 0x9E3779B97F4A7C15ull) & (TRACK_SLOTS - 1);
}

inline void on_malloc(const volatile void* block, std::size_t size) {
  if (!tracking || block == nullptr) return;
  if (track_logged == TRACK_LOG) {
    track_overflow = true;
    return;
  }
  auto p = reinterpret_cast<std::uintptr_t>(block);
  std::size_t i = track_hash(p);
  while (track_table[i] > 1) i = (i + 1) & (TRACK_SLOTS - 1);
  track_table[i] = p;
  track_sizes[i] = size;
  track_log[track_logged++] = i;
}

inline void on_free(const volatile void* block) {
  if (!tracking || block == nullptr) return;
  auto p = reinterpret_cast<std::uintptr_t>(block);
  for (std::size_t i = track_hash(p);; i = (i + 1) & (TRACK_SLOTS - 1)) {
    if (track_table[i] == 0) return;  // allocated before the input
    if (track_table[i] == p) {
      track_table[i] = 1;
      return;
    }
  }
}

inline void start_tracking() {
  if (!hooks_installed && __sanitizer_install_malloc_and_free_hooks != nullptr) {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    hooks_installed = true;
  }
  track_logged = 0;
  track_overflow = false;
  tracking = hooks_installed;
}

// Stops tracking and visits every block still live, then clears the set.
template <typename Visit>
void finish_tracking(Visit visit) {
  tracking = false;
  for (std::size_t k = 0; k < track_logged; ++k) {
    std::size_t i = track_log[k];
    if (track_table[i] > 1) visit(reinterpret_cast<const void*>(track_table[i]), track_sizes[i]);
  }
  for (std::size_t k = 0; k < track_logged; ++k) track_table[track_log[k]] = 0;
  track_logged = 0;
}

// File descriptors open before the first input. A fatal report may leave a
// stream of the library open (its release skipped like that of memory);
// descriptors beyond these are closed after it, so that a long run never
// runs out of them.
constexpr int FD_LIMIT = 4096;
inline bool fd_known[FD_LIMIT];
inline bool fds_recorded = false;

template <typename Visit>
void visit_open_fds(Visit visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own && fd >= 0 && fd < FD_LIMIT) visit(fd);
  }
  closedir(dir);
}

inline void record_fds() {
  if (fds_recorded) return;
  visit_open_fds([](int fd) { fd_known[fd] = true; });
  fds_recorded = true;
}

inline void close_new_fds() {
  int fds[FD_LIMIT];
  int n = 0;
  visit_open_fds([&](int fd) {
    if (fd > 2 && !fd_known[fd] && n < FD_LIMIT) fds[n++] = fd;
  });
  for (int k = 0; k < n; ++k) close(fds[k]);
}

}  // namespace detail

// Runs one input through the target. Gives the status of the fatal report
// that ended it, or -1 when it ended normally. Aborts on a leak.
inline int run_input(const Target& target, const std::uint8_t* data, std::size_t size) {
  static bool initialised = false;
  set_exit_routine(throwing_exit);
  if (!initialised) {
    initialised = true;
    target.init();
  }
  detail::record_fds();
  detail::start_tracking();
  int status = -1;
  try {
    target.run(data, size);
  } catch (const FatalExit& fatal) {
    status = fatal.status;
  }
  target.reset();
  if (status >= 0) {
    detail::finish_tracking([](const void* block, std::size_t) {
      if (__lsan_ignore_object != nullptr) __lsan_ignore_object(block);
    });
    detail::close_new_fds();
    return status;
  }
  std::size_t leaked = 0;
  std::size_t bytes = 0;
  const bool overflow = detail::track_overflow;
  detail::finish_tracking([&](const void* block, std::size_t n) {
    if (target.retains != nullptr && target.retains(block)) return;
    if (leaked < 8) std::fprintf(stderr, "quillax fuzz: block %p of %zu bytes not released\n", block, n);
    ++leaked;
    bytes += n;
  });
  if (leaked > 0 && !overflow) {
    std::fprintf(stderr, "quillax fuzz: %s: %zu blocks (%zu bytes) allocated during the input were not released\n",
                 target.name, leaked, bytes);
    if (__lsan_do_recoverable_leak_check != nullptr) __lsan_do_recoverable_leak_check();
    std::abort();
  }
  return -1;
}

// A failed expectation of a target about the library's results: reported
// and turned into a crash, so that the fuzzer keeps the input.
[[noreturn]] inline void broken(const char* target, const char* what) {
  std::fprintf(stderr, "quillax fuzz: %s: %s\n", target, what);
  std::abort();
}

struct StreamCloser {
  void operator()(FILE* stream) const {
    if (stream != nullptr) std::fclose(stream);
  }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// A read-only stream over the bytes (NUL bytes included).
inline Stream memory_stream(const std::uint8_t* data, std::size_t size) {
  static char empty[1];
  void* buffer = size > 0 ? const_cast<std::uint8_t*>(data) : static_cast<void*>(empty);
  return Stream(fmemopen(buffer, size, "r"));
}

// A stream that swallows what is written to it, opened once; its buffer is
// allocated before the first input.
inline FILE* null_sink() {
  static FILE* sink = [] {
    FILE* s = std::fopen("/dev/null", "w");
    if (s == nullptr) std::abort();
    std::fputs("warm\n", s);
    std::fflush(s);
    return s;
  }();
  return sink;
}

// A private directory for the files a target writes, made once.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/quillax-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

// Writes the bytes to a file of the scratch directory; gives its path.
inline std::string scratch_file(const char* name, const void* data, std::size_t size) {
  std::string path = scratch_dir() + "/" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  return path;
}

// Standard output gets a buffer at its first write; a first write during an
// input would look like a block the input kept.
inline void warm_standard_streams() {
  static char buffer[BUFSIZ];
  std::fflush(stdout);
  if (__fbufsize(stdout) == 0) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace quillax::fuzz
