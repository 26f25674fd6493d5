// The abstract writer of data values into message trees. Each data form (bus, XML)
// derives one writer from it; the class registry keeps a prototype of each, and every
// message is written by a clone of the prototype that is given the class registry,
// used once and deleted, because writers carry state from one write to the next.
#ifndef MESSAGE_MDATASERIALIZER_H
#define MESSAGE_MDATASERIALIZER_H

#include "message/MSerializer.h"

class MChar;
class MClassRegistry;
class MData;
class MStringData;
class MDataSerializerContext;
class MTree;

class MDataSerializer : public MSerializer<MTree, const MData*> {
 public:
  MDataSerializer() : m_pClassRegistry(nullptr) {}
  ~MDataSerializer() override {}

  // Writes a record, sequence, union or associative list into the tree: stamps the
  // form's representation values, writes the value and its namespace prefixes, and
  // gives the tree the value's tracking record and this writer's class registry.
  // Raises "YXSDKC-0125" for a null value and "YXSDKC-0126" for any other kind.
  void serialize(const MData* data, MTree& tree) override;
  // Only records, sequences, unions and associative lists stand at the top of a message.
  bool isSerializable(const MData* data) const override;
  // A fresh writer of the same form, without a class registry, owned by the caller.
  virtual MDataSerializer* clone() const = 0;
  // The top-level writing context of the form, owned by the caller; none in this base.
  virtual MDataSerializerContext* makeContext(const MData* data, MTree& tree);
  // Writes the context's value with the write of its kind; throws "YXSDKC-0126" for a
  // null value or an unknown kind.
  virtual void writeAny(MDataSerializerContext* context);
  // Records the namespace prefixes met during the write in the tree.
  virtual void writePrefixList(MTree* tree, MDataSerializerContext* context) = 0;
  // One write per value kind; each form replaces those it writes.
  virtual void writeAssocList(MDataSerializerContext* context);
  virtual void writeInstance(MDataSerializerContext* context);
  virtual void writeSequence(MDataSerializerContext* context);
  virtual void writeUnion(MDataSerializerContext* context);
  virtual void writeBinary(MDataSerializerContext* context);
  virtual void writeBool(MDataSerializerContext* context);
  virtual void writeChar(MDataSerializerContext* context);
  virtual void writeDate(MDataSerializerContext* context);
  virtual void writeDateTime(MDataSerializerContext* context);
  virtual void writeFixed(MDataSerializerContext* context);
  virtual void writeInteger(MDataSerializerContext* context);
  virtual void writeInterval(MDataSerializerContext* context);
  virtual void writeReal(MDataSerializerContext* context);
  virtual void writeStringData(MDataSerializerContext* context);
  virtual void writeTime(MDataSerializerContext* context);
  // Stamps the representation type, version and format, in that order.
  virtual void setTypeAndVersion(MTree& tree, short type, short version, short format);
  // Stamps the form's representation type, version and format on the tree.
  virtual void setSupportedTypeAndVersion(MTree& tree) = 0;

  void setClassRegistry(MClassRegistry* registry) { m_pClassRegistry = registry; }
  MClassRegistry* getClassRegistry() const { return m_pClassRegistry; }

 protected:
  // The text of a string or char value in the encoding both data forms carry: UTF-8 in
  // Unicode mode (MApp::s_bIsUnicode), Latin-1 otherwise; `count` gets its bytes. A value
  // the encoding cannot carry raises "YXSDKC-0128" rather than being written short.
  static const char* formText(const MStringData& value, unsigned int& count);
  static const char* formText(const MChar& value, unsigned int& count);
  // The bytes of `text` before its first NUL, at most `count`.
  static unsigned int lengthToNul(const char* text, unsigned int count);

  // The refusals of serialize and writeAny, for a form that writes without them: a null
  // value at the top ("YXSDKC-0125"), a top-level value of another kind than those
  // isSerializable accepts, a nested value that is null or of an unknown kind (each
  // "YXSDKC-0126").
  [[noreturn]] static void raiseNullValue();
  [[noreturn]] static void raiseNotStructured(const MData* data);
  [[noreturn]] static void raiseBadKind(const char* name);

  // A copy starts without a class registry: the caller gives it the registry of the
  // value it writes.
  MDataSerializer(const MDataSerializer&) : MSerializer<MTree, const MData*>(), m_pClassRegistry(nullptr) {}

 private:
  MDataSerializer& operator=(const MDataSerializer&) = delete;

  MClassRegistry* m_pClassRegistry;  // not owned
};

#endif
