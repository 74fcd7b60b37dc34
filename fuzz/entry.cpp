// libFuzzer entry of one target; QUILLAX_FUZZ_TARGET names it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.hpp"

#ifndef QUILLAX_FUZZ_TARGET
#error "QUILLAX_FUZZ_TARGET must name the target"
#endif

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillax::fuzz::run_input(target(), data, size);
  return 0;
}
