// The records of residue ranges of one structure, found without a pass
// over every record for each range: the atom records sorted once by chain
// (as read) and residue, each range then a slice found by binary search.
#pragma once
#pragma GCC visibility push(default)

#include <vector>

#include "../structure/records.hpp"
#include "../structure/residue_range.hpp"

namespace quillax {

class RangeIndex {
 public:
  // Over the structure's records as they are now; it borrows them and must
  // not outlive them or see them change. Takes time O(N log N).
  explicit RangeIndex(const StructureFile* file);

  // The records for which residue_in_range(record, first, last) holds, in
  // file order: O(log N + k log k) for k records.
  std::vector<PdbAtom*> records(ResidueId first, ResidueId last) const;

 private:
  const StructureFile* file_;
  std::vector<int> order_;  // atom record indices by chain, residue, index
};

}  // namespace quillax

#pragma GCC visibility pop
