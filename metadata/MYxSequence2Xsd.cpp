/*
 * Writes a sequence class as a named xsd:complexType with a repeated "item" element. The
 * constructor works out the mangled type name and the prefix and type name of the contained class;
 * setParent() renews the prefix when the schema changes. serialize() then chooses the item's form
 * by the contained class's ID, using the stored names only where the item refers to a named type.
 */
#include "metadata/MYxSequence2Xsd.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MRestrictedFixedClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdText.h"
#include "metadata/MYxAttribute2Xsd.h"

const char* const MYxSequence2Xsd::s_pcClassName = "MYxSequence2Xsd";

MYxSequence2Xsd::MYxSequence2Xsd(const MSequenceClassDescription* sequenceClass, MXmlSchema* schema)
    : m_pSequenceClass(sequenceClass), m_pParent(schema) {
  if (sequenceClass == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MYxSequence2Xsd::MYxSequence2Xsd");
  setClassDescription(sequenceClass);
  MBasicString name;
  MXmlSchemaUtil::mangle(sequenceClass->getShortName(), name);
  setMangledName(name);
  // Works from the contained class's name, not its description, so the names are set even if the
  // description is null.
  const MBasicString& contained = sequenceClass->getContainedClassName();
  m_itemPrefix = MXsdText::getNamespacePrefix_(contained, schema);
  MXmlSchemaUtil::mangle(MStrUtil::getShortName(contained), m_itemTypeName);
}

// The copy belongs to no schema but keeps the old prefix. As its parent is null, the first
// setParent() with a real schema looks the prefix up again.
MYxSequence2Xsd::MYxSequence2Xsd(const MYxSequence2Xsd& other)
    : MYx2XsdBase(other),
      m_pSequenceClass(other.m_pSequenceClass),
      m_pParent(nullptr),
      m_itemPrefix(other.m_itemPrefix),
      m_itemTypeName(other.m_itemTypeName) {}

MYxSequence2Xsd::~MYxSequence2Xsd() {}

MYx2XsdBase* MYxSequence2Xsd::clone() const { return MHeapNew<MYxSequence2Xsd>(*this); }

void MYxSequence2Xsd::setParent(MXmlSchema* schema) {
  // Detaching with null keeps the last prefix, and setting the same schema again skips the lookup.
  if (schema != m_pParent && schema != nullptr) {
    m_itemPrefix = MXsdText::getNamespacePrefix_(m_pSequenceClass->getContainedClassName(), schema);
  }
  m_pParent = schema;
}

MBasicString MYxSequence2Xsd::serialize() {
  const MBasicString shortName = MXsdText::attr(m_pSequenceClass->getShortName());
  MBasicString text("<xsd:complexType yx:directory = \"");
  text += MXsdText::attr(m_pSequenceClass->getPathName());
  text += "\" yx:sequenceName = \"";
  text += shortName;
  text += "\" yx:name = \"";
  text += shortName;
  text += "\" name = \"";
  text += getMangledName();
  text += "\">\n<xsd:sequence>\n";

  // Uses the same rule as the attribute writers, so both forms of a sequence agree: a maximum
  // length of 5 gives "5", an unlimited class "unbounded".
  const MBasicString max = MYxAttribute2Xsd::maxOccursOf(m_pSequenceClass);
  const MBaseClassDescription* contained = m_pSequenceClass->getContainedClassDescription();
  // Zero stands for a missing contained class; its case below writes no item, which leaves the
  // type with an empty sequence.
  const unsigned int id = contained != nullptr ? contained->getClassID() : 0;
  const MBasicString itemHead = MBasicString("<xsd:element minOccurs = \"0\" maxOccurs = \"") + max;
  switch (id) {
    case 0:
      break;
    // A nested sequence is referred to by its own type name here, unlike in the attribute writer,
    // which spells it out in place. That type must therefore be declared in the schema the prefix
    // stands for.
    case M_CLASSID_MODELED_CLASS_DESCRIPTION:
    case M_CLASSID_SEQUENCE_CLASS_DESCRIPTION:
    case M_CLASSID_UNION_DESCRIPTION:
      text += itemHead + "\" name = \"item\" type = \"" + m_itemPrefix + ":" + m_itemTypeName + "\"/>\n";
      break;
    // Digits are limited inline, so no named type is needed: length 8 and precision 3 allow 8
    // digits in total, 3 of them after the point.
    case M_CLASSID_RESTRICTED_FIXED_CLASS_DESCRIPTION: {
      const MRestrictedFixedClassDescription* fixed = MRestrictedFixedClassDescription::downCast(contained);
      text += itemHead +
              "\" name = \"item\">\n<xsd:simpleType>\n<xsd:restriction base = \"yx:fixed\">\n"
              "<xsd:totalDigits value = \"" +
              MXsdText::signedNumber(fixed->getLength()) + "\"/>\n<xsd:fractionDigits value = \"" +
              MXsdText::signedNumber(fixed->getPrecision()) +
              "\"/>\n</xsd:restriction>\n</xsd:simpleType>\n</xsd:element>\n";
      break;
    }
    case M_CLASSID_RESTRICTED_SIZE_CLASS_DESCRIPTION: {
      const MRestrictedSizeClassDescription* sized = MRestrictedSizeClassDescription::downCast(contained);
      const char* base = sized->isChar() ? "yx:char" : (sized->isBinary() ? "yx:binary" : nullptr);
      // Leaves only the item out. The head is already in the text, so the closing tags after the
      // switch must still be reached.
      if (base == nullptr) break;
      text += itemHead + "\" name = \"item\">\n<xsd:simpleType>\n<xsd:restriction base = \"" + base + "\">\n" +
              "<xsd:maxLength value = \"" + MXsdText::number(sized->getMaximumSize()) + "\"/>\n" +
              "</xsd:restriction>\n</xsd:simpleType>\n</xsd:element>\n";
      break;
    }
    default:
      // Takes in the primitives, whose IDs must lie without gaps between these two bounds. Any
      // other ID adds no item.
      if (id >= M_CLASSID_PRIMITIVE_I1 && id <= M_CLASSID_PRIMITIVE_ASSOC_LIST) {
        text += itemHead + "\" name = \"item\" type = \"" + MXmlSchemaUtil::getBaseXsdType(id) + "\"/>\n";
      }
      break;
  }
  // Reached from every case, so the complexType is closed whether or not an item was written.
  text += "</xsd:sequence>\n</xsd:complexType>\n";
  return text;
}
