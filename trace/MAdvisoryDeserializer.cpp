/*
 * Reads the advisory elements of a configuration source and turns each into a live subscription, a
 * mapping filed for later, or both. Elements reach readAdvisory through readAny. The application
 * must be set before reading, because readAdvisory raises an error without its advisory component
 * and configuration.
 */
#include "trace/MAdvisoryDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryConfig.h"

MAdvisoryDeserializer::MAdvisoryDeserializer() : m_pApp(nullptr) {
  // Only the section is registered as a category to request; the single element just gets its
  // name.
  supportedCategories()->put(M_ADVISORIES, M_ADVISORIES, 1);
  getCategoryStringMap()->put(M_ADVISORIES, MBasicString("advisories"), 1);
  getCategoryStringMap()->put(M_ADVISORY, MBasicString("advisory"), 1);
}

MObject* MAdvisoryDeserializer::deserialize(const MPropertySource& source) {
  const MBasicString root = source.getRootPath();
  createContextMgr(source);
  pushContext(root);
  if (source.getCategory() == M_ADVISORIES) readAllOf(M_ADVISORY);
  popContext();
  discardContextMgr();
  return nullptr;
}

MObject* MAdvisoryDeserializer::readAny(unsigned int category) {
  return category == M_ADVISORY ? readAdvisory() : nullptr;
}

MAdvisory* MAdvisoryDeserializer::readAdvisory() {
  const MBasicString subject = getRequiredString("subject");
  // Without the runtime's advisory component and configuration nothing could be set up.
  MAdvisory* advisory = m_pApp != nullptr ? m_pApp->getAdvisory() : nullptr;
  MAdvisoryConfig* config = m_pApp != nullptr ? m_pApp->getMAdvisoryConfig() : nullptr;
  if (advisory == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MAdvisory");
  if (config == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MAdvisoryConfig");

  // A copy, because addConfigMapping takes its subject by non-const reference.
  MBasicString filed = subject;
  const int sessions = getPropertyCount("session");
  if (sessions <= 0) {
    advisory->addSubscription(subject, MAdvisory::s_sProcessTransport);
    // The empty session name files the subject under "_ALL_".
    config->addConfigMapping(filed, MBasicString());
    return nullptr;
  }
  for (int i = 0; i < sessions; ++i) {
    // Entries are numbered from 0: "session|0", "session|1" and so on.
    const MBasicString key = "session|" + MStrUtil::int2string(i, 0);
    const MBasicString session = getOptionalString(key.c_str(), "");
    if (session == MAdvisory::s_sProcessTransport) {
      advisory->addSubscription(subject, session);
    } else {
      config->addConfigMapping(filed, session);
    }
  }
  return advisory;
}
