/*
 * Hands out the models of an open stream one read at a time and clears the global reading state
 * around such reads. start() makes the first read and holds it; next() takes that one, then reads
 * on while the last read ended at an ENDMDL. Reads that are no model are released here.
 */
#include "structure/reading_state.hpp"

#include <cstdlib>

#include "structure/manipulate.hpp"
#include "structure/internal/read_mmcif.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/readpdb.hpp"

namespace quillax {

namespace {

// No header or bridge list of an earlier read, no mmCIF read under way.
void forget_earlier_reads() {
  std::free(file_header);
  file_header = nullptr;
  max_ssbonded = 0;
  max_sg_atom = 0;
  forget_mmcif_stream();
}

bool holds_atoms(const StructureFile* file) {
  for (int i = 0; i < file->atom_count; ++i)
    if (is_atom_record(file->atoms[i]->record_type)) return true;
  return false;
}

}  // namespace

void reset_reading_state() {
  if (current_file != nullptr) free_file_records(current_file);
  current_file = nullptr;
  action_flag = 0;
  model_number = -1;
  forget_earlier_reads();
}

ModelReader::ModelReader(FILE* stream, int options) : stream_(stream), options_(options) {
  std::free(file_header);
  file_header = nullptr;
  max_ssbonded = 0;
  max_sg_atom = 0;
  // Only this stream's mmCIF state: model-by-model reads of other streams
  // go on.
  forget_mmcif_reader(stream_);
}

ModelReader::~ModelReader() {
  // Still set only when start() ran and next() never took the structure.
  if (first_read_ != nullptr) free_file_records(first_read_);
  if (owns_reading_state_) forget_mmcif_reader(stream_);
}

void ModelReader::start() {
  if (started_) return;
  started_ = true;
  first_read_ = read_pdb_file(stream_, options_);
  more_ = first_read_ != nullptr && action_flag == 2;
  // Copied, because next() gives the structure away or frees it.
  if (first_read_ != nullptr)
    helices_.assign(first_read_->helices, first_read_->helices + first_read_->helix_count);
}

StructureFile* ModelReader::next() {
  start();
  for (;;) {
    StructureFile* file = first_read_;
    first_read_ = nullptr;
    if (file == nullptr) {
      if (reads_ == 0 || !more_) return nullptr;
      file = read_pdb_file(stream_, options_);
      if (file == nullptr) return nullptr;
      more_ = action_flag == 2;
    }
    ++reads_;
    // With two models, reads 1 and 2 are returned; read 3, the lines after the last ENDMDL, has no
    // atoms and is freed.
    if (holds_atoms(file) || (reads_ == 1 && !more_)) {
      // Number 0 is kept; reads_ also counts reads passed over.
      label_ = file->model_number >= 0 ? file->model_number : reads_;
      return file;
    }
    free_file_records(file);
    if (!more_) return nullptr;
  }
}

}  // namespace quillax
