#include "data/MPooledObject.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEPHRIN_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEPHRIN_POOL_ASAN 1
#endif
#endif
#ifdef ZEPHRIN_POOL_ASAN
#include <sanitizer/asan_interface.h>
// A kept block is poisoned while it waits, so that a value used after its delete is
// still reported as long as its block has not been handed out again.
#define POOL_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define POOL_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define POOL_POISON(block, size) ((void)(block), (void)(size))
#define POOL_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace {

// Sizes are multiples of the alignment of a polymorphic object; one list per size up to
// the largest kept one. A block must hold the link to the next.
const std::size_t kStep = alignof(void*);
const std::size_t kLargest = 256;
const std::size_t kLists = kLargest / kStep + 1;
// A record of a few dozen fields drops that many values of one size at once.
const unsigned int kMostPerList = 128;
const std::size_t kMostBytes = 64 * 1024;

struct Link {
  Link* next;
};

}  // namespace

// Plain data, so that an object dropped late in the thread's end still finds it.
struct MPooledObject::Kept {
  Link* head[kLists];
  unsigned int count[kLists];
  std::size_t bytes;
  bool registered;  // the thread gives the blocks back when it ends
  bool gone;        // the thread is ending: nothing is kept any more
};

namespace {

using KeptBlocks = MPooledObject::Kept;
thread_local KeptBlocks t_kept;

struct KeptRelease {
  ~KeptRelease() {
    KeptBlocks& kept = t_kept;
    kept.gone = true;
    for (std::size_t i = 0; i < kLists; ++i) {
      while (Link* block = kept.head[i]) {
        POOL_UNPOISON(block, i * kStep);
        kept.head[i] = block->next;
        ::operator delete(block);
      }
      kept.count[i] = 0;
    }
    kept.bytes = 0;
  }
};

// Made on the thread's first kept block only: a thread-local object with a destructor
// costs a second look-up of the thread's storage on every use.
void registerRelease(KeptBlocks& kept) {
  thread_local KeptRelease release;
  (void)&release;
  kept.registered = true;
}

bool keptSize(std::size_t size) { return size >= sizeof(Link) && size <= kLargest && size % kStep == 0; }

void* take(KeptBlocks& kept, std::size_t size) {
  if (!keptSize(size)) return nullptr;
  const std::size_t list = size / kStep;
  Link* block = kept.head[list];
  if (block == nullptr) return nullptr;
  POOL_UNPOISON(block, size);
  kept.head[list] = block->next;
  --kept.count[list];
  kept.bytes -= size;
  return block;
}

bool keep(void* block, std::size_t size);

// The thread's first kept block, apart from the common path, which then looks its
// storage up only once.
__attribute__((noinline)) bool keepFirst(void* block, std::size_t size) {
  registerRelease(t_kept);
  return keep(block, size);
}

// False when not kept: the caller gives the block back to the heap.
bool keep(void* block, std::size_t size) {
  if (!keptSize(size)) return false;
  KeptBlocks& kept = t_kept;
  if (!kept.registered) return keepFirst(block, size);
  const std::size_t list = size / kStep;
  if (kept.gone || kept.count[list] >= kMostPerList || kept.bytes + size > kMostBytes) return false;
  Link* link = static_cast<Link*>(block);
  link->next = kept.head[list];
  kept.head[list] = link;
  ++kept.count[list];
  kept.bytes += size;
  POOL_POISON(block, size);
  return true;
}

}  // namespace

MPooledObject::Kept& MPooledObject::threadKept() noexcept { return t_kept; }

void* MPooledObject::operator new(std::size_t size) {
  if (void* block = take(t_kept, size)) return block;
  return ::operator new(size);
}

void* MPooledObject::operator new(std::size_t size, Kept& kept) {
  if (void* block = take(kept, size)) return block;
  return ::operator new(size);
}

void* MPooledObject::operator new(std::size_t size, std::align_val_t alignment, Kept&) {
  return ::operator new(size, alignment);
}

void* MPooledObject::operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (void* block = take(t_kept, size)) return block;
  return ::operator new(size, tag);
}

void* MPooledObject::operator new(std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}

void* MPooledObject::operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, alignment, tag);
}

void MPooledObject::operator delete(void* block, std::size_t size) noexcept {
  if (block == nullptr || keep(block, size)) return;
  ::operator delete(block);
}

void MPooledObject::operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
  ::operator delete(block, size, alignment);
}

void MPooledObject::operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

void MPooledObject::operator delete(void* block, Kept&) noexcept { ::operator delete(block); }

void MPooledObject::operator delete(void* block, std::align_val_t alignment, Kept&) noexcept {
  ::operator delete(block, alignment);
}

void MPooledObject::operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  ::operator delete(block, alignment);
}

std::size_t MPooledObject::keptBlocks() {
  const KeptBlocks& kept = t_kept;
  std::size_t blocks = 0;
  for (std::size_t i = 0; i < kLists; ++i) blocks += kept.count[i];
  return blocks;
}

std::size_t MPooledObject::keptBytes() { return t_kept.bytes; }
