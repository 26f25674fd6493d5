#include "data/MPooledObject.h"
#include "data/MPooledObjectKept.h"

#include <algorithm>
#include <atomic>

namespace {

using pooled::kLargest;
using pooled::kLists;
using pooled::kOwnBytes;
using pooled::kStep;
using pooled::Link;
using pooled::keptSize;
using pooled::push;
using pooled::take;

// A large document read whole drops some hundred thousand values at once, which the
// next one read then makes again: a thread keeps up to kMostBytes. Each thread may keep
// kOwnBytes (a few records' values) whatever the others keep; beyond that, all threads
// together keep up to kProcessBytes, which a thread takes kAllowanceStep at a time (one
// atomic step, not one per value) and gives back when it ends.
const std::size_t kMostBytes = 16u << 20;
const std::size_t kProcessBytes = 64u << 20;
const std::size_t kAllowanceStep = 256u << 10;
static_assert((kMostBytes - kOwnBytes) % kAllowanceStep == 0 || (kMostBytes - kOwnBytes) % kAllowanceStep >= kLargest,
              "a thread's last allowance step holds any kept block");
std::atomic<std::size_t> g_allowed{0};  // the allowances of all threads

}  // namespace

namespace {

using KeptBlocks = MPooledObject::Kept;
thread_local KeptBlocks t_kept;

struct KeptRelease {
  ~KeptRelease() {
    KeptBlocks& kept = t_kept;
    kept.gone = true;
    for (std::size_t i = 0; i < kLists; ++i) {
      while (Link* block = kept.head[i]) {
        ZEPHRIN_POOL_UNPOISON(block, i * kStep);
        kept.head[i] = block->next;
        ::operator delete(block);
      }
      kept.count[i] = 0;
    }
    kept.bytes = 0;
    g_allowed.fetch_sub(kept.allowance, std::memory_order_relaxed);
    kept.allowance = 0;
  }
};

// Made on the thread's first kept block only: a thread-local object with a destructor
// costs a second look-up of the thread's storage on every use.
void registerRelease(KeptBlocks& kept) {
  thread_local KeptRelease release;
  (void)&release;
  kept.registered = true;
}

// A kept block of `size` (any size); null when none is kept.
void* takeAny(KeptBlocks& kept, std::size_t size) { return keptSize(size) ? take(kept, size) : nullptr; }

// A larger allowance for a thread whose kept blocks reached it, within both bounds.
bool allowMore(KeptBlocks& kept, std::size_t size) {
  if (kept.bytes + size > kMostBytes) return false;
  // Read first: once all threads together reached the bound, a thread that drops values
  // does not write the shared count for each of them.
  if (g_allowed.load(std::memory_order_relaxed) + kAllowanceStep > kProcessBytes) return false;
  // The last step is cut to what the thread's bound leaves: kOwnBytes and the allowance
  // together never exceed kMostBytes. The step left is larger than any kept block.
  const std::size_t step = std::min(kAllowanceStep, kMostBytes - kOwnBytes - kept.allowance);
  const std::size_t before = g_allowed.fetch_add(step, std::memory_order_relaxed);
  if (before + step > kProcessBytes) {
    g_allowed.fetch_sub(step, std::memory_order_relaxed);
    return false;
  }
  kept.allowance += step;
  return true;
}

// The thread's first kept block, one past its allowance, or one dropped while the thread
// ends: apart from the common path, which then looks the thread's storage up only once.
__attribute__((noinline)) bool keepRarely(KeptBlocks& kept, void* block, std::size_t size) {
  if (!kept.registered) registerRelease(kept);
  if (kept.gone || (kept.bytes + size > kOwnBytes + kept.allowance && !allowMore(kept, size))) return false;
  push(kept, block, size);
  return true;
}

// False when not kept: the caller gives the block back to the heap. `kept` is the
// calling thread's.
inline bool keep(KeptBlocks& kept, void* block, std::size_t size) {
  if (!pooled::keepsWithoutAsking(kept, size)) return keepRarely(kept, block, size);
  push(kept, block, size);
  return true;
}

}  // namespace

MPooledObject::Kept& MPooledObject::threadKept() noexcept { return t_kept; }

void* MPooledObject::operator new(std::size_t size) {
  if (void* block = takeAny(t_kept, size)) return block;
  return ::operator new(size);
}

void* MPooledObject::operator new(std::size_t size, Kept& kept) {
  if (void* block = takeAny(kept, size)) return block;
  return ::operator new(size);
}

void* MPooledObject::operator new(std::size_t size, std::align_val_t alignment, Kept&) {
  return ::operator new(size, alignment);
}

void* MPooledObject::operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (void* block = takeAny(t_kept, size)) return block;
  return ::operator new(size, tag);
}

void* MPooledObject::operator new(std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}

void* MPooledObject::operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, alignment, tag);
}

void MPooledObject::operator delete(void* block, std::size_t size) noexcept { release(block, size, t_kept); }

void MPooledObject::release(void* block, std::size_t size, Kept& kept) noexcept {
  if (block == nullptr || (keptSize(size) && keep(kept, block, size))) return;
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
