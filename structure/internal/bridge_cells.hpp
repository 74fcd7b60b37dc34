// The cysteine sulphurs of the disulphide bridge search, sorted into cubic
// cells wider than the bridge distance: the partners of a sulphur are looked
// for in its own and the 26 neighbouring cells only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "structure/records.hpp"

namespace quillax {

// Sulphurs closer than this (in Angstrom) are bridged.
constexpr double BRIDGE_DISTANCE = 2.5;

inline bool same_residue(const PdbAtom* a, const PdbAtom* b) {
  return a->residue_number == b->residue_number && a->chain == b->chain &&
         a->insertion == b->insertion;
}

bool has_finite_position(const PdbAtom* atom);

class SulphurCells {
 public:
  // The sulphurs atoms[0] to atoms[count - 1]; those with flag 1 and those
  // with a coordinate that is not finite take part in no bridge and are left
  // out.
  SulphurCells(PdbAtom* const* atoms, int count);
  ~SulphurCells();
  SulphurCells(const SulphurCells&) = delete;
  SulphurCells& operator=(const SulphurCells&) = delete;

  // Appends to partners the indices j > i of the sulphurs closer than the
  // bridge distance to atoms[i] (which must have a finite position) and not
  // of its residue, in no particular order. Within a cell the sulphurs of
  // atoms[i]'s residue are passed over as one run, and those of another
  // residue at one point are measured once, so that many sulphurs of one
  // residue, or at a few points, cost no more than a few. Gives the count of
  // distances measured.
  std::size_t partners_after(int i, std::vector<int>& partners) const;

  // A sulphur's cell and place, and the table of the occupied cells.
  struct Cell;
  class CellTable;

 private:
  PdbAtom* const* atoms_;
  std::vector<Cell> cells_;
  std::unique_ptr<CellTable> table_;
  // One past the end of the run of the same residue, and of the same point
  // within it, that each position of cells_ belongs to.
  std::vector<std::uint32_t> residue_end_, point_end_;
};

}  // namespace quillax
