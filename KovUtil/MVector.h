// A growable array of plain values (object pointers, numbers) with checked index
// access. The vector holds the values themselves; for pointers it never deletes the
// objects. Capacity starts at 10 and doubles; the array never shrinks.
#ifndef KOVUTIL_MVECTOR_H
#define KOVUTIL_MVECTOR_H

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

template <class T>
class MVector {
  // The array lives on the C heap and moves with realloc.
  static_assert(std::is_trivially_copyable<T>::value, "MVector holds plain values only");

 public:
  MVector() : m_iSize(0), m_iCapacity(10), m_pItems(static_cast<T*>(std::malloc(10 * sizeof(T)))) {
    if (m_pItems == nullptr) MThrowOutOfMemory();
  }
  // Room for `capacity` values (at least 1) from the start.
  explicit MVector(int capacity)
      : m_iSize(0),
        m_iCapacity(capacity > 0 ? capacity : 1),
        m_pItems(static_cast<T*>(std::malloc(static_cast<size_t>(m_iCapacity) * sizeof(T)))) {
    if (m_pItems == nullptr) MThrowOutOfMemory();
  }
  virtual ~MVector() {
    clear();
    std::free(m_pItems);
  }

  int size() const { return m_iSize; }

  void append(const T& value) {
    if (m_iCapacity < m_iSize + 1) ensureCapacity(m_iSize + 1);
    m_pItems[m_iSize] = value;
    ++m_iSize;
  }

  // Doubles the capacity until it reaches `needed`, then reallocates to it. A failed
  // reallocation leaves the vector as it was.
  void ensureCapacity(int needed) {
    int capacity = m_iCapacity;
    while (capacity < needed) capacity *= 2;
    T* items = static_cast<T*>(std::realloc(m_pItems, static_cast<size_t>(capacity) * sizeof(T)));
    if (items == nullptr) MThrowOutOfMemory();
    m_pItems = items;
    m_iCapacity = capacity;
  }

  // Room for `capacity` values in all, reallocated to exactly that when there is less
  // (a caller that knows how many come grows the array once). A failed reallocation
  // leaves the vector as it was.
  void reserve(int capacity) {
    if (capacity <= m_iCapacity) return;
    T* items = static_cast<T*>(std::realloc(m_pItems, static_cast<size_t>(capacity) * sizeof(T)));
    if (items == nullptr) MThrowOutOfMemory();
    m_pItems = items;
    m_iCapacity = capacity;
  }

  // Outside 0 to size - 1: the vector range error ("YXSDKC-0145").
  T& at(int index) {
    check(index);
    return m_pItems[index];
  }
  const T& at(int index) const {
    check(index);
    return m_pItems[index];
  }
  T& operator[](int index) { return at(index); }
  const T& operator[](int index) const { return at(index); }

  void remove(int index) {
    check(index);
    std::memmove(static_cast<void*>(m_pItems + index), static_cast<const void*>(m_pItems + index + 1),
                 static_cast<size_t>(m_iSize - index - 1) * sizeof(T));
    --m_iSize;
  }
  // Removes the first equal element.
  bool remove(const T& value) {
    const int index = indexOf(value);
    if (index < 0) return false;
    remove(index);
    return true;
  }
  int indexOf(const T& value) const {
    for (int i = 0; i < m_iSize; ++i) {
      if (m_pItems[i] == value) return i;
    }
    return -1;
  }

  // The capacity and the array stay.
  void clear() { m_iSize = 0; }

 protected:
  int m_iSize;
  int m_iCapacity;
  T* m_pItems;

 private:
  MVector(const MVector&) = delete;
  MVector& operator=(const MVector&) = delete;

  void check(int index) const {
    if (index < 0 || index >= m_iSize) M_THROW(M_ERR_VECTOR_RANGE, "");
  }
};

#endif
