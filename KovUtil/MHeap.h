// Heap allocation for the containers: an exhausted heap is reported as the library's
// shared out-of-memory exception, never as std::bad_alloc.
#ifndef KOVUTIL_MHEAP_H
#define KOVUTIL_MHEAP_H

#include "KovUtil/MException.h"

#include <new>
#include <utility>

template <class T, class... Args>
T* MHeapNew(Args&&... args) {
  try {
    return new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
}

// The same in storage a placement form of operator new takes from `place`.
template <class T, class Place, class... Args>
T* MHeapNewAt(Place& place, Args&&... args) {
  try {
    return new (place) T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
}

// An array of n default-built elements, released with delete[].
template <class T>
T* MHeapNewArray(unsigned long n) {
  try {
    return new T[n];
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
}

#endif
