#include "repo/KovRepoString.h"

#include "KovUtil/MException.h"
#include "KovUtil/NvkBasicThread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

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

// One slab of 64 blocks for one text length.
struct BlockAllocator {
  static const int kBlocks = 64;

  explicit BlockAllocator(unsigned int textLength)
      : blocks(static_cast<char*>(std::malloc(kBlocks * (textLength + 1)))),
        next(nullptr),
        blockSize(static_cast<unsigned char>(textLength + 1)) {
    if (blocks == nullptr) MThrowOutOfMemory();
    freeBits[0] = freeBits[1] = 0xFFFFFFFFu;
    for (int i = 0; i < kBlocks; ++i) blocks[(i + 1) * blockSize - 1] = '\0';
  }
  ~BlockAllocator() { std::free(blocks); }
  BlockAllocator(const BlockAllocator&) = delete;
  BlockAllocator& operator=(const BlockAllocator&) = delete;

  // The lowest free block, or null when the slab is full.
  char* take() {
    for (int word = 0; word < 2; ++word) {
      if (freeBits[word] == 0) continue;
      int c = 31;
      while ((freeBits[word] & (1u << c)) == 0) --c;
      freeBits[word] &= ~(1u << c);
      return blocks + (word * 32 + 31 - c) * blockSize;
    }
    return nullptr;
  }
  bool holds(const char* p) const { return p >= blocks && p < blocks + kBlocks * blockSize; }
  void giveBack(const char* p) {
    int i = static_cast<int>((p - blocks) / blockSize);
    freeBits[i / 32] |= 1u << (31 - i % 32);
  }
  bool allFree() const { return freeBits[0] == 0xFFFFFFFFu && freeBits[1] == 0xFFFFFFFFu; }

  char* blocks;
  unsigned int freeBits[2];
  BlockAllocator* next;
  unsigned char blockSize;
};

// Guards the chain heads, the allocators and their free bits. Constant-initialised
// and trivially destructible, so the pool works at any point of load and unload.
std::mutex poolMutex;
BlockAllocator* blockArray[3] = {nullptr, nullptr, nullptr};  // lengths 2, 3 and 4
// Free blocks over each chain: with none, a new slab is made without walking the chain,
// so that filling the pool with many texts does not cost the square of their number.
unsigned long freeBlocks[3] = {0, 0, 0};
const unsigned long kNoHolder = 0;                             // no thread has id 0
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

char* takeBlock(unsigned int n) {
  BlockAllocator*& head = blockArray[n - 2];
  unsigned long& spare = freeBlocks[n - 2];
  for (BlockAllocator* a = spare > 0 ? head : nullptr; a != nullptr; a = a->next) {
    if (char* block = a->take()) {
      --spare;
      return block;
    }
  }
  BlockAllocator* fresh;
  try {
    fresh = new BlockAllocator(n);
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
  fresh->next = head;
  head = fresh;
  spare += BlockAllocator::kBlocks - 1;
  return fresh->take();
}

void giveBlock(unsigned int n, const char* block) {
  BlockAllocator** link = &blockArray[n - 2];
  while (*link != nullptr && !(*link)->holds(block)) link = &(*link)->next;
  BlockAllocator* a = *link;
  if (a == nullptr) return;
  a->giveBack(block);
  ++freeBlocks[n - 2];
  if (a->allFree()) {
    *link = a->next;
    delete a;
    freeBlocks[n - 2] -= BlockAllocator::kBlocks;
  }
}

unsigned int lengthUpTo5(const char* text) {
  unsigned int n = 0;
  if (text != nullptr) {
    while (n < 5 && text[n] != '\0') ++n;
  }
  return n;
}

}  // namespace

KovRepoString::KovRepoString() : chars(oneBlock(0)) {}

KovRepoString::KovRepoString(const char* text) : chars(oneBlock(0)) { *this = text; }

KovRepoString::KovRepoString(const KovRepoString& other) : chars(oneBlock(0)) { *this = other.chars; }

KovRepoString::~KovRepoString() { release(); }

KovRepoString& KovRepoString::operator=(const KovRepoString& other) {
  if (&other != this) *this = other.chars;
  return *this;
}

KovRepoString& KovRepoString::operator=(const char* text) {
  unsigned int n = lengthUpTo5(text);
  unsigned int m = lengthUpTo5(chars);
  if (n == m && n >= 2 && n <= 4) {
    // Same length: the block is this string's own, no lock needed.
    if (chars != text) std::memmove(const_cast<char*>(chars), text, n);
    return *this;
  }
  if (n >= 5) {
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
  // 2 to 4 characters: one lock serves giving back the old block and taking the new.
  char saved[5];
  std::memcpy(saved, text, n);
  PoolLock lock;
  if (m >= 5) {
    std::free(const_cast<char*>(chars));
    chars = oneBlock(0);
  } else if (m >= 2) {
    giveBlock(m, chars);
    chars = oneBlock(0);
  }
  char* block = takeBlock(n);
  std::memcpy(block, saved, n);
  block[n] = '\0';
  chars = block;
  return *this;
}

void KovRepoString::release() {
  unsigned int m = lengthUpTo5(chars);
  if (m >= 5) {
    std::free(const_cast<char*>(chars));
  } else if (m >= 2) {
    PoolLock lock;
    giveBlock(m, chars);
  }
  chars = oneBlock(0);
}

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
