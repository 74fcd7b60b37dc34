// Storage of the records that the readers create.
//
// A file of a million atoms makes a million records, and one allocation each
// costs more than reading them. The readers' records are therefore carved
// out of large blocks: each record is still released on its own, with
// free_atom_record, and a block is given back once every record in it has
// been released. Records made elsewhere (with calloc or malloc) are released
// by free_atom_record too.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>

#include "records.hpp"

namespace quillax {

// A new record with every field zero or none. Ends the process with the
// fatal report of exhausted memory when no block can be had.
PdbAtom* new_atom_record();

// Releases a record made by new_atom_record and gives true; gives false and
// does nothing for any other pointer (none included).
bool release_atom_record(PdbAtom* record);

// Blocks holding at least one record not yet released (for tests).
int record_blocks_in_use();

// Announces a read expected to make about expected_records records: when
// that fills more than a block or two, a helper thread prepares the blocks
// ahead of new_atom_record until stop_record_prefetch, which every start
// must be paired with on the same thread. Blocks prepared and not used are
// given back by the stop. Neither changes which records are made.
void start_record_prefetch(std::size_t expected_records);
void stop_record_prefetch();

// The record blocks of one read, prepared ahead while it runs.
class RecordPrefetchScope {
 public:
  explicit RecordPrefetchScope(std::size_t expected) { start_record_prefetch(expected); }
  ~RecordPrefetchScope() { stop_record_prefetch(); }
  RecordPrefetchScope(const RecordPrefetchScope&) = delete;
  RecordPrefetchScope& operator=(const RecordPrefetchScope&) = delete;
};

}  // namespace quillax

#pragma GCC visibility pop
