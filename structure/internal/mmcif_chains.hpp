// The chain bytes of an mmCIF read: every chain name gets a byte of its own
// for the records' chain field, its own character where it can, and the
// names that differ from their byte go to StructureFile::chain_names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "structure/records.hpp"

namespace quillax {

class ChainTable {
 public:
  void clear();
  // The chain byte of a chain name, given to it at its first use; more
  // names than bytes is fatal (with the line of the input).
  unsigned char byte_of(std::string_view name, long line);
  // Copies the full names that differ from their chain byte into the
  // structure.
  void give_names(StructureFile* file) const;

 private:
  struct Entry {
    std::string name;
    unsigned char byte;
  };
  std::vector<Entry> entries_;
  bool used_[256] = {};
  int last_ = -1;  // the entry found last, looked at first
};

}  // namespace quillax
