/*
 * Describes a union class through two maps, one from member name to member description and one
 * from mangled to declared name. The constructor creates the maps and the destructor frees them,
 * but not the member descriptions. Since getMember matches the registered name, a mangled name has
 * to pass through getOriginalMemberName first.
 */
#include "metadata/MUnionDescription.h"

#include "KovUtil/MHeap.h"
#include "data/MData.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MMemberDescription.h"

const char* const MUnionDescription::s_pcClassName = "MUnionDescription";

MUnionDescription::MUnionDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner)
    : MBaseClassDescription(name, registry, owner), m_pMembers(nullptr), m_pMangledNames(nullptr) {
  setClassID(M_CLASSID_UNION_DESCRIPTION);
  try {
    m_pMembers = MHeapNew<MMap<MBasicString, MMemberDescription*>>(101);
    m_pMangledNames = MHeapNew<MMap<MBasicString, MBasicString>>(101);
  } catch (...) {
    // Null if the first allocation failed, which delete accepts. The second map needs no cleanup,
    // as nothing after its allocation can throw.
    delete m_pMembers;
    abandonRegistration();
    throw;
  }
}

MUnionDescription::~MUnionDescription() {
  delete m_pMembers;
  delete m_pMangledNames;
}

bool MUnionDescription::isValidData(const MData* data) const {
  // Identifier 15 is fixed for union values; same-named unions of two registries are
  // different objects and do not accept each other's values.
  return data != nullptr && data->getClassID() == M_CLASSID_UNION && data->getClassDescription() == this;
}

MMemberDescription* MUnionDescription::getMember(const MBasicString& name) const {
  MMemberDescription** held = m_pMembers->get(name);
  return held != nullptr ? *held : nullptr;
}

bool MUnionDescription::addUnionMemberDescription(MMemberDescription* member) {
  // The member is dereferenced unchecked, so it must not be null.
  m_pMembers->put(member->getMemberName(), member, 1);
  return true;
}

void MUnionDescription::addMangledNameToMap(const MBasicString& declaredName, const MBasicString& mangledName) {
  m_pMangledNames->put(mangledName, declaredName, 1);
}

// The result refers to the map's entry or to the caller's own argument, so it must not outlive
// either.
const MBasicString& MUnionDescription::getOriginalMemberName(const MBasicString& name) const {
  const MBasicString* declared = m_pMangledNames->get(name);
  return declared != nullptr ? *declared : name;
}
