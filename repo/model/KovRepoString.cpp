#include "repo/KovRepoString.h"

#include "KovUtil/MException.h"
#include "KovUtil/NvkBasicThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Texts of 2 up to this many characters take a slab block.
const unsigned int kLongestPooled = 15;

// Entry c (at byte 2c) holds the character c and a NUL; entry 0 is the empty text.
struct OneBlocks {
  char bytes[512];
  constexpr OneBlocks() : bytes() {
    for (int c = 0; c < 256; ++c) {
      bytes[2 * c] = static_cast<char>(c);
      bytes[2 * c + 1] = '\0';
    }
  }
};
constexpr OneBlocks oneBlocks;

const char* oneBlock(unsigned char c) { return oneBlocks.bytes + 2 * c; }

// One slab of 64 blocks for one text length: this header and its blocks share one
// allocation aligned to a power of two that holds them both, so the slab of a block is
// its address with the low bits cleared and giving a block back finds it at once,
// whatever the order in which texts are released.
struct Slab {
  static const int kBlocks = 64;

  // The allocation's size and alignment for texts of `textLength` characters.
  static constexpr std::size_t bytesFor(unsigned int textLength);
  static constexpr std::size_t alignmentFor(unsigned int textLength) {
    std::size_t a = 64;
    while (a < bytesFor(textLength)) a *= 2;
    return a;
  }

  static Slab* make(unsigned int textLength) {
    void* memory = nullptr;
    if (posix_memalign(&memory, alignmentFor(textLength), bytesFor(textLength)) != 0) MThrowOutOfMemory();
    Slab* slab = new (memory) Slab(textLength);
    return slab;
  }
  static void destroy(Slab* slab) {
    slab->~Slab();
    std::free(slab);
  }
  static Slab* of(const char* block, unsigned int textLength) {
    const std::uintptr_t mask = ~static_cast<std::uintptr_t>(alignmentFor(textLength) - 1);
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & mask);
  }

  char* blocks() { return reinterpret_cast<char*>(this + 1); }

  // The lowest free block, or null when the slab is full.
  char* take() {
    for (int word = 0; word < 2; ++word) {
      if (freeBits[word] == 0) continue;
      const int c = 31 - __builtin_clz(freeBits[word]);
      freeBits[word] &= ~(1u << c);
      --freeCount;
      return blocks() + (word * 32 + 31 - c) * blockSize;
    }
    return nullptr;
  }
  void giveBack(const char* p) {
    // The block's offset is a multiple of the block size: a multiply by the rounded-up
    // reciprocal finds the index exactly, where a division would cost tens of cycles.
    const unsigned int offset = static_cast<unsigned int>(p - blocks());
    const int i = static_cast<int>((offset * blockReciprocal) >> kReciprocalShift);
    freeBits[i / 32] |= 1u << (31 - i % 32);
    ++freeCount;
  }
  // From the count rather than the bits: a test of both bit words right after one of
  // them was written would wait for the write to land.
  bool full() const { return freeCount == 0; }
  bool allFree() const { return freeCount == kBlocks; }

  unsigned int freeBits[2];
  // The neighbours in the chain of slabs with a free block; a full slab is in no chain.
  Slab* prev;
  Slab* next;
  unsigned char blockSize;
  unsigned char freeCount;
  // 2^kReciprocalShift / blockSize, rounded up. For an offset i * blockSize (i below
  // kBlocks) the product is i * 2^kReciprocalShift plus less than kBlocks * blockSize,
  // which stays below 2^kReciprocalShift: the shift leaves i.
  unsigned short blockReciprocal;

 private:
  static const unsigned int kReciprocalShift = 16;
  static_assert(kBlocks * (kLongestPooled + 1) < (1u << kReciprocalShift), "a slab's offsets stay below the shift");

  explicit Slab(unsigned int textLength)
      : prev(nullptr),
        next(nullptr),
        blockSize(static_cast<unsigned char>(textLength + 1)),
        freeCount(kBlocks),
        blockReciprocal(static_cast<unsigned short>(((1u << kReciprocalShift) + textLength) / (textLength + 1))) {
    freeBits[0] = freeBits[1] = 0xFFFFFFFFu;
    for (int i = 0; i < kBlocks; ++i) blocks()[(i + 1) * blockSize - 1] = '\0';
  }
  ~Slab() = default;
};

