#include "message/MDataQvSerializer.h"

#include "KovUtil/MDateTimeStruct.h"
#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MUtilities.h"
#include "data/MAssocList.h"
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
#include "kovqv.h"
#include "message/MDataQvSerializerContext.h"
#include "message/MMessageRaise.h"
#include "message/MQvTreeImpl.h"
#include "message/MTree.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "message/MUnicodeMode.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

namespace {

const char* const kClassField = "^class^";
const char* const kUnionField = "^union^";
const char* const kIdxField = "^idx^";
const char* const kValueField = "^value^";
const char* const kNullField = "^null^";

MDataQvSerializerContext* qv(MDataSerializerContext* context) {
  return static_cast<MDataQvSerializerContext*>(context);
}

// The tree a structured value's fields go into: the message tree itself at the top; below
// it, a message nested in the parent's under the value's name, appended empty and then
// written where it stands (through `nested`, which borrows it), so that it is never copied.
MTree& targetOf(MDataQvSerializerContext* context, std::optional<MTree>& nested) {
  MTree& parent = *context->getParentTree();
  if (!context->doesNeedPrefix()) return parent;
  kovqvMsg* const into = parent.to_kovqvMsg();
  if (into == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "The tree holds no bus message");
  const char* name = context->getNodeName();
  kovqvMsg* made = nullptr;
  const kovqv_status status =
      kovqvMsg_AddNewMsgN(into, name, name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0, 0, &made);
  if (status != KOVQV_OK) M_THROW_QV(status);
  nested.emplace(made, name);
  return *nested;
}

// Writes one nested value under `name` into `target`.
void writeNested(MDataQvSerializer& writer, const char* name, const MData* value, MTree& target) {
  MDataQvSerializerContext nested(name, value, nullptr, &target, 1);
  writer.writeAny(&nested);
}

}  // namespace

const char* const MDataQvSerializer::s_pcPrefixListProperty = "^prefixList^";

MDataQvSerializer::MDataQvSerializer() {}

MDataQvSerializer::~MDataQvSerializer() {}

MDataSerializer* MDataQvSerializer::clone() const { return MHeapNew<MDataQvSerializer>(); }

MDataSerializerContext* MDataQvSerializer::makeContext(const MData* data, MTree& tree) {
  return MHeapNew<MDataQvSerializerContext>("", data, &tree, &tree, static_cast<unsigned char>(0));
}

void MDataQvSerializer::setSupportedTypeAndVersion(MTree& tree) {
  setTypeAndVersion(tree, s_sRepresentationType, s_sRepresentationVersion, s_sRepresentationFormat);
}

void MDataQvSerializer::writePrefixList(MTree* tree, MDataSerializerContext* /*context*/) {
  MQvTreeImpl* body = MQvTreeImpl::fromNode(tree->getTreeImpl());
  if (body == nullptr) {
    // Not a bus tree, which keeps no such property: as setProperty would, it is left alone.
    return;
  }
  static const MBasicString name(s_pcPrefixListProperty);
  // The list of the thread's last written tree, left in place with its map, is most
  // often the very list this one needs.
  if (MQvTreeImpl* kept = body->reuseTreeProperty(name)) {
    try {
      writePrefixList(kept->to_kovqvMsg());
    } catch (...) {
      // The body had no properties before: it is left without any again.
      body->destroyPropertyMapContents();
      throw;
    }
    return;
  }
  // Written straight into the property the tree keeps, not into a tree it copies.
  std::unique_ptr<MQvTreeImpl> prefixes(MHeapNew<MQvTreeImpl>());
  writePrefixList(prefixes->to_kovqvMsg());
  body->adoptProperty(name, prefixes.release());
}

void MDataQvSerializer::raiseBadDataType(const MBasicString& expected, MDataSerializerContext* context) {
  raiseBadValue(expected, context->getData());
}

void MDataQvSerializer::raiseBadValue(const MBasicString& expected, const MData* value) {
  M_THROW(M_ERR_DATA_BAD_TYPE, "Expecting node to be " + expected + ", while serializing node: " +
                                   (value != nullptr ? value->toString() : MBasicString()) + ">>> Context: ");
}

void MDataQvSerializer::appendClassTag(MTree& target, const char* tagName, const MBaseClassDescription* description) {
  target.appendFast(tagName, description->getShortName().c_str());
  const unsigned int index = m_idxList.findAndSetIdx(description->getPathName());
  if (index != 0) target.append(kIdxField, static_cast<int>(index));
}

