#include "repo/local/LoadedRecordArena.h"

#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/Node.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZEPHRIN_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEPHRIN_ARENA_ASAN 1
#endif
#endif
#ifdef ZEPHRIN_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// While a filler still takes cells from a slab the slab's holds carry this bias, so
// that cells deleted meanwhile cannot bring them to zero; a group's holds carry it while
// the arena still takes slabs from the group.
const std::int64_t kFillerBias = std::int64_t{1} << 40;

// About five hundred records a slab. Slabs lie on a multiple of their size, so that a
// cell finds its slab from its own address, without a header of its own and without
// reading the object it was.
const std::size_t kSlabBytes = 64 * 1024;

// Cells keep the alignment of a pointer, which is all the objects need (checked below).
constexpr std::size_t cellSizeOf(std::size_t objectSize) {
  return (objectSize + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
}

}  // namespace

// A run of slabs from one heap block, which has one slab's worth of room over to put
// them on their alignment: one allocation serves sixteen slabs, and the block is freed
// when the last of its slabs comes back and the arena no longer takes slabs from it.
struct LoadedRecordArena::Group {
  static const std::size_t kSlabs = 16;

  static Group* make() {
    void* memory = std::malloc((kSlabs + 1) * kSlabBytes);
    if (memory == nullptr) MThrowOutOfMemory();
    Group* group = new (std::nothrow) Group(memory);
    if (group == nullptr) {
      std::free(memory);
      MThrowOutOfMemory();
    }
    return group;
  }
  // The next slab's memory, or null when the group has none left.
  char* take() {
    if (taken == kSlabs) return nullptr;
    return first + kSlabBytes * taken++;
  }
  // Gives up count holds, freeing the block with the last.
  void release(std::int64_t count) {
    if (holds.fetch_sub(count, std::memory_order_acq_rel) == count) {
      std::free(memory);
      delete this;
    }
  }
  // The arena takes no more slabs from the group: its bias goes, the holds of the slabs
  // it took stay.
  void leave() { release(kFillerBias - static_cast<std::int64_t>(taken)); }

 private:
  explicit Group(void* memory)
      : holds(kFillerBias), memory(memory), first(alignUp(static_cast<char*>(memory))), taken(0) {}
  static char* alignUp(char* at) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(at);
    return at + ((kSlabBytes - a % kSlabBytes) % kSlabBytes);
  }

  std::atomic<std::int64_t> holds;  // one per slab taken, and the bias while taking
  void* memory;
  char* first;
  std::size_t taken;
};

struct LoadedRecordArena::Slab {
  static const std::size_t kBytes = kSlabBytes;
  static const std::size_t kCellsAt = 64;

  std::atomic<std::int64_t> holds;
  Group* group;

  // A slab that follows a full one is mapped in whole at once: a read that filled one
  // slab mostly fills the next, and a small read costs no more pages than it uses.
  static Slab* make(Group*& from, bool follows) {
    char* memory = from != nullptr ? from->take() : nullptr;
    if (memory == nullptr) {
      Group* fresh = Group::make();
      if (from != nullptr) from->leave();
      from = fresh;
      memory = from->take();
    }
    if (follows) LoadedRecordArena::mapIn(memory, kBytes);
    return new (memory) Slab(from);
  }
  char* cells() { return reinterpret_cast<char*>(this) + kCellsAt; }
  char* end() { return reinterpret_cast<char*>(this) + kBytes; }
  // Gives up count holds, handing the slab back to its group with the last.
  void release(std::int64_t count) {
    if (holds.fetch_sub(count, std::memory_order_acq_rel) == count) {
      Group* owner = group;
      this->~Slab();
#ifdef ZEPHRIN_ARENA_ASAN
      ASAN_UNPOISON_MEMORY_REGION(this, kBytes);
#endif
      owner->release(1);
    }
  }
  // The cell of an object made in a slab goes back to it.
  static void giveBack(void* object, std::size_t objectSize) {
    Slab* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(object) & ~(std::uintptr_t{kBytes} - 1));
#ifdef ZEPHRIN_ARENA_ASAN
    // Cells are never handed out twice: a use after delete is reported as one.
    ASAN_POISON_MEMORY_REGION(object, objectSize);
#else
    (void)objectSize;
#endif
    slab->release(1);
  }

 private:
  explicit Slab(Group* group) : holds(kFillerBias), group(group) {}
  ~Slab() = default;
};

