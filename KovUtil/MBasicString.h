// The 8-bit string of every interface of the library: bytes without encoding logic,
// stored length, always NUL-terminated.
//
// Contents created with fewer than 64 characters live inside the object until they
// need more than the capacity; larger contents live in a heap buffer with room for the
// initial length plus 64, from the shared 256-byte block pool while it fits and from
// the C heap otherwise. Growth takes the larger of twice the capacity plus 2 and the
// needed length. Objects created with `new` come from the string-object pool.
#ifndef KOVUTIL_MBASICSTRING_H
#define KOVUTIL_MBASICSTRING_H

#include "KovUtil/MBufferStore.h"

#include <cstddef>
#include <cstring>

class MBasicString {
 public:
  static const unsigned int npos = 0xFFFFFFFFu;

  MBasicString();
  explicit MBasicString(unsigned int capacity);
  MBasicString(const char* src);  // NOLINT: implicit on purpose, C strings convert freely
  MBasicString(const MBasicString& other);
  // `count` characters of `src` from `offset`, cut at the end; an offset beyond the
  // end throws "KOVUTIL_ERROR_STRING".
  MBasicString(const char* src, unsigned int offset, unsigned int count);
  MBasicString(const MBasicString& src, unsigned int pos, unsigned int count);
  virtual ~MBasicString();

  MBasicString& operator=(char c);
  MBasicString& operator=(const char* text);
  MBasicString& operator=(const MBasicString& other);

  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  // New locks, under the current locking strategy, for the buffer pool and the
  // string-object pool.
  static void UpdateThreadingStrategy();

  const char* c_str() const { return m_store.m_pBuffer; }
  const char* data() const { return m_store.m_pBuffer; }
  operator const char*() const { return m_store.m_pBuffer; }
  unsigned int length() const { return m_store.m_uiLength; }
  unsigned int size() const { return m_store.m_uiLength; }
  bool empty() const { return m_store.m_uiLength == 0; }

  // Up to the length: the character there (the NUL at the length); beyond it: the last
  // character (the NUL of an empty string).
  char& operator[](int index) { return m_store.m_pBuffer[clip(static_cast<unsigned int>(index))]; }
  char& operator[](unsigned int index) { return m_store.m_pBuffer[clip(index)]; }
  const char& operator[](int index) const { return m_store.m_pBuffer[clip(static_cast<unsigned int>(index))]; }
  const char& operator[](unsigned int index) const { return m_store.m_pBuffer[clip(index)]; }

  bool isEqual(const char* text) const;
  bool isEqual(char c) const { return length() == 1 && m_store.m_pBuffer[0] == c; }
  bool isEqual(const MBasicString& other) const;
  bool operator==(const char* text) const { return isEqual(text); }
  bool operator==(const MBasicString& other) const { return isEqual(other); }
  bool operator!=(const char* text) const { return !isEqual(text); }
  bool operator!=(const MBasicString& other) const { return !isEqual(other); }
  int compare(unsigned int pos, unsigned int count, const MBasicString& other) const;

  MBasicString operator+(char c) const;
  MBasicString operator+(const char* text) const;
  MBasicString& operator+=(const char* text) {
    m_store.append(text, text != nullptr ? static_cast<unsigned int>(std::strlen(text)) : 0u, true);
    return *this;
  }
  MBasicString& operator+=(char c) {
    m_store.append(&c, 1, true);
    return *this;
  }
  MBasicString& operator+=(const MBasicString& other) {
    m_store.append(other.c_str(), other.length(), true);
    return *this;
  }

  unsigned int find(char c, unsigned int start = 0) const;
  unsigned int find_first_of(char c, unsigned int start = 0) const { return find(c, start); }
  unsigned int find(const MBasicString& needle, unsigned int start = 0) const;
  unsigned int find_cstr(const char* needle, unsigned int start = 0) const;
  unsigned int find_last_of(char c, unsigned int start = npos) const;
  unsigned int rfind(char c, unsigned int start = npos) const { return find_last_of(c, start); }
  // A backward search for the whole needle, not for a set of characters.
  unsigned int find_last_of(const MBasicString& needle, unsigned int start = npos) const;
  unsigned int find_first_not_of(char c, unsigned int start = 0) const;
  unsigned int find_last_not_of(char c, unsigned int start = npos) const;

  MBasicString& erase(unsigned int pos = 0, unsigned int count = npos);
  MBasicString& replace(unsigned int pos, unsigned int count, const char* text);
  MBasicString& insert(unsigned int pos, const char* text);
  MBasicString substr(unsigned int pos = 0, unsigned int count = npos) const;

 private:
  friend struct MBasicStringInspector;  // lets tests observe the storage

  unsigned int clip(unsigned int index) const {
    const unsigned int length = m_store.m_uiLength;
    return index <= length ? index : (length == 0 ? 0 : length - 1);
  }
  // Start of a backward search: npos or any start at or beyond the length means the
  // last character.
  unsigned int backStart(unsigned int start) const {
    return start >= m_store.m_uiLength ? m_store.m_uiLength - 1 : start;
  }

  MBufferStore m_store;
};

bool operator==(const char* text, const MBasicString& s);
bool operator!=(const char* text, const MBasicString& s);
MBasicString operator+(const MBasicString& a, const MBasicString& b);
MBasicString operator+(const char* a, const MBasicString& b);

#endif
