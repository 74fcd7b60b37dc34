// libFuzzer entry of one target; QUILLAX_FUZZ_TARGET names it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.hpp"

#ifndef QUILLAX_FUZZ_TARGET
#error "QUILLAX_FUZZ_TARGET must name the target"
#endif

// The library's stdio opens and closes, wrapped at link time
// (-Wl,--wrap=...), so that the harness can close what a fatal report left
// open.
extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_tmpfile();
FILE* __real_fopencookie(void* cookie, const char* mode, cookie_io_functions_t io);
int __real_fclose(FILE* stream);

FILE* __wrap_fopen(const char* path, const char* mode) {
  FILE* stream = __real_fopen(path, mode);
  quillax::fuzz::detail::note_open(stream);
  return stream;
}

FILE* __wrap_tmpfile() {
  FILE* stream = __real_tmpfile();
  quillax::fuzz::detail::note_open(stream);
  return stream;
}

FILE* __wrap_fopencookie(void* cookie, const char* mode, cookie_io_functions_t io) {
  FILE* stream = __real_fopencookie(cookie, mode, io);
  quillax::fuzz::detail::note_open(stream);
  return stream;
}

int __wrap_fclose(FILE* stream) {
  quillax::fuzz::detail::note_close(stream);
  return __real_fclose(stream);
}
}

namespace {

const quillax::fuzz::Target& target() {
  static const quillax::fuzz::Target* t = [] {
    const quillax::fuzz::Target* found = quillax::fuzz::find_target(QUILLAX_FUZZ_TARGET);
    if (found == nullptr) {
      std::fprintf(stderr, "no fuzz target %s\n", QUILLAX_FUZZ_TARGET);
      std::abort();
    }
    return found;
  }();
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillax::fuzz::prepare(target());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillax::fuzz::run_input(target(), data, size);
  return 0;
}
