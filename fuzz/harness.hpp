// Shared machinery of the fuzz targets and of the replay of their crash
// corpus in the test suite.
//
// A fatal report of the library ends the process on purpose. The harness
// installs an exit routine that throws FatalExit instead, so a fatal report
// ends one input, not the fuzzing run. The throw skips the release of what
// the library had allocated; the harness therefore tracks, when
// AddressSanitizer is present, every block allocated during an input:
//   - after an input that ended normally, the target has released what it
//     owns and reset the process-wide state of one input. Should a block of
//     the input still be live, LeakSanitizer decides: a block that nothing
//     refers to is a leak, reported with its allocation stack, and the
//     harness aborts; a block still referred to is kept state of the library
//     (a list that grew, a table made at first use).
//   - after a fatal report, the blocks left live are handed to LeakSanitizer
//     as expected leaks, and the fuzz build (QUILLAX_FUZZ_BUILD, which wraps
//     the library's stdio opens and closes) closes the streams the input
//     left open, so that a long run never runs out of descriptors.
// Without a sanitizer the tracking is off and only the throw remains.
#pragma once

#include <stdio_ext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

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
};

namespace detail {

// Live blocks allocated during the current input: an open-addressing set of
// addresses (0 empty, 1 removed), with a log of the slots used so that
// clearing costs no more than the input did. The hooks run inside the
// allocator, so nothing here allocates.
constexpr std::size_t TRACK_SLOTS = std::size_t{1} << 18;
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
  // A slot used twice (a block released, another stored in its place) is
  // logged twice: clearing it at the first visit visits each block once.
  for (std::size_t k = 0; k < track_logged; ++k) {
    std::size_t i = track_log[k];
    const std::uintptr_t p = track_table[i];
    track_table[i] = 0;
    if (p > 1) visit(reinterpret_cast<const void*>(p), track_sizes[i]);
  }
  track_logged = 0;
}

// Streams the library opened during the current input and has not closed
// (kept by the stdio wrappers of the fuzz build).
constexpr int STREAM_LIMIT = 256;
inline FILE* open_streams[STREAM_LIMIT];
inline int open_stream_count = 0;

inline void note_open(FILE* stream) {
  if (tracking && stream != nullptr && open_stream_count < STREAM_LIMIT)
    open_streams[open_stream_count++] = stream;
}

inline void note_close(FILE* stream) {
  for (int k = 0; k < open_stream_count; ++k)
    if (open_streams[k] == stream) {
      open_streams[k] = open_streams[--open_stream_count];
      return;
    }
}

// Closes the streams left open (their closing removes them from the list).
inline void close_open_streams() {
  while (open_stream_count > 0) std::fclose(open_streams[open_stream_count - 1]);
}

}  // namespace detail

// Installs the throwing exit routine and sets the target up, once.
inline void prepare(const Target& target) {
  static bool prepared = false;
  set_exit_routine(throwing_exit);
  if (prepared) return;
  prepared = true;
  target.init();
}

// Runs one input through the target. Gives the status of the fatal report
// that ended it, or -1 when it ended normally. Aborts on a leak.
inline int run_input(const Target& target, const std::uint8_t* data, std::size_t size) {
  prepare(target);
  detail::start_tracking();
  detail::open_stream_count = 0;
  int status = -1;
  try {
    target.run(data, size);
  } catch (const FatalExit& fatal) {
    status = fatal.status;
  }
#ifdef QUILLAX_FUZZ_BUILD
  if (status >= 0) detail::close_open_streams();
#endif
  target.reset();
  if (status >= 0) {
    detail::finish_tracking([](const void* block, std::size_t) {
      if (__lsan_ignore_object != nullptr) __lsan_ignore_object(block);
    });
    return status;
  }
  std::size_t live = 0;
  std::size_t bytes = 0;
  const bool overflow = detail::track_overflow;
  detail::finish_tracking([&](const void*, std::size_t n) {
    ++live;
    bytes += n;
  });
  // The set is cleared by now, so that it does not count as a reference.
  if ((live > 0 || overflow) && __lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) {
    std::fprintf(stderr, "quillax fuzz: %s: the input leaked (%zu blocks, %zu bytes, still live after it)\n",
                 target.name, live, bytes);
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

// A private directory for the files a target writes, made once and removed
// when the process ends.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/quillax-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static const bool removal = [] {
    return std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    }) == 0;
  }();
  (void)removal;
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
