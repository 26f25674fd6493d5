// Fixtures of the schema tests: an application whose body embeds an XSD registry, as
// the full application body does, and Xerces-C loading a schema text as a grammar the
// way the XML data reader does, with imports answered by the registry.
#ifndef TESTS_METADATA_XSDTESTSUPPORT_H
#define TESTS_METADATA_XSDTESTSUPPORT_H

#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "metadata/MXsdRegistry.h"

#include <string>
#include <vector>

class XsdTestBody : public MAppImpl {
 public:
  XsdTestBody() : MAppImpl(nullptr) {}
  MXsdRegistry* getXsdRegistry() override { return &m_xsdRegistry; }

 private:
  MXsdRegistry m_xsdRegistry;
};

class XsdTestApp : public MApp {
 public:
  XsdTestApp() : MApp(new XsdTestBody) {}
  void onInitialization() override {}
  void onTermination() override {}
};

// The base application keeps no XSD registry.
class BareTestApp : public MApp {
 public:
  BareTestApp() : MApp(new MAppImpl(nullptr)) {}
  void onInitialization() override {}
  void onTermination() override {}
};

// Loads `text` as the schema grammar of `namespaceUri`, resolving every import through
// `registry->get`; gives back the parser's errors and the namespaces that the registry
// could not answer (empty when the grammar loaded cleanly).
std::vector<std::string> loadSchemaGrammar(MXsdRegistry* registry, const std::string& namespaceUri,
                                           const char* text);

// The root element's children of a well-formed document, as "prefix:local@name" in
// document order ("element@assocList", "xsd:attribute@key"...); empty when the text
// is not well formed.
std::vector<std::string> topLevelDeclarations(const char* text);

#endif