MTree* MDataQvSerializer::writeNullData(MEnumerator<MBasicString, unsigned char>* names) {
  std::unique_ptr<MTree> nulls;
  MBasicString name;
  unsigned char mark = 0;
  while (names->next(name, mark)) {
    if (!nulls) nulls.reset(MHeapNew<MTree>(M_YXQV_MESSAGE_FORMAT));
    nulls->append(name, "");
  }
  return nulls.release();
}

void MDataQvSerializer::appendNullNames(MTree& target, MEnumerator<MBasicString, unsigned char>* names) {
  std::unique_ptr<MEnumerator<MBasicString, unsigned char>> owned(names);
  std::unique_ptr<MTree> nulls(writeNullData(names));
  if (nulls) target.append(kNullField, *nulls);
}

// ---- Structured values ----------------------------------------------------------------

void MDataQvSerializer::writeInstance(MDataSerializerContext* context) {
  const MInstance* record = MInstance::downCast(context->getData());
  if (record == nullptr) raiseBadDataType("MInstance", context);
  std::optional<MTree> nested;
  MTree& target = targetOf(qv(context), nested);
  appendClassTag(target, kClassField, record->getClassDescription());
  const MAttributeMap& attributes = record->getInstanceImpl()->getAttributes();
  for (int position = 0; position < attributes.size(); ++position) {
    const AttributeInfo* entry = attributes[position];
    if (entry->getData() != nullptr) writeNested(*this, entry->getName().c_str(), entry->getData(), target);
  }
  appendNullNames(target, record->newNullAttributesEnumerator());
}

void MDataQvSerializer::writeAssocList(MDataSerializerContext* context) {
  const MAssocList* list = MAssocList::downCast(context->getData());
  if (list == nullptr) raiseBadDataType("MAssocList", context);
  std::optional<MTree> nested;
  MTree& target = targetOf(qv(context), nested);
  appendClassTag(target, kClassField, list->getClassDescription());
  std::unique_ptr<MEnumerator<MBasicString, MData*>> entries(list->newEnumerator(nullptr));
  MBasicString name;
  MData* value = nullptr;
  while (entries->next(name, value)) writeNested(*this, name.c_str(), value, target);
  appendNullNames(target, list->newNullAttributesEnumerator());
}

void MDataQvSerializer::writeSequence(MDataSerializerContext* context) {
  const MSequence* sequence = MSequence::downCast(context->getData());
  if (sequence == nullptr) raiseBadDataType("MSequence", context);
  std::optional<MTree> nested;
  MTree& target = targetOf(qv(context), nested);
  appendClassTag(target, kClassField, sequence->getClassDescription());
  const unsigned long count = sequence->size();
  char buffer[24];
  for (unsigned long position = 1; position <= count; ++position) {
    writeNested(*this, MDataQvSerializerContext::itemName(position, buffer), (*sequence)[position - 1], target);
  }
}

void MDataQvSerializer::writeUnion(MDataSerializerContext* context) {
  const MUnion* choice = MUnion::downCast(context->getData());
  if (choice == nullptr) raiseBadDataType("MUnion", context);
  std::optional<MTree> nested;
  MTree& target = targetOf(qv(context), nested);
  appendClassTag(target, kUnionField, choice->getClassDescription());
  const MBasicString member = choice->getMemberName();
  // A union without a member is refused here, by its own lookup of the empty name.
  if (const MData* value = choice->get(member, 0)) writeNested(*this, member.c_str(), value, target);
}

// ---- Tagged scalars ---------------------------------------------------------------------

template <class WriteValue>
void MDataQvSerializer::writeTagged(MDataSerializerContext* context, WriteValue writeValue) {
  MTree nested(M_YXQV_MESSAGE_FORMAT);
  const MBaseClassDescription* description = context->getData()->getClassDescription();
  writeValue(nested);
  // "^idx^" follows "^value^" here, unlike in structured values.
  const unsigned int index = m_idxList.findAndSetIdx(description->getPathName());
  if (index != 0) nested.append(kIdxField, static_cast<int>(index));
  qv(context)->append(&nested);
}

template <class Value>
void MDataQvSerializer::writeTextTagged(MDataSerializerContext* context, const char* expected) {
  const Value* value = Value::downCast(context->getData());
  if (value == nullptr) raiseBadDataType(expected, context);
  writeTagged(context, [&](MTree& nested) {
    nested.append(kClassField, value->getClassDescription()->getShortName());
    nested.append(kValueField, value->toString());
  });
}

