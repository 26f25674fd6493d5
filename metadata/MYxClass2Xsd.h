// The writer of a modeled class: a complexType with a sequence of its attributes,
// extending its parent class (or, for the request and reply classes of an operation,
// the base operation message types).
#ifndef METADATA_MYXCLASS2XSD_H
#define METADATA_MYXCLASS2XSD_H

#include "metadata/MYx2XsdElement.h"

class MModeledClassDescription;

class MYxClass2Xsd : public MYx2XsdElement {
 public:
  static const char* const s_pcClassName;  // "MYxClass2Xsd"

  // `baseName` is the parent class's full name (empty for a root class), or for an
  // operation message the name of the base type in the base namespace.
  MYxClass2Xsd(const MModeledClassDescription* modeledClass, const MBasicString& baseName, MXmlSchema* schema,
               unsigned char isOperationMessage);
  // Copies the base part, the mangled name and the extension head.
  MYxClass2Xsd(const MYxClass2Xsd& other);
  ~MYxClass2Xsd() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MYx2XsdElement::instanceOf(name); }
  MYx2XsdBase* clone() const override;
  MBasicString serialize() override;

  const MBasicString& getExtensionHead() const { return m_extensionHead; }

  static MYxClass2Xsd* downCast(MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<MYxClass2Xsd*>(writer) : nullptr;
  }
  static const MYxClass2Xsd* downCast(const MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<const MYxClass2Xsd*>(writer) : nullptr;
  }

 private:
  MYxClass2Xsd& operator=(const MYxClass2Xsd&) = delete;

  MBasicString m_extensionHead;
  // Set for an operation's request class: its base type declares the closures.
  bool m_bExtendsRequestType;
};

#endif
