#include "read_count.hpp"

#include "common/utils.hpp"
#include "structure/helix_records.hpp"
#include "structure/readpdb.hpp"

namespace quillax::python {

namespace {

std::uint64_t reads_so_far = 0;

}  // namespace

void note_read() { ++reads_so_far; }

std::uint64_t reads_noted() { return reads_so_far; }

void complete_model(StructureFile* file, const char* path, const std::vector<HelixRecord>& helices) {
  file->file_name = new_string(path);
  file->header = file_header != nullptr ? new_string(file_header) : nullptr;
  // The helix records stand before the first model: every model has them.
  if (file->helix_count == 0)
    for (const HelixRecord& helix : helices) add_helix_record(file, helix);
}

}  // namespace quillax::python
