/*
 * Turns a value and whatever it holds into one XML document, by recursion over contexts that carry
 * an element name, a value and a link to the parent. A structured writer opens its element, passes
 * its parts to writeChild, which makes a child context and hands it to the inherited writeAny, and
 * then closes the element; a scalar writer only appends its text. writePrefixList has to come
 * last, since it wraps the finished body in the top element's tags. Between writes the document
 * waits in m_pDocument, until toXML moves it into m_pText and sets m_bTextAsked.
 */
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
  // The cast is unchecked. It holds because makeContext and writeChild make contexts of this
  // class, so a context of another kind must not reach this writer.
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
  // The result refers either to the member's own name or to `scratch`, so `scratch` must outlive
  // its use, and a second call with the same `scratch` may overwrite the name the first one gave.
  if (member->isMangledMemberNamePresent()) return member->getMangledMemberName();
  scratch = mangled(MStrUtil::getShortName(member->getMemberName()));
  return scratch;
}

}  // namespace

MDataXmlSerializer::MDataXmlSerializer(unsigned char ownsText)
    : m_pText(MHeapNew<MBasicString>()), m_pDocument(nullptr), m_bOwnsText(ownsText), m_bTextAsked(false) {}

MDataXmlSerializer::~MDataXmlSerializer() {
  // A document that toXML never asked for still holds a body buffer, which goes back through
  // keepBody instead of being deleted here.
  if (m_pDocument != nullptr) MDataXmlSerializerContext::keepBody(m_pDocument);
  // With m_bOwnsText 0 the text outlives the writer, and whoever took the pointer from toXML has
  // to delete it.
  if (m_bOwnsText) delete m_pText;
}

MBasicString* MDataXmlSerializer::toXML() const {
  // Only the first call after an unasked write copies. A second call finds m_pDocument null and
  // returns the same text object untouched.
  if (m_pDocument != nullptr) {
    *m_pText = m_pDocument->data();
    // The buffer goes back only after its bytes are copied, and the pointer is cleared so that the
    // destructor does not give it back a second time.
    MDataXmlSerializerContext::keepBody(m_pDocument);
    m_pDocument = nullptr;
  }
  // A caller may hold the text from now on and read it after later writes.
  m_bTextAsked = true;
  // The same object is returned each time, and later writes replace its content, so a caller who
  // needs this document after another write must copy it. When the writer owns the text, the
  // pointer ends with the writer.
  return m_pText;
}

// The 1 is passed whatever this writer's own flag is. Neither the text nor m_bTextAsked carries
// over, so a clone keeps its document in the buffer until its own toXML is called.
MDataSerializer* MDataXmlSerializer::clone() const { return MHeapNew<MDataXmlSerializer>(1); }

MDataSerializerContext* MDataXmlSerializer::makeContext(const MData* data, MTree& tree) {
  // The empty name marks the top value: openStructured and closeStructured test for it to choose
  // the top element's tags.
  return MHeapNew<MDataXmlSerializerContext>("", data, &tree);
}

void MDataXmlSerializer::setSupportedTypeAndVersion(MTree& tree) { setTypeAndVersion(tree, 2, 50, 10); }

void MDataXmlSerializer::writePrefixList(MTree* tree, MDataSerializerContext* context) {
  MDataXmlSerializerContext* top = xml(context);
  const MBasicBytes& topTag = *top->getXmlTopTag();
  // The declarations are read only now, after the values are written, so prefixes put on the list
  // during that time are among them. The finished order is top tag, declarations, body, closing
  // tag.
  const MBasicString declarations = top->getNSPrefixList()->toString();
  MBasicString head(topTag.length() + declarations.length());
  head += topTag.data();
  head += declarations;
  // The document is put together in the body's own buffer, which the thread keeps for
  // the next write and which has room for the few bytes around the body: the body alone
  // may be megabytes, and is copied once more only into the text.
  MBasicBytes& body = *top->getXmlBody();
  body.insert(0, head.c_str(), head.length());
  body.append(*top->getXmlTopClosingTag());
  // The text is replaced only once the whole document stands (an assignment that cannot
  // have its room keeps the text it had): a failed write keeps the previous one.
  if (m_bTextAsked) {
    *m_pText = body.data();
    tree->setTextBody(m_pText->c_str(), m_pText->length());
    // The buffer stays with the context on this path. m_pDocument is already null, because toXML
    // cleared it when it set m_bTextAsked and only the path below sets it again.
    return;
  }
  tree->setTextBody(body.data(), body.length());
  // The previous write's buffer must go back before the pointer is overwritten, or it would be
  // lost.
  if (m_pDocument != nullptr) MDataXmlSerializerContext::keepBody(m_pDocument);
  // From here on the buffer belongs to this writer, which returns it in toXML, at the next write
  // or in the destructor.
  m_pDocument = top->releaseBody();
}

