/*
 * Implements a growable byte buffer as a thin layer over MBufferStore: constructors set the store
 * up, the destructor releases it, and changes go through its assign, append and replace with
 * explicit lengths. Appending leaves the end unterminated, so text functions need the pointer from
 * data().
 */
#include "KovUtil/MBasicBytes.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MException.h"
#include "KovUtil/MFixedMemoryPool.h"

#include <cstdlib>

namespace {

const unsigned int kDefaultCapacity = MBufferStore::INLINE_CAPACITY;

MFixedMemoryPool* objectPool() {
  static MFixedMemoryPool* const pool = getMBytesPool();
  return pool;
}

}  // namespace

MBasicBytes::MBasicBytes() { m_store.init(nullptr, 0, kDefaultCapacity); }

MBasicBytes::MBasicBytes(unsigned int capacity) { m_store.init(nullptr, 0, capacity); }

MBasicBytes::MBasicBytes(const char* data, unsigned int len) {
  m_store.init(data, data != nullptr ? len : 0u, kDefaultCapacity);
}

// The copy takes the source's bytes and length but asks for the default capacity, whatever the
// source had reserved.
MBasicBytes::MBasicBytes(const MBasicBytes& other) {
  m_store.init(other.m_store.m_pBuffer, other.length(), kDefaultCapacity);
}

MBasicBytes& MBasicBytes::operator=(const MBasicBytes& other) {
  if (this == &other || (length() == 0 && other.length() == 0)) return *this;
  m_store.assign(other.m_store.m_pBuffer, other.length());
  return *this;
}

MBasicBytes::~MBasicBytes() { m_store.release(); }

void MBasicBytes::append(const char* data, unsigned int len) { m_store.append(data, len, false); }

void MBasicBytes::append(const MBasicString& text) { m_store.append(text.c_str(), text.length(), false); }

void MBasicBytes::append(const MBasicBytes& other) {
  m_store.append(other.m_store.m_pBuffer, other.length(), false);
}

void MBasicBytes::append(char c) { m_store.append(&c, 1, false); }

MBasicBytes& MBasicBytes::operator+=(const MBasicBytes& other) {
  append(other);
  return *this;
}

MBasicBytes& MBasicBytes::erase(unsigned int pos, unsigned int count) {
  m_store.replace(pos, count, "", 0);
  return *this;
}

// count serves twice: as the number of bytes to remove and as the length passed for text.
MBasicBytes& MBasicBytes::replace(unsigned int pos, unsigned int count, const char* text) {
  m_store.replace(pos, count, text, count);
  return *this;
}

MBasicBytes& MBasicBytes::insert(unsigned int pos, const char* data, unsigned int len) {
  m_store.replace(pos, 0, data, len);
  return *this;
}

// The NUL goes to index length, one past the last byte, so the store must have room for it. The
// method is const yet writes to the buffer on each call.
const char* MBasicBytes::data() const {
  m_store.m_pBuffer[m_store.m_uiLength] = '\0';
  return m_store.m_pBuffer;
}

void* MBasicBytes::operator new(size_t size) {
  void* p = size <= sizeof(MBasicBytes) ? objectPool()->take() : std::malloc(size);
  if (p == nullptr) MThrowOutOfMemory();
  return p;
}

// The size test must match the one in operator new, or a block would go back to the wrong
// allocator. The virtual destructor makes size that of the real object, also when deleting through
// a base pointer.
void MBasicBytes::operator delete(void* p, size_t size) {
  if (p == nullptr) return;
  if (size <= sizeof(MBasicBytes)) {
    objectPool()->release(p);
  } else {
    std::free(p);
  }
}

void MBasicBytes::UpdateThreadingStrategy() {
  getDynBufferPool()->changeMutex();
  getMBytesPool()->changeMutex();
}
