#include "data/MDataFormPrototypes.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MData.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"

namespace {
MBasicString noneRegistered(const char* what, MMessageFormat format) {
  return MBasicString("No data ") + what + " is registered for message format " +
         MStrUtil::int2string(static_cast<int>(format), 0);
}
}  // namespace

// The errors name the caller's module, as if it had raised them itself.
#define M_THROW_AS_CALLER(code, detail) throw MCatalogueException((code), (detail), source, __LINE__)

MDataSerializer* cloneSerializer(MClassRegistry* registry, MMessageFormat format, const char* source) {
  if (registry == nullptr) M_THROW_AS_CALLER(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  const MDataSerializer* prototype = registry->getDataSerializerByMessageFormat(format);
  if (prototype == nullptr) M_THROW_AS_CALLER(M_ERR_USAGE_UNSUPPORTED_OPERATION, noneRegistered("serializer", format));
  return prototype->clone();
}

MDataDeserializer* cloneDeserializer(MClassRegistry* registry, MMessageFormat format, const char* source) {
  if (registry == nullptr) M_THROW_AS_CALLER(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  const MDataDeserializer* prototype = registry->getDataDeserializerByMessageFormat(format);
  if (prototype == nullptr) {
    M_THROW_AS_CALLER(M_ERR_USAGE_UNSUPPORTED_OPERATION, noneRegistered("deserializer", format));
  }
  return prototype->clone();
}

std::unique_ptr<MData> readValue(MClassRegistry* registry, const MNode& node, MDataDeserializer* given,
                                 const char* source) {
  const MTree* tree = MTree::downCast(&node);
  std::unique_ptr<MDataDeserializer> working;
  if (given == nullptr) {
    if (registry == nullptr) M_THROW_AS_CALLER(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
    if (tree == nullptr) {
      M_THROW_AS_CALLER(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Deserializer unable to handle the message type");
    }
    const MDataDeserializer* prototype = registry->getDataDeserializerByMessageFormat(tree->getMessageFormat());
    if (prototype == nullptr) M_THROW_AS_CALLER(M_ERR_USAGE_NULL_PARAMETER, "MDataDeserializer instance");
    working.reset(prototype->clone());
    given = working.get();
  }
  given->setClassRegistry(registry);
  if (tree == nullptr || !given->isDeserializable(tree)) {
    M_THROW_AS_CALLER(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Deserializer unable to handle the message type");
  }
  return std::unique_ptr<MData>(given->deserialize(tree));
}

std::unique_ptr<MData> readValueWithWorkingCopy(MClassRegistry* registry, const MNode& node,
                                                MDataDeserializer* given, MDataDeserializer*& working,
                                                const char* source) {
  const MTree* tree = MTree::downCast(&node);
  if (tree == nullptr) M_THROW_AS_CALLER(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Only a message tree can be deserialized");
  if (given == nullptr) {
    delete working;
    working = nullptr;
    working = cloneDeserializer(registry, tree->getMessageFormat(), source);
    given = working;
  }
  // The working reader lives for this call only, however it ends.
  struct DropWorking {
    MDataDeserializer*& held;
    ~DropWorking() {
      delete held;
      held = nullptr;
    }
  } dropWorking{working};

  given->setClassRegistry(registry);
  if (!given->isDeserializable(tree)) {
    M_THROW_AS_CALLER(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Deserializer unable to handle the message type");
  }
  return std::unique_ptr<MData>(given->deserialize(tree));
}

#undef M_THROW_AS_CALLER

const char* writeXmlText(const MData& value, MBasicString*& text) {
  delete text;
  text = nullptr;
  // The writer leaves its text to this handle. The tree is only a scratch target: one
  // over a bus message carries the same text without needing the JMS client library.
  MDataXmlSerializer writer(0);
  std::unique_ptr<MBasicString> document(writer.toXML());
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writer.MDataSerializer::serialize(&value, tree);
  text = document.release();
  return text->c_str();
}
