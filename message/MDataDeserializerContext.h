// The reading state of one value: its kind (the class identifier of the value class
// to build) and the class it is read as. Each data form adds where it reads from.
#ifndef MESSAGE_MDATADESERIALIZERCONTEXT_H
#define MESSAGE_MDATADESERIALIZERCONTEXT_H

#include "KovUtil/MBasicString.h"

class MBaseClassDescription;
class MModeledClassDescription;
class MPrimitiveClassDescription;
class MSequenceClassDescription;
class MUnionDescription;

class MDataDeserializerContext {
 public:
  MDataDeserializerContext() : m_uiCategory(0), m_pClassDescription(nullptr) {}
  virtual ~MDataDeserializerContext() {}

  // Where the reader stands, for error texts.
  virtual MBasicString toString() const = 0;
  // The field or element being read.
  virtual MBasicString getNodeName() const = 0;

  unsigned int getCategory() const { return m_uiCategory; }
  void setCategory(unsigned int category) { m_uiCategory = category; }
  // Throws "YXSDKC-0087" naming the reading position when no class could be found.
  // Inline: every element of a document sets one.
  void setBCD(const MBaseClassDescription* description) {
    if (description == nullptr) raiseNoClass();
    m_pClassDescription = description;
  }
  const MPrimitiveClassDescription* getPCD() const;
  const MModeledClassDescription* getMCD() const;
  const MUnionDescription* getUCD() const;
  const MSequenceClassDescription* getSCD() const;

  // Reading positions are told apart by identity only.
  bool operator==(const MDataDeserializerContext& other) const { return this == &other; }

 private:
  MDataDeserializerContext(const MDataDeserializerContext&) = delete;
  MDataDeserializerContext& operator=(const MDataDeserializerContext&) = delete;

  // setBCD's refusal of a missing class.
  [[noreturn]] void raiseNoClass() const;

  unsigned int m_uiCategory;
  const MBaseClassDescription* m_pClassDescription;  // not owned
};

#endif