constexpr std::size_t Slab::bytesFor(unsigned int textLength) {
  return sizeof(Slab) + static_cast<std::size_t>(kBlocks) * (textLength + 1);
}

// The slabs with a free block, per length, in a chain the pool takes from at its head.
struct FreeChain {
  Slab* head;
  Slab* tail;

  void pushFront(Slab* s) {
    s->prev = nullptr;
    s->next = head;
    (head != nullptr ? head->prev : tail) = s;
    head = s;
  }
  void pushBack(Slab* s) {
    s->next = nullptr;
    s->prev = tail;
    (tail != nullptr ? tail->next : head) = s;
    tail = s;
  }
  void unlink(Slab* s) {
    (s->prev != nullptr ? s->prev->next : head) = s->next;
    (s->next != nullptr ? s->next->prev : tail) = s->prev;
    s->prev = s->next = nullptr;
  }
};

// Guards the chains and the slabs' free bits. Constant-initialised and trivially
// destructible, so the pool works at any point of load and unload.
std::mutex poolMutex;
FreeChain freeChains[kLongestPooled - 1] = {};  // lengths 2 to kLongestPooled
// Emptied slabs kept, per length, for the next ones needed, linked through `next`: a
// cache emptied and filled again (a client reading its instance afresh) would otherwise
// free and make all its slabs each time. At most kKeptEmpty a length, a few hundred
// kilobytes in all.
const int kKeptEmpty = 8;
Slab* emptySlabs[kLongestPooled - 1] = {};
int emptyCount[kLongestPooled - 1] = {};
const unsigned long kNoHolder = 0;                                                       // no thread has id 0
std::atomic<unsigned long> lockHolder{kNoHolder};
int lockHolderRefCnt = 0;  // touched by the holder only

