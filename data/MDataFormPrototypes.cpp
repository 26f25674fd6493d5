#include "data/MDataFormPrototypes.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MData.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"

#include <memory>
#include <type_traits>
#include <typeinfo>

namespace {

MBasicString noneRegistered(const char* what, MMessageFormat format) {
  return MBasicString("No data ") + what + " is registered for message format " +
         MStrUtil::int2string(static_cast<int>(format), 0);
}

// A clone of the registry's writer or reader for `format`, for one call; the errors
// name the kind's module.
template <class Form>
std::unique_ptr<Form> cloneFor(MClassRegistry* registry, MMessageFormat format, const char* what,
                               const char* module) {
  if (registry == nullptr) M_THROW_FROM(module, M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  const Form* prototype = nullptr;
  if constexpr (std::is_same_v<Form, MDataSerializer>) {
    prototype = registry->getDataSerializerByMessageFormat(format);
  } else {
    prototype = registry->getDataDeserializerByMessageFormat(format);
  }
  if (prototype == nullptr) M_THROW_FROM(module, M_ERR_USAGE_UNSUPPORTED_OPERATION, noneRegistered(what, format));
  return std::unique_ptr<Form>(prototype->clone());
}

}  // namespace

namespace {

// The bus form's writer keeps nothing from one write to the next but its prefix list:
// with that emptied, any of its clones serves as well as a new one. Each thread keeps
// the last one it used for its next write instead of a clone per write; a write inside a
// write (on the same thread) finds none kept and clones its own.
thread_local std::unique_ptr<MDataSerializer> t_keptBusWriter;

bool isPlainBusWriter(const MDataSerializer& writer) { return typeid(writer) == typeid(MDataQvSerializer); }

}  // namespace

void writeStructured(const MData& value, MClassRegistry* registry, MTree& tree, MMessageFormat format,
                     MDataSerializer* given, const MStructuredForm& form) {
  // The writer is found before the tree changes format, so a refused write loses nothing.
  std::unique_ptr<MDataSerializer> working;
  if (given == nullptr) {
    if (registry == nullptr) M_THROW_FROM(form.module, M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
    const MDataSerializer* prototype = registry->getDataSerializerByMessageFormat(format);
    if (prototype != nullptr && t_keptBusWriter && isPlainBusWriter(*prototype)) {
      working = std::move(t_keptBusWriter);
    } else {
      working = cloneFor<MDataSerializer>(registry, format, "serializer", form.module);
    }
    given = working.get();
  }
  tree.forceWireFormat(format);
  given->setClassRegistry(registry);
  given->serialize(&value, tree);
  if (working && isPlainBusWriter(*working)) {
    working->setClassRegistry(nullptr);
    static_cast<MDataQvSerializer&>(*working).getIdxList()->clear();
    t_keptBusWriter = std::move(working);
  }
}

namespace {

// The bus form's reader, likewise: it keeps nothing from one read to the next but its
// registry and prefix list, and with those dropped it reads as a new clone would. A
// read inside a read on the same thread finds none kept and clones its own.
thread_local std::unique_ptr<MDataDeserializer> t_keptBusReader;

bool isPlainBusReader(const MDataDeserializer& reader) { return typeid(reader) == typeid(MDataQvDeserializer); }

}  // namespace

std::unique_ptr<MData> readStructured(MClassRegistry* registry, const MNode& node, MDataDeserializer* given,
                                      const MStructuredForm& form) {
  // The tree's format chooses the reader, so a node that is none is refused first.
  const MTree* tree = MTree::downCast(&node);
  if (tree == nullptr) M_THROW_FROM(form.module, M_ERR_USAGE_UNSUPPORTED_OPERATION, form.notATree);
  std::unique_ptr<MDataDeserializer> working;
  if (given == nullptr) {
    if (registry == nullptr) M_THROW_FROM(form.module, M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
    const MDataDeserializer* prototype = registry->getDataDeserializerByMessageFormat(tree->getMessageFormat());
    if (prototype != nullptr && t_keptBusReader && isPlainBusReader(*prototype)) {
      working = std::move(t_keptBusReader);
    } else {
      working = cloneFor<MDataDeserializer>(registry, tree->getMessageFormat(), "deserializer", form.module);
    }
    given = working.get();
  }
  given->setClassRegistry(registry);
  if (!given->isDeserializable(tree)) {
    M_THROW_FROM(form.module, M_ERR_USAGE_UNSUPPORTED_OPERATION, "Deserializer unable to handle the message type");
  }
  std::unique_ptr<MData> value(given->deserialize(tree));
  if (working && isPlainBusReader(*working)) {
    MDataQvDeserializer& reader = static_cast<MDataQvDeserializer&>(*working);
    reader.setClassRegistry(nullptr);
    reader.getIdxList()->clear();
    t_keptBusReader = std::move(working);
  }
  return value;
}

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