void MDataQvSerializer::writeBinary(MDataSerializerContext* context) {
  const MBinary* binary = MBinary::downCast(context->getData());
  if (binary == nullptr) raiseBadDataType("MBinary", context);
  writeTagged(context, [&](MTree& nested) {
    nested.append(kClassField, binary->getClassDescription()->getShortName());
    // An empty value is a 0-byte field; the tree wants a pointer even then.
    static const char kNoBytes = 0;
    const void* bytes = binary->size() != 0 ? binary->getData() : &kNoBytes;
    nested.append(kValueField, M_OPAQUE, binary->size(), bytes);
  });
}

void MDataQvSerializer::writeDate(MDataSerializerContext* context) { writeTextTagged<MDate>(context, "MDate"); }

void MDataQvSerializer::writeTime(MDataSerializerContext* context) { writeTextTagged<MTime>(context, "MTime"); }

void MDataQvSerializer::writeInterval(MDataSerializerContext* context) {
  writeTextTagged<MInterval>(context, "MInterval");
}

void MDataQvSerializer::writeFixed(MDataSerializerContext* context) {
  const MFixed* fixed = MFixed::downCast(context->getData());
  if (fixed == nullptr) raiseBadDataType("MFixed", context);
  writeTagged(context, [&](MTree& nested) {
    const MBasicString padded = fixed->getPadded();
    nested.append(kClassField, fixed->getClassDescription()->getShortName());
    nested.append(kValueField, padded);
  });
}

// ---- Plain scalars ------------------------------------------------------------------------

void MDataQvSerializer::writeBool(MDataSerializerContext* context) {
  const MBool* value = MBool::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MBool", context);
  const unsigned char byte = value->getAsBoolean() == 1 ? 1 : 0;
  qv(context)->append(&byte, 1, M_BOOLEAN);
}

void MDataQvSerializer::writeInteger(MDataSerializerContext* context) {
  const MInteger* value = MInteger::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MInteger", context);
  const unsigned int classId = value->getClassDescription()->getClassID();
  uint64_t bits = 0;
  if (classId >= M_CLASSID_PRIMITIVE_I1 && classId <= M_CLASSID_PRIMITIVE_I8) {
    bits = static_cast<uint64_t>(value->getMi8());
  } else if (classId >= M_CLASSID_PRIMITIVE_UI1 && classId <= M_CLASSID_PRIMITIVE_UI8) {
    bits = value->getMu8();
  } else {
    M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, MUtilities::MDataTypeToString(value->getDataType()));
  }
  // Unsigned values go out as signed fields of their width: the same bits.
  const unsigned int size = value->getDataSize();
  int8_t i1 = static_cast<int8_t>(bits);
  int16_t i2 = static_cast<int16_t>(bits);
  int32_t i4 = static_cast<int32_t>(bits);
  int64_t i8 = static_cast<int64_t>(bits);
  const void* data = size == 1 ? static_cast<const void*>(&i1)
                     : size == 2 ? static_cast<const void*>(&i2)
                     : size == 4 ? static_cast<const void*>(&i4)
                                 : static_cast<const void*>(&i8);
  qv(context)->append(data, size, M_INT);
}

void MDataQvSerializer::writeReal(MDataSerializerContext* context) {
  const MReal* value = MReal::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MReal", context);
  if (value->getClassDescription() == MPrimitiveClassDescription::m_r4) {
    qv(context)->append(value->getAsFloat());
  } else {
    qv(context)->append(value->getAsDouble());
  }
}

void MDataQvSerializer::writeStringData(MDataSerializerContext* context) {
  const MStringData* value = MStringData::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MStringData", context);
  unsigned int count = 0;
  qv(context)->append(formText(*value, count), 0);
}

void MDataQvSerializer::writeDateTime(MDataSerializerContext* context) {
  const MDateTime* value = MDateTime::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MDateTime", context);
  // The bus carries nanoseconds where the value keeps microseconds.
  MDateTimeStruct instant = value->getDateTimeStruct();
  instant.setMicroSeconds(instant.getMicroSeconds() * 1000);
  qv(context)->append(&instant, 12, M_DATETIME);
}

void MDataQvSerializer::writeChar(MDataSerializerContext* context) {
  const MChar* value = MChar::downCast(context->getData());
  if (value == nullptr) raiseBadDataType("MChar", context);
  unsigned int count = 0;
  const char* text = formText(*value, count);
  if (MUnicodeMode::isOn()) {
    const unsigned int length = lengthToNul(text, count);
    static const char kZero = 0;
    if (length == 0) {
      qv(context)->append(&kZero, 1, M_OPAQUE);
    } else {
      qv(context)->append(text, length, M_OPAQUE);
    }
    return;
  }
  // Exactly the class width, zero-padded, whatever the text's own size.
  const MPrimitiveClassDescription* description = context->getPCD();
  const unsigned int width = description != nullptr ? description->getMaximumSize() : value->numAllocatedBytes();
  std::vector<char> padded(width == 0 ? 1 : width, 0);
  unsigned int length = lengthToNul(text, count);
  if (length > width) length = width;
  std::memcpy(padded.data(), text, length);
  qv(context)->append(padded.data(), width, M_OPAQUE);
}

