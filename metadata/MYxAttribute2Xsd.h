// The writer of one member: an attribute of a modeled class, a union member, or an
// operation parameter or exception. It writes one element declaration and fixes the
// member's element name in the XML data form (its mangled name).
#ifndef METADATA_MYXATTRIBUTE2XSD_H
#define METADATA_MYXATTRIBUTE2XSD_H

#include "metadata/MYx2XsdBase.h"

class MMemberDescription;

class MYxAttribute2Xsd : public MYx2XsdBase {
 public:
  static const char* const s_pcClassName;  // "MYxAttribute2Xsd"

  // The owner is the writer that made this one; it gives the prefix of the member
  // class's namespace.
  MYxAttribute2Xsd(MMemberDescription* member, MYx2XsdBase* owner);
  ~MYxAttribute2Xsd() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MYx2XsdBase::instanceOf(name); }

  void setParent(MXmlSchema* schema) override;
  MBasicString serialize() override;

  void setNsPrefix(const MBasicString& prefix) { m_typePrefix = prefix; }
  const MBasicString& getNsPrefix() const { return m_typePrefix; }
  const MBasicString& getTypeName() const { return m_typeName; }
  const MBasicString& getMemberClassName() const;
  // The full name of the modeled class or union innermost in a sequence-typed member;
  // the empty text for any other member.
  MBasicString getInnerContainedClassName() const;
  MBasicString getInnerContainedClassName(const MBaseClassDescription* description) const;
  // The element of a sequence-typed member; a nested sequence is written as an element
  // "item" whose outer maximum occurrence is its enclosing sequence's.
  MBasicString serializeSequenceClassDescription(const char* name, const MBaseClassDescription* sequenceClass,
                                                 const MBasicString& outerMaxOccurs) const;

  static MYxAttribute2Xsd* downCast(MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<MYxAttribute2Xsd*>(writer) : nullptr;
  }
  static const MYxAttribute2Xsd* downCast(const MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<const MYxAttribute2Xsd*>(writer)
                                                                   : nullptr;
  }

  // "unbounded" for an unlimited sequence class, else its maximum length.
  static MBasicString maxOccursOf(const MBaseClassDescription* sequenceClass);

 private:
  MYxAttribute2Xsd(const MYxAttribute2Xsd&) = delete;
  MYxAttribute2Xsd& operator=(const MYxAttribute2Xsd&) = delete;

  MMemberDescription* m_pMember;  // not owned
  MBasicString m_typePrefix;
  MBasicString m_typeName;
  MYx2XsdBase* m_pOwner;  // not owned
};

#endif
