/*
 * Turns one member description into the text of one xsd:element declaration. The constructor
 * derives the mangled element name, the mangled type name and the type's namespace prefix, and
 * serialize() later chooses a form by the class ID of the member's class. Modeled classes and
 * unions become a reference to a named type, restricted classes an inline simpleType, and
 * sequences a wrapper element around repeated "item" elements. An empty text means that no
 * declaration is written. The prefix must be right before serialize() runs, since nothing looks it
 * up again there.
 */
#include "metadata/MYxAttribute2Xsd.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MMemberDescription.h"
#include "metadata/MRestrictedFixedClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MXmlSchema.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdText.h"

// instanceOf() compares this pointer and not the characters behind it, so the address held here is
// what identifies the type in downCast().
const char* const MYxAttribute2Xsd::s_pcClassName = "MYxAttribute2Xsd";

namespace {

using MXsdText::mangled;

// The simpleType of a restricted class (fixed length and precision, or the maximum size
// of a char or binary class); the empty text for a restricted size class of neither kind.
MBasicString restrictionOf(const MBaseClassDescription* description) {
  // The two kinds are told apart by trying one downcast after the other. A fixed class of length
  // 10 and precision 2 gives totalDigits 10 and fractionDigits 2.
  const MRestrictedFixedClassDescription* fixed = MRestrictedFixedClassDescription::downCast(description);
  if (fixed != nullptr) {
    return MBasicString("<xsd:simpleType>\n<xsd:restriction base = \"yx:fixed\">\n<xsd:totalDigits value = \"") +
           MXsdText::signedNumber(fixed->getLength()) + "\"/>\n<xsd:fractionDigits value = \"" +
           MXsdText::signedNumber(fixed->getPrecision()) + "\"/>\n</xsd:restriction>\n</xsd:simpleType>\n";
  }
  const MRestrictedSizeClassDescription* sized = MRestrictedSizeClassDescription::downCast(description);
  if (sized == nullptr) return MBasicString();
  // Only char and binary have a base type to restrict. For anything else the empty text tells the
  // callers to drop the whole element, not to write one without a type.
  const char* base = sized->isChar() ? "yx:char" : (sized->isBinary() ? "yx:binary" : nullptr);
  if (base == nullptr) return MBasicString();
  return MBasicString("<xsd:simpleType>\n<xsd:restriction base = \"") + base + "\">\n<xsd:maxLength value = \"" +
         MXsdText::number(sized->getMaximumSize()) + "\"/>\n</xsd:restriction>\n</xsd:simpleType>\n";
}

}  // namespace

