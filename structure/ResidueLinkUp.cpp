// Residue chain, atom back-pointers and residue listings.
#include "structure/ResidueLinkUp.hpp"

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"
#include "common/utils.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"

namespace quillax {

// The one-based view v and the named fields x..surface must be the same
// storage; the layout guarantees it, so it is checked once, here, at compile
// time rather than for every atom.
static_assert(offsetof(PdbAtom, spare) == offsetof(PdbAtom, v));
static_assert(offsetof(PdbAtom, x) == offsetof(PdbAtom, v) + 1 * sizeof(double));
static_assert(offsetof(PdbAtom, y) == offsetof(PdbAtom, v) + 2 * sizeof(double));
static_assert(offsetof(PdbAtom, z) == offsetof(PdbAtom, v) + 3 * sizeof(double));
static_assert(offsetof(PdbAtom, occ) == offsetof(PdbAtom, v) + 4 * sizeof(double));
static_assert(offsetof(PdbAtom, b) == offsetof(PdbAtom, v) + 5 * sizeof(double));
static_assert(offsetof(PdbAtom, volume) == offsetof(PdbAtom, v) + 6 * sizeof(double));
static_assert(offsetof(PdbAtom, surface) == offsetof(PdbAtom, v) + 7 * sizeof(double));

namespace {

// Resets what VectorizeAtoms resets in one atom record; true when its
// coordinates are numbers.
bool reset_atom_fields(PdbAtom* atom) {
  atom->v[0] = 0.0;
  atom->short_label = nullptr;
  atom->long_label = nullptr;
  return !(std::isnan(atom->v[1]) || std::isnan(atom->v[2]) || std::isnan(atom->v[3]));
}

// Puts residue after previous in the residue chain and points its records
// back at it; with reset, each of its atoms is also reset as VectorizeAtoms
// does.
void link_residue(FileResidue* previous, FileResidue* residue, bool reset) {
  residue->prev = previous;
  residue->next = nullptr;
  if (previous != nullptr) previous->next = residue;
  const AtomRange range = clipped_atom_range(residue);
  const StructureFile* file = residue->file;
  for (int i = range.first; i < range.end; ++i) {
    // Residues lie one after another in the records.
    prefetch_record(file, i);
    PdbAtom* record = file->atoms[i];
    if (record == nullptr) continue;
    record->residue = residue;
    record->index = i;
    if (reset && is_atom_record(record->record_type)) reset_atom_fields(record);
  }
}

// Chains the residues of every chain in chain order, from the first.
void link_all_residues(StructureFile* file, bool reset) {
  file->first_residue = nullptr;
  file->residue_total = 0;
  FileResidue* previous = nullptr;
  for (int c = 0; c < CHAIN_SLOTS; ++c) {
    for (int k = 0; k < file->chain_residue_count[c]; ++k) {
      FileResidue* residue = file->chain_residues[c][k];
      if (residue != nullptr) link_residue(previous, residue, reset);
      previous = residue;
      if (file->first_residue == nullptr) file->first_residue = residue;
      ++file->residue_total;
    }
  }
}

}  // namespace

void LinkUp_OneResidue(FileResidue* previous, FileResidue* residue) {
  if (residue == nullptr) return;
  link_residue(previous, residue, false);
}

namespace {

// Link-up in one pass over the records, when that gives the same result as
// linking residue by residue and then vectorizing every atom: the residues'
// atom ranges must tile one stretch of the records without overlapping (as
// the residue builder lays them out), and no warning may be written (the
// warnings of VectorizeAtoms come in record order). False, having changed
// nothing, when that does not hold.
bool link_up_in_one_pass(StructureFile* file) {
  if (give_warning != 0 || file->atoms == nullptr) return false;
  long covered = 0;
  int lowest = file->atom_count, highest = 0;
  for (int c = 0; c < CHAIN_SLOTS; ++c) {
    for (int k = 0; k < file->chain_residue_count[c]; ++k) {
      const FileResidue* residue = file->chain_residues[c][k];
      if (residue == nullptr || residue->file != file) return false;
      const AtomRange range = clipped_atom_range(residue);
      if (range.first >= range.end) continue;
      covered += range.end - range.first;
      if (range.first < lowest) lowest = range.first;
      if (range.end > highest) highest = range.end;
    }
  }
  // Ranges whose lengths add up to the stretch they span do not overlap.
  if (covered != 0 && covered != static_cast<long>(highest) - lowest) return false;
  if (covered == 0) lowest = highest = 0;

  link_all_residues(file, true);
  // The atoms outside every residue.
  for (int i = 0; i < file->atom_count; ++i) {
    if (i == lowest) i = highest;
    if (i >= file->atom_count) break;
    PdbAtom* atom = file->atoms[i];
    if (atom != nullptr && is_atom_record(atom->record_type)) reset_atom_fields(atom);
  }
  file->LinkUpResiduesFlag = 1;
  return true;
}

}  // namespace

void LinkUp_Residues_Atoms(StructureFile* file) {
  if (file == nullptr) return;
  if (file->residues_made != 0 && link_up_in_one_pass(file)) return;
  if (file->residues_made == 0) {
    std::fprintf(message_stream(), "LinkUp_Residues_Atoms(): Residues not set up\n");
  } else {
    link_all_residues(file, false);
  }
  file->LinkUpResiduesFlag = 1;
  VectorizeAtoms(file);
}

void VectorizeAtoms(StructureFile* file) {
  if (file == nullptr || file->atoms == nullptr) return;
  for (int i = 0; i < file->atom_count; ++i) {
    PdbAtom* atom = file->atoms[i];
    if (atom == nullptr || !is_atom_record(atom->record_type)) continue;
    // A coordinate that is not a number compares unequal to itself although
    // the view is intact; the atom is kept as read, with a soft warning.
    if (!reset_atom_fields(atom)) soft_warning(REPORT_ATOM, "coordinate is not a number", atom);
  }
}

namespace {

// The description line shared by both residue printers, with the residue
// name given separately.
void print_residue_line(const FileResidue* residue, const char* name) {
  std::printf("%7s%4d %-4s %-4s%c%4d%c", "RESIDUE", residue->chain_index, "X", name, residue->chain,
              residue->number, residue->insertion);
  // The structure's address is an identity tag: printed whole, never cut.
  std::printf(" : %6d -> %6d : %8x %8" PRIxPTR, residue->first_atom, residue->end_atom,
              static_cast<unsigned>(residue->flags),
              reinterpret_cast<std::uintptr_t>(residue->file));
  if (const ResidueType* type = residue->residue_type)
    std::printf(" : %3.3s = %3d (%3d atoms)", type->name, type->type_number, type->atom_capacity);
  std::printf("\n");
}

}  // namespace

void PrintResidueRecord(FileResidue* residue) {
  if (residue == nullptr) return;
  print_residue_line(residue, residue->name);
  if (residue->ca != nullptr) write_pdb_record(stdout, residue->ca, 0);
}

void PrintAllResidues(StructureFile* file) {
  if (file == nullptr) return;
  if (file->residues_made == 0) {
    std::fprintf(message_stream(), "PrintAllResidues: Residues not set up\n");
    return;
  }
  for (int c = 0; c < CHAIN_SLOTS; ++c)
    for (int k = 0; k < file->chain_residue_count[c]; ++k)
      PrintResidueRecord(file->chain_residues[c][k]);
}

void NewPrintResidueRecord(FileResidue* residue) {
  if (residue == nullptr) return;
  const StructureFile* file = residue->file;
  const PdbAtom* first = nullptr;
  if (file != nullptr && file->atoms != nullptr && residue->first_atom >= 0 &&
      residue->first_atom < file->atom_count)
    first = file->atoms[residue->first_atom];
  // The name comes from the residue link-up gave the first record; a record
  // not yet linked falls back to the residue's own name.
  const char* name =
      first != nullptr && first->residue != nullptr ? first->residue->name : residue->name;
  print_residue_line(residue, name);
  if (first != nullptr) write_pdb_record(stdout, first, 0);
}

void NewPrintAllResidues(StructureFile* file) {
  if (file == nullptr) return;
  if (file->LinkUpResiduesFlag == 0) {
    std::fprintf(message_stream(), "NewPrintAllResidues: file->LinkUpResiduesFlag != 0\n");
    return;
  }
  for (FileResidue* residue = file->first_residue; residue != nullptr; residue = residue->next)
    NewPrintResidueRecord(residue);
}

}  // namespace quillax
