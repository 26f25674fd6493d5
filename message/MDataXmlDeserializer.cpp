#include "message/MDataXmlDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MXmlPlatform.h"
#include "KovUtil/MXmlPlatformImpl.h"
#include "data/MData.h"
#include "message/MDataQvDeserializer.h"
#include "message/MTree.h"
#include "message/MXmlToYxHandler.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MXsdRegistry.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>

using namespace xercesc;

namespace {

// No document of the data form declares an entity; this bounds what a hostile one could
// make the parser expand, should a DOCTYPE ever get past the refusal.
const XMLSize_t kEntityExpansionLimit = 100;

// The parser's text in the form the errors carry.
MBasicString messageOf(const XMLCh* message) {
  try {
    return MXmlToYxHandler::transcode(message);
  } catch (const MException&) {
    return "(a message Latin-1 cannot show)";
  }
}

// Sets a boolean feature, turning the parser's refusal into the parsing error.
void setFeature(SAX2XMLReader& parser, const XMLCh* name, bool value) {
  try {
    parser.setFeature(name, value);
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  } catch (const SAXException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  }
}

// The parser tells a lexical handler of a DOCTYPE only when it has an internal or an
// external subset; this hears of every one, the bare "<!DOCTYPE name>" included, before
// anything in it is read.
class DoctypeRefusingReader : public SAX2XMLReaderImpl {
 public:
  void doctypeDecl(const DTDElementDecl& /*root*/, const XMLCh* const /*publicId*/, const XMLCh* const /*systemId*/,
                   const bool /*hasIntSubset*/, const bool /*hasExtSubset*/) override {
    MXmlToYxHandler::refuseDoctype();
  }
};

}  // namespace

struct MDataXmlDeserializer::Parser {
  // Declared first: the parser borrows it and must go first.
  MXmlParserSafety safety{kEntityExpansionLimit};
  std::unique_ptr<SAX2XMLReader> reader;
};

MDataXmlDeserializer::MDataXmlDeserializer() : m_pClassRegistry(nullptr), m_pParser(nullptr), m_pBuilder(nullptr) {
  MXmlPlatform::initialize();
  std::unique_ptr<Parser> parser(MHeapNew<Parser>());
  try {
    parser->reader.reset(new DoctypeRefusingReader());
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  }
  std::unique_ptr<MXmlToYxHandler> builder(MHeapNew<MXmlToYxHandler>(nullptr));
  SAX2XMLReader& reader = *parser->reader;
  reader.setContentHandler(builder.get());
  reader.setErrorHandler(builder.get());
  // Always: the parser reaches nothing outside the document and the schema registry.
  reader.setEntityResolver(builder.get());
  reader.setLexicalHandler(builder.get());
  parser->safety.apply(reader);
  m_pParser = parser.release();
  m_pBuilder = builder.release();
}

MDataXmlDeserializer::~MDataXmlDeserializer() {
  delete m_pParser;
  delete m_pBuilder;
}

MDataDeserializer* MDataXmlDeserializer::clone() const { return MHeapNew<MDataXmlDeserializer>(); }

void MDataXmlDeserializer::setClassRegistry(MClassRegistry* registry) {
  m_pClassRegistry = registry;
  m_pBuilder->setClassRegistry(registry);
  setParserProperties();
}

void MDataXmlDeserializer::setParserProperties() {
  SAX2XMLReader& reader = *m_pParser->reader;
  const bool schemas = m_pClassRegistry != nullptr && m_pClassRegistry->getXsdGenerationFlag() == 1;
  if (schemas) {
    // The builder's error callback ends the parse at the first error anyway; this makes
    // a validity error end it as the parser's own fatal error does.
    setFeature(reader, XMLUni::fgXercesValidationErrorAsFatal, true);
  }
  setFeature(reader, XMLUni::fgSAX2CoreValidation, schemas);
  setFeature(reader, XMLUni::fgSAX2CoreNameSpaces, schemas);
  setFeature(reader, XMLUni::fgXercesSchema, schemas);
  setFeature(reader, XMLUni::fgSAX2CoreNameSpacePrefixes, true);
}

unsigned int MDataXmlDeserializer::getCategoryByClassDescription(const MBaseClassDescription* description) const {
  return busFormCategory(description, "MDataXmlDeserializer");
}

bool MDataXmlDeserializer::isDeserializable(const MTree* tree) const {
  if (tree == nullptr) return false;
  const short type = tree->getRepresentationType();
  const short format = tree->getRepresentationFormat();
  return (type == 2 && format == 10) || (type == 0 && format == 0);
}

MData* MDataXmlDeserializer::deserialize(const MTree* tree) {
  if (tree == nullptr || !isDeserializable(tree)) return nullptr;
  if (m_pClassRegistry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Please call setClassRegistry first");
  const char* text = nullptr;
  unsigned length = 0;
  if (!tree->getTextBody(text, length) || text == nullptr) {
    text = "";
    length = 0;
  }
  SAX2XMLReader& reader = *m_pParser->reader;
  MXsdRegistry* schemas = m_pClassRegistry->getXsdRegistry();
  if (schemas != nullptr) {
    const MBasicString locations = schemas->getExtSchemaLocationPropString();
    std::unique_ptr<XMLCh[]> wide(new XMLCh[locations.length() + 1]);
    for (unsigned int i = 0; i < locations.length(); ++i) {
      wide[i] = static_cast<unsigned char>(locations.c_str()[i]);
    }
    wide[locations.length()] = 0;
    reader.setProperty(XMLUni::fgXercesSchemaExternalSchemaLocation, wide.get());
  }
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), length, "Sys1", false);
  source.setCopyBufToStream(false);
  try {
    reader.parse(source);
  } catch (const SAXException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  }
  MData* value = m_pBuilder->takeData();
  // Reading a tree's tracking record may make one, hence the writable view.
  if (value != nullptr) value->setTrackingInfo(const_cast<MTree*>(tree)->getTrackingInfo());
  return value;
}
