// A session of another transport than the bus (a JMS session, to the code that asks):
// the transport-neutral defaults of the session base, with a delivery mode.
#ifndef TESTS_APP_NEUTRALSESSION_H
#define TESTS_APP_NEUTRALSESSION_H

#include "transport/MSession.h"
#include "transport/MSessionImpl.h"
#include "transport/MSubscriberSyncVector.h"

namespace apptest {

class NeutralSessionImpl : public MSessionImpl {
 public:
  NeutralSessionImpl(const MBasicString& name, int mode) : MSessionImpl(name, mode) {
    m_pSubscribers = new MSubscriberSyncVector();
  }
  ~NeutralSessionImpl() override { delete m_pSubscribers; }
  void nextEvent() override {}
  bool nextEvent(unsigned long) override { return false; }
};

class NeutralSession : public MSession {
 public:
  NeutralSession(MApp* app, const MBasicString& name, int mode) : MSession(app, name) {
    setSessionImpl(new NeutralSessionImpl(name + "-impl", mode));
  }
};

}  // namespace apptest

#endif
