/*
 * Collects the writers for one namespace and turns them into a single XML Schema text. Writers
 * come in through the create methods or addElement and belong to the schema until it is destroyed
 * or resolveCollisions hands them to another one. When the text is made, the writers resolve their
 * references first, so that prefixes requested through getNamespacePrefix are in the import list
 * before the header is written; the writers' own texts and one element declaration per writer
 * follow. Prefix numbers and positions in the import list must stay in step, because the header
 * finds each number by counting.
 */
#include "metadata/MXmlSchema.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/MXsdText.h"
#include "metadata/MYxClass2Xsd.h"
#include "metadata/MYxOperation2Xsd.h"
#include "metadata/MYxSequence2Xsd.h"
#include "metadata/MYxUnion2Xsd.h"

const char* const MXmlSchema::s_pcClassName = "MXmlSchema";

namespace {
MBasicString namespaceOf(const MBaseClassDescription* description) {
  MBasicString nsPath;
  MXmlSchemaUtil::yx2xsdNamespace(description->getFullName(), nsPath);
  return nsPath;
}
}  // namespace

// The prefix counter starts at 1 because serialize numbers the first import ns1.
MXmlSchema::MXmlSchema(const MBasicString& schemaPath, const MBasicString& key)
    : m_schemaPath(schemaPath), m_prefixes(101), m_iNextPrefix(1) {
  setClassID(M_CLASSID_XML_SCHEMA);
  setMangledName(key);
}

MXmlSchema::~MXmlSchema() {
  m_imports.clear();
  m_prefixes.clear();
  m_elementNames.clear();
  // Only writers still in the list are deleted; one taken out by removeElement belongs to somebody
  // else by now.
  for (MList<MYx2XsdBase*>::iterator it = m_elements.begin(); it != m_elements.end(); ++it) delete *it;
  m_elements.clear();
}

// The returned pointer is for further setup only: addElement has already made this schema the
// owner, so the caller must not delete it.
MYx2XsdBase* MXmlSchema::createXsdElement(const MMetaDescription* description) {
  if (description == nullptr) return nullptr;
  MYx2XsdBase* writer = nullptr;
  switch (description->getClassID()) {
    case M_CLASSID_MODELED_CLASS_DESCRIPTION: {
      const MModeledClassDescription* modeledClass = MModeledClassDescription::downCast(description);
      writer = MHeapNew<MYxClass2Xsd>(modeledClass, modeledClass->getParentClassName(), this, 0);
      writer->setClassShortName(modeledClass->getShortName());
      writer->setNamespace(namespaceOf(modeledClass));
      break;
    }
    // An operation writer gets neither a short name nor a namespace here, unlike the other three
    // kinds.
    case M_CLASSID_OPERATION_DESCRIPTION:
      writer = MHeapNew<MYxOperation2Xsd>(MOperationDescription::downCast(description), this);
      break;
    case M_CLASSID_SEQUENCE_CLASS_DESCRIPTION: {
      const MSequenceClassDescription* sequence = MSequenceClassDescription::downCast(description);
      writer = MHeapNew<MYxSequence2Xsd>(sequence, this);
      writer->setClassShortName(sequence->getShortName());
      writer->setNamespace(namespaceOf(sequence));
      break;
    }
    case M_CLASSID_UNION_DESCRIPTION: {
      const MUnionDescription* unionDescription = MUnionDescription::downCast(description);
      writer = MHeapNew<MYxUnion2Xsd>(unionDescription, this);
      writer->setClassShortName(unionDescription->getShortName());
      writer->setNamespace(namespaceOf(unionDescription));
      break;
    }
    default:
      return nullptr;
  }
  addElement(writer);
  return writer;
}

