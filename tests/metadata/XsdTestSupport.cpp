/*
 * Turns schema texts into lists of strings that a test can compare: one function runs the Xerces-C
 * schema loader and gives back its complaints, the other parses a text and lists what its root
 * element holds. In the first, the error handler and the entity resolver write into one shared
 * list, so parse errors and unanswered imports stand in the order they happened. Both need the
 * platform that a global gtest environment starts, so they may be called only while tests run.
 */
#include "XsdTestSupport.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <cstring>

using namespace xercesc;

namespace {

// Registered during static initialisation, before the tests start; gtest owns the object from then
// on and deletes it itself.
class XercesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { XMLPlatformUtils::Initialize(); }
  void TearDown() override { XMLPlatformUtils::Terminate(); }
};
::testing::Environment* const g_xerces = ::testing::AddGlobalTestEnvironment(new XercesEnvironment);

// The transcoded buffer must go back through XMLString::release, so its text is copied out first.
// Null gives an empty string, which is what an element without a prefix relies on.
std::string narrow(const XMLCh* text) {
  if (text == nullptr) return std::string();
  char* chars = XMLString::transcode(text);
  std::string out(chars);
  XMLString::release(&chars);
  return out;
}

class Collector : public ErrorHandler {
 public:
  explicit Collector(std::vector<std::string>& problems) : m_problems(problems) {}
  void warning(const SAXParseException&) override {}
  // Recording instead of throwing lets the parser carry on after an error it can recover from, so
  // one load can report several.
  void error(const SAXParseException& e) override { record(e); }
  void fatalError(const SAXParseException& e) override { record(e); }
  void resetErrors() override {}

 private:
  void record(const SAXParseException& e) {
    m_problems.push_back(narrow(e.getSystemId()) + ":" + std::to_string(e.getLineNumber()) + ": " +
                         narrow(e.getMessage()));
  }
  std::vector<std::string>& m_problems;
};

// Every schema comes from the registry: an import it cannot answer is a failure, and
// nothing is ever fetched from the schema location.
class RegistryResolver : public XMLEntityResolver {
 public:
  RegistryResolver(MXsdRegistry* registry, std::vector<std::string>& problems)
      : m_pRegistry(registry), m_problems(problems) {}
  InputSource* resolveEntity(XMLResourceIdentifier* id) override {
    const std::string ns = narrow(id->getNameSpace());
    const char* text = m_pRegistry->get(ns.c_str());
    if (text == nullptr) {
      m_problems.push_back("no schema for " + ns + " (" + narrow(id->getSystemId()) + ")");
      // An empty source is still handed back, because a null answer would tell the parser that the
      // entity was left unresolved.
      text = "";
    }
    // The parser takes over the returned source, but the false leaves the text itself with the
    // registry, which has to keep it alive until the load ends.
    return new MemBufInputSource(reinterpret_cast<const XMLByte*>(text), std::strlen(text), id->getSystemId(),
                                 false);
  }

 private:
  MXsdRegistry* m_pRegistry;
  std::vector<std::string>& m_problems;
};

}  // namespace

std::vector<std::string> loadSchemaGrammar(MXsdRegistry* registry, const std::string& namespaceUri,
                                           const char* text) {
  std::vector<std::string> problems;
  if (text == nullptr) {
    problems.push_back("no text for " + namespaceUri);
    return problems;
  }
  Collector errors(problems);
  RegistryResolver resolver(registry, problems);
  // Declared after the handler and the resolver it points to, so it is destroyed before them.
  XercesDOMParser parser;
  parser.setDoNamespaces(true);
  parser.setDoSchema(true);
  parser.setValidationScheme(XercesDOMParser::Val_Always);
  // Stricter than the XML data reader: full constraint checking also enforces that each
  // element of a content model matches one particle only, as other validators do.
  parser.setValidationSchemaFullChecking(true);
  parser.setXMLEntityResolver(&resolver);
  parser.setErrorHandler(&errors);
  parser.setDisableDefaultEntityResolution(true);
  // The namespace serves as the system id, so errors in this text are reported as "namespace:line:
  // message".
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), namespaceUri.c_str(), false);
  try {
    if (parser.loadGrammar(source, Grammar::SchemaGrammarType, true) == nullptr) problems.push_back("no grammar");
  } catch (const XMLException& e) {
    problems.push_back("XMLException: " + narrow(e.getMessage()));
  } catch (const DOMException& e) {
    problems.push_back("DOMException: " + narrow(e.getMessage()));
  }
  return problems;
}

std::vector<std::string> topLevelDeclarations(const char* text) {
  std::vector<std::string> declarations;
  std::vector<std::string> problems;
  Collector errors(problems);
  XercesDOMParser parser;
  parser.setDoNamespaces(true);
  parser.setErrorHandler(&errors);
  parser.setDisableDefaultEntityResolution(true);
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), std::strlen(text), "text", false);
  parser.parse(source);
  if (!problems.empty() || parser.getDocument() == nullptr) return declarations;
  const XMLCh nameAttribute[] = {chLatin_n, chLatin_a, chLatin_m, chLatin_e, chNull};
  for (DOMNode* child = parser.getDocument()->getDocumentElement()->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    if (child->getNodeType() != DOMNode::ELEMENT_NODE) continue;
    DOMElement* element = static_cast<DOMElement*>(child);
    const std::string prefix = narrow(element->getPrefix());
    // A child without a name attribute keeps a bare "@" at its end: an unnamed xsd:annotation
    // gives "xsd:annotation@".
    declarations.push_back((prefix.empty() ? "" : prefix + ":") + narrow(element->getLocalName()) + "@" +
                           narrow(element->getAttribute(nameAttribute)));
  }
  return declarations;
}
