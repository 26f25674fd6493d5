// The writer of the bus data form: a record, sequence, union or associative list, with
// every value inside it, as the named and typed fields of a bus message tree (message
// formats 1 and 2). Class names travel as short names with the index of their parent
// path in the prefix list, which the tree keeps as its property "^prefixList^".
//
// The prefix list grows with every message a writer writes, so each message is written
// by a fresh clone (or by one whose list was emptied).
//
// The plain writer (this class itself, not a derived one) writing into a plain bus tree
// puts each value's fields straight into the message by the value's kind; a derived
// writer goes through a context and the virtual write of each value, so that its own
// writes are called. Both give the same fields.
#ifndef MESSAGE_MDATAQVSERIALIZER_H
#define MESSAGE_MDATAQVSERIALIZER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MEnumerator.h"
#include "message/MDataQvSerializerContext.h"
#include "message/MDataSerializer.h"

class MBaseClassDescription;
class MChar;
class MData;
struct __kovqvMsgEncoder;

class MDataQvSerializer : public MDataSerializer {
 public:
  // The tree property the prefix list goes into.
  static const char* const s_pcPrefixListProperty;  // "^prefixList^"
  // The representation values setSupportedTypeAndVersion stamps.
  static const short s_sRepresentationType = 1;
  static const short s_sRepresentationVersion = 30;
  static const short s_sRepresentationFormat = 10;

  MDataQvSerializer();
  ~MDataQvSerializer() override;

  // A fresh writer: empty prefix list, no class registry.
  MDataSerializer* clone() const override;
  void serialize(const MData* data, MTree& tree) override;
  // The fields serialize gives a bus tree's own message for the top-level `data`,
  // written into `message` with the prefixes counted in the prefix list, without a tree:
  // the writes of this class, whatever a derived one replaces. Raises as serialize does
  // for a null value and for one that cannot stand at the top of a message.
  void writeMessage(const MData* data, __kovqvMsg* message);
  // What writeMessage would write for `data` into the message nested right in a top
  // message ("^data^" in an envelope), encoded into `encoder` in one pass, in the bytes
  // that message would then have. False, with the encoding to be dropped, for anything
  // writeMessage would refuse (which it is then left to raise), for a field whose name
  // starts with "^" at the top, and for what the encoder alone refuses (an encoding past
  // 4 GiB); the prefixes are counted as writeMessage counts them either way.
  bool encodeMessage(const MData& data, __kovqvMsgEncoder* encoder);
  // Whether the last writeMessage put a field whose name starts with "^" (as the
  // envelope's own names do) at the top of the message.
  bool wroteCaretNameAtTop() const { return m_bCaretAtTop; }
  // Makes `message` hold the prefix list as its fields (the content of "^prefixList^"),
  // left as it is when it holds them already; a failure raises and leaves it without fields.
  void writePrefixList(__kovqvMsg* message) const;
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
  // Type 1, version 30, format 10 (the values above).
  void setSupportedTypeAndVersion(MTree& tree) override;

  virtual MDataQvSerializerIdxList* getIdxList() { return &m_idxList; }
  // A tree of one empty string field per name, owned by the caller; null for no names.
  virtual MTree* writeNullData(MEnumerator<MBasicString, unsigned char>* names);

  // "YXSDKC-0126": the context's value is not of the class the write expects.
  void raiseBadDataType(const MBasicString& expected, MDataSerializerContext* context);
  [[noreturn]] static void raiseBadValue(const MBasicString& expected, const MData* value);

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

  // Where the direct writes put their fields: a message or an encoder (see the source).
  class Sink;

  // The direct writes, each given its field's name and the name's length, into a sink. A structured value of `kind`: its fields
  // into `parent` at the top (`name` null), into a message nested in `parent` under
  // `name` below it.
  void writeStructured(const char* name, unsigned int nameLen, const MData& value, unsigned int kind, Sink& parent);
  // One value of any kind under `name`.
  void writeField(const char* name, unsigned int nameLen, const MData* value, Sink& target);
  // A date, time, interval, binary or fixed value as its nested message.
  void writeTaggedField(const char* name, unsigned int nameLen, const MData& value, unsigned int kind, Sink& target);
  void writeCharField(const char* name, unsigned int nameLen, const MChar& value, Sink& target);
  void writeClassTag(Sink& target, const char* tagName, const MBaseClassDescription* description);
  // "^null^" from the names, when there are any; the enumerator is deleted.
  void writeNulls(Sink& target, MEnumerator<MBasicString, unsigned char>* names);

  // The prefixes of the message being written; each write starts it afresh.
  MDataQvSerializerIdxList m_idxList;
  bool m_bCaretAtTop = false;
};

#endif
