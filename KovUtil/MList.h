// The library's sequence: a singly linked list owning a copy of every value, kept in its
// element, with index access by walking from the head. For pointer values the copy is
// the pointer; the object pointed to stays its owner's.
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

template <class T>
class MList;
template <class T>
class MListEnumerator;

// The value lives inside its element, so that an entry costs one heap block.
template <class T>
class MListElement {
 public:
  explicit MListElement(const T& value) : m_value(value), m_pNext(nullptr) {}

 private:
  MListElement(const MListElement&) = delete;
  MListElement& operator=(const MListElement&) = delete;
  friend class MList<T>;
  friend class MListEnumerator<T>;

  T m_value;
  MListElement* m_pNext;  // null at the tail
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

  MList() : m_pHead(nullptr), m_pTail(nullptr), m_uiCount(0) {}
  MList(const MList& other) : m_pHead(nullptr), m_pTail(nullptr), m_uiCount(0) {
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
      delete element;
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
    if (element != nullptr) {
      delete element;
    }
  }

  void clear() {
    Element* element = m_pHead;
    while (element != nullptr) {
      Element* next = element->m_pNext;
      delete element;
      element = next;
    }
    m_pHead = nullptr;
    m_pTail = nullptr;
    m_uiCount = 0;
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
  static Element* newElement(const T& value) {
    Element* element = MHeapNew<Element>(value);
    return element;
  }

  Element* checkedAt(unsigned int index) const {
    Element* element = p_getAt(index);
    if (element == nullptr) KOVUTIL_THROW(KOVUTIL_ERR_LIST_RANGE, "");
    return element;
  }

  Element* m_pHead;
  Element* m_pTail;
  unsigned int m_uiCount;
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
