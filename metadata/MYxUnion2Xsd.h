// The writer of a union: a complexType with a choice of its members.
#ifndef METADATA_MYXUNION2XSD_H
#define METADATA_MYXUNION2XSD_H

#include "metadata/MYx2XsdElement.h"

class MUnionDescription;

class MYxUnion2Xsd : public MYx2XsdElement {
 public:
  static const char* const s_pcClassName;  // "MYxUnion2Xsd"

  MYxUnion2Xsd(const MUnionDescription* unionDescription, MXmlSchema* schema);
  // Copies the base part and the mangled name.
  MYxUnion2Xsd(const MYxUnion2Xsd& other);
  ~MYxUnion2Xsd() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MYx2XsdElement::instanceOf(name); }
  MYx2XsdBase* clone() const override;
  MBasicString serialize() override;

  static MYxUnion2Xsd* downCast(MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<MYxUnion2Xsd*>(writer) : nullptr;
  }
  static const MYxUnion2Xsd* downCast(const MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<const MYxUnion2Xsd*>(writer) : nullptr;
  }

 private:
  MYxUnion2Xsd& operator=(const MYxUnion2Xsd&) = delete;
};

#endif
