#include "message/MDataXmlSerializer.h"

#include "KovUtil/MBase64.h"
#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MUtilities.h"
#include "data/MAssocList.h"
#include "data/MAttributeMap.h"
#include "data/MBinary.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "message/MDataXmlSerializerContext.h"
#include "message/MTree.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MMemberDescription.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdText.h"
#include "message/MUnicodeMode.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

MDataXmlSerializerContext* xml(MDataSerializerContext* context) {
  return static_cast<MDataXmlSerializerContext*>(context);
}

using MXsdText::mangled;

// The element of a list entry. XML has no element without a name, and a nested value
// under the empty name would pass for a second top element.
MBasicString entryElementName(const MBasicString& name) {
  if (name.empty()) M_THROW(M_ERR_DATA_BAD_VALUE, "An associative list entry without a name cannot be written as XML");
  return mangled(name);
}

// The element name of an attribute or member: the one schema generation fixed, or for a
// class defined without schemas the name that generation would have given it, made in
// `scratch`.
const MBasicString& elementNameOf(const MMemberDescription* member, MBasicString& scratch) {
  if (member->isMangledMemberNamePresent()) return member->getMangledMemberName();
  scratch = mangled(MStrUtil::getShortName(member->getMemberName()));
  return scratch;
}

// Whether the text reads the same escaped: printable ASCII without the characters markup
// gives a meaning to. Most text is, and goes into the document as it is.
bool needsNoEscape(const char* text, unsigned int length) {
  for (unsigned int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') return false;
  }
  return true;
}

}  // namespace

MDataXmlSerializer::MDataXmlSerializer(unsigned char ownsText)
    : m_pText(MHeapNew<MBasicString>()), m_bOwnsText(ownsText) {}

MDataXmlSerializer::~MDataXmlSerializer() {
  if (m_bOwnsText) delete m_pText;
}

MDataSerializer* MDataXmlSerializer::clone() const { return MHeapNew<MDataXmlSerializer>(1); }

MDataSerializerContext* MDataXmlSerializer::makeContext(const MData* data, MTree& tree) {
  return MHeapNew<MDataXmlSerializerContext>("", data, &tree);
}

void MDataXmlSerializer::setSupportedTypeAndVersion(MTree& tree) { setTypeAndVersion(tree, 2, 50, 10); }

void MDataXmlSerializer::writePrefixList(MTree* tree, MDataSerializerContext* context) {
  MDataXmlSerializerContext* top = xml(context);
  const MBasicString declarations = top->getNSPrefixList()->toString();
  const MBasicBytes& topTag = *top->getXmlTopTag();
  const MBasicBytes& body = *top->getXmlBody();
  const MBasicBytes& closingTag = *top->getXmlTopClosingTag();
  // Made at its full size at once: the body alone may be megabytes.
  MBasicString text(topTag.length() + declarations.length() + body.length() + closingTag.length());
  text += topTag.data();
  text += declarations;
  text += body.data();
  text += closingTag.data();
  // The text is replaced only once the whole document stands: a failed write keeps the
  // previous one.
  *m_pText = text;
  tree->setTextBody(m_pText->c_str(), m_pText->length());
}

void MDataXmlSerializer::raiseBadDataType(const MBasicString& expected, MDataSerializerContext* context) {
  M_THROW(M_ERR_DATA_BAD_TYPE, "Expecting node to be " + expected + ", while serializing node: " +
                                   context->toString() + ">>> Context: ");
}

bool MDataXmlSerializer::isDerivedClass(const MBaseClassDescription* declared,
                                        const MBaseClassDescription* actual) const {
  const MModeledClassDescription* base = MModeledClassDescription::downCast(declared);
  const MModeledClassDescription* derived = MModeledClassDescription::downCast(actual);
  if (base == nullptr || derived == nullptr) return false;
  for (const MModeledClassDescription* up = derived->getParentClassDescription(); up != nullptr;
       up = up->getParentClassDescription()) {
    if (up == base) return true;
  }
  return false;
}

void MDataXmlSerializer::writeChild(MDataSerializerContext* parent, const MBasicString& name, const MData* value,
                                    const MBaseClassDescription* declared) {
  MDataXmlSerializerContext child(name.c_str(), value, xml(parent));
  if (declared == MPrimitiveClassDescription::m_any) child.setAnyTypeFlag(1);
  if (value != nullptr && value->getClassID() == M_CLASSID_INSTANCE &&
      isDerivedClass(declared, value->getClassDescription())) {
    child.setDerivedClassFlag(1);
  }
  writeAny(&child);
}

void MDataXmlSerializer::openStructured(MDataSerializerContext* context) {
  if (*context->getNodeName() == 0) {
    xml(context)->addTopTag();
  } else {
    xml(context)->addOpenTag();
  }
}

