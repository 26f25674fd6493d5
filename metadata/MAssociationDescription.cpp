/*
 * Models a link between two classes as an association holding two endpoints. An endpoint stores
 * only its class name and asks the registry for the class on each lookup, so attribute queries run
 * from endpoint to registry to class. Endpoints are built first; the association's constructor
 * then claims them through sync() and splits its own name.
 */
#include "metadata/MAssociationDescription.h"

#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

// The instanceOf() overrides compare this address, not the text, so callers should pass this
// constant rather than an equal string literal.
const char* const MAssociationEndpointDescription::s_pcClassName = "MAssociationEndpointDescription";
const char* const MAssociationDescription::s_pcClassName = "MAssociationDescription";

MAssociationEndpointDescription::MAssociationEndpointDescription(
    const MBasicString& roleName, MClassRegistry* registry, MMetaDescription* owner,
    const MBasicString& endpointClassName, MList<MBasicString>* keyAttributes, int minMultiplicity,
    int maxMultiplicity, MAssociationType type, unsigned char navigable)
    : MMetaDescription(roleName, registry, owner),
      m_iMinMultiplicity(minMultiplicity),
      m_iMaxMultiplicity(maxMultiplicity),
      m_eType(type),
      m_bNavigable(navigable),
      m_pKeyAttributes(keyAttributes) {
  setClassID(M_CLASSID_ASSOCIATION_ENDPOINT_DESCRIPTION);
  try {
    m_roleName = roleName;
    m_endpointClassName = endpointClassName;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the owned key list
    // must be freed here.
    delete m_pKeyAttributes;
    abandonRegistration();
    throw;
  }
}

MAssociationEndpointDescription::~MAssociationEndpointDescription() { delete m_pKeyAttributes; }

MModeledClassDescription* MAssociationEndpointDescription::getEndpointClass() const {
  MClassRegistry* registry = getClassRegistry();
  if (registry == nullptr) return nullptr;
  return MModeledClassDescription::downCast(registry->getClassDescription(m_endpointClassName));
}

MAttributeDescription* MAssociationEndpointDescription::getKeyAttribute(const MBasicString& name) const {
  MModeledClassDescription* endClass = getEndpointClass();
  return endClass != nullptr ? endClass->getAttribute(name) : nullptr;
}

const char* MAssociationEndpointDescription::getAssociationTypeString(MAssociationType type) {
  switch (type) {
    case REFERENCE:
      return "REFERENCE";
    case CONTAINMENT:
      return "CONTAINMENT";
    case CONSTRAINT_REF:
      return "CONSTRAINT_REF";
  }
  // Reached only by a value outside the enum, such as 3 cast to MAssociationType.
  return "BAD_ASSOC_TYPE";
}

MAssociationDescription::MAssociationDescription(const MBasicString& fullName, MClassRegistry* registry,
                                                 MMetaDescription* owner,
                                                 const MAssociationEndpointDescription* endpointA,
                                                 const MAssociationEndpointDescription* endpointB)
    : MMetaDescription(fullName, registry, owner), m_pEndpointA(endpointA), m_pEndpointB(endpointB) {
  setClassID(M_CLASSID_ASSOCIATION_DESCRIPTION);
  try {
    m_fullName = fullName;
    // During construction this virtual call runs this class's own sync(), even if a subclass
    // overrides it.
    sync();
    // Splits at the last slash: in "a/b/C" it is at index 3, giving short name "C" and path "a/b".
    // Without a slash the path stays empty.
    const unsigned int slash = fullName.rfind('/');
    if (slash == MBasicString::npos) {
      m_shortName = fullName;
    } else {
      m_shortName = fullName.substr(slash + 1);
      m_pathName = fullName.substr(0, slash);
    }
  } catch (...) {
    abandonRegistration();
    throw;
  }
}

MAssociationDescription::~MAssociationDescription() {}

void MAssociationDescription::sync() {
  // The ends are held read-only but take this association as their owner.
  const MAssociationEndpointDescription* ends[2] = {m_pEndpointA, m_pEndpointB};
  for (const MAssociationEndpointDescription* end : ends) {
    // Skipping an end already owned lets sync() be repeated without effect, and covers one
    // endpoint passed as both ends.
    if (end != nullptr && end->getOwnerDescription() != this) {
      const_cast<MAssociationEndpointDescription*>(end)->setOwnerDescription(this);
    }
  }
}
