/*
 * Writes a modeled class as an xsd:complexType whose sequence holds the declarations of its
 * attribute writers. The constructor settles the optional extension of a base type as ready text,
 * and serialize() puts that text in front of the sequence and closes its tags behind it. Attribute
 * writers are added through the base class between these two steps, and their order of creation is
 * the order of the elements.
 */
#include "metadata/MYxClass2Xsd.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdText.h"

const char* const MYxClass2Xsd::s_pcClassName = "MYxClass2Xsd";

namespace {
// The null check sits here because the base class constructor needs the name before this
// constructor's body can run.
const MBasicString& shortNameOf(const MModeledClassDescription* modeledClass) {
  if (modeledClass == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MYxClass2Xsd::MYxClass2Xsd");
  return modeledClass->getShortName();
}

// Compared with the base name in the constructor; a match on an operation message is what makes
// serialize() leave out the two closure elements.
const char kRequestBaseType[] = "new-operationRequestType";
// The elements kRequestBaseType declares, under their mangled names.
const char* const kRequestBaseMembers[] = {"__caret_closure_caret_", "__caret_userClosure_caret_", nullptr};
}  // namespace

MYxClass2Xsd::MYxClass2Xsd(const MModeledClassDescription* modeledClass, const MBasicString& baseName,
                           MXmlSchema* schema, unsigned char isOperationMessage)
    : MYx2XsdElement(shortNameOf(modeledClass), M_CLASSID_YX_CLASS_2_XSD, schema),
      m_bExtendsRequestType(isOperationMessage && baseName == kRequestBaseType) {
  setClassDescription(modeledClass);
  // A message base is used as given under the yx prefix, while a parent class is mangled and takes
  // its prefix from the schema.
  if (isOperationMessage) {
    m_extensionHead = MBasicString("<xsd:complexContent>\n <xsd:extension base = \"yx:") + baseName + "\">";
  } else if (!baseName.empty()) {
    const MBasicString prefix = schema != nullptr ? schema->getNamespacePrefix(baseName) : MBasicString();
    MBasicString parentType;
    MXmlSchemaUtil::mangle(MStrUtil::getShortName(baseName), parentType);
    m_extensionHead = MBasicString("<xsd:complexContent>\n <xsd:extension base = \"") + prefix + ":" + parentType +
                      "\">";
  }
}

MYxClass2Xsd::MYxClass2Xsd(const MYxClass2Xsd& other)
    : MYx2XsdElement(other), m_extensionHead(other.m_extensionHead), m_bExtendsRequestType(other.m_bExtendsRequestType) {
  setClassID(M_CLASSID_YX_CLASS_2_XSD);
}

MYxClass2Xsd::~MYxClass2Xsd() {}

// The copy starts without attribute writers, and its extension head keeps the prefix found in the
// original's schema.
MYx2XsdBase* MYxClass2Xsd::clone() const { return MHeapNew<MYxClass2Xsd>(*this); }

MBasicString MYxClass2Xsd::serialize() {
  const MBaseClassDescription* description = getClassDescription();
  MBasicString text("<xsd:complexType yx:directory = \"");
  text += MXsdText::attr(description != nullptr ? description->getPathName() : MBasicString());
  text += "\" name = \"";
  text += getMangledName();
  text += "\">\n ";
  text += m_extensionHead.empty() ? MBasicString(" ") : m_extensionHead;
  text += " \n <xsd:sequence>\n";
  text += serializeAttributes(m_bExtendsRequestType ? kRequestBaseMembers : nullptr);
  text += "</xsd:sequence>\n";
  // Must test the same condition as the head above: these two tags close what m_extensionHead
  // opened, and a root class opened neither.
  if (!m_extensionHead.empty()) text += "</xsd:extension>\n</xsd:complexContent>\n";
  text += "</xsd:complexType>\n";
  return text;
}
