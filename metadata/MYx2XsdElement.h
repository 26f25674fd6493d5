// The common part of the class and union writers: the schema they live in and the
// attribute writers of their members.
#ifndef METADATA_MYX2XSDELEMENT_H
#define METADATA_MYX2XSDELEMENT_H

#include "KovUtil/MList.h"
#include "metadata/MYx2XsdBase.h"

class MMemberDescription;
class MYxAttribute2Xsd;

class MYx2XsdElement : public MYx2XsdBase {
 public:
  // The mangled name is the mangled form of `name`.
  MYx2XsdElement(const MBasicString& name, unsigned int classId, MXmlSchema* schema);
  // Copies the base part; the copy has no attribute writers and no schema.
  MYx2XsdElement(const MYx2XsdElement& other);
  // Deletes the attribute writers.
  ~MYx2XsdElement() override;

  MYx2XsdBase* clone() const override { return nullptr; }
  void fillForeignElements(const MBasicString& key, MXsdRegistry& registry) override;
  // A writer moved to another schema takes the prefixes of its attributes' types from
  // that schema: a prefix is only meaningful in the schema that declared it.
  void setParent(MXmlSchema* schema) override;
  void resolveImports() override;
  MBasicString getNamespacePrefix(const MBasicString& className) override;

  // A writer for one member, owned by this writer; its mangled name is the member's
  // element name in the XML data form.
  virtual MYxAttribute2Xsd* createYxAttribute2Xsd(MMemberDescription* member);

  MXmlSchema* getParentSchema() const { return m_pParent; }

 protected:
  // The text of every attribute writer, in creation order, less those whose element
  // names are in `inherited` (a null-ended list): a type that extends a base declaring
  // them must not declare them again, or an element would match two particles.
  MBasicString serializeAttributes(const char* const* inherited = nullptr);

 private:
  MYx2XsdElement& operator=(const MYx2XsdElement&) = delete;

  MXmlSchema* m_pParent;                  // not owned
  MList<MYxAttribute2Xsd*> m_attributes;  // owned, in creation order
};

#endif
