// The session component through which endpoints reach a JMS server. It holds one
// reference to the shared connection of its spec (through its implementation) and joins
// the application's list of JMS sessions, whose event loop polls its subscribers: JMS
// messages reach listeners only on the thread that asks for the next event.
//
// Found by name through the component registry:
//   MJmsSession::downCast(registry->getComponentByName(name))
#ifndef JMS_MJMSSESSION_H
#define JMS_MJMSSESSION_H

#include "jms/MJmsConnectionSpec.h"
#include "transport/MSession.h"

class MJmsSessionImpl;

class MJmsSession : public MSession {
 public:
  static const char* const s_pcClassName;  // "MJmsSession"
  static const unsigned int CLASS_ID = 130;

  // Registers the component, refuses a factory type other than 1 or 2
  // (M_ERR_USAGE_INVALID_CONN_FACTORY with the factory name), connects (the connection's
  // failures and a non-numeric reconnect property pass) and joins the application's JMS
  // sessions. A failure leaves the name free again.
  MJmsSession(MApp* app, const MBasicString& name, const MJmsConnectionSpec& spec);
  // Leaves the application's JMS sessions; the implementation then releases the connection.
  ~MJmsSession() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSession::instanceOf(name); }

  MJmsSessionImpl* getJmsSessionImpl() const { return m_JmsSessionImpl; }

  static MJmsSession* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MJmsSession*>(component)
                                                                        : nullptr;
  }
  static const MJmsSession* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MJmsSession*>(component)
               : nullptr;
  }
  static MJmsSession* downCast(MSession* session) { return downCast(static_cast<MComponent*>(session)); }
  static const MJmsSession* downCast(const MSession* session) {
    return downCast(static_cast<const MComponent*>(session));
  }

 private:
  MJmsSession(const MJmsSession&) = delete;
  MJmsSession& operator=(const MJmsSession&) = delete;

  MJmsSessionImpl* m_JmsSessionImpl;  // the base's implementation, which the base deletes
};

#endif
