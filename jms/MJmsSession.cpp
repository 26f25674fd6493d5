/*
 * Ties a JMS session component to its working half: construction checks the factory type, builds
 * the implementation, hands it to the base and only then joins the application's list, which
 * destruction leaves first.
 */
#include "jms/MJmsSession.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "jms/MJmsSessionImpl.h"

const char* const MJmsSession::s_pcClassName = "MJmsSession";

MJmsSession::MJmsSession(MApp* app, const MBasicString& name, const MJmsConnectionSpec& spec)
    : MSession(app, name), m_JmsSessionImpl(nullptr) {
  if (spec.connFactoryType != 1 && spec.connFactoryType != 2) {
    M_THROW(M_ERR_USAGE_INVALID_CONN_FACTORY, spec.connFactoryName);
  }
  setClassID(CLASS_ID);
  m_JmsSessionImpl = new MJmsSessionImpl(app, name, spec);
  setSessionImpl(m_JmsSessionImpl);
  MAppImpl* body = app != nullptr ? app->getAppImpl() : nullptr;
  if (body != nullptr) body->addJmsSession(this);
}

MJmsSession::~MJmsSession() {
  MAppImpl* body = getApp() != nullptr ? getApp()->getAppImpl() : nullptr;
  if (body != nullptr) body->removeJmsSession(this);
  // Cleared but not deleted here, because the base deletes the implementation.
  m_JmsSessionImpl = nullptr;
}
