// The mmCIF reader's entry points for the dispatcher of the structure reads;
// not part of the public interface.
#pragma once

#include <cstdio>
#include <string>

namespace quillax {

// Whether a model-by-model read of stream as mmCIF is under way.
bool mmcif_read_in_progress(FILE* stream);

// Starts reading stream as mmCIF; preload holds what was already taken from
// it, which the reader reads first.
void begin_mmcif_stream(FILE* stream, const std::string& preload);

}  // namespace quillax
