#include "structure/record_blocks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/utils.hpp"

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

// One huge page where the system has them; blocks are aligned to their size
// so that a record's block follows from its address.
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
#if defined(QUILLAX_ASAN)
// Poisoned bytes after every record, so that the sanitizer sees a write
// past a record as it would past an allocation of its own.
constexpr std::size_t kGuardBytes = 32;
// Block addresses are kept disguised, so that the leak checker does not take
// the table for a reference to records that nothing else refers to.
constexpr std::uintptr_t kDisguise = 0x5a5a5a5a5a5a5a5aull;
#else
constexpr std::size_t kGuardBytes = 0;
constexpr std::uintptr_t kDisguise = 0;
#endif
constexpr std::size_t kSlotBytes =
    (sizeof(PdbAtom) + kGuardBytes + alignof(PdbAtom) - 1) / alignof(PdbAtom) * alignof(PdbAtom);
constexpr std::size_t kSlots = kBlockBytes / kSlotBytes;

struct Block {
  std::size_t used = 0;  // slots handed out
  std::size_t live = 0;  // slots handed out and not yet released
};

// Blocks by their (disguised) address. Elements keep their address when the
// table grows.
std::unordered_map<std::uintptr_t, Block>& blocks() {
  static auto* table = new std::unordered_map<std::uintptr_t, Block>();
  return *table;
}

std::uintptr_t current_key = 0;  // disguised address of the block being filled
Block* current = nullptr;        // its entry; none for no block

std::uintptr_t block_of(const void* record) {
  return reinterpret_cast<std::uintptr_t>(record) & ~(kBlockBytes - 1);
}

#if defined(__linux__) && !defined(QUILLAX_ASAN)
// Blocks are anonymous mappings: they come zero-filled, may be backed by
// huge pages, and their pages can be brought in with one call rather than
// one fault each. Under the address sanitizer they are ordinary allocations,
// which it watches.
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
#if defined(MADV_HUGEPAGE)
  madvise(memory, kBlockBytes, MADV_HUGEPAGE);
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

void open_block() {
  void* memory = new_block();
  if (memory == nullptr) out_of_memory(kBlockBytes);
  QUILLAX_POISON(memory, kBlockBytes);
  current_key = reinterpret_cast<std::uintptr_t>(memory) ^ kDisguise;
  current = &blocks()[current_key];
}

}  // namespace

PdbAtom* new_atom_record() {
  if (current == nullptr || current->used == kSlots) open_block();
  void* slot = reinterpret_cast<char*>(current_key ^ kDisguise) + current->used * kSlotBytes;
  ++current->used;
  ++current->live;
  // Slots are never handed out twice: the block's bytes are still zero.
  QUILLAX_UNPOISON(slot, sizeof(PdbAtom));
  return static_cast<PdbAtom*>(slot);
}

bool release_atom_record(PdbAtom* record) {
  if (record == nullptr) return false;
  const std::uintptr_t base = block_of(record);
  auto found = blocks().find(base ^ kDisguise);
  if (found == blocks().end()) return false;
#if defined(QUILLAX_ASAN)
  if (__asan_address_is_poisoned(record)) {
    std::fprintf(stderr, "release_atom_record(): record %p released twice\n", static_cast<void*>(record));
    std::abort();
  }
#endif
  QUILLAX_POISON(record, sizeof(PdbAtom));
  Block& block = found->second;
  if (--block.live > 0) return true;
  // The last record of the block: the block goes, and a block that was
  // still being filled is not filled any further.
  if (&block == current) {
    current = nullptr;
    current_key = 0;
  }
  blocks().erase(found);
  QUILLAX_UNPOISON(reinterpret_cast<void*>(base), kBlockBytes);
  delete_block(reinterpret_cast<void*>(base));
  return true;
}

int record_blocks_in_use() { return static_cast<int>(blocks().size()); }

}  // namespace quillax
