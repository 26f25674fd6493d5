// The reader of the XML data form: a value back from the XML document in a message
// tree's text body, through a Xerces-C SAX2 parser and the value builder.
//
// The document is outside input. The parser never fetches or expands anything it was
// not given: schemas come from the class registry's schema registry only, anything else
// a document names resolves to an empty text, external DTDs are never loaded, entity
// expansion is bounded, and a document with a DOCTYPE is refused.
//
// Each message is read by a fresh clone that is given the class registry, used once and
// deleted, or by one reader for many messages. Either way the parser and builder come
// from the registry's parser pool: a reader borrows one at its first document and gives
// it back when it is deleted or given another registry, so no message makes a parser,
// and with schema checking on no message compiles a schema.
#ifndef MESSAGE_MDATAXMLDESERIALIZER_H
#define MESSAGE_MDATAXMLDESERIALIZER_H

#include "message/MDataDeserializer.h"

#include <memory>

class MBaseClassDescription;
class MClassRegistry;
class MDataXmlParserPool;
struct MDataXmlParser;

class MDataXmlDeserializer : public MDataDeserializer {
 public:
  MDataXmlDeserializer();
  ~MDataXmlDeserializer() override;

  // Null for a null tree and for a tree that is not in the XML data form. Raises
  // "YXSDKC-0079" before setClassRegistry and "YXSDKC-0065" for a document the parser
  // refuses or when no parser can be made; the builder's own errors pass on unchanged.
  MData* deserialize(const MTree* tree) override;
  // Representation type 2 with format 10, or a tree no envelope typed (both 0).
  bool isDeserializable(const MTree* tree) const override;
  // May be called again; a parser borrowed from another registry goes back to it.
  void setClassRegistry(MClassRegistry* registry) override;
  // A fresh reader without a class registry.
  MDataDeserializer* clone() const override;

  // Makes sure the parser fits the registry's schema mode: schema checking when the
  // registry generates schemas, well-formedness only otherwise; the safe-parsing
  // settings in both cases. Every document does this by itself.
  void setParserProperties();
  // The value kind of a class as the bus data form reads it, the errors naming this
  // reader; the value builder has a wider table of its own.
  unsigned int getCategoryByClassDescription(const MBaseClassDescription* description) const;

 private:
  MDataXmlDeserializer(const MDataXmlDeserializer&) = delete;
  MDataXmlDeserializer& operator=(const MDataXmlDeserializer&) = delete;

  // Gives the borrowed parser back to its pool.
  void returnParser();

  MClassRegistry* m_pClassRegistry;        // not owned
  std::shared_ptr<MDataXmlParserPool> m_pPool;  // the registry's
  std::unique_ptr<MDataXmlParser> m_pParser;    // borrowed from m_pPool
};

#endif