void MDataXmlSerializer::closeStructured(MDataSerializerContext* context) {
  if (*context->getNodeName() == 0) {
    xml(context)->addTopClosingTag();
  } else {
    xml(context)->addCloseTag();
  }
}

// ---- Structured values ----------------------------------------------------------------

void writeInstanceAttributes(MDataXmlSerializer* writer, const MModeledClassDescription* description,
                             const MInstance* instance, const MAttributeMap& attributes,
                             MDataSerializerContext* context) {
  const MModeledClassDescription* parent = description->getParentClassDescription();
  if (parent != nullptr) writeInstanceAttributes(writer, parent, instance, attributes, context);
  // A record's map holds its class's own attributes before the inherited ones, so the
  // entries a class declares itself sit just before those of its ancestors.
  int count = static_cast<int>(description->getAttributeCount());
  const int start = attributes.size() - count;
  if (parent != nullptr) count -= static_cast<int>(parent->getAttributeCount());
  for (int position = start; position < start + count && position < attributes.size(); ++position) {
    const AttributeInfo* entry = attributes[position];
    if (entry == nullptr) continue;
    const MAttributeDescription* attribute = entry->getAttributeDescription();
    MBasicString scratch;
    const MBasicString& name = elementNameOf(attribute, scratch);
    if (instance->isNullData(entry->getName())) {
      MDataXmlSerializerContext nil(name.c_str(), nullptr, static_cast<MDataXmlSerializerContext*>(context));
      nil.addEmptyTag();
    } else if (entry->getData() != nullptr) {
      writer->writeChild(context, name, entry->getData(), attribute->getAttributeClassDescription());
    }
  }
}

void MDataXmlSerializer::writeInstance(MDataSerializerContext* context) {
  const MInstance* record = MInstance::downCast(context->getData());
  if (record == nullptr) raiseBadDataType("MInstance", context);
  const MModeledClassDescription* description =
      MModeledClassDescription::downCast(record->getClassDescription());
  openStructured(context);
  writeInstanceAttributes(this, description, record, record->getInstanceImpl()->getAttributes(), context);
  closeStructured(context);
}

void MDataXmlSerializer::writeSequence(MDataSerializerContext* context) {
  const MSequence* sequence = MSequence::downCast(context->getData());
  if (sequence == nullptr) raiseBadDataType("MSequence", context);
  const MBaseClassDescription* contained = context->getSCD()->getContainedClassDescription();
  openStructured(context);
  const unsigned long count = sequence->size();
  for (unsigned long position = 1; position <= count; ++position) {
    writeChild(context, "item", (*sequence)[position - 1], contained);
  }
  closeStructured(context);
}

void MDataXmlSerializer::writeUnion(MDataSerializerContext* context) {
  const MUnion* choice = MUnion::downCast(context->getData());
  if (choice == nullptr) raiseBadDataType("MUnion", context);
  openStructured(context);
  const MBasicString member = choice->getMemberName();
  // A union that never chose a member has no child (the lookup of no name would refuse).
  const MData* value = member.empty() ? nullptr : choice->get(member, 0);
  if (value != nullptr) {
    const MMemberDescription* description = context->getUCD()->getMember(member);
    MBasicString scratch;
    writeChild(context, elementNameOf(description, scratch), value, description->getMemberClassDescription());
  }
  closeStructured(context);
}

void MDataXmlSerializer::writeAssocList(MDataSerializerContext* context) {
  const MAssocList* list = MAssocList::downCast(context->getData());
  if (list == nullptr) raiseBadDataType("MAssocList", context);
  openStructured(context);
  std::unique_ptr<MEnumerator<MBasicString, MData*>> entries(list->newEnumerator(nullptr));
  MBasicString name;
  MData* value = nullptr;
  while (entries->next(name, value)) {
    if (list->isNullData(name)) {
      const MBasicString element = entryElementName(name);
      MDataXmlSerializerContext nil(element.c_str(), nullptr, xml(context));
      nil.addEmptyTag();
    } else {
      writeChild(context, entryElementName(name), value, MPrimitiveClassDescription::m_any);
    }
  }
  std::unique_ptr<MEnumerator<MBasicString, unsigned char>> nulls(list->newNullAttributesEnumerator());
  unsigned char mark = 0;
  while (nulls->next(name, mark)) {
    const MBasicString element = entryElementName(name);
    MDataXmlSerializerContext nil(element.c_str(), nullptr, xml(context));
    nil.addEmptyTag();
  }
  closeStructured(context);
}

// ---- Scalars --------------------------------------------------------------------------------

template <class Value>
void MDataXmlSerializer::writeText(MDataSerializerContext* context, const char* expected) {
  const Value* value = Value::downCast(context->getData());
  if (value == nullptr) raiseBadDataType(expected, context);
  const MBasicString text = value->toString();
  xml(context)->append(text.c_str(), 0);
}

void MDataXmlSerializer::writeDate(MDataSerializerContext* context) { writeText<MDate>(context, "MDate"); }

