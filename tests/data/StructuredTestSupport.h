// Stand-ins for the data forms in the tests of records and sequences: a writer that
// puts the class name and the text of each value into the tree, and a reader that
// hands back a copy of whatever value the test chose.
#ifndef TESTS_DATA_STRUCTUREDTESTSUPPORT_H
#define TESTS_DATA_STRUCTUREDTESTSUPPORT_H

#include "data/MData.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "message/MDataDeserializer.h"
#include "message/MDataSerializer.h"
#include "message/MDataSerializerContext.h"
#include "message/MTree.h"

#include <string>

namespace structured_test {

class TextContext : public MDataSerializerContext {
 public:
  TextContext(const MData* data, MTree& tree) : MDataSerializerContext("", data), m_rTree(tree) {}
  void append(const void*, unsigned int, MDataType) override {}
  void append(float) override {}
  void append(double) override {}
  void append(const char*, unsigned int) override {}
  MTree& tree() { return m_rTree; }

 private:
  MTree& m_rTree;
};

// Writes "class" and the value's text; records also get one field per attribute.
class TextSerializer : public MDataSerializer {
 public:
  TextSerializer() = default;
  MDataSerializer* clone() const override { return new TextSerializer(); }
  MDataSerializerContext* makeContext(const MData* data, MTree& tree) override { return new TextContext(data, tree); }
  void writePrefixList(MTree*, MDataSerializerContext*) override {}
  void setSupportedTypeAndVersion(MTree& tree) override { setTypeAndVersion(tree, 1, 30, 10); }
  void writeInstance(MDataSerializerContext* context) override {
    MTree& tree = static_cast<TextContext*>(context)->tree();
    const MInstance* record = MInstance::downCast(context->getData());
    tree.append("class", record->getFullName());
    MInstanceEnumerator* walk = record->newEnumerator();
    MBasicString name;
    MData* value = nullptr;
    while (walk->next(name, value)) tree.append(name, value->toString());
    delete walk;
  }
  void writeSequence(MDataSerializerContext* context) override {
    static_cast<TextContext*>(context)->tree().append("sequence", context->toString());
  }
};

// Hands back a shallow clone of `value` (null: nothing).
class FixedDeserializer : public MDataDeserializer {
 public:
  static const MData* value;
  static bool accepts;
  static MClassRegistry* lastRegistry;

  MData* deserialize(const MTree*) override { return value != nullptr ? value->clone(0) : nullptr; }
  bool isDeserializable(const MTree*) const override { return accepts; }
  void setClassRegistry(MClassRegistry* registry) override { lastRegistry = registry; }
  MDataDeserializer* clone() const override { return new FixedDeserializer(); }
};

inline std::string fieldText(const MTree& tree, const char* name) {
  MBasicString text;
  if (!tree.get(name, text)) return "<none>";
  return text.c_str();
}

}  // namespace structured_test

#endif
