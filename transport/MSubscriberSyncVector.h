// The subscribers that consume through one session implementation, under one lock,
// with a round-robin cursor for the sessions that poll their consumers one at a time.
// The list never owns the subscribers.
//
// The lock lets its holder take it again (recursive under the multi-threaded strategy,
// a no-op otherwise): getNext asks size and at while it holds it, and callers hold it
// through getMutex across size and getNext. getNext moves the cursor under the read
// lock only, so its callers serialise their calls themselves.
#ifndef TRANSPORT_MSUBSCRIBERSYNCVECTOR_H
#define TRANSPORT_MSUBSCRIBERSYNCVECTOR_H

#include "KovUtil/MMutex.h"
#include "KovUtil/MVector.h"

class MSubscriber;

class MSubscriberSyncVector : public MVector<MSubscriber*> {
 public:
  MSubscriberSyncVector() : m_iCursor(0) {}
  ~MSubscriberSyncVector() override {}

  void append(MSubscriber* const& subscriber) {
    MScopedWriteLockGuard guard(m_lock);
    MVector<MSubscriber*>::append(subscriber);
  }
  // The first occurrence only; false when the subscriber is not in the list.
  bool remove(MSubscriber* const& subscriber) {
    MScopedWriteLockGuard guard(m_lock);
    return MVector<MSubscriber*>::remove(subscriber);
  }
  int size() const {
    MScopedReadLockGuard guard(m_lock);
    return MVector<MSubscriber*>::size();
  }
  // Outside 0 to size - 1: the vector range error ("YXSDKC-0145").
  MSubscriber* const& at(int index) const {
    MScopedReadLockGuard guard(m_lock);
    return MVector<MSubscriber*>::at(index);
  }
  // The next subscriber in round-robin order; the vector range error on an empty list.
  MSubscriber* const& getNext() {
    MScopedReadLockGuard guard(m_lock);
    if (m_iCursor >= size()) m_iCursor = 0;
    MSubscriber* const& next = at(m_iCursor);
    ++m_iCursor;
    return next;
  }
  MMutex& getMutex() { return m_lock; }

 private:
  mutable MMutex m_lock;
  int m_iCursor;
};

#endif
