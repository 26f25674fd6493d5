#include "data/MDataFactory.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MAssocList.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "message/MDataDeserializer.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <cstring>
#include <memory>

namespace {

bool startsWith(const MBasicString& name, const char* prefix) {
  const unsigned int length = static_cast<unsigned int>(std::strlen(prefix));
  return name.length() >= length && std::memcmp(name.c_str(), prefix, length) == 0;
}

}  // namespace

MData* MDataFactory::create(const MBasicString& className, const MBasicString& text) const {
  const MBasicString name = MStrUtil::getShortName(className);
  const char* digits = text.c_str();
  // The rows are tried in this order, exactly and with case; the first match decides.
  if (name == "string" || name == "any") return MHeapNew<MStringData>(text);
  if (name == "fixed" || startsWith(name, "fixed.")) return MHeapNew<MFixed>(m_pClassRegistry, name, text);
  if (name == "boolean") return MHeapNew<MBool>(MStrUtil::char2bool(digits) ? 1 : 0);
  if (name == "dateTime") return MHeapNew<MDateTime>(text);
  if (name == "date") return MHeapNew<MDate>(text);
  if (name == "time") return MHeapNew<MTime>(text);
  if (name == "interval") return MHeapNew<MInterval>(text);
  // Integers keep the low bits of what the reader gives; the class's range is not checked.
  if (name == "i1") return MHeapNew<MInteger>(static_cast<char>(MStrUtil::char2int(digits)));
  if (name == "byte") {
    // The same 1-byte integer, of the class "byte", so that an attribute of that class
    // takes it (one of class "i1" does too).
    MInteger* value = MHeapNew<MInteger>(static_cast<char>(MStrUtil::char2int(digits)));
    if (MPrimitiveClassDescription::m_byte != nullptr) value->m_pClassDescription = MPrimitiveClassDescription::m_byte;
    return value;
  }
  if (name == "i2") return MHeapNew<MInteger>(static_cast<short>(MStrUtil::char2int(digits)));
  if (name == "i4") return MHeapNew<MInteger>(MStrUtil::char2int(digits));
  if (name == "i8") return MHeapNew<MInteger>(MStrUtil::char2mi8(digits));
  if (name == "ui1") return MHeapNew<MInteger>(static_cast<unsigned char>(MStrUtil::char2int(digits)));
  if (name == "ui2") return MHeapNew<MInteger>(static_cast<unsigned short>(MStrUtil::char2int(digits)));
  if (name == "ui4") return MHeapNew<MInteger>(static_cast<unsigned int>(MStrUtil::char2int(digits)));
  if (name == "ui8") return MHeapNew<MInteger>(static_cast<unsigned long long>(MStrUtil::char2mi8(digits)));
  if (name == "r4") return MHeapNew<MReal>(MStrUtil::char2float(digits));
  if (name == "r8") return MHeapNew<MReal>(MStrUtil::char2double(digits));
  if (name == "char" || startsWith(name, "char.")) {
    return MHeapNew<MChar>(m_pClassRegistry, name, text.c_str(), text.length(), nullptr);
  }
  // "binary" and every other name: no default value can be made from a text.
  return nullptr;
}

MData* MDataFactory::create(const MTree& tree, MDataDeserializer* deserializer) const {
  std::unique_ptr<MDataDeserializer> working;
  if (deserializer == nullptr) {
    // Without a registry or a reader for the format there is nothing to read with; the
    // application equips its registry at start-up, so this is a usage error.
    if (m_pClassRegistry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
    const MDataDeserializer* prototype =
        m_pClassRegistry->getDataDeserializerByMessageFormat(tree.getMessageFormat());
    if (prototype == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MDataDeserializer instance");
    working.reset(prototype->clone());
    deserializer = working.get();
  }
  deserializer->setClassRegistry(m_pClassRegistry);
  if (!deserializer->isDeserializable(&tree)) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Deserializer unable to handle the message type");
  }
  return deserializer->deserialize(&tree);
}

namespace {

// The value read when it is of the kind asked for; otherwise the value is freed and the
// call refused.
template <class Kind>
Kind* ofKind(MData* read) {
  std::unique_ptr<MData> value(read);
  Kind* wanted = Kind::downCast(value.get());
  if (wanted == nullptr) M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, " ");
  value.release();
  return wanted;
}

}  // namespace

MInstance* MDataFactory::createInstance(const MTree& tree, MDataDeserializer* deserializer) const {
  return ofKind<MInstance>(create(tree, deserializer));
}

MSequence* MDataFactory::createSequence(const MTree& tree, MDataDeserializer* deserializer) const {
  return ofKind<MSequence>(create(tree, deserializer));
}

MAssocList* MDataFactory::createAssocList(const MTree& tree, MDataDeserializer* deserializer) const {
  return ofKind<MAssocList>(create(tree, deserializer));
}

MUnion* MDataFactory::createUnion(const MTree& tree, MDataDeserializer* deserializer) const {
  return ofKind<MUnion>(create(tree, deserializer));
}
