// The reader's process-wide reading state (current_file, file_header, the
// bridge lists, model_number, action_flag, an mmCIF read under way): put
// back after a read that a fatal report cut short, and carried from model
// to model while a stream is read model by model.
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>
#include <vector>

#include "records.hpp"

namespace quillax {

// Puts the reading state back as it is between two reads: the structure a
// read was building is released, and no header, bridge list, model number
// or mmCIF read under way is kept. For a caller whose exit routine throws,
// after a fatal report in the middle of a read.
void reset_reading_state();

// Reads an open stream (plain or decompressing, PDB or mmCIF) model by
// model: a model is a read that holds atom records (what follows the last
// ENDMDL holds none), or the only read of a file without models.
class ModelReader {
 public:
  // Sets the reading state up for a new stream, as open_for_repeat_read
  // does. The stream stays the caller's; options are read_pdb_file's.
  ModelReader(FILE* stream, int options);
  // Forgets the stream's model-by-model state (before the caller closes
  // it), unless told to leave the reading state as it is.
  ~ModelReader();
  ModelReader(const ModelReader&) = delete;
  ModelReader& operator=(const ModelReader&) = delete;

  // Makes the stream's first read, which brings the helix records (they
  // stand before the first model). next() makes it when not done yet.
  void start();
  // The helix records of the first read; empty before start().
  const std::vector<HelixRecord>& helices() const { return helices_; }

  // The next model, owned by the caller, or none when the stream holds no
  // more.
  StructureFile* next();
  // The number of the model next() gave last: its MODEL number, else its
  // place among the stream's reads, from 1.
  int label() const { return label_; }

  // Another read has taken the reading state since this reader's last
  // read: the reader leaves it as it is when it goes.
  void leave_reading_state() { owns_reading_state_ = false; }

 private:
  FILE* stream_;
  int options_;
  bool started_ = false;
  StructureFile* first_read_ = nullptr;  // the first read, until next() takes it
  bool more_ = true;                     // the last read ended at an ENDMDL
  int reads_ = 0;
  int label_ = 0;
  bool owns_reading_state_ = true;
  std::vector<HelixRecord> helices_;
};

}  // namespace quillax

#pragma GCC visibility pop