// ---- Direct writes ------------------------------------------------------------------------
//
// The same fields as the writes above, in the same order, with the same refusals: each
// value is taken by its kind and put into the message with the bus layer's typed add of
// its field, as the tree would add it.

namespace {

using MQvStatusCheck::check;

// The record of a field of `type` (and, for bytes, `size` of them) before its value.
inline void startRecord(kovqvMsgField& field, uint8_t type, uint32_t size) {
  field.name = nullptr;
  field.size = size;
  field.count = 1;
  std::memset(&field.data, 0, sizeof field.data);
  field.id = 0;
  field.type = type;
}

// The field of `type` holding `value` in the member `member` of its data (and, for bytes,
// `size` of them) under `name`, as the typed add of that type puts it: the names' lengths
// are known here, so the bus layer is given them rather than measuring each name. The
// value is stored into the record where it lies: a value made apart and copied in whole
// is read back before its stores have landed, which stalls the copy.
template <class Sink, class Member, class Value>
inline __attribute__((always_inline)) void addField(Sink& target, const char* name, unsigned int nameLen,
                                                     uint8_t type, Member kovqvLocalData::*member, Value value,
                                                     uint32_t size = 0) {
  kovqvMsgField& field = target.record(name, nameLen);
  startRecord(field, type, size);
  field.data.*member = static_cast<Member>(value);
  target.commit();
}

template <class Sink>
inline __attribute__((always_inline)) void addDateTime(Sink& target, const char* name, unsigned int nameLen,
                                                        int64_t seconds, uint32_t word) {
  kovqvMsgField& field = target.record(name, nameLen);
  startRecord(field, KOVQVMSG_DATETIME, 0);
  field.data.date.sec = seconds;
  field.data.date.word = word;
  target.commit();
}

template <class Sink>
inline __attribute__((always_inline)) void addString(Sink& target, const char* name, unsigned int nameLen,
                                                      const char* text) {
  addField(target, name, nameLen, KOVQVMSG_STRING, &kovqvLocalData::str, text);
}

template <class Sink>
void addOpaque(Sink& target, const char* name, unsigned int nameLen, const void* bytes, uint32_t size) {
  addField(target, name, nameLen, KOVQVMSG_OPAQUE, &kovqvLocalData::buf, bytes, size);
}

constexpr unsigned int lengthOf(const char* text) { return *text == 0 ? 0 : 1 + lengthOf(text + 1); }
constexpr unsigned int kClassLen = lengthOf("^class^");
constexpr unsigned int kUnionLen = lengthOf("^union^");
constexpr unsigned int kIdxLen = lengthOf("^idx^");
constexpr unsigned int kValueLen = lengthOf("^value^");
constexpr unsigned int kNullLen = lengthOf("^null^");

}  // namespace

// Where the direct writes put their fields: a bus message, whose nested messages are
// appended empty and written where they stand, or an encoder, which encodes the fields
// as they come (nested messages opened and closed around their fields). Both give the
// same bytes on the wire.
//
// A field is added by filling the record `record` gives and then calling `commit`. A
// message takes each field at once; the encoder is handed the fields of a run in one
// call, when the run is full, before a nested message opens or closes, and on `flush`.
// Until then the fields point at their names and values where the writer found them:
// a write whose name or value does not stay where it is until the run goes (a name
// built in place, a value made on the stack) flushes right after its field.
class MDataQvSerializer::Sink {
 public:
  // The fields given to the encoder in one call: as many as most records hold at a level.
  // A message's sinks fill its first record, one field at a time.
  struct Run {
    static const uint32_t kRoom = 32;
    Run() : next(fields) {}
    kovqvMsgFieldN fields[kRoom];
    kovqvMsgFieldN* next;  // the record the next field fills
    // The texts whose bytes the run points at lie in their values' storage, which a
    // value's next conversion replaces: the values of the texts in the run.
    const MStringData* texts[kRoom];
    uint32_t textCount = 0;
  };

