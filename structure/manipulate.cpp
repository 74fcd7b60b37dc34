// Structures as record sets: release, merge and traversals.
#include "structure/manipulate.hpp"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <unordered_set>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/read_residue.hpp"
#include "structure/record_pool.hpp"

namespace quillax {

void* protein_arg = nullptr;
void* water_arg = nullptr;

namespace {

bool is_protein_atom(const PdbAtom* atom) {
  return is_atom_record(atom->record_type) && atom->residue_type != nullptr &&
         atom->residue_type->type_number >= 0 && atom->residue_type->type_number <= 19;
}

bool is_water_atom(const PdbAtom* atom) {
  if (!is_atom_record(atom->record_type) || atom->residue_type == nullptr) return false;
  const int type = atom->residue_type->type_number;
  return type == first_water_type || type == second_water_type;
}

int record_count(const StructureFile* file) {
  return file != nullptr && file->atoms != nullptr ? file->atom_count : 0;
}

// Releases the structure's name, header, chain names and helix list.
void free_structure_extras(StructureFile* file) {
  std::free(file->file_name);
  std::free(file->header);
  for (char*& name : file->chain_names) {
    std::free(name);
    name = nullptr;
  }
  std::free(file->helices);
  file->helices = nullptr;
  file->helix_count = 0;
}

// Releases what a structure owns apart from its records.
void free_structure_shell(StructureFile* file) {
  free_file_residues(file);
  std::free(file->atoms);
  file->atoms = nullptr;
  file->atom_count = 0;
  free_structure_extras(file);
  std::free(file);
}

}  // namespace

void free_atom_record(PdbAtom* atom) {
  if (atom == nullptr) return;
  if (atom->flags & ATOM_OWNS_DEF) std::free(atom->atom_def);
  std::free(atom->text);
  // The reader's records live in shared blocks; any other record is an
  // allocation of its own.
  if (!release_atom_record(atom)) std::free(atom);
}

void free_file_records(StructureFile* file) {
  if (file == nullptr) return;
  for (int i = 0; i < record_count(file); ++i) free_atom_record(file->atoms[i]);
  std::free(file->atoms);
  // The records are gone: the residues must not visit them when released.
  file->atoms = nullptr;
  file->atom_count = 0;
  free_file_residues(file);
  free_structure_extras(file);
  std::free(file);
}

StructureFile* merge_file_records(StructureFile* first, StructureFile* second) {
  const int first_count = record_count(first);
  const int second_count = record_count(second);
  const long long total = static_cast<long long>(first_count) + second_count;
  if (total > INT_MAX) out_of_memory(static_cast<std::size_t>(total) * sizeof(PdbAtom*));
  auto* merged = static_cast<StructureFile*>(malloc_and_zero(sizeof(StructureFile)));
  merged->atoms =
      static_cast<PdbAtom**>(malloc_and_zero(static_cast<std::size_t>(total) * sizeof(PdbAtom*)));
  int k = 0;
  for (int i = 0; i < first_count; ++i) merged->atoms[k++] = first->atoms[i];
  for (int i = 0; i < second_count; ++i) merged->atoms[k++] = second->atoms[i];
  merged->atom_count = k;
  merged->model_number = -1;
  return merged;
}

StructureFile* merge_files_and_purge(StructureFile* first, StructureFile* second) {
  // The same structure given twice is merged once: its records may be owned
  // by one list only.
  if (second == first) second = nullptr;
  StructureFile* merged = merge_file_records(first, second);

  // A record listed more than once (inputs that share records) is kept at its
  // first place only, so that releasing the result releases it once.
  std::unordered_set<const PdbAtom*> seen;
  seen.reserve(static_cast<std::size_t>(merged->atom_count));
  int kept = 0;
  for (int i = 0; i < merged->atom_count; ++i) {
    PdbAtom* record = merged->atoms[i];
    if (record != nullptr && !seen.insert(record).second) continue;
    merged->atoms[kept++] = record;
  }
  merged->atom_count = kept;

  // The inputs' residues are released with them; free_file_residues clears
  // the records' links to them, as the records live on in the result.
  if (first != nullptr) free_structure_shell(first);
  if (second != nullptr) free_structure_shell(second);
  return merged;
}

void traverse_all_file_records(StructureFile* file, RecordVisitor function, void* value) {
  for (int i = 0; i < record_count(file); ++i) function(file->atoms[i], value);
}

void traverse_part_file_atoms(StructureFile* file, AtomVisitor function, void* value, int start) {
  for (int i = start < 0 ? 0 : start; i < record_count(file); ++i) {
    PdbAtom* record = file->atoms[i];
    if (record != nullptr && is_atom_record(record->record_type)) function(record, value, i);
  }
}

void traverse_file_atom_records(StructureFile* file, AtomVisitor function, void* value) {
  traverse_part_file_atoms(file, function, value, 0);
}

void traverse_rest_of_atoms(PdbAtom* atom, void* context, int index) {
  const auto* pairs = static_cast<const AtomPairContext*>(context);
  if (pairs->filter != nullptr && pairs->filter(atom) == 0) return;
  StructureFile* file = pairs->file;
  for (int j = index + 1; j < record_count(file); ++j) {
    PdbAtom* record = file->atoms[j];
    if (record != nullptr && is_atom_record(record->record_type))
      pairs->pair_function(record, atom, j);
  }
}

void traverse_atom_pairs(StructureFile* file, AtomPairFunction function, AtomFilter filter) {
  AtomPairContext context{function, file, filter};
  traverse_file_atom_records(file, traverse_rest_of_atoms, &context);
}

void traverse_all_atom_pairs(StructureFile* file, AtomPairFunction function) {
  traverse_atom_pairs(file, function, nullptr);
}

void do_only_protein(PdbAtom* atom, AtomVisitor function, int index) {
  if (atom != nullptr && is_protein_atom(atom)) function(atom, protein_arg, index);
}

void do_only_water(PdbAtom* atom, AtomVisitor function, int index) {
  if (atom != nullptr && is_water_atom(atom)) function(atom, water_arg, index);
}

void traverse_file_protein_atoms(StructureFile* file, AtomVisitor function, void* value) {
  // The previous value comes back afterwards, so a traversal started from
  // inside another one of its kind leaves the outer one's value intact.
  void* outer = protein_arg;
  protein_arg = value;
  for (int i = 0; i < record_count(file); ++i) do_only_protein(file->atoms[i], function, i);
  protein_arg = outer;
}

void traverse_file_water_atoms(StructureFile* file, AtomVisitor function, void* value) {
  void* outer = water_arg;
  water_arg = value;
  for (int i = 0; i < record_count(file); ++i) do_only_water(file->atoms[i], function, i);
  water_arg = outer;
}

}  // namespace quillax