void MDataXmlSerializer::raiseBadDataType(const MBasicString& expected, MDataSerializerContext* context) {
  // The writers rely on this not returning: they call it when a downcast gives null and then use
  // the pointer with no further check.
  M_THROW(M_ERR_DATA_BAD_TYPE, "Expecting node to be " + expected + ", while serializing node: " +
                                   context->toString() + ">>> Context: ");
}

bool MDataXmlSerializer::isDerivedClass(const MBaseClassDescription* declared,
                                        const MBaseClassDescription* actual) const {
  const MModeledClassDescription* base = MModeledClassDescription::downCast(declared);
  const MModeledClassDescription* derived = MModeledClassDescription::downCast(actual);
  if (base == nullptr || derived == nullptr) return false;
  // The walk starts at the parent, so a class does not count as derived from itself. With C under
  // B under A, declared A and actual C visits B, then A, and gives true; declared C and actual C
  // visits B and A and gives false. Descriptions are compared by address, so both must be the same
  // objects the parent links lead to.
  for (const MModeledClassDescription* up = derived->getParentClassDescription(); up != nullptr;
       up = up->getParentClassDescription()) {
    if (up == base) return true;
  }
  return false;
}

void MDataXmlSerializer::writeChild(MDataSerializerContext* parent, const MBasicString& name, const MData* value,
                                    const MBaseClassDescription* declared) {
  MDataXmlSerializerContext child(name, value, xml(parent));
  // The `any` slot is recognised by the address of its one shared description, not by name.
  if (declared == MPrimitiveClassDescription::m_any) child.setAnyTypeFlag(1);
  // The class ID is tested first, so only records pay for the walk up the parents. A null value
  // skips the test and still goes to writeAny.
  if (value != nullptr && value->getClassID() == M_CLASSID_INSTANCE &&
      isDerivedClass(declared, value->getClassDescription())) {
    child.setDerivedClassFlag(1);
  }
  // Both flags have to be set before this call, because it writes the child's element and the type
  // mark depends on them.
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
  // This must test the same condition as openStructured, or the element would be closed with a tag
  // it was not opened with.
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
  // Recursing before writing puts the root ancestor's attributes first. Each level gets the same
  // map and context and picks out its own slice below.
  if (parent != nullptr) writeInstanceAttributes(writer, parent, instance, attributes, context);
  // A record's map holds its class's own attributes before the inherited ones, so the
  // entries a class declares itself sit just before those of its ancestors.
  int count = static_cast<int>(description->getAttributeCount());
  // getAttributeCount includes inherited attributes, so this is where the class's slice starts,
  // counted from the end of the map. Say A declares 2, its subclass B 3 and B's subclass C 1, with
  // totals 2, 5 and 6. C starts at 6-6=0 with 1 entry, B at 6-5=1 with 3, and A at 6-2=4 with 2,
  // so the positions are written as 4, 5, 1, 2, 3, 0.
  const int start = attributes.size() - count;
  if (parent != nullptr) count -= static_cast<int>(parent->getAttributeCount());
  const int end = start + count < attributes.size() ? start + count : attributes.size();
  MBasicString scratch;
  // The entries and their values are objects of their own on the heap: asked for ahead,
  // their loads overlap instead of each waiting for the one before.
  for (int position = start; position < end; ++position) {
    if (const AttributeInfo* entry = attributes[position]) __builtin_prefetch(entry);
  }
  for (int position = start; position < end; ++position) {
    const AttributeInfo* entry = attributes[position];
    if (entry == nullptr) continue;
    if (position + 1 < end) {
      const AttributeInfo* next = attributes[position + 1];
      // Finding the next value's address means reading the next entry, which the loop above has
      // already asked for.
      if (next != nullptr && next->getData() != nullptr) __builtin_prefetch(next->getData());
    }
    const MAttributeDescription* attribute = entry->getAttributeDescription();
    // `name` may refer to `scratch`, which the next pass overwrites, so it is good for this pass
    // only.
    const MBasicString& name = elementNameOf(attribute, scratch);
    // The null mark is tested before the data, so a marked attribute becomes a nil element even if
    // it holds a value. One with neither mark nor data writes nothing, which keeps null and unset
    // apart in the document.
    if (instance->isNullData(entry->getName())) {
      MDataXmlSerializerContext nil(name, nullptr, static_cast<MDataXmlSerializerContext*>(context));
      nil.addEmptyTag();
    } else if (entry->getData() != nullptr) {
      writer->writeChild(context, name, entry->getData(), attribute->getAttributeClassDescription());
    }
  }
}

