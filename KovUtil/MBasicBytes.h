// Byte buffer with the storage rules of MBasicString that keeps embedded NUL bytes.
// The NUL after the last byte is written at creation, by the editing operations and
// by data(), but not by append and +=.
#ifndef KOVUTIL_MBASICBYTES_H
#define KOVUTIL_MBASICBYTES_H

#include "KovUtil/MBufferStore.h"

#include <cstddef>

class MBasicString;

class MBasicBytes {
 public:
  static const unsigned int npos = 0xFFFFFFFFu;

  MBasicBytes();
  explicit MBasicBytes(unsigned int capacity);
  MBasicBytes(const char* data, unsigned int len);
  MBasicBytes(const MBasicBytes& other);
  MBasicBytes& operator=(const MBasicBytes& other);
  virtual ~MBasicBytes();

  void append(const char* data, unsigned int len);
  void append(const MBasicString& text);
  void append(const MBasicBytes& other);
  void append(char c);
  MBasicBytes& operator+=(const MBasicBytes& other);

  // The inserted data is taken only up to its first NUL byte.
  MBasicBytes& erase(unsigned int pos = 0, unsigned int count = npos);
  MBasicBytes& replace(unsigned int pos, unsigned int count, const char* text);
  MBasicBytes& insert(unsigned int pos, const char* data, unsigned int len);

  // Writes a NUL after the last byte and returns the bytes.
  const char* data() const;
  unsigned int length() const { return m_store.m_uiLength; }

  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  // New locks, under the current locking strategy, for the buffer pool and the
  // byte-buffer object pool.
  static void UpdateThreadingStrategy();

 private:
  friend struct MBasicStringInspector;
  MBufferStore m_store;
};

#endif