  Sink(kovqvMsg* message, Run* run) : m_message(message), m_run(run) {}
  Sink(kovqvMsgEncoder* encoder, Run* run) : m_encoder(encoder), m_run(run) {}
  kovqvMsgField& record(const char* name, unsigned int nameLen) {
    kovqvMsgFieldN& slot = *m_run->next;
    slot.name = name;
    slot.nameLen = nameLen;
    return slot.field;
  }
  void commit() {
    if (m_encoder == nullptr) {
      addOne();
    } else if (++m_run->next == m_run->fields + Run::kRoom) {
      giveRun();
    }
  }
  // Gives the encoder the fields of the run.
  void flush() {
    if (m_run->next != m_run->fields) giveRun();
  }
  // Before a text of `value` is taken: a text of the same value already in the run is
  // given to the encoder first, as taking it again may move the bytes it points at.
  void beforeText(const MStringData* value) {
    if (m_encoder == nullptr) return;
    for (uint32_t i = 0; i < m_run->textCount; ++i) {
      if (m_run->texts[i] == value) {
        flush();
        break;
      }
    }
    m_run->texts[m_run->textCount++] = value;
  }
  // A nested message under `name` (of `nameLen` bytes), to be closed once written.
  Sink nested(const char* name, unsigned int nameLen) {
    if (m_encoder != nullptr) {
      flush();
      check(kovqvMsgEncoder_BeginMsgN(m_encoder, name, nameLen, 0));
      return *this;
    }
    kovqvMsg* made = nullptr;
    check(kovqvMsg_AddNewMsgN(m_message, name, nameLen, 0, &made));
    return Sink(made, m_run);
  }
  void close() {
    if (m_encoder != nullptr) {
      flush();
      check(kovqvMsgEncoder_EndMsg(m_encoder));
    }
  }

 private:
  kovqvMsg* m_message = nullptr;
  kovqvMsgEncoder* m_encoder = nullptr;
  Run* m_run;

  __attribute__((noinline)) void addOne() {
    const kovqvMsgFieldN& one = m_run->fields[0];
    check(kovqvMsg_AddFieldN(m_message, one.name, one.nameLen, &one.field));
  }
  __attribute__((noinline)) void giveRun() {
    const uint32_t count = static_cast<uint32_t>(m_run->next - m_run->fields);
    m_run->next = m_run->fields;
    m_run->textCount = 0;
    check(kovqvMsgEncoder_AddFieldsN(m_encoder, m_run->fields, count, nullptr));
  }
};

void MDataQvSerializer::serialize(const MData* data, MTree& tree) {
  MQvTreeImpl* body = typeid(*this) == typeid(MDataQvSerializer) ? MQvTreeImpl::fromNode(tree.getTreeImpl()) : nullptr;
  if (body == nullptr || body->getExtendedType() != KOVQVMSG_MSG || body->to_kovqvMsg() == nullptr) {
    MDataSerializer::serialize(data, tree);
    return;
  }
  if (data == nullptr) raiseNullValue();
  setSupportedTypeAndVersion(tree);
  writeMessage(data, body->to_kovqvMsg());
  writePrefixList(&tree, nullptr);
  // As the base does: asking for the record may make one, and the tree keeps a copy. A
  // value of a kind that answers getTrackingInfo as every value does lends its record,
  // copied into storage the thread kept; any other kind is asked.
  MData* source = const_cast<MData*>(data);
  if (const MTrackingInfo* record = source->plainTrackingRecord()) {
    body->copyTrackingInfo(*record);
  } else {
    body->adoptTrackingInfo(source->getTrackingInfo());
  }
  tree.setClassRegistry(getClassRegistry());
}

namespace {

// The kinds of value that stand at the top of a message.
bool standsAtTheTop(unsigned int kind) {
  return kind == M_CLASSID_INSTANCE || kind == M_CLASSID_UNION || kind == M_CLASSID_SEQUENCE ||
         kind == M_CLASSID_ASSOC_LIST;
}

}  // namespace

void MDataQvSerializer::writeMessage(const MData* data, __kovqvMsg* message) {
  if (data == nullptr) raiseNullValue();
  if (message == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "The tree holds no bus message");
  const unsigned int kind = data->getClassID();
  m_bCaretAtTop = false;
  if (!standsAtTheTop(kind)) raiseNotStructured(data);
  Sink::Run scratch;
  Sink sink(message, &scratch);
  writeStructured(nullptr, 0, *data, kind, sink);
}

bool MDataQvSerializer::encodeMessage(const MData& data, kovqvMsgEncoder* encoder) {
  const unsigned int kind = data.getClassID();
  m_bCaretAtTop = false;
  if (!standsAtTheTop(kind)) return false;
  try {
    if (kovqvMsgEncoder_Begin(encoder, 1) != KOVQV_OK) return false;
    Sink::Run run;
    Sink sink(encoder, &run);
    writeStructured(nullptr, 0, data, kind, sink);
    sink.flush();
  } catch (...) {
    return false;  // the message's write raises what there is to raise
  }
  // The envelope's own names at the top are left to the message, which is looked at for them.
  return !m_bCaretAtTop;
}

