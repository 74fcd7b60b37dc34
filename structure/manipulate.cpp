// Structures as record sets: release, merge and traversals.
#include "structure/manipulate.hpp"

#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/read_residue.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QUILLAX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLAX_ASAN 1
#endif
#endif

#if defined(QUILLAX_ASAN)
#include <sanitizer/asan_interface.h>
#define QUILLAX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUILLAX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUILLAX_POISON(p, n) ((void)(p), (void)(n))
#define QUILLAX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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

// Storage of the reader's records.

namespace quillax {

namespace {

// Blocks are aligned to their size so that a record's block follows from
// its address.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
#if defined(QUILLAX_ASAN)
// Poisoned bytes after every record, so that the sanitizer sees a write
// past a record as it would past an allocation of its own.
constexpr std::size_t kGuardBytes = 32;
#else
constexpr std::size_t kGuardBytes = 0;
#endif
constexpr std::size_t kSlotBytes =
    (sizeof(PdbAtom) + kGuardBytes + alignof(PdbAtom) - 1) / alignof(PdbAtom) * alignof(PdbAtom);
constexpr std::size_t kSlots = kBlockBytes / kSlotBytes;
constexpr std::size_t kNotReusable = SIZE_MAX;

struct Block {
  std::size_t used = 0;  // slots handed out fresh, from the front
  std::size_t live = 0;  // slots handed out and not yet released
  // Released slots of a block that still holds live records, each holding
  // the address of the next; none when there are none.
  void* released = nullptr;
  std::size_t reuse_position = kNotReusable;  // in reusable_blocks()
};

// Blocks by address. Elements keep their address when the table grows.
//
// The table is reachable and refers to every block, so the leak checker
// takes every block for referred to: a record that is never released is not
// reported by it. A structure that is never released still is, through its
// own allocations (the structure and its list); the tests count blocks with
// record_blocks_in_use.
std::unordered_map<std::uintptr_t, Block>& blocks() {
  static auto* table = new std::unordered_map<std::uintptr_t, Block>();
  return *table;
}

// Blocks with released slots to hand out again.
std::vector<Block*>& reusable_blocks() {
  static auto* list = new std::vector<Block*>();
  return *list;
}

void add_reusable(Block* block) {
  block->reuse_position = reusable_blocks().size();
  reusable_blocks().push_back(block);
}

void remove_reusable(Block* block) {
  if (block->reuse_position == kNotReusable) return;
  std::vector<Block*>& list = reusable_blocks();
  Block* last = list.back();
  list[block->reuse_position] = last;
  last->reuse_position = block->reuse_position;
  list.pop_back();
  block->reuse_position = kNotReusable;
  block->released = nullptr;
}

std::uintptr_t current_base = 0;  // address of the block being filled
Block* current = nullptr;         // its entry; none for no block

std::uintptr_t block_of(const void* record) {
  return reinterpret_cast<std::uintptr_t>(record) & ~(kBlockBytes - 1);
}

#if defined(__linux__) && !defined(QUILLAX_ASAN)
// Blocks are anonymous mappings: they come zero-filled and their pages can
// be brought in with one call rather than one fault each. Under the address
// sanitizer they are ordinary allocations, which it watches.
//
// They are kept on ordinary pages. The first write to a huge page costs
// anything from 0.5 to 3 ms, depending on where the system finds it: a huge
// page that had been returned to a hypervisor (free page reporting) or had
// to be compacted first is six times slower than one freed a moment ago,
// which made some runs of a large read take twice as long as the others.
// Ordinary pages cost about 1.3 ms a block, every time, on the helper thread.
#define QUILLAX_MAPPED_BLOCKS 1
#endif

// A block of kBlockBytes aligned to its size, every byte zero; none when no
// memory can be had.
void* new_block() {
#if defined(QUILLAX_MAPPED_BLOCKS)
  // Twice the size leaves room to align; the rest is given back at once.
  void* mapped = mmap(nullptr, 2 * kBlockBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t block = (start + kBlockBytes - 1) & ~(kBlockBytes - 1);
  if (block > start) munmap(mapped, block - start);
  const std::uintptr_t end = start + 2 * kBlockBytes;
  if (end > block + kBlockBytes)
    munmap(reinterpret_cast<void*>(block + kBlockBytes), end - (block + kBlockBytes));
  void* memory = reinterpret_cast<void*>(block);
  // Either request may be refused.
#if defined(MADV_NOHUGEPAGE)
  madvise(memory, kBlockBytes, MADV_NOHUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  madvise(memory, kBlockBytes, MADV_POPULATE_WRITE);
#endif
  return memory;
#else
  void* memory = std::aligned_alloc(kBlockBytes, kBlockBytes);
  if (memory != nullptr) std::memset(memory, 0, kBlockBytes);
  return memory;
#endif
}

void delete_block(void* memory) {
#if defined(QUILLAX_MAPPED_BLOCKS)
  munmap(memory, kBlockBytes);
#else
  std::free(memory);
#endif
}

// ---- blocks prepared ahead ----
//
// Fresh memory costs the system as much to fill with zeros as the reader
// spends converting the records that go in it. While a large file is read,
// a helper thread therefore prepares the next blocks, a few ahead of the
// reader and no more than the file is expected to fill, so the two overlap.
// The helper lives only while one read runs; blocks it prepared that the
// read did not need are given back when it ends.

// Blocks kept ready ahead of the reader.
constexpr std::size_t kBlocksAhead = 2;

struct Prefetch {
  std::mutex lock;
  std::condition_variable wake;  // the helper waits here for room or the stop
  std::deque<void*> ready;       // prepared blocks, oldest first
  std::size_t budget = 0;        // blocks still to prepare
  bool stop = false;
  bool running = false;          // touched by the reading thread only
  std::thread helper;
};

// Never destroyed: a fatal report may end the process while a helper runs.
Prefetch& prefetch() {
  static auto* state = new Prefetch();
  return *state;
}

void prepare_blocks(Prefetch* p) {
  std::unique_lock<std::mutex> held(p->lock);
  for (;;) {
    p->wake.wait(held, [p] { return p->stop || (p->budget > 0 && p->ready.size() < kBlocksAhead); });
    if (p->stop) return;
    --p->budget;
    held.unlock();
    void* memory = new_block();
    held.lock();
    // No memory: the reader maps its own and reports the failure itself.
    if (memory == nullptr)
      p->budget = 0;
    else
      p->ready.push_back(memory);
  }
}

// A prepared block, or none; either way one block less is to be prepared.
void* take_prepared_block() {
  Prefetch& p = prefetch();
  if (!p.running) return nullptr;
  void* memory = nullptr;
  {
    std::lock_guard<std::mutex> held(p.lock);
    if (!p.ready.empty()) {
      memory = p.ready.front();
      p.ready.pop_front();
    } else if (p.budget > 0) {
      --p.budget;
    }
  }
  p.wake.notify_one();
  return memory;
}

// One emptied block, zeroed again, kept for the next block wanted: files
// read one after another reuse it instead of mapping and faulting in a
// fresh block each.
void* spare_block = nullptr;

void open_block() {
  void* memory = take_prepared_block();
  if (memory == nullptr) std::swap(memory, spare_block);
  if (memory == nullptr) memory = new_block();
  if (memory == nullptr) out_of_memory(kBlockBytes);
  QUILLAX_POISON(memory, kBlockBytes);
  current_base = reinterpret_cast<std::uintptr_t>(memory);
  current = &blocks()[current_base];
}

// A released slot of a block that holds live records, zeroed; none when
// there is none.
void* reused_slot() {
  if (reusable_blocks().empty()) return nullptr;
  Block* block = reusable_blocks().back();
  void* slot = block->released;
  QUILLAX_UNPOISON(slot, sizeof(PdbAtom));
  void* next = *static_cast<void**>(slot);
  std::memset(slot, 0, sizeof(PdbAtom));
  ++block->live;
  if (next == nullptr)
    remove_reusable(block);
  else
    block->released = next;
  return slot;
}

}  // namespace

PdbAtom* new_atom_record() {
  // The fresh slots of the block being filled first (still zero), then the
  // slots released in blocks that other records keep, then a new block.
  if (current == nullptr || current->used == kSlots) {
    if (void* slot = reused_slot()) return static_cast<PdbAtom*>(slot);
    open_block();
  }
  void* slot = reinterpret_cast<char*>(current_base) + current->used * kSlotBytes;
  ++current->used;
  ++current->live;
  QUILLAX_UNPOISON(slot, sizeof(PdbAtom));
  return static_cast<PdbAtom*>(slot);
}

bool release_atom_record(PdbAtom* record) {
  if (record == nullptr) return false;
  const std::uintptr_t base = block_of(record);
  auto found = blocks().find(base);
  if (found == blocks().end()) return false;
#if defined(QUILLAX_ASAN)
  if (__asan_address_is_poisoned(record)) {
    std::fprintf(stderr, "release_atom_record(): record %p released twice\n", static_cast<void*>(record));
    std::abort();
  }
#endif
  Block& block = found->second;
  if (--block.live > 0) {
    // Kept for the next record: the slot holds the next released one.
    *reinterpret_cast<void**>(record) = block.released;
    QUILLAX_POISON(record, sizeof(PdbAtom));
    if (block.released == nullptr) add_reusable(&block);
    block.released = record;
    return true;
  }
  QUILLAX_POISON(record, sizeof(PdbAtom));
  // The last record of the block: the block goes, and a block that was
  // still being filled is not filled any further.
  if (&block == current) {
    current = nullptr;
    current_base = 0;
  }
  remove_reusable(&block);
  const std::size_t used_bytes = block.used * kSlotBytes;
  blocks().erase(found);
  QUILLAX_UNPOISON(reinterpret_cast<void*>(base), kBlockBytes);
  if (spare_block == nullptr) {
    std::memset(reinterpret_cast<void*>(base), 0, used_bytes);
    spare_block = reinterpret_cast<void*>(base);
  } else {
    delete_block(reinterpret_cast<void*>(base));
  }
  return true;
}

int record_blocks_in_use() { return static_cast<int>(blocks().size()); }

void start_record_prefetch(std::size_t expected_records) {
  Prefetch& p = prefetch();
  if (p.running) return;
  const std::size_t room = current != nullptr ? kSlots - current->used : 0;
  if (expected_records <= room) return;
  const std::size_t blocks_needed = (expected_records - room + kSlots - 1) / kSlots;
  // A block or two the reader fills as fast by itself.
  if (blocks_needed < 2) return;
  p.budget = blocks_needed;
  p.stop = false;
  try {
    p.helper = std::thread(prepare_blocks, &p);
  } catch (const std::system_error&) {
    // No thread to be had: the reader prepares every block itself.
    p.budget = 0;
    return;
  }
  p.running = true;
}

void stop_record_prefetch() {
  Prefetch& p = prefetch();
  if (!p.running) return;
  {
    std::lock_guard<std::mutex> held(p.lock);
    p.stop = true;
  }
  p.wake.notify_one();
  p.helper.join();
  p.running = false;
  p.budget = 0;
  for (void* memory : p.ready) delete_block(memory);
  p.ready.clear();
}

}  // namespace quillax
