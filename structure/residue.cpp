// Grouping of ATOM records into residues, residue lookups and traversals.
#include "structure/residue.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/utils.hpp"
#include "structure/read_residue.hpp"

namespace quillax {

int residue_count = 0;

namespace {

// Room of a chain's working array when the chain is first seen; the array
// doubles whenever a chain outgrows it.
constexpr std::size_t INITIAL_CHAIN_ROOM = 5000;

bool is_protein_type(const ResidueType* type, int last) {
  return type != nullptr && type->type_number >= 0 && type->type_number <= last;
}

// Byte code of an int character code: -128..-1 (a signed char) folds onto
// 128..255; -1 for a code that is no byte.
int byte_code(int code) { return chain_slot(code); }

int byte_code(char c) { return static_cast<unsigned char>(c); }

FileResidue** grown_chain_array(FileResidue** array, std::size_t room) {
  if (room > SIZE_MAX / sizeof(FileResidue*)) out_of_memory(SIZE_MAX);
  auto** grown = static_cast<FileResidue**>(std::realloc(array, room * sizeof(FileResidue*)));
  if (grown == nullptr) out_of_memory(room * sizeof(FileResidue*));
  return grown;
}

void store_backbone_atom(FileResidue* residue, PdbAtom* atom) {
  if (isCAorP(atom))
    residue->ca = atom;
  else if (is_cb(atom))
    residue->cb = atom;
  else if (is_o(atom))
    residue->o = atom;
  else if (is_n(atom))
    residue->n = atom;
  else if (is_c(atom))
    residue->c = atom;
}

// Only a name beginning "CA", "CB", "C ", "N ", "O " or "O5" can be one of
// the atoms a residue points to; any other is passed over without the tests.
bool may_be_pointed_to(const PdbAtom* atom) {
  const char a = atom->atom_name[0];
  const char b = atom->atom_name[1];
  return (a == 'C' && (b == 'A' || b == 'B' || b == ' ')) || ((a == 'N' || a == 'O') && b == ' ') ||
         (a == 'O' && b == '5');
}

bool residues_ready(StructureFile* file) {
  return file->residues_made != 0 || make_residues(file) == 0;
}

}  // namespace

// The residues of each chain by number and insertion code, so that a lookup
// costs the same however many residues its chain has (a chain that recurs in
// many stretches of a file has thousands whose numbers are not their
// positions). One open-addressed table of positions per chain, built on the
// first lookup in that chain that the position shortcut does not answer,
// holding the first residue of each number and insertion code as the scan
// of the chain would find it. A table remembers the array and count it was
// built from and is built again when they change.
struct ChainLookup {
  FileResidue** array = nullptr;
  int count = 0;
  std::size_t mask = 0;
  int* slots = nullptr;  // position + 1 of a residue; 0 for an empty slot
};

// Residues are carved out of chunks that grow in size, a few allocations for
// a whole structure instead of one each.
struct ResidueChunk {
  ResidueChunk* next;
  std::size_t used;
  std::size_t room;
  FileResidue* residues() { return reinterpret_cast<FileResidue*>(this + 1); }
};
static_assert(sizeof(ResidueChunk) % alignof(FileResidue) == 0);

// The residues' storage and the lookup tables of one structure.
struct ResidueLookupIndex {
  ChainLookup chains[CHAIN_SLOTS];
  ResidueChunk* chunks;  // the newest first
};

namespace {

std::size_t residue_hash(int number, int insertion) {
  std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 8 |
                     static_cast<std::uint64_t>(insertion)) * 0x9e3779b97f4a7c15ull;
  return static_cast<std::size_t>(h >> 32);
}

bool same_key(const FileResidue* residue, int number, int insertion) {
  return residue->number == number && byte_code(residue->insertion) == insertion;
}

void build_chain_lookup(ChainLookup& lookup, FileResidue** array, int count) {
  std::size_t size = 16;
  while (size < 2 * static_cast<std::size_t>(count)) size *= 2;
  int* slots = static_cast<int*>(malloc_and_zero(size * sizeof(int)));
  std::free(lookup.slots);
  lookup = ChainLookup{array, count, size - 1, slots};
  for (int k = 0; k < count; ++k) {
    const FileResidue* residue = array[k];
    if (residue == nullptr) continue;
    const int insertion = byte_code(residue->insertion);
    std::size_t s = residue_hash(residue->number, insertion) & lookup.mask;
    // A number and code already taken keep their first residue.
    while (slots[s] != 0 && !same_key(array[slots[s] - 1], residue->number, insertion))
      s = (s + 1) & lookup.mask;
    if (slots[s] == 0) slots[s] = k + 1;
  }
}

FileResidue* find_in_chain_lookup(const ChainLookup& lookup, int number, int insertion) {
  for (std::size_t s = residue_hash(number, insertion) & lookup.mask; lookup.slots[s] != 0;
       s = (s + 1) & lookup.mask) {
    FileResidue* residue = lookup.array[lookup.slots[s] - 1];
    if (residue != nullptr && same_key(residue, number, insertion)) return residue;
  }
  return nullptr;
}

void free_residue_store(StructureFile* file) {
  if (file->residue_lookup == nullptr) return;
  for (ChainLookup& lookup : file->residue_lookup->chains) std::free(lookup.slots);
  for (ResidueChunk* chunk = file->residue_lookup->chunks; chunk != nullptr;) {
    ResidueChunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  std::free(file->residue_lookup);
  file->residue_lookup = nullptr;
}

ResidueLookupIndex* residue_store(StructureFile* file) {
  if (file->residue_lookup == nullptr)
    file->residue_lookup =
        static_cast<ResidueLookupIndex*>(malloc_and_zero(sizeof(ResidueLookupIndex)));
  return file->residue_lookup;
}

constexpr std::size_t FIRST_CHUNK_RESIDUES = 256;
constexpr std::size_t LARGEST_CHUNK_RESIDUES = 16384;

// A zeroed residue of the structure's storage.
FileResidue* new_residue(StructureFile* file) {
  ResidueLookupIndex* store = residue_store(file);
  ResidueChunk* chunk = store->chunks;
  if (chunk == nullptr || chunk->used == chunk->room) {
    const std::size_t room =
        chunk == nullptr ? FIRST_CHUNK_RESIDUES : std::min(2 * chunk->room, LARGEST_CHUNK_RESIDUES);
    const std::size_t bytes = sizeof(ResidueChunk) + room * sizeof(FileResidue);
    // calloc: large chunks come as fresh zero pages, and the rooms not used
    // are never touched.
    auto* fresh = static_cast<ResidueChunk*>(std::calloc(1, bytes));
    if (fresh == nullptr) out_of_memory(bytes);
    fresh->next = chunk;
    fresh->room = room;
    store->chunks = fresh;
    chunk = fresh;
  }
  return chunk->residues() + chunk->used++;
}

FileResidue* indexed_residue(StructureFile* file, int c, int number, int insertion) {
  ChainLookup& lookup = residue_store(file)->chains[c];
  FileResidue** array = file->chain_residues[c];
  const int count = file->chain_residue_count[c];
  if (lookup.slots == nullptr || lookup.array != array || lookup.count != count)
    build_chain_lookup(lookup, array, count);
  return find_in_chain_lookup(lookup, number, insertion);
}

}  // namespace

FileResidue* allocate_residue_record(PdbAtom* first, StructureFile* file, int index) {
  FileResidue* residue = new_residue(file);
  std::memcpy(residue->name, first->residue_name, 3);
  residue->name[3] = '\0';
  residue->residue_type = first->residue_type;
  residue->first_atom = index;
  residue->end_atom = index + 1;
  residue->number = first->residue_number;
  residue->chain = first->chain;
  residue->insertion = first->insertion;
  residue->file = file;
  if (is_protein_type(residue->residue_type, 19)) ++residue_count;
  return residue;
}

int make_residues(StructureFile* file) {
  // Rebuilding releases the residues of an earlier build first, so that no
  // record or residue chain is left pointing at released residues.
  free_file_residues(file);
  residue_count = 0;

  std::size_t room[CHAIN_SLOTS] = {};
  FileResidue* current = nullptr;
  for (int i = 0; i < file->atom_count; ++i) {
    prefetch_record(file, i);
    PdbAtom* atom = file->atoms[i];
    if (atom == nullptr || atom->record_type != ATOM_RECORD) continue;
    const int c = chain_slot(atom->chain);
    if (file->chain_residues[c] == nullptr) {
      room[c] = INITIAL_CHAIN_ROOM;
      file->chain_residues[c] = grown_chain_array(nullptr, room[c]);
      file->chain_residue_count[c] = 0;
    }
    if (current == nullptr || atom->insertion != current->insertion ||
        atom->chain != current->chain || atom->residue_number != current->number) {
      FileResidue* residue = allocate_residue_record(atom, file, i);
      if (current != nullptr) current->end_atom = i;
      int& count = file->chain_residue_count[c];
      if (static_cast<std::size_t>(count) == room[c]) {
        room[c] *= 2;
        file->chain_residues[c] = grown_chain_array(file->chain_residues[c], room[c]);
      }
      file->chain_residues[c][count] = residue;
      residue->chain_index = count;
      ++count;
      current = residue;
    }
    if (may_be_pointed_to(atom)) store_backbone_atom(current, atom);
  }
  if (current != nullptr) current->end_atom = file->atom_count;

  for (int c = 0; c < CHAIN_SLOTS; ++c) {
    const int count = file->chain_residue_count[c];
    if (count <= 0 || static_cast<std::size_t>(count) == room[c]) continue;
    // Trim to the exact size; a refused shrink keeps the larger array.
    void* exact = std::realloc(file->chain_residues[c],
                               static_cast<std::size_t>(count) * sizeof(FileResidue*));
    if (exact != nullptr) file->chain_residues[c] = static_cast<FileResidue**>(exact);
  }
  file->residues_made = 1;
  file->protein_residue_count = residue_count;
  return 0;
}

void free_file_residues(StructureFile* file) {
  if (file == nullptr) return;
  bool had_residues = false;
  for (int c = 0; c < CHAIN_SLOTS; ++c)
    if (file->chain_residues[c] != nullptr) had_residues = true;
  if (had_residues && file->atoms != nullptr) {
    // Records linked to the residues released here lose their residue.
    for (int i = 0; i < file->atom_count; ++i) {
      PdbAtom* record = file->atoms[i];
      if (record != nullptr && record->residue != nullptr && record->residue->file == file)
        record->residue = nullptr;
    }
  }
  for (int c = 0; c < CHAIN_SLOTS; ++c) {
    FileResidue** array = file->chain_residues[c];
    std::free(array);
    file->chain_residues[c] = nullptr;
    file->chain_residue_count[c] = 0;
  }
  free_residue_store(file);
  // Nothing may still lead to the released residues.
  file->residues_made = 0;
  file->protein_residue_count = 0;
  file->first_residue = nullptr;
  file->residue_total = 0;
  file->LinkUpResiduesFlag = 0;
}

FileResidue* residue_by_number(StructureFile* file, int number, int chain, int insertion) {
  if (file == nullptr || !residues_ready(file)) return nullptr;
  if (chain == 0) chain = ' ';
  const int c = chain_slot(chain);
  const int x = byte_code(insertion);
  if (c < 0 || x < 0) return nullptr;
  FileResidue** array = file->chain_residues[c];
  if (array == nullptr) return nullptr;
  const int count = file->chain_residue_count[c];
  if (number >= 0 && number < count) {
    FileResidue* guess = array[number];
    if (byte_code(guess->insertion) == x && guess->number == number) return guess;
  }
  // The first residue of the chain with that number and code.
  if (count <= 0) return nullptr;
  return indexed_residue(file, c, number, x);
}

void residues_by_number(StructureFile* file, const ResidueKey* keys, int count, FileResidue** found) {
  if (count <= 0) return;
  for (int k = 0; k < count; ++k) found[k] = nullptr;
  if (file == nullptr || !residues_ready(file)) return;
  // Keys the position shortcut does not answer, by chain slot, number and
  // insertion code; the first residue of each in chain order answers it.
  struct Pending {
    int slot, number, insertion, key;
    bool operator<(const Pending& o) const {
      if (slot != o.slot) return slot < o.slot;
      if (number != o.number) return number < o.number;
      return insertion < o.insertion;
    }
  };
  std::vector<Pending> pending;
  for (int k = 0; k < count; ++k) {
    const int c = chain_slot(keys[k].chain == 0 ? ' ' : keys[k].chain);
    const int x = byte_code(keys[k].insertion);
    if (c < 0 || x < 0 || file->chain_residues[c] == nullptr) continue;
    const int number = keys[k].number;
    const int n = file->chain_residue_count[c];
    if (number >= 0 && number < n) {
      FileResidue* guess = file->chain_residues[c][number];
      if (byte_code(guess->insertion) == x && guess->number == number) {
        found[k] = guess;
        continue;
      }
    }
    pending.push_back({c, number, x, k});
  }
  std::sort(pending.begin(), pending.end());
  std::vector<bool> answered(pending.size(), false);
  for (std::size_t from = 0; from < pending.size();) {
    const int c = pending[from].slot;
    std::size_t to = from;
    while (to < pending.size() && pending[to].slot == c) ++to;
    for (int k = 0; k < file->chain_residue_count[c]; ++k) {
      FileResidue* residue = file->chain_residues[c][k];
      const Pending probe{c, residue->number, byte_code(residue->insertion), 0};
      auto at = std::lower_bound(pending.begin() + static_cast<std::ptrdiff_t>(from),
                                 pending.begin() + static_cast<std::ptrdiff_t>(to), probe);
      for (; at != pending.begin() + static_cast<std::ptrdiff_t>(to) && !(probe < *at); ++at) {
        const std::size_t i = static_cast<std::size_t>(at - pending.begin());
        if (answered[i]) break;
        answered[i] = true;
        found[at->key] = residue;
      }
    }
    from = to;
  }
}

PdbAtom* find_atom_in_residue(FileResidue* residue, const char* name) {
  if (residue == nullptr || name == nullptr) return nullptr;
  // Names are compared as 4-byte keys; the name may fill all four bytes
  // without a terminator, so it is never read past its fourth byte.
  char key[4] = {'\0', '\0', '\0', '\0'};
  const std::size_t length = strnlen(name, 4);
  std::memcpy(key, name, length);
  if (length == 1 || length == 2) {
    for (std::size_t k = length; k < 3; ++k) key[k] = ' ';
  }
  const AtomRange range = clipped_atom_range(residue);
  for (int i = range.first; i < range.end; ++i) {
    PdbAtom* record = residue->file->atoms[i];
    // Kept text lines have no atom name: an empty key must not match them.
    if (record == nullptr || !is_atom_record(record->record_type)) continue;
    if (std::memcmp(record->atom_name, key, 4) == 0) return record;
  }
  return nullptr;
}

PdbAtom* find_atom(StructureFile* file, const PdbAtom* atom) {
  if (atom == nullptr) return nullptr;
  FileResidue* residue = find_atom_residue(file, atom);
  if (residue == nullptr) return nullptr;
  char name[5];
  std::memcpy(name, atom->atom_name, 4);
  name[4] = '\0';
  return find_atom_in_residue(residue, name);
}

FileResidue* find_atom_residue(StructureFile* file, const PdbAtom* atom) {
  if (atom == nullptr) return nullptr;
  return residue_by_number(file, atom->residue_number, byte_code(atom->chain),
                           byte_code(atom->insertion));
}

FileResidue* next_residue(FileResidue* residue) {
  if (residue == nullptr || residue->file == nullptr) return nullptr;
  const StructureFile* file = residue->file;
  const int c = chain_slot(residue->chain);
  const int next = residue->chain_index + 1;
  if (file->chain_residues[c] == nullptr || next < 1 || next >= file->chain_residue_count[c])
    return nullptr;
  return file->chain_residues[c][next];
}

void traverse_residue_atoms(FileResidue* residue, AtomVisitor function, void* value) {
  if (residue == nullptr) return;
  const AtomRange range = clipped_atom_range(residue);
  for (int i = range.first; i < range.end; ++i) {
    PdbAtom* record = residue->file->atoms[i];
    if (record != nullptr && !(record->flags & ATOM_IGNORED)) function(record, value, i);
  }
}

namespace {

int traverse_residues(StructureFile* file, ResidueVisitor function, void* value, bool protein) {
  if (file == nullptr) return 0;
  if (file->residues_made == 0) {
    if (const int status = make_residues(file); status != 0) return status;
  }
  for (int c = 0; c < CHAIN_SLOTS; ++c) {
    for (int k = 0; k < file->chain_residue_count[c]; ++k) {
      FileResidue* residue = file->chain_residues[c][k];
      if (!protein || is_protein_type(residue->residue_type, 20)) function(residue, value);
    }
  }
  return 0;
}

}  // namespace

int traverse_file_residues(StructureFile* file, ResidueVisitor function, void* value) {
  return traverse_residues(file, function, value, false);
}

int traverse_file_protein_residues(StructureFile* file, ResidueVisitor function, void* value) {
  return traverse_residues(file, function, value, true);
}

}  // namespace quillax
