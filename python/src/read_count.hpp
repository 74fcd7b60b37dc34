// What the module's reads share: a count of every read, by which a model
// reader knows that the library's reading state now belongs to another
// file, and the completion of a model read model by model.
#pragma once

#include <cstdint>
#include <vector>

#include "structure/records.hpp"

namespace quillax::python {

// Counts a read of the module (under the library lock).
void note_read();

// The reads counted so far.
std::uint64_t reads_noted();

// A model read model by model made whole as a read of the file: its path,
// the file's header line, and the helix records of the file's first read
// where it has none of its own.
void complete_model(StructureFile* file, const char* path, const std::vector<HelixRecord>& helices);

}  // namespace quillax::python
