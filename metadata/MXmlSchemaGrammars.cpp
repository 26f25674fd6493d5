#include "metadata/MXmlSchemaGrammars.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MException.h"
#include "KovUtil/MXmlPlatform.h"
#include "KovUtil/MXmlPlatformImpl.h"
#include "metadata/MXsdRegistry.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/framework/XMLSchemaDescription.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/schema/ComplexTypeInfo.hpp>
#include <xercesc/validators/schema/SchemaElementDecl.hpp>
#include <xercesc/validators/schema/SchemaGrammar.hpp>
#include <xercesc/validators/schema/SchemaSymbols.hpp>

#include <cstring>
#include <sstream>
#include <string>

using namespace xercesc;

namespace {

// Schemas declare no entities; this only bounds what a broken one could make expand.
const XMLSize_t kEntityExpansionLimit = 100;

std::vector<XMLCh> wide(const char* text, size_t length) {
  std::vector<XMLCh> units(length + 1, 0);
  for (size_t i = 0; i < length; ++i) units[i] = static_cast<unsigned char>(text[i]);
  return units;
}

// Answers every schema import from the registry, and nothing else; any error ends the
// loading of the schema at hand, which then stays out of the pool.
class RegistryResolver : public DefaultHandler {
 public:
  explicit RegistryResolver(MXsdRegistry& registry) : m_registry(registry) {}

  InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId) override {
    std::string name;
    for (const XMLCh* c = systemId; c != nullptr && *c != 0; ++c) name += static_cast<char>(*c < 0x80 ? *c : '?');
    const char* text = systemId != nullptr ? m_registry.get(MBasicString(name.c_str())) : nullptr;
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    XMLByte* copy = new XMLByte[length + 1];
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = 0;
    return new MemBufInputSource(copy, length, systemId != nullptr ? systemId : u"", true);
  }
  void error(const SAXParseException& e) override { throw SAXParseException(e); }
  void fatalError(const SAXParseException& e) override { throw SAXParseException(e); }

 private:
  MXsdRegistry& m_registry;
};

// The parser makes a complex type's content model when a document first needs it, and
// stores it in the type: in a pool that parsers on several threads share, two of them
// would make it at once, one model overwriting (and leaking) the other. Every model is
// made here, before the pool is shared, so that the parsers only read the grammars.
void buildContentModels(XMLGrammarPool& pool) {
  RefHashTableOfEnumerator<Grammar> grammars = pool.getGrammarEnumerator();
  while (grammars.hasMoreElements()) {
    Grammar& grammar = grammars.nextElement();
    if (grammar.getGrammarType() != Grammar::SchemaGrammarType) continue;
    SchemaGrammar& schema = static_cast<SchemaGrammar&>(grammar);
    if (RefHashTableOf<ComplexTypeInfo>* types = schema.getComplexTypeRegistry()) {
      RefHashTableOfEnumerator<ComplexTypeInfo> each(types, false, XMLPlatformUtils::fgMemoryManager);
      while (each.hasMoreElements()) each.nextElement().getContentModel();
    }
    RefHash3KeysIdPoolEnumerator<SchemaElementDecl> elements = schema.getElemEnumerator();
    while (elements.hasMoreElements()) {
      ComplexTypeInfo* type = elements.nextElement().getComplexTypeInfo();
      if (type != nullptr) type->getContentModel();
    }
  }
}

}  // namespace

MXmlSchemaGrammars::MXmlSchemaGrammars(MXsdRegistry& registry) : m_uiVersion(0) {
  MXmlPlatform::initialize();
  // Read before the texts: a text stored while this compiles makes the grammars stale at
  // once rather than lost.
  m_uiVersion = registry.getSchemaVersion();
  const MBasicString locations = registry.getExtSchemaLocationPropString();
  m_pPool.reset(new XMLGrammarPoolImpl(XMLPlatformUtils::fgMemoryManager));
  {
    MXmlParserSafety safety(kEntityExpansionLimit);
    RegistryResolver resolver(registry);
    std::unique_ptr<SAX2XMLReader> loader(
        XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager, m_pPool.get()));
    loader->setEntityResolver(&resolver);
    loader->setErrorHandler(&resolver);
    safety.apply(*loader);
    loader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    loader->setFeature(XMLUni::fgXercesSchema, true);
    loader->setFeature(XMLUni::fgSAX2CoreValidation, true);
    loader->setFeature(XMLUni::fgXercesCacheGrammarFromParse, true);
    loader->setFeature(XMLUni::fgXercesUseCachedGrammarInParse, true);
    // The locations come in pairs of namespace and location, both the namespace URI.
    std::istringstream words(locations.c_str());
    std::string ns;
    std::string location;
    while (words >> ns >> location) {
      // A schema another one imports is in the pool already.
      const std::vector<XMLCh> systemId = wide(location.c_str(), location.size());
      const std::vector<XMLCh> target = wide(ns.c_str(), ns.size());
      std::unique_ptr<XMLSchemaDescription> description(m_pPool->createSchemaDescription(target.data()));
      if (m_pPool->retrieveGrammar(description.get()) != nullptr) continue;
      const char* text = registry.get(MBasicString(location.c_str()));
      if (text == nullptr) continue;
      MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), systemId.data(), false);
      try {
        loader->loadGrammar(source, Grammar::SchemaGrammarType, true);
      } catch (const XMLException&) {
      } catch (const SAXException&) {
      } catch (const MException&) {
        // Each left to the document's own parse, which reports it as it always did.
      }
    }
  }
  buildContentModels(*m_pPool);
  // Parsers find what the pool holds by namespace; they are named a location only for a
  // namespace the pool lacks, whose schema each document then loads itself. Naming the
  // others too would have every document look each one up again.
  std::string missing;
  {
    std::istringstream words(locations.c_str());
    std::string ns;
    std::string location;
    while (words >> ns >> location) {
      const std::vector<XMLCh> target = wide(ns.c_str(), ns.size());
      std::unique_ptr<XMLSchemaDescription> description(m_pPool->createSchemaDescription(target.data()));
      if (m_pPool->retrieveGrammar(description.get()) != nullptr) continue;
      if (!missing.empty()) missing += ' ';
      missing += ns + ' ' + location;
    }
  }
  m_locations = wide(missing.c_str(), missing.size());
  // Every document of the data form declares the schema-instance namespace, which no
  // schema names. A namespace a document adds goes to the locked pool's own part, which
  // the parser looks into under a lock at each use; one known beforehand is read freely.
  m_pPool->getURIStringPool()->addOrFind(SchemaSymbols::fgURI_XSI);
  m_pPool->lockPool();
}

MXmlSchemaGrammars::~MXmlSchemaGrammars() {}
