/*
 * Keeps string properties in one heap-allocated map that the bag creates and deletes; lookups copy
 * the stored text out to the caller.
 */
#include "metadata/MPropertyBag.h"

#include "KovUtil/MHeap.h"

MPropertyBagImpl::MPropertyBagImpl(int buckets)
    : m_pProperties(MHeapNew<MMap<MBasicString, MBasicString>>(buckets)) {}

MPropertyBagImpl::~MPropertyBagImpl() { delete m_pProperties; }

// An empty result can mean an absent name or a stored empty value; the overload with the output
// argument tells them apart.
MBasicString MPropertyBagImpl::getProperty(const MBasicString& name) const {
  const MBasicString* value = m_pProperties->get(name);
  return value != nullptr ? *value : MBasicString();
}

bool MPropertyBagImpl::getProperty(const MBasicString& name, MBasicString& value) const {
  const MBasicString* stored = m_pProperties->get(name);
  if (stored == nullptr) {
    // Overwrites whatever the caller's variable held, so an earlier lookup's text cannot be
    // mistaken for this one's.
    value = MBasicString();
    return false;
  }
  value = *stored;
  return true;
}

unsigned int MPropertyBagImpl::numProperties() const { return m_pProperties->size(); }

MPropertyEnumerator* MPropertyBagImpl::newPropertyEnumerator() const { return m_pProperties->newEnumerator(); }

void MPropertyBagImpl::setProperty(const MBasicString& name, const MBasicString& value) {
  m_pProperties->put(name, value, 1);
}
