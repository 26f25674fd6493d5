// The writer of a sequence class: a complexType with one repeated element "item".
#ifndef METADATA_MYXSEQUENCE2XSD_H
#define METADATA_MYXSEQUENCE2XSD_H

#include "metadata/MYx2XsdBase.h"

class MSequenceClassDescription;

class MYxSequence2Xsd : public MYx2XsdBase {
 public:
  static const char* const s_pcClassName;  // "MYxSequence2Xsd"

  MYxSequence2Xsd(const MSequenceClassDescription* sequenceClass, MXmlSchema* schema);
  // Copies the base part, the sequence class and the item's prefix and type name.
  MYxSequence2Xsd(const MYxSequence2Xsd& other);
  ~MYxSequence2Xsd() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MYx2XsdBase::instanceOf(name); }
  MYx2XsdBase* clone() const override;
  // A sequence moved to another schema takes its item's prefix from that schema.
  void setParent(MXmlSchema* schema) override;
  MBasicString serialize() override;

  const MBasicString& getItemPrefix() const { return m_itemPrefix; }
  const MBasicString& getItemTypeName() const { return m_itemTypeName; }

  static MYxSequence2Xsd* downCast(MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<MYxSequence2Xsd*>(writer) : nullptr;
  }
  static const MYxSequence2Xsd* downCast(const MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<const MYxSequence2Xsd*>(writer)
                                                                   : nullptr;
  }

 private:
  MYxSequence2Xsd& operator=(const MYxSequence2Xsd&) = delete;

  const MSequenceClassDescription* m_pSequenceClass;  // not owned
  MXmlSchema* m_pParent;                              // not owned
  MBasicString m_itemPrefix;
  MBasicString m_itemTypeName;
};

#endif
