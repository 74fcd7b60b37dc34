// Storage of the records that the readers create: large blocks carved into
// records, each released on its own, and a helper thread that prepares the
// blocks of a large read ahead of the reader.
#include "structure/record_pool.hpp"

#include <algorithm>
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
#include <utility>
#include <vector>

#include "common/messages.hpp"
#include "common/utils.hpp"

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

namespace {

// Blocks are aligned to their size so that a record's block follows from
// its address.
constexpr std::size_t BLOCK_BYTES = std::size_t{2} << 20;
#if defined(QUILLAX_ASAN)
// Poisoned bytes after every record, so that the sanitizer sees a write
// past a record as it would past an allocation of its own.
constexpr std::size_t GUARD_BYTES = 32;
#else
constexpr std::size_t GUARD_BYTES = 0;
#endif
constexpr std::size_t SLOT_BYTES =
    (sizeof(PdbAtom) + GUARD_BYTES + alignof(PdbAtom) - 1) / alignof(PdbAtom) * alignof(PdbAtom);
constexpr std::size_t SLOTS = BLOCK_BYTES / SLOT_BYTES;
constexpr std::size_t NOT_REUSABLE = SIZE_MAX;

struct Block {
  std::size_t used = 0;  // slots handed out fresh, from the front
  std::size_t live = 0;  // slots handed out and not yet released
  // Released slots of a block that still holds live records, each holding
  // the address of the next; none when there are none.
  void* released = nullptr;
  std::size_t reuse_position = NOT_REUSABLE;  // in reusable_blocks()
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
  if (block->reuse_position == NOT_REUSABLE) return;
  std::vector<Block*>& list = reusable_blocks();
  Block* last = list.back();
  list[block->reuse_position] = last;
  last->reuse_position = block->reuse_position;
  list.pop_back();
  block->reuse_position = NOT_REUSABLE;
  block->released = nullptr;
}

std::uintptr_t current_base = 0;  // address of the block being filled
Block* current = nullptr;         // its entry; none for no block

std::uintptr_t block_of(const void* record) {
  return reinterpret_cast<std::uintptr_t>(record) & ~(BLOCK_BYTES - 1);
}

#if defined(__linux__) && !defined(QUILLAX_ASAN)
// Blocks are anonymous mappings: they come zero-filled and their pages can
// be brought in with one call rather than one fault each. Under the address
// sanitizer they are ordinary allocations, which it watches.
//
// They are kept on ordinary pages, whose cost is the same at every read: the
// cost of a huge page's first write depends on where the system finds one
// (one to be compacted or reclaimed first costs several times more), which
// would make the time of a large read vary from run to run.
#define QUILLAX_MAPPED_BLOCKS 1
#endif

// Records the read under way is still expected to make, by the estimate of
// start_record_prefetch; SIZE_MAX when there is no estimate. Lowered by a
// block's worth for every block made while the read runs, under the
// prefetch lock while a helper runs.
std::size_t records_expected = SIZE_MAX;

// Bytes of a new block to bring in at once: the slots the read is still
// expected to fill, so that the unused tail of a read's last block stays
// untouched and takes no memory; the whole block without an estimate or
// once the estimate is spent (it was short).
std::size_t bytes_to_populate() {
  const std::size_t records = records_expected;
  if (records == SIZE_MAX || records == 0) return BLOCK_BYTES;
  records_expected = records > SLOTS ? records - SLOTS : 0;
  return records >= SLOTS ? BLOCK_BYTES : records * SLOT_BYTES;
}

// A block of BLOCK_BYTES aligned to its size, every byte zero, its first
// `populate` bytes brought in; none when no memory can be had.
void* new_block(std::size_t populate) {
#if defined(QUILLAX_MAPPED_BLOCKS)
  // Twice the size leaves room to align; the rest is given back at once.
  void* mapped = mmap(nullptr, 2 * BLOCK_BYTES, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t block = (start + BLOCK_BYTES - 1) & ~(BLOCK_BYTES - 1);
  if (block > start) munmap(mapped, block - start);
  const std::uintptr_t end = start + 2 * BLOCK_BYTES;
  if (end > block + BLOCK_BYTES)
    munmap(reinterpret_cast<void*>(block + BLOCK_BYTES), end - (block + BLOCK_BYTES));
  void* memory = reinterpret_cast<void*>(block);
  // Either request may be refused.
#if defined(MADV_NOHUGEPAGE)
  madvise(memory, BLOCK_BYTES, MADV_NOHUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  if (populate > 0) {
    const std::size_t page = 4096;
    madvise(memory, std::min(BLOCK_BYTES, (populate + page - 1) / page * page), MADV_POPULATE_WRITE);
  }
#endif
  return memory;
#else
  (void)populate;
  void* memory = std::aligned_alloc(BLOCK_BYTES, BLOCK_BYTES);
  if (memory != nullptr) std::memset(memory, 0, BLOCK_BYTES);
  return memory;
#endif
}

void delete_block(void* memory) {
#if defined(QUILLAX_MAPPED_BLOCKS)
  munmap(memory, BLOCK_BYTES);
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
constexpr std::size_t BLOCKS_AHEAD = 2;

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
    p->wake.wait(held, [p] { return p->stop || (p->budget > 0 && p->ready.size() < BLOCKS_AHEAD); });
    if (p->stop) return;
    --p->budget;
    const std::size_t populate = bytes_to_populate();
    held.unlock();
    void* memory = new_block(populate);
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

// The bytes to populate of a block the reader makes itself.
std::size_t own_block_populate() {
  Prefetch& p = prefetch();
  if (!p.running) return bytes_to_populate();
  std::lock_guard<std::mutex> held(p.lock);
  return bytes_to_populate();
}

void open_block() {
  void* memory = take_prepared_block();
  if (memory == nullptr) std::swap(memory, spare_block);
  if (memory == nullptr) memory = new_block(own_block_populate());
  if (memory == nullptr) out_of_memory(BLOCK_BYTES);
  QUILLAX_POISON(memory, BLOCK_BYTES);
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
  if (current == nullptr || current->used == SLOTS) {
    if (void* slot = reused_slot()) return static_cast<PdbAtom*>(slot);
    open_block();
  }
  void* slot = reinterpret_cast<char*>(current_base) + current->used * SLOT_BYTES;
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
    std::fprintf(message_stream(), "release_atom_record(): record %p released twice\n", static_cast<void*>(record));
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
  const std::size_t used_bytes = block.used * SLOT_BYTES;
  blocks().erase(found);
  QUILLAX_UNPOISON(reinterpret_cast<void*>(base), BLOCK_BYTES);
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
  const std::size_t room = current != nullptr ? SLOTS - current->used : 0;
  // No estimate (0): every new block is brought in whole.
  records_expected = expected_records == 0 ? SIZE_MAX
                     : expected_records > room ? expected_records - room
                                               : 0;
  if (expected_records <= room) return;
  const std::size_t blocks_needed = (expected_records - room + SLOTS - 1) / SLOTS;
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
  records_expected = SIZE_MAX;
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
