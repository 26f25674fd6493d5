// The reader of the XML data form: a value back from the XML document in a message
// tree's text body, through a Xerces-C SAX2 parser and the value builder.
//
// The document is outside input. The parser never fetches or expands anything it was
// not given: schemas come from the class registry's schema registry only, anything else
// a document names resolves to an empty text, external DTDs are never loaded, entity
// expansion is bounded, and a document with a DOCTYPE is refused.
//
// Each message is read by a fresh clone that is given the class registry, used once and
// deleted: the parser and the builder keep per-document state.
#ifndef MESSAGE_MDATAXMLDESERIALIZER_H
#define MESSAGE_MDATAXMLDESERIALIZER_H

#include "message/MDataDeserializer.h"

class MBaseClassDescription;
class MClassRegistry;
class MXmlToYxHandler;

class MDataXmlDeserializer : public MDataDeserializer {
 public:
  // Raises "YXSDKC-0065" when the parser cannot be made.
  MDataXmlDeserializer();
  ~MDataXmlDeserializer() override;

  // Null for a null tree and for a tree that is not in the XML data form. Raises
  // "YXSDKC-0079" before setClassRegistry and "YXSDKC-0065" for a document the parser
  // refuses; the builder's own errors pass on unchanged.
  MData* deserialize(const MTree* tree) override;
  // Representation type 2 with format 10, or a tree no envelope typed (both 0).
  bool isDeserializable(const MTree* tree) const override;
  // Also sets the parser up for the registry's schema mode; may be called again.
  void setClassRegistry(MClassRegistry* registry) override;
  // A fresh reader with its own parser and builder, without a class registry.
  MDataDeserializer* clone() const override;

  // Schema checking when the registry generates schemas, well-formedness only otherwise;
  // the safe-parsing settings in both cases.
  void setParserProperties();
  // The value kind of a class as the bus data form reads it, the errors naming this
  // reader; the value builder has a wider table of its own.
  unsigned int getCategoryByClassDescription(const MBaseClassDescription* description) const;

 private:
  MDataXmlDeserializer(const MDataXmlDeserializer&) = delete;
  MDataXmlDeserializer& operator=(const MDataXmlDeserializer&) = delete;

  struct Parser;  // the Xerces-C reader and what it borrows

  MClassRegistry* m_pClassRegistry;  // not owned
  Parser* m_pParser;                 // owned
  MXmlToYxHandler* m_pBuilder;       // owned
};

#endif
