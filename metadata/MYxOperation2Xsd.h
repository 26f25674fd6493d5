// The writer of an operation: the reply, request and exception elements that carry its
// calls in the XML data form.
#ifndef METADATA_MYXOPERATION2XSD_H
#define METADATA_MYXOPERATION2XSD_H

#include "KovUtil/MList.h"
#include "metadata/MYx2XsdBase.h"

class MMemberDescription;
class MOperationDescription;
class MYxAttribute2Xsd;

class MYxOperation2Xsd : public MYx2XsdBase {
 public:
  static const char* const s_pcClassName;  // "MYxOperation2Xsd"

  MYxOperation2Xsd(const MOperationDescription* operation, MXmlSchema* schema);
  // Deletes the request, reply and exception writers.
  ~MYxOperation2Xsd() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MYx2XsdBase::instanceOf(name); }
  void setParent(MXmlSchema* schema) override { m_pParent = schema; }
  MBasicString serialize() override;
  void resolveImports() override;
  MBasicString getNamespacePrefix(const MBasicString& className) override;

  // Writers for a parameter (a request writer when it is input, a reply writer when it
  // is output) or an exception; the one made last, or null when none was made.
  MYxAttribute2Xsd* createXsdElement(MMemberDescription* member);
  // `format` holds one "%s", which takes this writer's mangled name.
  MBasicString serializeElements(const char* format, MList<MYxAttribute2Xsd*>& writers, bool withReturn,
                                 const char* closing);

  const MBasicString& getReturnTypeReference() const { return m_returnTypeReference; }

  static MYxOperation2Xsd* downCast(MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<MYxOperation2Xsd*>(writer) : nullptr;
  }
  static const MYxOperation2Xsd* downCast(const MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<const MYxOperation2Xsd*>(writer)
                                                                   : nullptr;
  }

 private:
  MYxOperation2Xsd(const MYxOperation2Xsd&) = delete;
  MYxOperation2Xsd& operator=(const MYxOperation2Xsd&) = delete;

  MYxAttribute2Xsd* newWriter(MMemberDescription* member, MList<MYxAttribute2Xsd*>& list);

  MList<MYxAttribute2Xsd*> m_requestWriters;    // owned
  MList<MYxAttribute2Xsd*> m_replyWriters;      // owned
  MList<MYxAttribute2Xsd*> m_exceptionWriters;  // owned
  MXmlSchema* m_pParent;  // not owned
  MBasicString m_returnTypeReference;
};

#endif
