#include "metadata/MMemberDescription.h"

#include "KovUtil/MHash.h"
#include "metadata/MClassRegistry.h"

const char* const MMemberDescription::s_pcClassName = "MMemberDescription";

MMemberDescription::MMemberDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner,
                                       const MBasicString& memberClassName)
    : MMetaDescription(name, registry, owner),
      m_uiMemberNameHash(0),
      m_pMemberClassDescription(nullptr),
      m_pRegistry(registry) {
  try {
    m_memberName = name;
    m_memberClassName = memberClassName;
    m_uiMemberNameHash = MHash::elfHash(m_memberName.c_str());
  } catch (...) {
    abandonRegistration();
    throw;
  }
}

MMemberDescription::~MMemberDescription() {}

void MMemberDescription::sync() {
  if (m_pMemberClassDescription == nullptr && m_pRegistry != nullptr) {
    m_pMemberClassDescription = m_pRegistry->getClassDescription(m_memberClassName);
  }
}

MBaseClassDescription* MMemberDescription::getMemberClassDescription() const {
  // Resolution is lazy: a read may complete the cached pointer.
  if (m_pMemberClassDescription == nullptr) const_cast<MMemberDescription*>(this)->sync();
  return m_pMemberClassDescription;
}