void MDataXmlSerializer::writeInstance(MDataSerializerContext* context) {
  const MInstance* record = MInstance::downCast(context->getData());
  if (record == nullptr) raiseBadDataType("MInstance", context);
  // The description comes from the record itself, not from the slot it sits in, so a subclass
  // record also writes the attributes its subclass adds.
  const MModeledClassDescription* description =
      MModeledClassDescription::downCast(record->getClassDescription());
  openStructured(context);
  writeInstanceAttributes(this, description, record, record->getInstanceImpl()->getAttributes(), context);
  closeStructured(context);
}

void MDataXmlSerializer::writeSequence(MDataSerializerContext* context) {
  const MSequence* sequence = MSequence::downCast(context->getData());
  if (sequence == nullptr) raiseBadDataType("MSequence", context);
  // The items share one declared class. When that is `any`, writeChild marks each item with its
  // type separately.
  const MBaseClassDescription* contained = context->getSCD()->getContainedClassDescription();
  openStructured(context);
  static const MBasicString kItem("item");
  const unsigned long count = sequence->size();
  for (unsigned long position = 1; position <= count; ++position) {
    // The loop runs one ahead: it asks for item `position` while writing item `position - 1`. With
    // 3 items it writes 0, 1 and 2 and prefetches 1 and 2; the test keeps the look-ahead inside
    // the sequence.
    if (position < count) __builtin_prefetch((*sequence)[position]);
    writeChild(context, kItem, (*sequence)[position - 1], contained);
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
  // With no member chosen, or none returned for it, the union is still written, as an element
  // without a child.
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
  // The enumerator is ours to delete, and the smart pointer does so even when an entry raises
  // partway through the list.
  std::unique_ptr<MEnumerator<MBasicString, MData*>> entries(list->newEnumerator(nullptr));
  MBasicString name;
  MData* value = nullptr;
  while (entries->next(name, value)) {
    if (list->isNullData(name)) {
      const MBasicString element = entryElementName(name);
      MDataXmlSerializerContext nil(element, nullptr, xml(context));
      nil.addEmptyTag();
    } else {
      // A list declares no class for its entries, so each is passed as `any` and goes out marked
      // with its type.
      writeChild(context, entryElementName(name), value, MPrimitiveClassDescription::m_any);
    }
  }
  // Names carrying a null mark have an enumerator of their own, so their nil elements follow the
  // entries written above.
  std::unique_ptr<MEnumerator<MBasicString, unsigned char>> nulls(list->newNullAttributesEnumerator());
  // Filled only because the enumerator hands out pairs; the name alone is used.
  unsigned char mark = 0;
  while (nulls->next(name, mark)) {
    const MBasicString element = entryElementName(name);
    MDataXmlSerializerContext nil(element, nullptr, xml(context));
    nil.addEmptyTag();
  }
  closeStructured(context);
}

// ---- Scalars --------------------------------------------------------------------------------

template <class Value>
void MDataXmlSerializer::writeText(MDataSerializerContext* context, const char* expected) {
  // `Value` chooses both the downcast and the toString below, while `expected` serves only the
  // error message and must be kept in step by hand.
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
  // The padded form is what goes out, not toString, which is why this does not share writeText.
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
  // The encoder hands over a new array. Taking it before the append frees it with delete[] even if
  // the append raises.
  std::unique_ptr<unsigned char[]> owned(encoded);
  xml(context)->append(encoded, static_cast<unsigned int>(encodedLength), M_OPAQUE);
}

void MDataXmlSerializer::writeBool(MDataSerializerContext* context) {
  const MBool* value = MBool::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MBool", context);
  // Anything getAsBoolean gives other than 1 is written as 0, so the element holds only 0 or 1.
  xml(context)->appendSigned(value->getAsBoolean() == 1 ? 1 : 0);
}

void MDataXmlSerializer::writeInteger(MDataSerializerContext* context) {
  const MInteger* value = MInteger::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MInteger", context);
  MDataXmlSerializerContext* target = xml(context);
  // The value is read at eight bytes and cut to the width of its class, whose signedness decides
  // the digits: low byte 0xFF gives -1 as I1 but 255 as UI1. A class not listed here raises
  // instead of being written at a guessed width.
  switch (value->getClassDescription()->getClassID()) {
    case M_CLASSID_PRIMITIVE_I1: target->appendSigned(static_cast<int8_t>(value->getMi8())); break;
    case M_CLASSID_PRIMITIVE_I2: target->appendSigned(static_cast<int16_t>(value->getMi8())); break;
    case M_CLASSID_PRIMITIVE_I4: target->appendSigned(static_cast<int32_t>(value->getMi8())); break;
    case M_CLASSID_PRIMITIVE_I8: target->appendSigned(value->getMi8()); break;
    case M_CLASSID_PRIMITIVE_UI1: target->appendUnsigned(static_cast<uint8_t>(value->getMu8())); break;
    case M_CLASSID_PRIMITIVE_UI2: target->appendUnsigned(static_cast<uint16_t>(value->getMu8())); break;
    case M_CLASSID_PRIMITIVE_UI4: target->appendUnsigned(static_cast<uint32_t>(value->getMu8())); break;
    case M_CLASSID_PRIMITIVE_UI8: target->appendUnsigned(value->getMu8()); break;
    default: M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, MUtilities::MDataTypeToString(value->getDataType()));
  }
}

