/*
 * Orders residues by number and then insertion code, tests atom records against ranges in that
 * order, and turns chain names into chain bytes and back. Range tests and the search for a held
 * chain both go by the chain byte an atom was read with.
 */
#include "structure/residue_range.hpp"

namespace quillax {

int insertion_rank(char code) {
  // The cast keeps bytes above 127 positive, so -1 stays below the rank of any real code.
  return code == ' ' || code == '\0' ? -1 : static_cast<unsigned char>(code);
}

int compare_residues(int number_a, char insertion_a, int number_b, char insertion_b) {
  if (number_a != number_b) return number_a < number_b ? -1 : 1;
  // Ranks lie within -1..255, so subtracting cannot overflow: 52 against 52A gives -1 - 65 = -66.
  return insertion_rank(insertion_a) - insertion_rank(insertion_b);
}

bool takes_part(const PdbAtom* atom) {
  return atom != nullptr && is_atom_record(atom->record_type) &&
         (atom->flags & (ATOM_IGNORED | ATOM_UNSELECTED)) == 0;
}

bool residue_in_range(const PdbAtom* atom, ResidueId first, ResidueId last) {
  if (atom == nullptr || !is_atom_record(atom->record_type) || chain_as_read(atom) != first.chain)
    return false;
  // Both ends are included; if first lies after last, nothing matches.
  return compare_residues(atom->residue_number, atom->insertion, first.number, first.insertion) >= 0 &&
         compare_residues(atom->residue_number, atom->insertion, last.number, last.insertion) <= 0;
}

int find_chain(const StructureFile* file, std::string_view name) {
  for (int slot = 0; slot < CHAIN_SLOTS; ++slot)
    if (file->chain_names[slot] != nullptr && name == file->chain_names[slot]) return slot;
  if (name.size() > 1) return -1;
  const int byte = name.empty() ? ' ' : static_cast<unsigned char>(name[0]);
  // If slot 'A' holds the name "AB", asking for "A" gives -1.
  return file->chain_names[byte] == nullptr ? byte : -1;
}

bool has_chain(const StructureFile* file, char chain) {
  for (int i = 0; i < file->atom_count; ++i)
    if (is_atom_record(file->atoms[i]->record_type) && chain_as_read(file->atoms[i]) == chain)
      return true;
  return false;
}

int find_held_chain(const StructureFile* file, std::string_view name) {
  const int chain = find_chain(file, name);
  return chain >= 0 && has_chain(file, static_cast<char>(chain)) ? chain : -1;
}

std::string chain_name(const StructureFile* file, char chain) {
  const char* name = file->chain_names[chain_slot(chain)];
  if (name != nullptr) return name;
  return std::string(1, chain);
}

std::string insertion_text(char code) {
  return code == ' ' || code == '\0' ? std::string() : std::string(1, code);
}

}  // namespace quillax
