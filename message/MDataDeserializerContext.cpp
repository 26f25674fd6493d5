/*
 * Narrows the class description held by a reading context to the kind a reader asks for, and
 * raises the error for a missing one. The getters share the pointer stored by setBCD, which is
 * null until then.
 */
#include "message/MDataDeserializerContext.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"

void MDataDeserializerContext::raiseNoClass() const {
  // This must throw: setBCD would otherwise go on to store the null description.
  M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE,
          "Cannot create proper class description, while deserializing node: " + toString() + ">>> Context: ");
}

const MPrimitiveClassDescription* MDataDeserializerContext::getPCD() const {
  return MPrimitiveClassDescription::downCast(m_pClassDescription);
}

const MModeledClassDescription* MDataDeserializerContext::getMCD() const {
  return MModeledClassDescription::downCast(m_pClassDescription);
}

const MUnionDescription* MDataDeserializerContext::getUCD() const {
  return MUnionDescription::downCast(m_pClassDescription);
}

const MSequenceClassDescription* MDataDeserializerContext::getSCD() const {
  return MSequenceClassDescription::downCast(m_pClassDescription);
}