static_assert(sizeof(LoadedRecordArena::Slab) <= 64, "the slab header fits before its cells");

namespace {

// The record and data types of the arena: a plain record or data whose cell goes back
// to its slab. The deleting destructor of the dynamic type chooses the operator delete,
// so `delete node` anywhere finds this one.
template <class Plain>
class InCell final : public Plain {
 public:
  template <class... Args>
  explicit InCell(Args... args) : Plain(args...) {}
  static void* operator new(std::size_t, void* at) noexcept { return at; }
  static void operator delete(void* object, void*) noexcept { giveBack(object); }
  static void operator delete(void* object) noexcept { giveBack(object); }

 private:
  static void giveBack(void* object) { LoadedRecordArena::Slab::giveBack(object, sizeof(InCell)); }
};

using LoadedNode = InCell<Node>;
using LoadedData = InCell<Data>;

static_assert(alignof(LoadedNode) <= sizeof(void*) && alignof(LoadedData) <= sizeof(void*), "cells keep the objects aligned");
static_assert(LoadedRecordArena::kLongestKeptName + 1 + sizeof(LoadedNode) <= LoadedRecordArena::Slab::kBytes -
                                                                                   LoadedRecordArena::Slab::kCellsAt,
              "a named record fits in a fresh slab");

}  // namespace

void* LoadedRecordArena::Filler::takeFresh(std::size_t extra) {
  Slab* fresh = Slab::make(*groups, slab != nullptr);
  leave();
  slab = fresh;
  next = fresh->cells();
  end = fresh->end();
  return extra == 0 ? take() : nullptr;
}

void LoadedRecordArena::Filler::leave() {
  if (slab == nullptr) return;
  Slab* done = slab;
  const std::int64_t taken = made;
  slab = nullptr;
  next = end = nullptr;
  made = 0;
  // The cells' holds come in as the filler's bias goes; cells deleted meanwhile have
  // already given theirs up.
  done->release(kFillerBias - taken);
}

LoadedRecordArena::LoadedRecordArena()
    : nodeGroup(nullptr),
      dataGroup(nullptr),
      nodes(cellSizeOf(sizeof(LoadedNode)), nodeGroup),
      data(cellSizeOf(sizeof(LoadedData)), dataGroup) {}

LoadedRecordArena::~LoadedRecordArena() {
  // The fillers hand their slabs' holds over first, then the groups their own.
  nodes.leave();
  data.leave();
  if (nodeGroup != nullptr) nodeGroup->leave();
  if (dataGroup != nullptr) dataGroup->leave();
}

Node* LoadedRecordArena::newNode() { return new (nodes.take()) LoadedNode(); }

Node* LoadedRecordArena::newNode(const char* name, std::size_t n) {
  char* text;
  void* cell = nodes.take(n + 1, text);
  std::memcpy(text, name, n);
  text[n] = '\0';
  return new (cell) LoadedNode(MGlobalName::BorrowedElement{text});
}

Data* LoadedRecordArena::newData() { return new (data.take()) LoadedData(); }

Data* LoadedRecordArena::newData(EncodedDataBlock* block, const char* bytes) {
  return new (data.take()) LoadedData(block, bytes);
}

void LoadedRecordArena::mapIn(void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t from = (at + page - 1) & ~(page - 1);
  const std::uintptr_t to = (at + bytes) & ~(page - 1);
  // Only advice: a system without it maps each page in at its first write, as before.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)bytes;
#endif
}
