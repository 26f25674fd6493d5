/*
 * Keeps a value together with its name and class description, and answers a writer's questions
 * about them, standing in 0, an empty text or a null description when there is no value.
 */
#include "message/MDataSerializerContext.h"

#include "data/MData.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"

// m_pName points into the context's own copy of the name, so m_name must be set first, which its
// earlier place in the class ensures.
MDataSerializerContext::MDataSerializerContext(const MBasicString& name, const MData* data)
    : m_name(name),
      m_pName(m_name->c_str()),
      m_pData(data),
      m_pClassDescription(data != nullptr ? data->getClassDescription() : nullptr) {}

// No copy is made, so the text must outlive the context. A null name becomes "", which keeps
// getNodeName from returning null.
MDataSerializerContext::MDataSerializerContext(BorrowedName name, const MData* data)
    : m_pName(name.text != nullptr ? name.text : ""),
      m_pData(data),
      m_pClassDescription(data != nullptr ? data->getClassDescription() : nullptr) {}

MDataSerializerContext::~MDataSerializerContext() {}

unsigned int MDataSerializerContext::getCategory() const { return m_pData != nullptr ? m_pData->getClassID() : 0; }

MBasicString MDataSerializerContext::toString() const {
  return m_pData != nullptr ? m_pData->toString() : MBasicString();
}

const MPrimitiveClassDescription* MDataSerializerContext::getPCD() const {
  return MPrimitiveClassDescription::downCast(m_pClassDescription);
}

const MModeledClassDescription* MDataSerializerContext::getMCD() const {
  return MModeledClassDescription::downCast(m_pClassDescription);
}

const MUnionDescription* MDataSerializerContext::getUCD() const {
  return MUnionDescription::downCast(m_pClassDescription);
}

const MSequenceClassDescription* MDataSerializerContext::getSCD() const {
  return MSequenceClassDescription::downCast(m_pClassDescription);
}
