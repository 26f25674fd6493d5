/*
 * Keeps string properties in a bag that the first setProperty creates; until then the readers
 * answer an empty string, false, null or 0. A registry given to the constructor takes the object
 * at once, and abandonRegistration takes it out again.
 */
#include "metadata/MMetaDescription.h"

#include "KovUtil/MHeap.h"
#include "metadata/MClassRegistry.h"

const char* const MMetaDescription::s_pcClassName = "MMetaDescription";

MMetaDescription::MMetaDescription(const MBasicString& name, MClassRegistry* registry, MMetaDescription* owner)
    : m_pOwnerDescription(owner), m_pClassRegistry(registry), m_pPropertyBag(nullptr), m_name(name) {
  // Only the base part exists here, so a virtual call made from addDescriptor would not reach the
  // subclass.
  if (m_pClassRegistry != nullptr) m_pClassRegistry->addDescriptor(this);
}

// Does not tell the registry, so a failing subclass constructor has to call abandonRegistration
// before this runs.
MMetaDescription::~MMetaDescription() { delete m_pPropertyBag; }

void MMetaDescription::abandonRegistration() {
  if (m_pClassRegistry != nullptr) m_pClassRegistry->removeDescriptor(this);
}

MBasicString MMetaDescription::getProperty(const MBasicString& name) const {
  return m_pPropertyBag != nullptr ? m_pPropertyBag->getProperty(name) : MBasicString();
}

bool MMetaDescription::getProperty(const MBasicString& name, MBasicString& value) const {
  return m_pPropertyBag != nullptr && m_pPropertyBag->getProperty(name, value);
}

MPropertyEnumerator* MMetaDescription::newPropertyEnumerator() const {
  return m_pPropertyBag != nullptr ? m_pPropertyBag->newPropertyEnumerator() : nullptr;
}

void MMetaDescription::setProperty(const MBasicString& name, const MBasicString& value) {
  if (m_pPropertyBag == nullptr) m_pPropertyBag = MHeapNew<MPropertyBagImpl>(5);
  m_pPropertyBag->setProperty(name, value);
}

unsigned int MMetaDescription::numProperties() const {
  return m_pPropertyBag != nullptr ? m_pPropertyBag->numProperties() : 0;
}
