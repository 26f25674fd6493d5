// The library's sequence: a singly linked list owning a copy of every value, kept in its
// element (from a chunk of the list's own once the list is long), with index access by
// walking from the head. For pointer values the copy is the pointer; the object pointed
// to stays its owner's.
//
// The lists do no locking: lock() and unlock() are empty hooks, and a shared list is
// guarded by its owner's mutex. A change made while an iterator or enumerator walks the
// list is not detected: callers do not remove the element under a walk.
#ifndef KOVUTIL_MLIST_H
#define KOVUTIL_MLIST_H

#include "KovUtil/MBasicLanguageAbstraction.h"
#include "KovUtil/MEnumerator.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"

#include <cstddef>
#include <cstdlib>
#include <new>

template <class T>
class MList;
template <class T>
class MListEnumerator;

// The value lives inside its element, so that an entry costs one heap block at most.
template <class T>
class MListElement {
 public:
  explicit MListElement(const T& value) : m_value(value), m_pNext(nullptr), m_bInChunk(false) {}

 private:
  MListElement(const MListElement&) = delete;
  MListElement& operator=(const MListElement&) = delete;
  friend class MList<T>;
  friend class MListEnumerator<T>;

  T m_value;
  MListElement* m_pNext;  // null at the tail
  bool m_bInChunk;        // in one of its list's element chunks, not a heap block of its own
};

template <class T>
class MList {
 public:
  typedef MListElement<T> Element;

  class iterator {
   public:
    iterator() : m_pElement(nullptr) {}
    explicit iterator(Element* element) : m_pElement(element) {}
    iterator& operator++() {
      if (m_pElement != nullptr) m_pElement = m_pElement->m_pNext;
      return *this;
    }
    iterator operator++(int) {
      iterator old(*this);
      ++*this;
      return old;
    }
    T& operator*() const { return m_pElement->m_value; }
    bool operator==(const iterator& other) const { return m_pElement == other.m_pElement; }
    bool operator!=(const iterator& other) const { return m_pElement != other.m_pElement; }

   private:
    Element* m_pElement;  // null at the end position
  };

  MList() : m_pHead(nullptr), m_pTail(nullptr), m_uiCount(0), m_pChunks(nullptr), m_pSpare(nullptr) {}
  MList(const MList& other)
      : m_pHead(nullptr), m_pTail(nullptr), m_uiCount(0), m_pChunks(nullptr), m_pSpare(nullptr) {
    try {
      p_copy(other);
    } catch (...) {
      clear();
      throw;
    }
  }
  virtual ~MList() { clear(); }

  // Replaced by copies of the other list's values, in order.
  MList& operator=(const MList& other) {
    if (&other != this) p_copy(other);
    return *this;
  }

  void append(const T& value) { p_append(newElement(value)); }
  void push_back(const T& value) { insert(m_uiCount, value); }

  // The new value ends at `position`: 0 is the front, the count the back. Beyond the
  // count: the list range error, and the list is unchanged.
  void insert(unsigned int position, const T& value) {
    Element* element = newElement(value);
    try {
      p_insertAt(position, element);
    } catch (...) {
      deleteElement(element);
      throw;
    }
  }

  // At or beyond the count there is no value to answer: the list range error.
  T& operator[](unsigned int index) { return checkedAt(index)->m_value; }
  const T& operator[](unsigned int index) const { return checkedAt(index)->m_value; }

  // Deletes the first element equal to `value`.
  void remove(const T& value) {
    for (unsigned int i = 0; i < m_uiCount; ++i) {
      if (p_getAt(i)->m_value == value) {
        remove(i);
        return;
      }
    }
  }
  // Nothing at or beyond the count.
  void remove(unsigned int index) {
    Element* element = p_removeAt(index);
    if (element != nullptr) deleteElement(element);
  }