void MDataQvSerializer::writePrefixList(__kovqvMsg* message) const { m_idxList.writeInto(message); }

void MDataQvSerializer::writeClassTag(Sink& target, const char* tagName, const MBaseClassDescription* description) {
  // Both tags are of the same length.
  static_assert(kClassLen == kUnionLen, "class tag lengths");
  addString(target, tagName, kClassLen, description->getShortName().c_str());
  const unsigned int index = m_idxList.findAndSetIdx(description->getPathName());
  if (index != 0) addField(target, kIdxField, kIdxLen, KOVQVMSG_I32, &kovqvLocalData::i32, static_cast<int32_t>(index));
}

void MDataQvSerializer::writeNulls(Sink& target, MEnumerator<MBasicString, unsigned char>* names) {
  std::unique_ptr<MEnumerator<MBasicString, unsigned char>> owned(names);
  std::optional<Sink> nulls;
  MBasicString name;
  unsigned char mark = 0;
  while (names->next(name, mark)) {
    if (!nulls) nulls.emplace(target.nested(kNullField, kNullLen));
    addString(*nulls, name.c_str(), name.length(), "");
    nulls->flush();  // the name's storage takes the next one
  }
  if (nulls) nulls->close();
}

void MDataQvSerializer::writeStructured(const char* name, unsigned int nameLen, const MData& value, unsigned int kind,
                                        Sink& parent) {
  // Below the top a structured value is a nested message of its own, added once the
  // value is known to be of its kind.
  std::optional<Sink> nested;
  const auto target = [&]() -> Sink& {
    if (name == nullptr) return parent;
    nested.emplace(parent.nested(name, nameLen));
    return *nested;
  };
  // Closes the nested message once its fields are in.
  const auto done = [&] {
    if (nested) nested->close();
  };
  switch (kind) {
    case M_CLASSID_INSTANCE: {
      const MInstance* record = MInstance::downCast(&value);
      if (record == nullptr) raiseBadValue("MInstance", &value);
      Sink& into = target();
      writeClassTag(into, kClassField, record->getClassDescription());
      const MAttributeMap& attributes = record->getInstanceImpl()->getAttributes();
      const int count = attributes.size();
      for (int position = 0; position < count; ++position) {
        const AttributeInfo* entry = attributes[position];
        if (entry->getData() == nullptr) continue;
        const MBasicString& entryName = entry->getName();
        if (name == nullptr && entryName.c_str()[0] == '^') m_bCaretAtTop = true;
        writeField(entryName.c_str(), entryName.length(), entry->getData(), into);
      }
      // The record's own body says whether it has null names: no enumerator to find out.
      if (typeid(*record) != typeid(MInstance) || record->getInstanceImpl()->hasNullAttributes()) {
        writeNulls(into, record->newNullAttributesEnumerator());
      }
      done();
      return;
    }
    case M_CLASSID_ASSOC_LIST: {
      const MAssocList* list = MAssocList::downCast(&value);
      if (list == nullptr) raiseBadValue("MAssocList", &value);
      Sink& into = target();
      writeClassTag(into, kClassField, list->getClassDescription());
      std::unique_ptr<MEnumerator<MBasicString, MData*>> entries(list->newEnumerator(nullptr));
      MBasicString entryName;
      MData* entryValue = nullptr;
      while (entries->next(entryName, entryValue)) {
        if (name == nullptr && entryName.c_str()[0] == '^') m_bCaretAtTop = true;
        writeField(entryName.c_str(), entryName.length(), entryValue, into);
        into.flush();  // the name's storage takes the next one
      }
      writeNulls(into, list->newNullAttributesEnumerator());
      done();
      return;
    }
    case M_CLASSID_SEQUENCE: {
      const MSequence* sequence = MSequence::downCast(&value);
      if (sequence == nullptr) raiseBadValue("MSequence", &value);
      Sink& into = target();
      writeClassTag(into, kClassField, sequence->getClassDescription());
      const unsigned long count = sequence->size();
      char buffer[24];
      for (unsigned long position = 1; position <= count; ++position) {
        unsigned int itemLen = 0;
        const char* item = MDataQvSerializerContext::itemName(position, buffer, itemLen);
        writeField(item, itemLen, (*sequence)[position - 1], into);
        // A name built in the buffer, which the next one takes.
        if (!std::less<const char*>()(item, buffer) && std::less<const char*>()(item, buffer + sizeof buffer)) {
          into.flush();
        }
      }
      done();
      return;
    }
    default: {
      const MUnion* choice = MUnion::downCast(&value);
      if (choice == nullptr) raiseBadValue("MUnion", &value);
      Sink& into = target();
      writeClassTag(into, kUnionField, choice->getClassDescription());
      const MBasicString member = choice->getMemberName();
      if (const MData* chosen = choice->get(member, 0)) {
        if (name == nullptr && member.c_str()[0] == '^') m_bCaretAtTop = true;
        writeField(member.c_str(), member.length(), chosen, into);
        into.flush();  // the name is the copy above
      }
      done();
      return;
    }
  }
}

