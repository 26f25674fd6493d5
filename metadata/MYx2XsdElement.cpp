/*
 * Manages the attribute writers of one schema element and joins their texts. The element owns each
 * writer from its creation until its own destruction. Prefixes come from the parent schema, so a
 * change of parent renews them, and resolveImports adds those that depend on innermost classes.
 */
#include "metadata/MYx2XsdElement.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "metadata/MMemberDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdRegistry.h"
#include "metadata/MXsdText.h"
#include "metadata/MYxAttribute2Xsd.h"

MYx2XsdElement::MYx2XsdElement(const MBasicString& name, unsigned int classId, MXmlSchema* schema)
    : m_pParent(schema) {
  setClassID(classId);
  MBasicString mangled;
  MXmlSchemaUtil::mangle(name, mangled);
  setMangledName(mangled);
}

// The copy gets neither parent nor attribute writers; sharing the writers would delete them twice.
MYx2XsdElement::MYx2XsdElement(const MYx2XsdElement& other) : MYx2XsdBase(other), m_pParent(nullptr) {}

MYx2XsdElement::~MYx2XsdElement() {
  for (MList<MYxAttribute2Xsd*>::iterator it = m_attributes.begin(); it != m_attributes.end(); ++it) delete *it;
}

void MYx2XsdElement::fillForeignElements(const MBasicString& key, MXsdRegistry& registry) {
  for (MList<MYxAttribute2Xsd*>::iterator it = m_attributes.begin(); it != m_attributes.end(); ++it) {
    registry.addToForeignElementRegistry((*it)->getNamespace(), key);
  }
}

void MYx2XsdElement::setParent(MXmlSchema* schema) {
  const bool moved = schema != m_pParent;
  m_pParent = schema;
  if (!moved) return;
  for (MList<MYxAttribute2Xsd*>::iterator it = m_attributes.begin(); it != m_attributes.end(); ++it) {
    (*it)->setNsPrefix(MXsdText::getNamespacePrefix_((*it)->getMemberClassName(), schema));
  }
  // This must follow the loop, which has just overwritten the prefixes of sequence-typed members
  // with those of their own class names. Before resolveImports has run, that call is left to do
  // it.
  if (areImportsResolved()) MXsdText::resolveInternal_(m_attributes, schema);
}

void MYx2XsdElement::resolveImports() {
  if (areImportsResolved()) return;
  // Every member is asked, not only those named in the sequence folders: a sequence
  // class may be named in its short form ("sequence[Item]"), and its item type still
  // needs the prefix of its innermost class.
  MXsdText::resolveInternal_(m_attributes, m_pParent);
  // Later calls return early, so add members first. If the parent was null, the flag still lets
  // setParent resolve the inner prefixes once a schema arrives.
  MYx2XsdBase::resolveImports();
}

MBasicString MYx2XsdElement::getNamespacePrefix(const MBasicString& className) {
  return MXsdText::getNamespacePrefix_(className, m_pParent);
}

// The returned writer stays owned by the element; callers must not delete it. The namespace stored
// here is what fillForeignElements later registers.
MYxAttribute2Xsd* MYx2XsdElement::createYxAttribute2Xsd(MMemberDescription* member) {
  if (member == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MYx2XsdElement::createYxAttribute2Xsd");
  MYxAttribute2Xsd* writer = MHeapNew<MYxAttribute2Xsd>(member, this);
  m_attributes.append(writer);
  MBasicString nsPath;
  MXmlSchemaUtil::yx2xsdNamespace(member->getMemberClassName(), nsPath);
  writer->setNamespace(nsPath);
  return writer;
}

// The inherited list ends with a null pointer, and a null list skips nothing. Names are compared
// in mangled form: with "id" inherited, members "id" and "size" yield only the text of "size".
MBasicString MYx2XsdElement::serializeAttributes(const char* const* inherited) {
  MBasicString text;
  for (MList<MYxAttribute2Xsd*>::iterator it = m_attributes.begin(); it != m_attributes.end(); ++it) {
    bool declared = false;
    for (const char* const* name = inherited; name != nullptr && *name != nullptr && !declared; ++name) {
      declared = (*it)->getMangledName() == *name;
    }
    if (!declared) text += (*it)->serialize();
  }
  return text;
}
