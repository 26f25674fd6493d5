/*
 * Ties the message bundle to the body's lifetime: construction initializes it before the error
 * messages, and destruction destroys it.
 */
#include "app/MAppImpl.h"

#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"

const char* const MAppImpl::s_pcClassName = "MAppImpl";

MAppImpl::MAppImpl(const MAppProperties* properties)
    : m_pAppProperties(properties), m_ucSubscriberAdvisorySent(0) {
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
}

MAppImpl::~MAppImpl() { MMessageBundle::destroy(); }
