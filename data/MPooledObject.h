// The allocation of the kit's small value objects (integers, reals, booleans, texts,
// date-times, records and their bodies): a message read into values makes and drops
// one object per field, mostly of a handful of sizes, one message after the other. Each
// thread keeps the objects of those sizes it dropped last, up to a bound, for the next
// ones it makes, so that a value costs no call into the heap.
//
// Deriving from this changes nothing a caller sees: every block is a plain block of
// ::operator new of the object's exact size, so a value may be made on one thread and
// dropped on another, a derived class of any size or alignment is served (from the heap
// when it is not of a kept size), and the nothrow and placement forms work as for any
// other object. A thread gives back what it keeps when it ends.
#ifndef DATA_MPOOLEDOBJECT_H
#define DATA_MPOOLEDOBJECT_H

#include <cstddef>
#include <new>

class MPooledObject {
 public:
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t size, std::align_val_t alignment);
  static void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }

  static void operator delete(void* block, std::size_t size) noexcept;
  static void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;
  // Those a constructor's exception calls after the matching new.
  static void operator delete(void* block, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept;
  static void operator delete(void*, void*) noexcept {}

  // The blocks the calling thread keeps and their bytes, for tests and benchmarks.
  static std::size_t keptBlocks();
  static std::size_t keptBytes();
};

#endif