// The pool mutex for one operation, unless the calling thread holds the batch lock.
class PoolLock {
 public:
  PoolLock() : m_bTook(lockHolder.load() != NvkBasicThread::threadId()) {
    if (m_bTook) poolMutex.lock();
  }
  ~PoolLock() {
    if (m_bTook) poolMutex.unlock();
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  bool m_bTook;
};

// A new slab is made only when no slab of the length has a free block.
char* takeBlock(unsigned int n) {
  FreeChain& chain = freeChains[n - 2];
  if (chain.head == nullptr) {
    Slab* kept = emptySlabs[n - 2];
    if (kept != nullptr) {
      emptySlabs[n - 2] = kept->next;
      --emptyCount[n - 2];
    } else {
      kept = Slab::make(n);
    }
    chain.pushFront(kept);
  }
  Slab* slab = chain.head;
  char* block = slab->take();
  if (slab->full()) chain.unlink(slab);
  return block;
}

// A slab that was full rejoins the chain behind the others, which go on filling first;
// a slab whose last block comes back leaves the chain, kept empty or freed, unless it is
// the only one of its length with room: a text made and dropped again and again while
// the others are full would otherwise make and free a slab each time. An empty slab's
// blocks still end in their NULs and its bits are all free: it is as made.
void giveBlock(unsigned int n, const char* block) {
  FreeChain& chain = freeChains[n - 2];
  Slab* slab = Slab::of(block, n);
  const bool wasFull = slab->full();
  slab->giveBack(block);
  if (wasFull) chain.pushBack(slab);
  if (slab->allFree() && (chain.head != slab || chain.tail != slab)) {
    chain.unlink(slab);
    if (emptyCount[n - 2] < kKeptEmpty) {
      slab->next = emptySlabs[n - 2];
      emptySlabs[n - 2] = slab;
      ++emptyCount[n - 2];
    } else {
      Slab::destroy(slab);
    }
  }
}

// The length, or kLongestPooled + 1 for anything longer.
unsigned int pooledLength(const char* text) {
  unsigned int n = 0;
  if (text != nullptr) {
    while (n <= kLongestPooled && text[n] != '\0') ++n;
  }
  return n;
}

// Copies n bytes, n at most kLongestPooled, as fixed-size moves rather than a call: the
// head and tail words overlap where n is not a word's multiple. All is read before
// anything is written.
inline void copyShort(char* to, const char* from, unsigned int n) {
  if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    const char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

}  // namespace

KovRepoString::KovRepoString() : chars(oneBlock(0)) {}

KovRepoString::KovRepoString(const char* text) : chars(oneBlock(0)) { *this = text; }

KovRepoString::KovRepoString(const KovRepoString& other) : chars(oneBlock(0)) { *this = other.chars; }

KovRepoString& KovRepoString::operator=(const KovRepoString& other) {
  if (&other != this) *this = other.chars;
  return *this;
}

KovRepoString& KovRepoString::operator=(const char* text) {
  unsigned int n = pooledLength(text);
  // An empty string is always the table's empty entry.
  if (n == 0 && chars[0] == '\0') return *this;
  unsigned int m = pooledLength(chars);
  if (n == m && n >= 2 && n <= kLongestPooled) {
    // Same length: the block is this string's own, no lock needed.
    if (chars != text) copyShort(const_cast<char*>(chars), text, n);
    return *this;
  }
  if (n > kLongestPooled) {
    // The same long text again (a record refreshed from an unchanged one) keeps its copy.
    if (m > kLongestPooled && std::strcmp(chars, text) == 0) return *this;
    // Copy first: the text may be this string's own storage.
    char* copy = strdup(text);
    if (copy == nullptr) MThrowOutOfMemory();
    release();
    chars = copy;
    return *this;
  }
  if (n <= 1) {
    const char* entry = oneBlock(n == 0 ? 0 : static_cast<unsigned char>(text[0]));
    release();
    chars = entry;
    return *this;
  }
  // A pooled length: one lock serves giving back the old block and taking the new.
  char saved[kLongestPooled];
  copyShort(saved, text, n);
  PoolLock lock;
  if (m > kLongestPooled) {
    std::free(const_cast<char*>(chars));
    chars = oneBlock(0);
  } else if (m >= 2) {
    giveBlock(m, chars);
    chars = oneBlock(0);
  }
  char* block = takeBlock(n);
  copyShort(block, saved, n);
  block[n] = '\0';
  chars = block;
  return *this;
}

void KovRepoString::release() {
  unsigned int m = pooledLength(chars);
  if (m > kLongestPooled) {
    std::free(const_cast<char*>(chars));
  } else if (m >= 2) {
    PoolLock lock;
    giveBlock(m, chars);
  }
  chars = oneBlock(0);
}

void KovRepoString::forget() { chars = oneBlock(0); }

bool KovRepoString::equals(const KovRepoString& other) const {
  return chars == other.chars || std::strcmp(chars, other.chars) == 0;
}

int KovRepoString::compareTo(const KovRepoString& other) const {
  return chars == other.chars ? 0 : std::strcmp(chars, other.chars);
}

bool KovRepoString::batchLock() {
  const unsigned long self = NvkBasicThread::threadId();
  if (lockHolder.load() == self) {
    ++lockHolderRefCnt;
    return true;
  }
  poolMutex.lock();
  lockHolder.store(self);
  lockHolderRefCnt = 1;
  return true;
}

bool KovRepoString::batchUnlock() {
  if (lockHolder.load() != NvkBasicThread::threadId()) return false;
  if (--lockHolderRefCnt > 0) return true;
  lockHolder.store(kNoHolder);
  poolMutex.unlock();
  return true;
}

void KovRepoString::InitializeStatics() {
  // Everything is in place from load on; strings made by earlier static objects keep
  // their blocks, so nothing is reset here.
}

void KovRepoString::ReleaseStatics() {
  // Nothing is freed: strings destroyed later in unload still give their blocks
  // back, and a slab is freed when its last block comes back.
}