// The owner is asked for the prefix during construction, so it must already be able to answer
// getNamespacePrefix(). With a null owner the prefix stays empty until setNsPrefix() supplies one.
MYxAttribute2Xsd::MYxAttribute2Xsd(MMemberDescription* member, MYx2XsdBase* owner)
    : m_pMember(member), m_pOwner(owner) {
  // Must come before the first use of the member, whose names are read just below.
  if (member == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MYxAttribute2Xsd::MYxAttribute2Xsd");
  setClassID(M_CLASSID_YX_ATTRIBUTE_2_XSD);
  setMangledName(mangled(MStrUtil::getShortName(member->getMemberName())));
  m_typeName = mangled(MStrUtil::getShortName(member->getMemberClassName()));
  if (owner != nullptr) m_typePrefix = owner->getNamespacePrefix(member->getMemberClassName());
}

MYxAttribute2Xsd::~MYxAttribute2Xsd() {}

// Changes the owner only. The prefix still belongs to the former schema, so whoever moves the
// writer has to pass the new one to setNsPrefix().
void MYxAttribute2Xsd::setParent(MXmlSchema* schema) {
  m_pOwner = schema;
}

const MBasicString& MYxAttribute2Xsd::getMemberClassName() const { return m_pMember->getMemberClassName(); }

// A null class, or one that is not a sequence, counts as unlimited. The largest 32-bit value is
// taken as unlimited too, so it is never written as a number; a maximum length of 10 gives "10".
MBasicString MYxAttribute2Xsd::maxOccursOf(const MBaseClassDescription* sequenceClass) {
  const MSequenceClassDescription* sequence = MSequenceClassDescription::downCast(sequenceClass);
  const unsigned int max = sequence != nullptr ? sequence->getMaxLength() : MSequenceClassDescription::unlimited;
  if (max == MSequenceClassDescription::unlimited || max == 4294967295u) return MBasicString("unbounded");
  return MXsdText::number(max);
}

MBasicString MYxAttribute2Xsd::getInnerContainedClassName() const {
  return getInnerContainedClassName(m_pMember->getMemberClassDescription());
}

// Only a sequence is searched; a member that is itself a modeled class or a union gives the empty
// text, as does null.
MBasicString MYxAttribute2Xsd::getInnerContainedClassName(const MBaseClassDescription* description) const {
  if (description == nullptr || description->getClassID() != M_CLASSID_SEQUENCE_CLASS_DESCRIPTION) {
    return MBasicString();
  }
  // Goes down one sequence level per pass, so a sequence of sequences of a modeled class yields
  // that class's full name on the third pass. Any other class at the bottom, or a missing
  // contained class, ends the search with the empty text. The static_cast holds because the ID has
  // just been checked.
  while (description != nullptr) {
    const unsigned int id = description->getClassID();
    if (id == M_CLASSID_MODELED_CLASS_DESCRIPTION || id == M_CLASSID_UNION_DESCRIPTION) {
      return description->getFullName();
    }
    if (id != M_CLASSID_SEQUENCE_CLASS_DESCRIPTION) return MBasicString();
    description = static_cast<const MSequenceClassDescription*>(description)->getContainedClassDescription();
  }
  return MBasicString();
}

MBasicString MYxAttribute2Xsd::serialize() {
  const MBaseClassDescription* memberClass = m_pMember->getMemberClassDescription();
  const MBasicString& name = getMangledName();
  // A member without a class description can still be written when its type is void; with any
  // other type name it is left out.
  if (memberClass == nullptr) {
    if (m_typeName != "void") return MBasicString();
    return MBasicString("<xsd:element minOccurs = \"0\" name = \"") + name +
           "\" nillable = \"true\" type = \"yx:void\"/>\n";
  }
  const unsigned int id = memberClass->getClassID();
  // Except for sequences, which have their own method, each form written here is optional
  // (minOccurs 0) and nillable, so a document may omit the member or mark it as nil.
  switch (id) {
    case M_CLASSID_MODELED_CLASS_DESCRIPTION:
    case M_CLASSID_UNION_DESCRIPTION:
      return MBasicString("<xsd:element minOccurs = \"0\" name = \"") + name + "\" nillable = \"true\" type = \"" +
             m_typePrefix + ":" + m_typeName + "\"/>\n";
    case M_CLASSID_RESTRICTED_FIXED_CLASS_DESCRIPTION:
    case M_CLASSID_RESTRICTED_SIZE_CLASS_DESCRIPTION: {
      const MBasicString restriction = restrictionOf(memberClass);
      if (restriction.empty()) return MBasicString();
      return MBasicString("<xsd:element minOccurs = \"0\" name = \"") + name + "\" nillable = \"true\">\n" +
             restriction + "</xsd:element>\n";
    }
    // The member itself occurs at most once; the repetition belongs to the "item" elements inside
    // it, hence the outer maximum of "1".
    case M_CLASSID_SEQUENCE_CLASS_DESCRIPTION:
      return serializeSequenceClassDescription(name.c_str(), memberClass, "1");
    // The one form outside sequences that may repeat: the element itself is unbounded, with no
    // wrapper around it.
    case M_CLASSID_PRIMITIVE_ANY:
      return MBasicString("<xsd:element minOccurs = \"0\" maxOccurs = \"unbounded\" name = \"") + name +
             "\" nillable = \"true\" type = \"xsd:anyType\"/>\n";
    // A single character is written as a yx:char restricted to length 1, so it needs an inline
    // type where the other primitives just name theirs.
    case M_CLASSID_PRIMITIVE_CHAR:
      return MBasicString("<xsd:element minOccurs = \"0\" name = \"") + name +
             "\" nillable = \"true\">\n<xsd:simpleType>\n<xsd:restriction base = \"yx:char\">\n"
             "<xsd:maxLength value = \"1\"/>\n</xsd:restriction>\n</xsd:simpleType>\n</xsd:element>\n";
    default:
      // The test relies on the primitive IDs from I1 to ASSOC_LIST forming one unbroken range. An
      // ID outside it gives no declaration.
      if (id >= M_CLASSID_PRIMITIVE_I1 && id <= M_CLASSID_PRIMITIVE_ASSOC_LIST) {
        return MBasicString("<xsd:element minOccurs = \"0\" name = \"") + name + "\" nillable = \"true\" type = \"" +
               MXmlSchemaUtil::getBaseXsdType(id) + "\"/>\n";
      }
      return MBasicString();
  }
}

// Writes the wrapper with the maximum handed in and its items with the maximum of this sequence.
// For a member holding a sequence of at most 5 sequences of at most 3 objects, the first call
// writes the member with maximum 1 and passes "5" down; the nested call writes "item" with maximum
// 5 around an "item" with maximum 3.
MBasicString MYxAttribute2Xsd::serializeSequenceClassDescription(const char* name,
                                                                 const MBaseClassDescription* sequenceClass,
                                                                 const MBasicString& outerMaxOccurs) const {
  const MSequenceClassDescription* sequence = MSequenceClassDescription::downCast(sequenceClass);
  if (sequence == nullptr) return MBasicString();
  const MBaseClassDescription* inner = sequence->getContainedClassDescription();
  if (inner == nullptr) return MBasicString();
  const MBasicString seq = MXsdText::attr(sequence->getShortName());
  const MBasicString innerMax = maxOccursOf(sequence);
  const unsigned int id = inner->getClassID();
  switch (id) {
    // The prefix here must be that of the innermost class, while the constructor looked up the
    // member's own class, the sequence. setNsPrefix() has to have replaced it wherever the two
    // differ. The type name comes from the contained class, since m_typeName names the sequence.
    case M_CLASSID_MODELED_CLASS_DESCRIPTION:
    case M_CLASSID_UNION_DESCRIPTION:
      return MBasicString("<xsd:element yx:sequenceName = \"") + seq + "\" minOccurs = \"0\" name = \"" + name +
             "\" maxOccurs=\"" + outerMaxOccurs +
             "\">\n<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"" +
             innerMax + "\" type=\"" + m_typePrefix + ":" + mangled(inner->getShortName()) +
             "\"/>\n</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n";
    // The recursion ends at the first contained class that is not a sequence. This level's maximum
    // travels down as the outer maximum, because the nested wrapper is the element that repeats.
    case M_CLASSID_SEQUENCE_CLASS_DESCRIPTION:
      return MBasicString("<xsd:element yx:sequenceName = \"") + seq + "\" minOccurs = \"0\" maxOccurs = \"" +
             outerMaxOccurs + "\" name = \"" + name + "\">\n<xsd:complexType>\n<xsd:sequence>\n" +
             serializeSequenceClassDescription("item", inner, innerMax) +
             "</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n";
    case M_CLASSID_RESTRICTED_FIXED_CLASS_DESCRIPTION:
    case M_CLASSID_RESTRICTED_SIZE_CLASS_DESCRIPTION: {
      const MBasicString restriction = restrictionOf(inner);
      if (restriction.empty()) return MBasicString();
      // The writer puts every sequence into a wrapper element of repeated items, so this
      // one too; a bare repeated element would refuse every document the writer makes.
      return MBasicString("<xsd:element yx:sequenceName = \"") + seq + "\" name = \"" + name +
             "\" minOccurs = \"0\" maxOccurs=\"" + outerMaxOccurs +
             "\">\n<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"" +
             innerMax + "\">\n" + restriction + "</xsd:element>\n</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n";
    }
    case M_CLASSID_PRIMITIVE_BYTE:
      return MBasicString();
    default:
      if (id >= M_CLASSID_PRIMITIVE_I1 && id <= M_CLASSID_PRIMITIVE_ASSOC_LIST) {
        return MBasicString("<xsd:element yx:sequenceName = \"") + seq + "\" name = \"" + name +
               "\" minOccurs = \"0\" maxOccurs=\"" + outerMaxOccurs +
               "\">\n<xsd:complexType>\n<xsd:sequence>\n<xsd:element name=\"item\" minOccurs = \"0\" maxOccurs=\"" +
               innerMax + "\" type=\"" + MXmlSchemaUtil::getBaseXsdType(id) +
               "\"/>\n</xsd:sequence>\n</xsd:complexType>\n</xsd:element>\n";
      }
      return MBasicString();
  }
}