// The two parent type names are declared in the registry's scalar schema. Where createXsdElement
// returns null for a description it cannot use, this raises an error.
MYx2XsdBase* MXmlSchema::createXsdClassOpElement(const MMetaDescription* description, int kind) {
  const MModeledClassDescription* modeledClass = MModeledClassDescription::downCast(description);
  if (modeledClass == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MXmlSchema::createXsdClassOpElement");
  MYx2XsdBase* writer = MHeapNew<MYxClass2Xsd>(
      modeledClass, MBasicString(kind == 1 ? "new-operationRequestType" : "new-operationReplyType"), this, 1);
  writer->setNamespace(namespaceOf(modeledClass));
  addElement(writer);
  return writer;
}

void MXmlSchema::addElement(MYx2XsdBase* writer) {
  if (writer != nullptr) m_elements.append(writer);
}

// The writer must not be null, since its name is read. That name is dropped as well, so that no
// element declaration stays behind for a type this schema no longer writes.
void MXmlSchema::removeElement(MYx2XsdBase* writer) {
  m_elements.remove(writer);
  m_elementNames.remove(writer->getMangledName());
}

// The folder of the class decides the prefix. With schema path "/kovra/public/class/yx/a", a class
// in that folder gets "tns" at once; one in "/kovra/public/union/yx/a" has another path but the
// same key "/yx/a", so the second test gives "tns" too. The first class from "/yx/b" gets "ns1",
// and later ones find it in m_prefixes.
MBasicString MXmlSchema::getNamespacePrefix(const MBasicString& className) {
  const MBasicString parent = MStrUtil::getParentPath(className);
  if (parent == m_schemaPath) return MBasicString("tns");
  MBasicString nsPath;
  MXmlSchemaUtil::yx2xsdNamespace(parent, nsPath);
  MBasicString key;
  MXmlSchemaUtil::mangleNamespace(nsPath, key);
  if (key == getKey()) return MBasicString("tns");
  const MBasicString* known = m_prefixes.get(key);
  if (known != nullptr) return *known;
  // The counter moves only when a key is appended to m_imports, so prefix nsN always belongs to
  // the Nth import. serialize relies on this.
  const MBasicString prefix = MBasicString("ns") + MXsdText::number(static_cast<unsigned long>(m_iNextPrefix++));
  m_prefixes.put(key, prefix, 1);
  m_imports.append(key);
  return prefix;
}

void MXmlSchema::resolveImports() {
  // The names are those of the text being made: a second text must not list them twice.
  m_elementNames.clear();
  for (MList<MYx2XsdBase*>::iterator it = m_elements.begin(); it != m_elements.end(); ++it) {
    (*it)->resolveImports();
    m_elementNames.append((*it)->getMangledName());
  }
}

// Once a writer's class is known to the registry under another namespace, the writer moves there
// whole. Writers without a class description stay where they are, and so do those whose namespace
// is the bare base URI.
void MXmlSchema::resolveCollisions(MXsdRegistry* registry) {
  if (registry == nullptr) return;
  // The walk is over a copy: moving a writer changes the list.
  const MList<MYx2XsdBase*> writers(m_elements);
  const unsigned int baseLength = MXsdRegistry::getBaseUriLength();
  for (MList<MYx2XsdBase*>::iterator it = writers.begin(); it != writers.end(); ++it) {
    MYx2XsdBase* writer = *it;
    const MBaseClassDescription* description = writer->getClassDescription();
    if (description == nullptr) continue;
    const MBasicString ns = registry->getNamespaceForYxType(description->getFullName());
    if (ns == MXsdRegistry::BASE_NAMESPACE_URI) continue;
    // Schema keys are namespace URIs without the base, so cutting the base makes the two
    // comparable.
    const MBasicString key = ns.substr(baseLength);
    if (key == getKey()) continue;
    writer->setNamespace(key);
    // The writer leaves this list before the target takes it; held by both, it would be deleted
    // twice.
    removeElement(writer);
    MXmlSchema* target = registry->getXsd(key, description->getPathName(), 0);
    writer->setParent(target);
    target->addElement(writer);
  }
}

MBasicString MXmlSchema::serialize() {
  // This has to run before the header is built: a prefix first handed out later would be used in
  // the body without being declared or imported.
  resolveImports();
  const MBasicString base(MXsdRegistry::BASE_NAMESPACE_URI);
  const MBasicString own = MXsdText::attr(base + getKey());
  MBasicString text("<?xml version = \"1.0\" encoding = \"UTF-8\"?>\n");
  text += "<xsd:schema\nelementFormDefault = \"unqualified\"\nattributeFormDefault = \"unqualified\"\n";
  text += "targetNamespace = \"" + own + "\"\n";
  text += "xmlns:yx = \"" + base + "\"\n";
  text += "xmlns:tns = \"" + own + "\"\n";
  text += MBasicString("xmlns:xsd = \"") + MXsdText::XSD_NAMESPACE + "\"\n";
  // Counting from 1 in list order reproduces the numbers getNamespacePrefix gave out.
  unsigned long n = 1;
  for (MList<MBasicString>::iterator it = m_imports.begin(); it != m_imports.end(); ++it, ++n) {
    text += "xmlns:ns" + MXsdText::number(n) + " = \"" + MXsdText::attr(base + *it) + "\"\n";
  }
  text += ">\n";
  for (MList<MBasicString>::iterator it = m_imports.begin(); it != m_imports.end(); ++it) {
    const MBasicString ns = MXsdText::attr(base + *it);
    text += "<xsd:import namespace = \"" + ns + "\" schemaLocation = \"" + ns + "\"/>\n";
  }
  text += "<xsd:import namespace = \"" + base + "\" schemaLocation = \"" + base + "\"/>\n";
  for (MList<MYx2XsdBase*>::iterator it = m_elements.begin(); it != m_elements.end(); ++it) {
    text += (*it)->serialize();
  }
  // Each writer's type also gets a global element of the same name, so that a document can have it
  // as its root.
  for (MList<MBasicString>::iterator it = m_elementNames.begin(); it != m_elementNames.end(); ++it) {
    text += "<xsd:element name = \"" + *it + "\" type = \"tns:" + *it + "\"/>\n";
  }
  text += "</xsd:schema>\n";
  return text;
}

void MXmlSchema::fillForeignElements(const MBasicString& key, MXsdRegistry& registry) {
  for (MList<MYx2XsdBase*>::iterator it = m_elements.begin(); it != m_elements.end(); ++it) {
    // Records that this writer's namespace is answered by the schema stored under `key`, which the
    // registry's get falls back on.
    registry.addToForeignElementRegistry((*it)->getNamespace(), key);
    (*it)->fillForeignElements(key, registry);
  }
}