  // The chunks go too.
  void clear() {
    Element* element = m_pHead;
    while (element != nullptr) {
      Element* next = element->m_pNext;
      if (element->m_bInChunk) {
        element->~Element();
      } else {
        delete element;
      }
      element = next;
    }
    m_pHead = nullptr;
    m_pTail = nullptr;
    m_uiCount = 0;
    while (m_pChunks != nullptr) {
      Chunk* next = m_pChunks->next;
      std::free(m_pChunks);
      m_pChunks = next;
    }
    m_pSpare = nullptr;
  }

  // Room for `total` values in all, made at once: the values appended up to that count
  // take their places from one chunk rather than from heap blocks and chunks of growing
  // sizes (a large chunk made late costs the heap a sweep of its freed small blocks).
  // Places removed values left are not counted; nothing changes for a list that has the
  // room already.
  void reserve(unsigned int total) {
    if (total <= m_uiCount) return;
    const unsigned int needed = total - m_uiCount;
    if (m_pChunks != nullptr && m_pChunks->size - m_pChunks->fresh >= needed) return;
    addChunk(needed);
  }

  unsigned int size() const { return m_uiCount; }
  bool empty() const { return m_uiCount == 0; }
  bool isEmpty() const { return m_pTail == nullptr; }

  iterator begin() const { return iterator(m_pHead); }
  iterator end() const { return iterator(); }

  // A new heap enumerator at the head; the caller deletes it.
  MListEnumerator<T>* newEnumerator() const { return MHeapNew<MListEnumerator<T>>(*this); }

  void lock() const {}
  void unlock() const {}

 protected:
  friend class MListEnumerator<T>;

  void p_append(Element* element) {
    element->m_pNext = nullptr;
    if (m_pTail == nullptr) {
      m_pHead = element;
    } else {
      m_pTail->m_pNext = element;
    }
    m_pTail = element;
    ++m_uiCount;
  }

  void p_insert(Element* element) {
    element->m_pNext = m_pHead;
    m_pHead = element;
    if (m_pTail == nullptr) m_pTail = element;
    ++m_uiCount;
  }

  void p_insertAt(unsigned int position, Element* element) {
    if (position > m_uiCount) KOVUTIL_THROW(KOVUTIL_ERR_LIST_RANGE, "");
    if (m_pHead == nullptr || position == 0) {
      p_insert(element);
      return;
    }
    if (position == m_uiCount) {
      p_append(element);
      return;
    }
    unsigned int i = 0;
    for (Element* current = m_pHead; current->m_pNext != nullptr; current = current->m_pNext, ++i) {
      if (position == i + 1) {
        element->m_pNext = current->m_pNext;
        current->m_pNext = element;
        ++m_uiCount;
        return;
      }
    }
    // The count and the chain disagree.
    KOVUTIL_THROW(KOVUTIL_ERR_LIST, "");
  }

  Element* p_getAt(unsigned int index) const {
    if (index >= m_uiCount) return nullptr;
    Element* element = m_pHead;
    for (unsigned int i = 0; i < index; ++i) element = element->m_pNext;
    return element;
  }

  // Unlinks and hands back the element at `index`, or null.
  Element* p_removeAt(unsigned int index) {
    if (index >= m_uiCount) return nullptr;
    Element* removed;
    if (index == 0) {
      removed = m_pHead;
      if (m_uiCount == 1) {
        m_pHead = nullptr;
        m_pTail = nullptr;
      } else {
        m_pHead = removed->m_pNext;
      }
    } else {
      Element* before = p_getAt(index - 1);
      removed = before->m_pNext;
      before->m_pNext = removed->m_pNext;
      if (index == m_uiCount - 1) m_pTail = before;
    }
    --m_uiCount;
    removed->m_pNext = nullptr;
    return removed;
  }

  void p_copy(const MList& source) {
    const MList* first = this > &source ? this : &source;
    const MList* second = first == this ? &source : this;
    first->lock();
    second->lock();
    try {
      clear();
      for (Element* element = source.m_pHead; element != nullptr; element = element->m_pNext) {
        p_append(newElement(element->m_value));
      }
    } catch (...) {
      second->unlock();
      first->unlock();
      throw;
    }
    second->unlock();
    first->unlock();
  }

