// The allocation of the kit's small value objects (integers, reals, booleans, texts,
// date-times, records and their bodies): a message read into values makes and drops
// one object per field, mostly of a handful of sizes, one message after the other. Each
// thread keeps the objects of those sizes it dropped last for the next ones it makes, so
// that a value costs no call into the heap: up to 16 MB a thread (the values of a large
// document read whole) and 64 MB for all threads together.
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
  // The calling thread's kept blocks, for a caller that makes many objects one after the
  // other: looked up once and handed to the form of new below, which then does not look
  // the thread's storage up again. Only for objects made on the thread that asked.
  struct Kept;
  static Kept& threadKept() noexcept;

  static void* operator new(std::size_t size);
  // As the plain form, from `kept`, the calling thread's (threadKept); an over-aligned
  // class is served as by the aligned form.
  static void* operator new(std::size_t size, Kept& kept);
  static void* operator new(std::size_t size, std::align_val_t alignment, Kept& kept);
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
  static void operator delete(void* block, Kept& kept) noexcept;
  static void operator delete(void* block, std::align_val_t alignment, Kept& kept) noexcept;

  // What operator delete does with an object's block after its destructor ran, `size`
  // being the object's exact size, into `kept`, the calling thread's (threadKept): for a
  // caller that drops many objects one after the other and looked the thread's storage
  // up once for them.
  static void release(void* block, std::size_t size, Kept& kept) noexcept;

  // The blocks the calling thread keeps and their bytes, for tests and benchmarks.
  static std::size_t keptBlocks();
  static std::size_t keptBytes();
};

#endif
