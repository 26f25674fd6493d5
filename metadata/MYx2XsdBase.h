// The root of the schema writers: one piece of XML Schema text and the XML names under
// which a description's data travels. Schemas (MXmlSchema) are writers too, holding the
// writers of one namespace.
//
// Writers take no lock: they are built and written under the conditions the XSD
// registry gives for its schemas.
#ifndef METADATA_MYX2XSDBASE_H
#define METADATA_MYX2XSDBASE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MObject.h"

class MBaseClassDescription;
class MXmlSchema;
class MXsdRegistry;

class MYx2XsdBase : public MObject {
 public:
  static const char* const s_pcClassName;  // "MYx2XsdBase"

  MYx2XsdBase();
  // Copies namespace, class short name, mangled name and class description.
  MYx2XsdBase(const MYx2XsdBase& other);
  ~MYx2XsdBase() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }

  // A copy of the writer, or null for writers that cannot be copied.
  virtual MYx2XsdBase* clone() const { return nullptr; }
  virtual const MBasicString& getMangledName() const { return m_mangledName; }
  virtual const MBasicString& getClassShortName() const { return m_classShortName; }
  // Records the namespace paths this writer's parts refer to as living in `key`.
  virtual void fillForeignElements(const MBasicString& /*key*/, MXsdRegistry& /*registry*/) {}
  virtual void setParent(MXmlSchema* /*schema*/) {}
  virtual const MBaseClassDescription* getClassDescription() const { return m_pClassDescription; }
  virtual MBasicString serialize() { return MBasicString(); }
  virtual void resolveImports() { m_bImportsResolved = true; }
  // The prefix under which this writer's schema refers to the namespace of a class.
  virtual MBasicString getNamespacePrefix(const MBasicString& /*className*/) { return MBasicString(); }
  virtual const MBasicString& getNamespace() const { return m_namespace; }

  void setClassShortName(const MBasicString& shortName) { m_classShortName = shortName; }
  void setNamespace(const MBasicString& nsPath) { m_namespace = nsPath; }

  static MYx2XsdBase* downCast(MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? writer : nullptr;
  }
  static const MYx2XsdBase* downCast(const MYx2XsdBase* writer) {
    return writer != nullptr && writer->instanceOf(s_pcClassName) ? writer : nullptr;
  }

 protected:
  void setMangledName(const MBasicString& name) { m_mangledName = name; }
  void setClassDescription(const MBaseClassDescription* description) { m_pClassDescription = description; }
  bool areImportsResolved() const { return m_bImportsResolved; }

 private:
  MYx2XsdBase& operator=(const MYx2XsdBase&) = delete;

  MBasicString m_namespace;  // a namespace path
  const MBaseClassDescription* m_pClassDescription;  // not owned; null when none
  MBasicString m_classShortName;
  MBasicString m_mangledName;
  bool m_bImportsResolved;
};

#endif