 private:
  // Past its first few entries a list takes its elements from chunks of its own, each
  // twice the size of the one before up to a limit, so that a long list costs a few
  // heap blocks rather than one per entry. A removed element's place is taken again
  // by the next insertion; the newest chunk's places never used are taken after those,
  // in address order, without a link written or read for them; the chunks are freed by
  // clear() and with the list.
  static const unsigned int kOwnBlocks = 8;
  static const unsigned int kFirstChunk = 16;
  static const unsigned int kLargestChunk = 1024;
  struct Chunk {
    Chunk* next;
    unsigned int size;   // in elements
    unsigned int fresh;  // places from the first up taken so far
    char* places() { return reinterpret_cast<char*>(this) + kChunkHeader; }
  };
  // A free place in a chunk.
  struct Spare {
    Spare* next;
  };
  static const std::size_t kChunkHeader = (sizeof(Chunk) + alignof(Element) - 1) / alignof(Element) * alignof(Element);

  Element* newElement(const T& value) {
    if (m_pSpare == nullptr) {
      if (m_pChunks == nullptr || m_pChunks->fresh == m_pChunks->size) {
        if (m_uiCount < kOwnBlocks) return MHeapNew<Element>(value);
        addChunk();
      }
      // Counted once the element stands: a failed copy leaves the place untaken.
      void* place = m_pChunks->places() + m_pChunks->fresh * sizeof(Element);
      Element* element = ::new (place) Element(value);
      ++m_pChunks->fresh;
      element->m_bInChunk = true;
      return element;
    }
    void* place = m_pSpare;
    Spare* next = m_pSpare->next;
    Element* element;
    try {
      element = ::new (place) Element(value);
    } catch (...) {
      ::new (place) Spare{next};
      throw;
    }
    m_pSpare = next;
    element->m_bInChunk = true;
    return element;
  }
  void deleteElement(Element* element) {
    if (!element->m_bInChunk) {
      delete element;
      return;
    }
    element->~Element();
    m_pSpare = ::new (static_cast<void*>(element)) Spare{m_pSpare};
  }
  void addChunk() {
    addChunk(m_pChunks == nullptr ? kFirstChunk
                                  : (m_pChunks->size >= kLargestChunk / 2 ? kLargestChunk : m_pChunks->size * 2));
  }
  void addChunk(unsigned int n) {
    void* memory = std::malloc(kChunkHeader + n * sizeof(Element));
    if (memory == nullptr) MThrowOutOfMemory();
    m_pChunks = ::new (memory) Chunk{m_pChunks, n, 0};
  }

  Element* checkedAt(unsigned int index) const {
    Element* element = p_getAt(index);
    if (element == nullptr) KOVUTIL_THROW(KOVUTIL_ERR_LIST_RANGE, "");
    return element;
  }

  Element* m_pHead;
  Element* m_pTail;
  unsigned int m_uiCount;
  Chunk* m_pChunks;  // the newest first
  Spare* m_pSpare;
};

template <class T>
class MListEnumerator : public MEnumerator<unsigned int, T> {
 public:
  explicit MListEnumerator(const MList<T>& list) : m_rList(list), m_pElement(list.m_pHead), m_uiIndex(0) {}

  bool next(unsigned int& index, T& value) override {
    if (m_pElement == nullptr) return false;
    index = m_uiIndex;
    value = m_pElement->m_value;
    m_pElement = m_pElement->m_pNext;
    ++m_uiIndex;
    return true;
  }

 private:
  MListEnumerator(const MListEnumerator&) = delete;
  MListEnumerator& operator=(const MListEnumerator&) = delete;

  const MList<T>& m_rList;
  MListElement<T>* m_pElement;
  unsigned int m_uiIndex;
};

#endif
