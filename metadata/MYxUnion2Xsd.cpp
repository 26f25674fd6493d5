/*
 * Turns a union's description into XSD text: construction passes the short name, class id and
 * schema to the base element, and serialize() later joins the path name, mangled name and
 * attribute text into one string.
 */
#include "metadata/MYxUnion2Xsd.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXsdText.h"

// The class's own check in instanceOf compares this address, not the characters.
const char* const MYxUnion2Xsd::s_pcClassName = "MYxUnion2Xsd";

namespace {
// Checks for null here because the base initializer needs the name before the constructor body can
// run.
const MBasicString& shortNameOf(const MUnionDescription* unionDescription) {
  if (unionDescription == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MYxUnion2Xsd::MYxUnion2Xsd");
  return unionDescription->getShortName();
}
}  // namespace

MYxUnion2Xsd::MYxUnion2Xsd(const MUnionDescription* unionDescription, MXmlSchema* schema)
    : MYx2XsdElement(shortNameOf(unionDescription), M_CLASSID_YX_UNION_2_XSD, schema) {
  setClassDescription(unionDescription);
}

MYxUnion2Xsd::MYxUnion2Xsd(const MYxUnion2Xsd& other) : MYx2XsdElement(other) {
  setClassID(M_CLASSID_YX_UNION_2_XSD);
}

MYxUnion2Xsd::~MYxUnion2Xsd() {}

MYx2XsdBase* MYxUnion2Xsd::clone() const { return MHeapNew<MYxUnion2Xsd>(*this); }

MBasicString MYxUnion2Xsd::serialize() {
  const MBaseClassDescription* description = getClassDescription();
  MBasicString text("<xsd:complexType yx:directory = \"");
  // Without a description the directory attribute is still written, from an empty string.
  text += MXsdText::attr(description != nullptr ? description->getPathName() : MBasicString());
  text += "\" name = \"";
  text += getMangledName();
  text += "\">\n<xsd:choice>\n";
  text += serializeAttributes();
  text += "</xsd:choice>\n</xsd:complexType>\n";
  return text;
}
