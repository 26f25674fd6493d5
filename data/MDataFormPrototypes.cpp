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

// The bus form's writer and reader keep nothing from one use to the next but their
// registry and prefix list: with those dropped, any of their clones serves as well as a
// new one. Each thread keeps the last of each it used for its next write or read instead
// of a clone per use; a use inside a use (on the same thread) finds none kept and clones
// its own, and a use that throws keeps nothing.
template <class Form>
using PlainBusForm = std::conditional_t<std::is_same_v<Form, MDataSerializer>, MDataQvSerializer, MDataQvDeserializer>;

template <class Form>
std::unique_ptr<Form>& keptBusForm() {
  thread_local std::unique_ptr<Form> kept;
  return kept;
}

// The registry's writer or reader for `format`, for one call: the thread's kept one when
// the registry's is the plain bus form, else a clone. The errors name the kind's module.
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
  std::unique_ptr<Form>& kept = keptBusForm<Form>();
  if (kept && typeid(*prototype) == typeid(PlainBusForm<Form>)) return std::move(kept);
  return std::unique_ptr<Form>(prototype->clone());
}

// Keeps a plain bus form's writer or reader, emptied, for the thread's next call.
template <class Form>
void keepForNext(std::unique_ptr<Form>& working) {
  if (!working || typeid(*working) != typeid(PlainBusForm<Form>)) return;
  PlainBusForm<Form>& plain = static_cast<PlainBusForm<Form>&>(*working);
  plain.setClassRegistry(nullptr);
  plain.getIdxList()->clear();
  keptBusForm<Form>() = std::move(working);
}

}  // namespace

void writeStructured(const MData& value, MClassRegistry* registry, MTree& tree, MMessageFormat format,
                     MDataSerializer* given, const MStructuredForm& form) {
  // The writer is found before the tree changes format, so a refused write loses nothing.
  std::unique_ptr<MDataSerializer> working;
  if (given == nullptr) {
    working = cloneFor<MDataSerializer>(registry, format, "serializer", form.module);
    given = working.get();
  }
  tree.forceWireFormat(format);
  given->setClassRegistry(registry);
  given->serialize(&value, tree);
  keepForNext(working);
}

std::unique_ptr<MData> readStructured(MClassRegistry* registry, const MNode& node, MDataDeserializer* given,
                                      const MStructuredForm& form) {
  // The tree's format chooses the reader, so a node that is none is refused first.
  const MTree* tree = MTree::downCast(&node);
  if (tree == nullptr) M_THROW_FROM(form.module, M_ERR_USAGE_UNSUPPORTED_OPERATION, form.notATree);
  std::unique_ptr<MDataDeserializer> working;
  if (given == nullptr) {
    working = cloneFor<MDataDeserializer>(registry, tree->getMessageFormat(), "deserializer", form.module);
    given = working.get();
  }
  given->setClassRegistry(registry);
  if (!given->isDeserializable(tree)) {
    M_THROW_FROM(form.module, M_ERR_USAGE_UNSUPPORTED_OPERATION, "Deserializer unable to handle the message type");
  }
  std::unique_ptr<MData> value(given->deserialize(tree));
  keepForNext(working);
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
