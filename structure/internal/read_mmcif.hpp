// The mmCIF reader's entry points for the dispatcher of the structure reads;
// not part of the public interface.
#pragma once

#include <cstdio>
#include <string>

namespace quillax {

// Whether a model-by-model read of stream as mmCIF is under way.
bool mmcif_read_in_progress(FILE* stream);

// Starts reading stream as mmCIF; preload holds what was already taken from
// it, which the reader reads first, and begins at line first_line (lines
// passed over before it were not kept).
void begin_mmcif_stream(FILE* stream, const std::string& preload, long first_line = 1);

// The read of stream that comes next (stream being read as mmCIF) is its
// only one: when it stops at the next model, it looks through the rest of
// the data block before its structure is finished (what
// check_mmcif_models_apart does), and takes the categories it reads that
// stand there (the entity table, helices, disulphides, cell, symmetry,
// scale) as a whole read of the block does.
void read_only_first_mmcif_model(FILE* stream);

// After the first model of stream was read and nothing more is wanted of
// it: looks through the rest of its atom table and reports rows of a model
// already read that stand apart from the others (fatal, with the line).
void check_mmcif_models_apart(FILE* stream);

// Forgets the model-by-model read of stream alone (and its look-ahead): the
// reads of other streams go on.
void forget_mmcif_reader(FILE* stream);

}  // namespace quillax