void MDataQvSerializer::writeTaggedField(const char* name, unsigned int nameLen, const MData& value,
                                         unsigned int kind, Sink& target) {
  // The value is read (and refused) before anything is added, as the tree would have
  // it built apart first.
  const MBinary* binary = nullptr;
  MBasicString text;
  switch (kind) {
    case M_CLASSID_BINARY:
      binary = MBinary::downCast(&value);
      if (binary == nullptr) raiseBadValue("MBinary", &value);
      break;
    case M_CLASSID_DATE: {
      const MDate* date = MDate::downCast(&value);
      if (date == nullptr) raiseBadValue("MDate", &value);
      text = date->toString();
      break;
    }
    case M_CLASSID_TIME: {
      const MTime* time = MTime::downCast(&value);
      if (time == nullptr) raiseBadValue("MTime", &value);
      text = time->toString();
      break;
    }
    case M_CLASSID_INTERVAL: {
      const MInterval* interval = MInterval::downCast(&value);
      if (interval == nullptr) raiseBadValue("MInterval", &value);
      text = interval->toString();
      break;
    }
    default: {
      const MFixed* fixed = MFixed::downCast(&value);
      if (fixed == nullptr) raiseBadValue("MFixed", &value);
      text = fixed->getPadded();
      break;
    }
  }
  const MBaseClassDescription* description = value.getClassDescription();
  Sink nested = target.nested(name, nameLen);
  addString(nested, kClassField, kClassLen, description->getShortName().c_str());
  if (binary != nullptr) {
    static const char kNoBytes = 0;
    const void* bytes = binary->size() != 0 ? binary->getData() : &kNoBytes;
    addOpaque(nested, kValueField, kValueLen, bytes, binary->size());
  } else {
    addString(nested, kValueField, kValueLen, text.c_str());
  }
  // "^idx^" follows "^value^" here, unlike in structured values.
  const unsigned int index = m_idxList.findAndSetIdx(description->getPathName());
  if (index != 0) addField(nested, kIdxField, kIdxLen, KOVQVMSG_I32, &kovqvLocalData::i32, static_cast<int32_t>(index));
  nested.close();
}