void MDataXmlSerializer::writeTime(MDataSerializerContext* context) { writeText<MTime>(context, "MTime"); }

void MDataXmlSerializer::writeDateTime(MDataSerializerContext* context) {
  writeText<MDateTime>(context, "MDateTime");
}

void MDataXmlSerializer::writeInterval(MDataSerializerContext* context) {
  writeText<MInterval>(context, "MInterval");
}

void MDataXmlSerializer::writeFixed(MDataSerializerContext* context) {
  const MFixed* value = MFixed::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MFixed", context);
  const MBasicString text = value->getPadded();
  xml(context)->append(text.c_str(), 0);
}

void MDataXmlSerializer::writeBinary(MDataSerializerContext* context) {
  const MBinary* value = MBinary::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MBinary", context);
  unsigned char* encoded = nullptr;
  int encodedLength = 0;
  MBase64::encode(static_cast<const unsigned char*>(value->getData()), static_cast<int>(value->size()), &encoded,
                  encodedLength, 0);
  std::unique_ptr<unsigned char[]> owned(encoded);
  xml(context)->append(encoded, static_cast<unsigned int>(encodedLength), M_OPAQUE);
}

void MDataXmlSerializer::writeBool(MDataSerializerContext* context) {
  const MBool* value = MBool::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MBool", context);
  const MBasicString text = MStrUtil::int2string(value->getAsBoolean() == 1 ? 1 : 0, 0);
  xml(context)->append(text.c_str(), 0);
}

void MDataXmlSerializer::writeInteger(MDataSerializerContext* context) {
  const MInteger* value = MInteger::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MInteger", context);
  MBasicString text;
  switch (value->getClassDescription()->getClassID()) {
    case M_CLASSID_PRIMITIVE_I1: text = MStrUtil::int2string(static_cast<int8_t>(value->getMi8()), 0); break;
    case M_CLASSID_PRIMITIVE_I2: text = MStrUtil::int2string(static_cast<int16_t>(value->getMi8()), 0); break;
    case M_CLASSID_PRIMITIVE_I4: text = MStrUtil::int2string(static_cast<int32_t>(value->getMi8()), 0); break;
    case M_CLASSID_PRIMITIVE_I8: text = MStrUtil::mi8_2string(value->getMi8(), 0); break;
    case M_CLASSID_PRIMITIVE_UI1: text = MStrUtil::mu8_2string(static_cast<uint8_t>(value->getMu8()), 0); break;
    case M_CLASSID_PRIMITIVE_UI2: text = MStrUtil::mu8_2string(static_cast<uint16_t>(value->getMu8()), 0); break;
    case M_CLASSID_PRIMITIVE_UI4: text = MStrUtil::mu8_2string(static_cast<uint32_t>(value->getMu8()), 0); break;
    case M_CLASSID_PRIMITIVE_UI8: text = MStrUtil::mu8_2string(value->getMu8(), 0); break;
    default: M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, MUtilities::MDataTypeToString(value->getDataType()));
  }
  xml(context)->append(text.c_str(), 0);
}

void MDataXmlSerializer::writeReal(MDataSerializerContext* context) {
  const MReal* value = MReal::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MReal", context);
  if (value->getClassDescription() == MPrimitiveClassDescription::m_r4) {
    xml(context)->append(value->getAsFloat());
  } else {
    xml(context)->append(value->getAsDouble());
  }
}

void MDataXmlSerializer::writeStringData(MDataSerializerContext* context) {
  const MStringData* value = MStringData::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MStringData", context);
  unsigned int count = 0;
  const char* text = formText(*value, count);
  const unsigned int length = lengthToNul(text, count);
  if (length > 0 && needsNoEscape(text, length)) {
    xml(context)->append(text, length);
    return;
  }
  const MBasicString escaped = MStrUtil::escapeXMLIllegalCharacters(text, length);
  xml(context)->append(escaped.c_str(), 0);
}

void MDataXmlSerializer::writeChar(MDataSerializerContext* context) {
  const MChar* value = MChar::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MChar", context);
  unsigned int count = 0;
  const char* text = formText(*value, count);
  MBasicString escaped;
  if (MUnicodeMode::isOn()) {
    const unsigned int length = lengthToNul(text, count);
    // An empty value goes as one NUL, which readers turn back into the same value.
    static const char kZero = 0;
    escaped = length == 0 ? MStrUtil::escapeXMLIllegalCharacters(&kZero, 1)
                          : MStrUtil::escapeXMLIllegalCharacters(text, length);
  } else {
    unsigned int length = lengthToNul(text, count);
    const MPrimitiveClassDescription* description = context->getPCD();
    if (description != nullptr && length > description->getMaximumSize()) length = description->getMaximumSize();
    escaped = MStrUtil::escapeXMLIllegalCharacters(text, length);
  }
  xml(context)->append(escaped.c_str(), 0);
}
