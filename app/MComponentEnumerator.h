// A snapshot of the registered components of one class (and of classes derived from
// it), in the registry map's order. The registry lock is held only while the snapshot
// is taken: components registered later are not returned, and a component destroyed
// later is still in the snapshot, so a walker deletes only what it walks itself.
#ifndef APP_MCOMPONENTENUMERATOR_H
#define APP_MCOMPONENTENUMERATOR_H

#include "KovUtil/MHeap.h"
#include "KovUtil/MList.h"
#include "app/MComponentRegistry.h"

// Holds the registry lock from construction to destruction.
class MComponentEnumeratorImpl {
 public:
  explicit MComponentEnumeratorImpl(const MComponentRegistry* registry) : m_pRegistry(registry) {
    m_pRegistry->getMutex().WriteLock();
  }
  virtual ~MComponentEnumeratorImpl() { m_pRegistry->getMutex().WriteUnlock(); }

 private:
  MComponentEnumeratorImpl(const MComponentEnumeratorImpl&) = delete;
  MComponentEnumeratorImpl& operator=(const MComponentEnumeratorImpl&) = delete;
  const MComponentRegistry* m_pRegistry;
};

template <class T>
class MComponentEnumerator {
 public:
  explicit MComponentEnumerator(const MComponentRegistry* registry) : m_pImpl(nullptr), m_pRegistry(registry) {
    if (registry != nullptr) {
      m_pImpl = MHeapNew<MComponentEnumeratorImpl>(registry);
      try {
        for (auto it = registry->getComponentsMap().begin(); it != registry->getComponentsMap().end(); ++it) {
          T* component = T::downCast(*it->second());
          if (component != nullptr) m_snapshot.append(component);
        }
      } catch (...) {
        delete m_pImpl;
        throw;
      }
      delete m_pImpl;
      m_pImpl = nullptr;
    }
    m_position = m_snapshot.begin();
  }
  virtual ~MComponentEnumerator() {}

  // The next component of the snapshot, or null once all were returned.
  T* next() {
    if (m_position == m_snapshot.end()) return nullptr;
    T* component = *m_position;
    ++m_position;
    return component;
  }

 private:
  MComponentEnumerator(const MComponentEnumerator&) = delete;
  MComponentEnumerator& operator=(const MComponentEnumerator&) = delete;

  MComponentEnumeratorImpl* m_pImpl;  // only while the constructor runs
  const MComponentRegistry* m_pRegistry;
  MList<T*> m_snapshot;
  typename MList<T*>::iterator m_position;
};

#endif