// Inline in the loops over a value's fields, which are mostly scalars.
__attribute__((always_inline)) inline void MDataQvSerializer::writeField(const char* name, unsigned int nameLen,
                                                                         const MData* value, Sink& target) {
  if (value == nullptr) raiseBadKind(name);
  const unsigned int kind = value->getClassID();
  switch (kind) {
    case M_CLASSID_INSTANCE:
    case M_CLASSID_ASSOC_LIST:
    case M_CLASSID_SEQUENCE:
    case M_CLASSID_UNION:
      writeStructured(name, nameLen, *value, kind, target);
      return;
    case M_CLASSID_BINARY:
    case M_CLASSID_DATE:
    case M_CLASSID_TIME:
    case M_CLASSID_INTERVAL:
    case M_CLASSID_FIXED:
      writeTaggedField(name, nameLen, *value, kind, target);
      return;
    case M_CLASSID_INTEGER: {
      // The library's own integer is read without its virtual calls; a kind derived from
      // it is asked through them, as it may answer otherwise.
      const bool own = typeid(*value) == typeid(MInteger);
      const MInteger* integer = own ? static_cast<const MInteger*>(value) : MInteger::downCast(value);
      if (integer == nullptr) raiseBadValue("MInteger", value);
      const unsigned int classId =
          (own ? integer->MInteger::getClassDescription() : integer->getClassDescription())->getClassID();
      uint64_t bits = 0;
      if (classId >= M_CLASSID_PRIMITIVE_I1 && classId <= M_CLASSID_PRIMITIVE_I8) {
        bits = static_cast<uint64_t>(own ? integer->MInteger::getMi8() : integer->getMi8());
      } else if (classId >= M_CLASSID_PRIMITIVE_UI1 && classId <= M_CLASSID_PRIMITIVE_UI8) {
        bits = own ? integer->MInteger::getMu8() : integer->getMu8();
      } else {
        M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, MUtilities::MDataTypeToString(integer->getDataType()));
      }
      // Unsigned values go out as signed fields of their width: the same bits.
      switch (own ? integer->MInteger::getDataSize() : integer->getDataSize()) {
        case 1: addField(target, name, nameLen, KOVQVMSG_I8, &kovqvLocalData::i8, static_cast<int8_t>(bits)); return;
        case 2: addField(target, name, nameLen, KOVQVMSG_I16, &kovqvLocalData::i16, static_cast<int16_t>(bits)); return;
        case 4: addField(target, name, nameLen, KOVQVMSG_I32, &kovqvLocalData::i32, static_cast<int32_t>(bits)); return;
        case 8: addField(target, name, nameLen, KOVQVMSG_I64, &kovqvLocalData::i64, static_cast<int64_t>(bits)); return;
        default: M_THROW(M_ERR_DATA_BAD_SIZE, "size mismatch for type M_INT. Must be 1,2,4, or 8");
      }
    }
    case M_CLASSID_STRING_DATA: {
      // The library's own kinds are known by their type; a kind derived from one is asked.
      const MStringData* string =
          typeid(*value) == typeid(MStringData) ? static_cast<const MStringData*>(value) : MStringData::downCast(value);
      if (string == nullptr) raiseBadValue("MStringData", value);
      unsigned int count = 0;
      target.beforeText(string);
      addString(target, name, nameLen, formText(*string, count));
      return;
    }
    case M_CLASSID_REAL: {
      const MReal* real = typeid(*value) == typeid(MReal) ? static_cast<const MReal*>(value) : MReal::downCast(value);
      if (real == nullptr) raiseBadValue("MReal", value);
      if (real->getClassDescription() == MPrimitiveClassDescription::m_r4) {
        addField(target, name, nameLen, KOVQVMSG_F32, &kovqvLocalData::f32, real->getAsFloat());
      } else {
        addField(target, name, nameLen, KOVQVMSG_F64, &kovqvLocalData::f64, real->getAsDouble());
      }
      return;
    }
    case M_CLASSID_BOOL: {
      const bool own = typeid(*value) == typeid(MBool);  // as for integers
      const MBool* flag = own ? static_cast<const MBool*>(value) : MBool::downCast(value);
      if (flag == nullptr) raiseBadValue("MBool", value);
      const unsigned char set = own ? flag->MBool::getAsBoolean() : flag->getAsBoolean();
      addField(target, name, nameLen, KOVQVMSG_BOOL, &kovqvLocalData::boolean, set == 1 ? 1u : 0u);
      return;
    }
    case M_CLASSID_DATE_TIME: {
      const MDateTime* when =
          typeid(*value) == typeid(MDateTime) ? static_cast<const MDateTime*>(value) : MDateTime::downCast(value);
      if (when == nullptr) raiseBadValue("MDateTime", value);
      // The bus carries nanoseconds where the value keeps microseconds.
      const MDateTimeStruct instant = when->getDateTimeStruct();
      addDateTime(target, name, nameLen, instant.getTime_t(), static_cast<uint32_t>(instant.getMicroSeconds() * 1000));
      return;
    }
    case M_CLASSID_CHAR: {
      const MChar* character = MChar::downCast(value);
      if (character == nullptr) raiseBadValue("MChar", value);
      writeCharField(name, nameLen, *character, target);
      return;
    }
    default: raiseBadKind(name);
  }
}

void MDataQvSerializer::writeCharField(const char* name, unsigned int nameLen, const MChar& value, Sink& target) {
  unsigned int count = 0;
  const char* text = formText(value, count);
  if (MUnicodeMode::isOn()) {
    const unsigned int length = lengthToNul(text, count);
    static const char kZero = 0;
    if (length == 0) {
      addOpaque(target, name, nameLen, &kZero, 1);
    } else {
      addOpaque(target, name, nameLen, text, length);
      target.flush();  // the value's storage is taken again by its next conversion
    }
    return;
  }
  // Exactly the class width, zero-padded, whatever the text's own size.
  const MPrimitiveClassDescription* description = MPrimitiveClassDescription::downCast(value.getClassDescription());
  const unsigned int width = description != nullptr ? description->getMaximumSize() : value.numAllocatedBytes();
  char few[64];
  std::vector<char> many;
  const size_t room = width == 0 ? 1 : width;
  char* padded = few;
  if (room > sizeof few) {
    many.resize(room);
    padded = many.data();
  }
  std::memset(padded, 0, room);
  unsigned int length = lengthToNul(text, count);
  if (length > width) length = width;
  std::memcpy(padded, text, length);
  addOpaque(target, name, nameLen, padded, width);
  target.flush();  // the padded value is on the stack
}
