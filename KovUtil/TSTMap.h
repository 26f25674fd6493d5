// A ternary search tree from NUL-terminated text keys to borrowed pointers: the map
// owns its nodes, never the values. Characters compare as signed chars, so bytes from
// 0x80 up sort below every other character, the terminating NUL included. There is no
// removal and no enumeration.
#ifndef KOVUTIL_TSTMAP_H
#define KOVUTIL_TSTMAP_H

#include "KovUtil/MException.h"

#include <cstdlib>

template <class T>
struct tnode {
  T* value;         // for the key that ends here; only nodes whose split char is NUL hold one
  signed char splitchar;
  tnode* lo;
  tnode* eq;        // the next position; never used below a NUL node
  tnode* hi;
};

template <class T>
class TSTMap {
 public:
  // The root splits at 'm' from the first insertion on.
  TSTMap() {
    m_root.value = nullptr;
    m_root.splitchar = 'm';
    m_root.lo = nullptr;
    m_root.eq = nullptr;
    m_root.hi = nullptr;
  }
  ~TSTMap() { cleanup(&m_root); }

  // Stores `value` for `key`, replacing the pointer stored before. False for a null key.
  bool insert(const char* key, const T* value) {
    if (key == nullptr) return false;
    insert(&m_root, key, value);
    return true;
  }

  // The pointer stored for `key`, or null (also for a prefix of a stored key).
  T* get(const char* key) const {
    if (key == nullptr) return nullptr;
    const tnode<T>* node = &m_root;
    const char* s = key;
    while (node != nullptr) {
      const signed char c = static_cast<signed char>(*s);
      if (c < node->splitchar) {
        node = node->lo;
      } else if (c == node->splitchar) {
        if (c == 0) return node->value;
        node = node->eq;
        ++s;
      } else {
        node = node->hi;
      }
    }
    return nullptr;
  }

 protected:
  // Walks down the key without recursion and answers the subtree root it was given
  // (a new node when that was null).
  tnode<T>* insert(tnode<T>* node, const char* s, const T* value) {
    tnode<T>* top = nullptr;
    tnode<T>** link = &top;
    for (;;) {
      if (node == nullptr) node = newNode(static_cast<signed char>(*s));
      *link = node;
      const signed char c = static_cast<signed char>(*s);
      if (c < node->splitchar) {
        link = &node->lo;
      } else if (c == node->splitchar) {
        if (c == 0) {
          node->value = const_cast<T*>(value);
          return top;
        }
        link = &node->eq;
        ++s;
      } else {
        link = &node->hi;
      }
      node = *link;
    }
  }

  void cleanup(tnode<T>* node) {
    if (node == nullptr) return;
    cleanup(node->lo);
    if (node->splitchar != 0) cleanup(node->eq);
    cleanup(node->hi);
    if (node != &m_root) std::free(node);
  }

 private:
  TSTMap(const TSTMap&) = delete;
  TSTMap& operator=(const TSTMap&) = delete;

  static tnode<T>* newNode(signed char c) {
    tnode<T>* node = static_cast<tnode<T>*>(std::malloc(sizeof(tnode<T>)));
    if (node == nullptr) MThrowOutOfMemory();
    node->value = nullptr;
    node->splitchar = c;
    node->lo = nullptr;
    node->eq = nullptr;
    node->hi = nullptr;
    return node;
  }

  tnode<T> m_root;
};

#endif
