// Counts the heap allocations of the whole process (every thread, every library: the C
// allocation functions are replaced for the program, and operator new comes down to
// them), so a benchmark can report allocations per message. Include it in one source of
// a benchmark program only. Under the sanitizers, which bring allocators of their own,
// nothing is replaced and available() is false.
#ifndef BENCH_COUNTINGALLOCATOR_H
#define BENCH_COUNTINGALLOCATOR_H

#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BENCH_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BENCH_COUNTING_ALLOCATOR 0
#endif
#endif
#ifndef BENCH_COUNTING_ALLOCATOR
#define BENCH_COUNTING_ALLOCATOR 1
#endif

namespace benchalloc {

inline std::atomic<uint64_t>& counter() {
  static std::atomic<uint64_t> count{0};
  return count;
}

// Allocations so far in the process.
inline uint64_t count() { return counter().load(std::memory_order_relaxed); }
inline bool available() { return BENCH_COUNTING_ALLOCATOR != 0; }

}  // namespace benchalloc

#if BENCH_COUNTING_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t) noexcept;
void* __libc_calloc(size_t, size_t) noexcept;
void* __libc_realloc(void*, size_t) noexcept;
void* __libc_memalign(size_t, size_t) noexcept;

void* malloc(size_t size) noexcept {
  benchalloc::counter().fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) noexcept {
  benchalloc::counter().fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) noexcept {
  benchalloc::counter().fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
void* memalign(size_t align, size_t size) noexcept {
  benchalloc::counter().fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, size);
}
void* aligned_alloc(size_t align, size_t size) noexcept {
  benchalloc::counter().fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, size_t align, size_t size) noexcept {
  benchalloc::counter().fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_memalign(align, size);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#endif

#endif
