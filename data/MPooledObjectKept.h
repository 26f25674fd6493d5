// The thread's kept blocks of MPooledObject as plain data, and the common paths of
// taking and keeping one block of a size known when compiling, inline: for the readers
// and records that make and drop a value per field, where the calls into
// MPooledObject.cpp and its checks of the size cost more than the work itself. Whatever
// is not the common path (the first block a thread keeps, a thread past its bound or
// ending, an empty list) goes through MPooledObject's own functions, so the blocks and
// bounds are exactly those of operator new and delete there.
#ifndef DATA_MPOOLEDOBJECTKEPT_H
#define DATA_MPOOLEDOBJECTKEPT_H

#include "KovUtil/MHeap.h"
#include "data/MPooledObject.h"

#include <cstddef>
#include <new>
#include <utility>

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
#define ZEPHRIN_POOL_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define ZEPHRIN_POOL_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define ZEPHRIN_POOL_POISON(block, size) ((void)(block), (void)(size))
#define ZEPHRIN_POOL_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace pooled {

// Sizes are multiples of the alignment of a polymorphic object; one list per size up to
// the largest kept one. A block must hold the link to the next.
const std::size_t kStep = alignof(void*);
const std::size_t kLargest = 256;
const std::size_t kLists = kLargest / kStep + 1;
// What each thread may keep whatever the others keep (see MPooledObject.cpp).
const std::size_t kOwnBytes = 64u << 10;

struct Link {
  Link* next;
};

constexpr bool keptSize(std::size_t size) { return size >= sizeof(Link) && size <= kLargest && size % kStep == 0; }

}  // namespace pooled

// Plain data, so that an object dropped late in the thread's end still finds it.
struct MPooledObject::Kept {
  pooled::Link* head[pooled::kLists];
  unsigned int count[pooled::kLists];
  std::size_t bytes;
  std::size_t allowance;  // bytes it may keep beyond kOwnBytes, taken from the process's bound
  bool registered;        // the thread gives the blocks back when it ends
  bool gone;              // the thread is ending: nothing is kept any more
};

namespace pooled {

// A kept block of `size` from `kept` (the calling thread's); null when none is kept.
// `size` must be one the pool keeps (keptSize): it picks the list unchecked.
inline void* take(MPooledObject::Kept& kept, std::size_t size) {
  const std::size_t list = size / kStep;
  Link* block = kept.head[list];
  if (block == nullptr) return nullptr;
  ZEPHRIN_POOL_UNPOISON(block, size);
  Link* next = block->next;
  kept.head[list] = next;
  // The next block of the size is mostly one that went out of the caches since it was
  // dropped: fetched now, its link is at hand when it is taken and its object is made
  // in a line already there. A null one fetches nothing.
  __builtin_prefetch(next, 1);
  --kept.count[list];
  kept.bytes -= size;
  return block;
}

// `block` kept in the list of `size`, which must be one the pool keeps (keptSize).
inline void push(MPooledObject::Kept& kept, void* block, std::size_t size) {
  const std::size_t list = size / kStep;
  Link* link = static_cast<Link*>(block);
  link->next = kept.head[list];
  kept.head[list] = link;
  ++kept.count[list];
  kept.bytes += size;
  ZEPHRIN_POOL_POISON(block, size);
}

// Whether `kept` takes `size` more bytes as it is: a registered thread that is not
// ending, within its bound. Anything else asks MPooledObject's own functions.
inline bool keepsWithoutAsking(const MPooledObject::Kept& kept, std::size_t size) {
  return kept.registered && !kept.gone && kept.bytes + size <= kOwnBytes + kept.allowance;
}

// MPooledObject::release of a block of exactly Size bytes (non-null).
template <std::size_t Size>
inline void release(void* block, MPooledObject::Kept& kept) noexcept {
  static_assert(keptSize(Size), "a size the pool keeps");
  if (keepsWithoutAsking(kept, Size)) {
    push(kept, block, Size);
    return;
  }
  MPooledObject::release(block, Size, kept);
}

// As MHeapNewAt<T>(kept, args...): a T made in a block of `kept` (the calling thread's),
// or, when none is kept of its size, by the class's own operator new for `kept`.
template <class T, class... Args>
inline T* make(MPooledObject::Kept& kept, Args&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t), "a class the kept blocks serve");
  static_assert(keptSize(sizeof(T)), "a size the pool keeps");
  void* const block = take(kept, sizeof(T));
  if (block == nullptr) return MHeapNewAt<T>(kept, std::forward<Args>(args)...);
  try {
    return ::new (block) T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    ::operator delete(block);
    MThrowOutOfMemory();
  } catch (...) {
    ::operator delete(block);
    throw;
  }
}

}  // namespace pooled

#endif
