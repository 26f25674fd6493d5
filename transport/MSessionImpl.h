// What every session implementation keeps: its name, its delivery mode and the list of
// subscribers it polls or watches, and the two dispatch operations each transport
// implements. The derived implementation creates and deletes the subscriber list.
#ifndef TRANSPORT_MSESSIONIMPL_H
#define TRANSPORT_MSESSIONIMPL_H

#include "KovUtil/MBasicString.h"
#include "transport/MSubscriberSyncVector.h"

class MSessionImpl {
 public:
  static const char* const s_pcClassName;  // "MSessionImpl"

  MSessionImpl(const MBasicString& sessionName, int deliveryMode)
      : m_iDeliveryMode(deliveryMode), m_sessionName(sessionName), m_pSubscribers(nullptr) {}
  virtual ~MSessionImpl() {}
  // Waits for one event without a limit and dispatches it.
  virtual void nextEvent() = 0;
  // True when an event was dispatched within the limit.
  virtual bool nextEvent(unsigned long limitMs) = 0;
  virtual MBasicString getSessionName() const { return m_sessionName; }
  virtual const char* getClassName() const { return s_pcClassName; }
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }

  int getDeliveryMode() const { return m_iDeliveryMode; }
  void addSubscriber(MSubscriber* subscriber) { m_pSubscribers->append(subscriber); }
  void removeSubscriber(MSubscriber* subscriber) { m_pSubscribers->remove(subscriber); }
  int getSubscriberCount() const { return m_pSubscribers->size(); }
  MSubscriberSyncVector* getSubscribers() const { return m_pSubscribers; }

  static MSessionImpl* downCast(MSessionImpl* impl) {
    return impl != nullptr && impl->instanceOf(s_pcClassName) ? impl : nullptr;
  }
  static const MSessionImpl* downCast(const MSessionImpl* impl) {
    return impl != nullptr && impl->instanceOf(s_pcClassName) ? impl : nullptr;
  }

 protected:
  void setDeliveryMode(int mode) { m_iDeliveryMode = mode; }

  int m_iDeliveryMode;
  MBasicString m_sessionName;
  MSubscriberSyncVector* m_pSubscribers;  // owned by the derived implementation

 private:
  MSessionImpl(const MSessionImpl&) = delete;
  MSessionImpl& operator=(const MSessionImpl&) = delete;
};

#endif
