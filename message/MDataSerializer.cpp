/*
 * Drives the writing of one value into a message tree and leaves the layout to the derived form.
 * serialize refuses null, stamps the tree, has makeContext wrap the value, picks a write by the
 * context's category, then adds prefixes, tracking record and class registry. writeAny makes the
 * same choice over a wider set of kinds, so a form can use it for nested values. The write methods
 * here are empty and makeContext gives nothing, so the output comes from overrides.
 */
#include "message/MDataSerializer.h"

#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "data/MChar.h"
#include "data/MData.h"
#include "data/MStringData.h"
#include "message/MDataSerializerContext.h"
#include "message/MQvTreeImpl.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "metadata/MClassIdentifiers.h"
#include "message/MUnicodeMode.h"

#include <cstring>
#include <memory>

// serialize does not call this but switches over the same four identifiers itself, so a kind added
// here needs a case there too.
bool MDataSerializer::isSerializable(const MData* data) const {
  if (data == nullptr) return false;
  switch (data->getClassID()) {
    case M_CLASSID_ASSOC_LIST:
    case M_CLASSID_INSTANCE:
    case M_CLASSID_SEQUENCE:
    case M_CLASSID_UNION:
      return true;
    default:
      return false;
  }
}

void MDataSerializer::raiseNullValue() { M_THROW(M_ERR_DATA_BAD_VALUE, "Cannnot serialize NULL MData"); }

// The value's text form goes into the message, so `data` must not be null; serialize has refused
// null before it gets here.
void MDataSerializer::raiseNotStructured(const MData* data) {
  M_THROW(M_ERR_DATA_BAD_TYPE,
          MBasicString("Serialization is for only instance/union/sequence, cannot serialize: ") + data->toString());
}

void MDataSerializer::raiseBadKind(const char* name) {
  M_THROW(M_ERR_DATA_BAD_TYPE, MBasicString("Cannnot serialize - bad type for attribute: ") + name);
}

void MDataSerializer::serialize(const MData* data, MTree& tree) {
  // Checked before the tree is touched, so a null value leaves the tree as it was; a value refused
  // further down leaves it already stamped.
  if (data == nullptr) raiseNullValue();
  setSupportedTypeAndVersion(tree);
  std::unique_ptr<MDataSerializerContext> context(makeContext(data, tree));
  // A form without a context of its own cannot write anything.
  if (!context) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MDataSerializerContext");
  // The choice goes by the value the context holds, not by `data`, so an override of makeContext
  // must put the value in the context it returns.
  switch (context->getCategory()) {
    case M_CLASSID_INSTANCE: writeInstance(context.get()); break;
    case M_CLASSID_UNION: writeUnion(context.get()); break;
    case M_CLASSID_SEQUENCE: writeSequence(context.get()); break;
    case M_CLASSID_ASSOC_LIST: writeAssocList(context.get()); break;
    default: raiseNotStructured(data);
  }
  // Has to follow the write above, because the prefixes are those met while the value was written.
  writePrefixList(&tree, context.get());
  // The value's record is fetched through a writable pointer: asking for it may make one.
  // A bus tree keeps the copy it is handed rather than a copy of that.
  MTrackingInfo record = const_cast<MData*>(data)->getTrackingInfo();
  if (MQvTreeImpl* body = MQvTreeImpl::fromNode(tree.getTreeImpl())) {
    body->adoptTrackingInfo(std::move(record));
  } else {
    tree.setTrackingInfo(record);
  }
  // Handed on as it stands: null when setClassRegistry was not called on this writer.
  tree.setClassRegistry(m_pClassRegistry);
}

// MDataXmlDeserializer knows its trees by type and format, 2 and 10, and does not look at the
// version, so those two decide whether it reads the tree back.
void MDataSerializer::setTypeAndVersion(MTree& tree, short type, short version, short format) {
  tree.setRepresentationType(type);
  tree.setRepresentationVersion(version);
  tree.setRepresentationFormat(format);
}

MDataSerializerContext* MDataSerializer::makeContext(const MData* /*data*/, MTree& /*tree*/) { return nullptr; }

// Each write is virtual, so the choice made here lands in the derived form's override. The context
// stays the caller's and is not deleted.
void MDataSerializer::writeAny(MDataSerializerContext* context) {
  if (context == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MDataSerializer::writeAny");
  switch (context->getCategory()) {
    case M_CLASSID_ASSOC_LIST: writeAssocList(context); return;
    case M_CLASSID_BINARY: writeBinary(context); return;
    case M_CLASSID_BOOL: writeBool(context); return;
    case M_CLASSID_CHAR: writeChar(context); return;
    case M_CLASSID_DATE: writeDate(context); return;
    case M_CLASSID_DATE_TIME: writeDateTime(context); return;
    case M_CLASSID_FIXED: writeFixed(context); return;
    case M_CLASSID_INSTANCE: writeInstance(context); return;
    case M_CLASSID_INTEGER: writeInteger(context); return;
    case M_CLASSID_INTERVAL: writeInterval(context); return;
    case M_CLASSID_REAL: writeReal(context); return;
    case M_CLASSID_SEQUENCE: writeSequence(context); return;
    case M_CLASSID_STRING_DATA: writeStringData(context); return;
    case M_CLASSID_TIME: writeTime(context); return;
    case M_CLASSID_UNION: writeUnion(context); return;
    default: raiseBadKind(context->getNodeName());
  }
}

// These do nothing rather than raise: a kind that a form does not override is left out without an
// error, whereas a kind with no case in writeAny raises.
void MDataSerializer::writeAssocList(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeInstance(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeSequence(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeUnion(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeBinary(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeBool(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeChar(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeDate(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeDateTime(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeFixed(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeInteger(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeInterval(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeReal(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeStringData(MDataSerializerContext* /*context*/) {}
void MDataSerializer::writeTime(MDataSerializerContext* /*context*/) {}

// The mode is read once, so the encoding asked for and the error text agree. Only a null pointer
// counts as a failure; a count of 0 passes. The count is in bytes, not characters: a lone "é"
// gives 2 in UTF-8 and 1 in Latin-1.
const char* MDataSerializer::formText(const MStringData& value, unsigned int& count) {
  const bool unicode = MUnicodeMode::isOn();
  const char* text = value.data(unicode ? MEncoding::M_UTF8 : MEncoding::M_ASCII, &count);
  if (text == nullptr) {
    M_THROW(M_ERR_UNICODE_CONVERSION, unicode ? "Failed to convert MStringData from Unicode to UTF-8"
                                              : "Failed to convert MStringData from Unicode to Latin-1");
  }
  return text;
}

const char* MDataSerializer::formText(const MChar& value, unsigned int& count) {
  const bool unicode = MUnicodeMode::isOn();
  const char* text = value.data(unicode ? MEncoding::M_UTF8 : MEncoding::M_ASCII, &count);
  if (text == nullptr) {
    M_THROW(M_ERR_UNICODE_CONVERSION, unicode ? "Failed to convert MChar from Unicode to UTF-8"
                                              : "Failed to convert MChar from Unicode to Latin-1");
  }
  return text;
}

// Looks at no byte past `count`, so the text need not end in a NUL. The bytes "ab", NUL, "cd" with
// a count of 5 give 2; "abc" with a count of 3 has no NUL and gives 3.
unsigned int MDataSerializer::lengthToNul(const char* text, unsigned int count) {
  const void* zero = std::memchr(text, 0, count);
  return zero != nullptr ? static_cast<unsigned int>(static_cast<const char*>(zero) - text) : count;
}
