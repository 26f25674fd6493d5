/*
 * Adds three flags and an owned default value to the general member description. The parent class
 * is not stored but derived from the owner link on each call.
 */
#include "metadata/MAttributeDescription.h"

#include "data/MData.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MModeledClassDescription.h"

const char* const MAttributeDescription::s_pcClassName = "MAttributeDescription";

MAttributeDescription::MAttributeDescription(const MBasicString& name, MClassRegistry* registry,
                                             MMetaDescription* owner, const MBasicString& attributeClassName,
                                             unsigned char isKey, unsigned char isReadOnly, unsigned char isWriteOnly,
                                             MData* defaultValue)
    : MMemberDescription(name, registry, owner, attributeClassName),
      m_bKey(isKey),
      m_bReadOnly(isReadOnly),
      m_bWriteOnly(isWriteOnly),
      m_pDefaultValue(defaultValue) {
  setClassID(M_CLASSID_ATTRIBUTE_DESCRIPTION);
}

// Deleting needs the complete MData type, hence the data/MData.h include; the class header only
// forward-declares it. A null default is a no-op.
MAttributeDescription::~MAttributeDescription() { delete m_pDefaultValue; }

MModeledClassDescription* MAttributeDescription::getAttributeParentClassDescription() const {
  return MModeledClassDescription::downCast(getOwnerDescription());
}
