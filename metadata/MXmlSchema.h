// One generated XML Schema document: the schema of one namespace, holding the writers
// of the classes, unions, sequences (and operations) defined in one repository folder.
//
// The XSD registry creates and owns the schemas; the metadata reader and the class
// registry add writers to them. A schema takes no lock of its own (see MXsdRegistry).
#ifndef METADATA_MXMLSCHEMA_H
#define METADATA_MXMLSCHEMA_H

#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "metadata/MYx2XsdBase.h"

class MMetaDescription;

class MXmlSchema : public MYx2XsdBase {
 public:
  static const char* const s_pcClassName;  // "MXmlSchema"

  // `schemaPath` is the repository folder the schema was made for, `key` its namespace
  // key (the namespace path after the base namespace URI).
  MXmlSchema(const MBasicString& schemaPath, const MBasicString& key);
  // Deletes every writer it holds.
  ~MXmlSchema() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MYx2XsdBase::instanceOf(name); }

  // A writer for a modeled class, operation, sequence class or union, added to this
  // schema; null for a description of any other kind.
  MYx2XsdBase* createXsdElement(const MMetaDescription* description);
  // A class writer for the request (kind 1) or reply (any other kind) class of an
  // operation, added to this schema.
  MYx2XsdBase* createXsdClassOpElement(const MMetaDescription* description, int kind);
  // The schema takes ownership.
  void addElement(MYx2XsdBase* writer);
  // Ownership goes back to the caller.
  void removeElement(MYx2XsdBase* writer);

  // "tns" for this schema's own namespace, else "ns1", "ns2"... in order of first
  // reference; every prefix given out is imported.
  MBasicString getNamespacePrefix(const MBasicString& className) override;
  void resolveImports() override;
  // Moves every writer whose class the registry placed in another namespace to the
  // schema of that namespace.
  void resolveCollisions(MXsdRegistry* registry);
  MBasicString serialize() override;
  void fillForeignElements(const MBasicString& key, MXsdRegistry& registry) override;

  const MBasicString& getSchemaPath() const { return m_schemaPath; }
  const MBasicString& getKey() const { return getMangledName(); }
  const MList<MBasicString>& getImports() const { return m_imports; }
  const MList<MYx2XsdBase*>& getElements() const { return m_elements; }

  static MXmlSchema* downCast(MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<MXmlSchema*>(writer) : nullptr;
  }
  static const MXmlSchema* downCast(const MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? static_cast<const MXmlSchema*>(writer) : nullptr;
  }

 private:
  MXmlSchema(const MXmlSchema&) = delete;
  MXmlSchema& operator=(const MXmlSchema&) = delete;

  MBasicString m_schemaPath;
  MList<MBasicString> m_imports;  // namespace keys, in order of first reference
  MMap<MBasicString, MBasicString> m_prefixes;  // namespace key to prefix
  MList<MBasicString> m_elementNames;  // the writers' mangled names, filled when the text is made
  MList<MYx2XsdBase*> m_elements;      // owned, in order of addition
  int m_iNextPrefix;
};

#endif
