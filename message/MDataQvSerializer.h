// The writer of the bus data form: a record, sequence, union or associative list, with
// every value inside it, as the named and typed fields of a bus message tree (message
// formats 1 and 2). Class names travel as short names with the index of their parent
// path in the prefix list, which the tree keeps as its property "^prefixList^".
//
// The prefix list grows with every message a writer writes, so each message is written
// by a fresh clone.
#ifndef MESSAGE_MDATAQVSERIALIZER_H
#define MESSAGE_MDATAQVSERIALIZER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MEnumerator.h"
#include "message/MDataQvSerializerContext.h"
#include "message/MDataSerializer.h"

class MBaseClassDescription;

class MDataQvSerializer : public MDataSerializer {
 public:
  MDataQvSerializer();
  ~MDataQvSerializer() override;

  // A fresh writer: empty prefix list, no class registry.
  MDataSerializer* clone() const override;
  MDataSerializerContext* makeContext(const MData* data, MTree& tree) override;
  // Stores the prefix list as the tree property "^prefixList^", replacing an earlier one.
  void writePrefixList(MTree* tree, MDataSerializerContext* context) override;
  void writeAssocList(MDataSerializerContext* context) override;
  void writeInstance(MDataSerializerContext* context) override;
  void writeSequence(MDataSerializerContext* context) override;
  void writeUnion(MDataSerializerContext* context) override;
  void writeBinary(MDataSerializerContext* context) override;
  void writeBool(MDataSerializerContext* context) override;
  void writeChar(MDataSerializerContext* context) override;
  void writeDate(MDataSerializerContext* context) override;
  void writeDateTime(MDataSerializerContext* context) override;
  void writeFixed(MDataSerializerContext* context) override;
  void writeInteger(MDataSerializerContext* context) override;
  void writeInterval(MDataSerializerContext* context) override;
  void writeReal(MDataSerializerContext* context) override;
  void writeStringData(MDataSerializerContext* context) override;
  void writeTime(MDataSerializerContext* context) override;
  // Type 1, version 30, format 10.
  void setSupportedTypeAndVersion(MTree& tree) override;

  virtual MDataQvSerializerIdxList* getIdxList() { return &m_idxList; }
  // A tree of one empty string field per name, owned by the caller; null for no names.
  virtual MTree* writeNullData(MEnumerator<MBasicString, unsigned char>* names);

  // "YXSDKC-0126": the context's value is not of the class the write expects.
  void raiseBadDataType(const MBasicString& expected, MDataSerializerContext* context);

 private:
  MDataQvSerializer(const MDataQvSerializer&) = delete;
  MDataQvSerializer& operator=(const MDataQvSerializer&) = delete;

  // The class field (`tagName` "^class^" or "^union^") and, unless it is 0, "^idx^".
  void appendClassTag(MTree& target, const char* tagName, const MBaseClassDescription* description);
  // "^null^" from the names, when there are any.
  void appendNullNames(MTree& target, MEnumerator<MBasicString, unsigned char>* names);
  // A date, time, interval, binary or fixed value: "^class^", "^value^" (by `writeValue`)
  // and "^idx^", as one nested message.
  template <class WriteValue>
  void writeTagged(MDataSerializerContext* context, WriteValue writeValue);
  // A date, time or interval: its text form as "^value^".
  template <class Value>
  void writeTextTagged(MDataSerializerContext* context, const char* expected);

  // The prefixes of the message being written; each write starts it afresh.
  MDataQvSerializerIdxList m_idxList;
};

#endif
