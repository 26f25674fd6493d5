// The writer of the XML data form: a record, sequence, union or associative list, with
// every value inside it, as one XML document in the text body of a message tree (message
// formats 3 and 4). The same document is what the values' toXML gives.
//
// The text of the last write stays with the writer until the next write. A writer made
// with `ownsText` 0 leaves that text to whoever takes it (toXML of the values); with 1
// it deletes the text itself. Most writers are clones made for one write and never
// asked for their text: until it is asked for, the document waits in its own buffer,
// and once it has been, each write puts its document into the text as well.
#ifndef MESSAGE_MDATAXMLSERIALIZER_H
#define MESSAGE_MDATAXMLSERIALIZER_H

#include "KovUtil/MBasicString.h"
#include "message/MDataSerializer.h"

class MAttributeMap;
class MBasicBytes;
class MBaseClassDescription;
class MInstance;
class MModeledClassDescription;

class MDataXmlSerializer : public MDataSerializer {
 public:
  explicit MDataXmlSerializer(unsigned char ownsText = 1);
  ~MDataXmlSerializer() override;

  // A fresh writer that owns its text, without a class registry.
  MDataSerializer* clone() const override;
  // The text object itself, holding the last document (empty before the first write).
  MBasicString* toXML() const;

  MDataSerializerContext* makeContext(const MData* data, MTree& tree) override;
  // Assembles the document and makes it the tree's text body.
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
  // Type 2, version 50, format 10, for both XML formats.
  void setSupportedTypeAndVersion(MTree& tree) override;

  // "YXSDKC-0126": the context's value is not of the class the write expects.
  void raiseBadDataType(const MBasicString& expected, MDataSerializerContext* context);
  // True when `actual` is a proper subclass of `declared` (both modeled classes).
  bool isDerivedClass(const MBaseClassDescription* declared, const MBaseClassDescription* actual) const;
  // Writes one child of a structured value under `name`, typed when the slot is declared
  // `any` or the value is a record of a subclass of the declared class.
  void writeChild(MDataSerializerContext* parent, const MBasicString& name, const MData* value,
                  const MBaseClassDescription* declared);

 private:
  MDataXmlSerializer(const MDataXmlSerializer&) = delete;
  MDataXmlSerializer& operator=(const MDataXmlSerializer&) = delete;

  // The start and end of a structured value: the top element's tags for the top value.
  void openStructured(MDataSerializerContext* context);
  void closeStructured(MDataSerializerContext* context);
  // A date, time or interval: its text form.
  template <class Value>
  void writeText(MDataSerializerContext* context, const char* expected);

  MBasicString* m_pText;  // owned when m_bOwnsText
  // The last document while it is not in the text yet; a thread's kept body buffer,
  // given back when the text takes the document or the writer goes.
  mutable MBasicBytes* m_pDocument;
  unsigned char m_bOwnsText;
  mutable bool m_bTextAsked;
};

// The attributes `description` declares itself, after those of its ancestors (root
// ancestor first), each as an element; null-marked ones as nil elements.
void writeInstanceAttributes(MDataXmlSerializer* writer, const MModeledClassDescription* description,
                             const MInstance* instance, const MAttributeMap& attributes,
                             MDataSerializerContext* context);

#endif