void MDataXmlSerializer::writeReal(MDataSerializerContext* context) {
  const MReal* value = MReal::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MReal", context);
  // A four-byte real is appended as a float because widening it first could bring in digits it
  // never had: 0.1 as a float becomes about 0.10000000149 as a double.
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
  // The length written is the one lengthToNul makes of the text and `count`, not `count` itself.
  xml(context)->appendEscaped(text, lengthToNul(text, count));
}

void MDataXmlSerializer::writeChar(MDataSerializerContext* context) {
  const MChar* value = MChar::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MChar", context);
  unsigned int count = 0;
  const char* text = formText(*value, count);
  unsigned int length = lengthToNul(text, count);
  if (MUnicodeMode::isOn()) {
    // An empty value goes as one NUL, which readers turn back into the same value.
    static const char kZero = 0;
    if (length == 0) {
      // The length of 1 is given explicitly, since the text is a single NUL and would count as
      // empty if measured as a C string.
      xml(context)->appendEscaped(&kZero, 1);
      return;
    }
  } else {
    const MPrimitiveClassDescription* description = context->getPCD();
    // Only with Unicode mode off is the text cut to the declared size: 5 characters under a
    // maximum of 3 go out as the first 3. Without a primitive description there is no limit to
    // apply, and an empty value stays empty on this path.
    if (description != nullptr && length > description->getMaximumSize()) length = description->getMaximumSize();
  }
  xml(context)->appendEscaped(text, length);
}
