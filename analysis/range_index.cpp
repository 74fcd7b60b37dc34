/*
 * Sorts the indices of a structure's atom records once by chain and residue, so that two binary
 * searches cut out a residue range. Queries read the atoms through the kept file pointer, so the
 * structure must outlive the index with its chains, numbers and insertions unchanged.
 */
#include "analysis/range_index.hpp"

#include <algorithm>

namespace quillax {

namespace {

// Chain (as read, by byte value), then residue order.
int compare_place(char chain_a, int number_a, char insertion_a, char chain_b, int number_b,
                  char insertion_b) {
  if (chain_a != chain_b)
    return static_cast<unsigned char>(chain_a) < static_cast<unsigned char>(chain_b) ? -1 : 1;
  return compare_residues(number_a, insertion_a, number_b, insertion_b);
}

}  // namespace

RangeIndex::RangeIndex(const StructureFile* file) : file_(file) {
  if (file == nullptr || file->atoms == nullptr) return;
  for (int i = 0; i < file->atom_count; ++i)
    if (file->atoms[i] != nullptr && is_atom_record(file->atoms[i]->record_type)) order_.push_back(i);
  PdbAtom* const* atoms = file->atoms;
  std::stable_sort(order_.begin(), order_.end(), [atoms](int a, int b) {
    const PdbAtom* x = atoms[a];
    const PdbAtom* y = atoms[b];
    return compare_place(chain_as_read(x), x->residue_number, x->insertion, chain_as_read(y),
                         y->residue_number, y->insertion) < 0;
  });
}

std::vector<PdbAtom*> RangeIndex::records(ResidueId first, ResidueId last) const {
  std::vector<PdbAtom*> out;
  // A null file or atom array also leaves order_ empty, so this returns before file_ is
  // dereferenced.
  if (order_.empty()) return out;
  PdbAtom* const* atoms = file_->atoms;
  auto begin = std::lower_bound(order_.begin(), order_.end(), first, [atoms](int i, const ResidueId& r) {
    const PdbAtom* a = atoms[i];
    return compare_place(chain_as_read(a), a->residue_number, a->insertion, r.chain, r.number,
                         r.insertion) < 0;
  });
  // The range stays in first's chain; last.chain is not read.
  const ResidueId end_at{first.chain, last.number, last.insertion};
  // Searching from begin makes a reversed range empty: for 20 to 10, the record at begin already
  // lies past 10, so end equals begin.
  auto end = std::upper_bound(begin, order_.end(), end_at, [atoms](const ResidueId& r, int i) {
    const PdbAtom* a = atoms[i];
    return compare_place(r.chain, r.number, r.insertion, chain_as_read(a), a->residue_number,
                         a->insertion) < 0;
  });
  if (begin >= end) return out;
  std::vector<int> indices(begin, end);
  // Back from residue order to file order: indices 7, 2, 5 become 2, 5, 7.
  std::sort(indices.begin(), indices.end());
  out.reserve(indices.size());
  for (int i : indices) out.push_back(atoms[i]);
  return out;
}

}  // namespace quillax
