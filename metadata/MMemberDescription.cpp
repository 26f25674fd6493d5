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

// The class is resolved lazily, and readers on several threads may complete it at once:
// each stores what the registry gives for the same name, so the pointer is read and
// written whole (acquire and release) and no reader sees a half-resolved one.
void MMemberDescription::sync() {
  if (__atomic_load_n(&m_pMemberClassDescription, __ATOMIC_ACQUIRE) == nullptr && m_pRegistry != nullptr) {
    __atomic_store_n(&m_pMemberClassDescription, m_pRegistry->getClassDescription(m_memberClassName),
                     __ATOMIC_RELEASE);
  }
}

MBaseClassDescription* MMemberDescription::getMemberClassDescription() const {
  // Resolution is lazy: a read may complete the cached pointer.
  MBaseClassDescription* resolved = __atomic_load_n(&m_pMemberClassDescription, __ATOMIC_ACQUIRE);
  if (resolved != nullptr) return resolved;
  const_cast<MMemberDescription*>(this)->sync();
  return __atomic_load_n(&m_pMemberClassDescription, __ATOMIC_ACQUIRE);
}
