// The parsed document behind MXmlProperties, its parser and its path index.
//
// Library sources only (Xerces-C types).
#ifndef CONFIG_MXMLPROPERTIESIMPL_H
#define CONFIG_MXMLPROPERTIESIMPL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MXmlPlatformImpl.h"
#include "config/MDOMCacheBuilder.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

#include <memory>
#include <string>

// The parser's error handler: warnings pass; an error raises "YXSDKC-0147" and a fatal
// error "YXSDKC-0146", naming the system id, the line and column and the message.
class DOMTreeErrorReporter : public xercesc::ErrorHandler {
 public:
  ~DOMTreeErrorReporter() override;
  void warning(const xercesc::SAXParseException& e) override;
  void error(const xercesc::SAXParseException& e) override;
  void fatalError(const xercesc::SAXParseException& e) override;
  void resetErrors() override;
};

class MXmlPropertiesDocument {
 public:
  explicit MXmlPropertiesDocument(unsigned char validate);
  ~MXmlPropertiesDocument();

  // Parse once, then index; the system id names the document in errors.
  void parseBuffer(const char* buffer, unsigned int length);
  void parseFile(const MBasicString& path);

  // The node a path names ("|0" removed first), or null.
  xercesc::DOMNode* resolve(const MBasicString& path) const;
  // The text of the node the path names; false when it names nothing. An element gives
  // its indexed text, and leaves `value` as it was when it has none.
  bool text(const MBasicString& path, MBasicString& value) const;

  xercesc::DOMDocument* document() const { return m_pDocument; }
  MDOMCacheBuilder& index() const { return *m_pBuilder; }

  // The document as UTF-8 text, declaration first.
  std::string write() const;

 private:
  MXmlPropertiesDocument(const MXmlPropertiesDocument&) = delete;
  MXmlPropertiesDocument& operator=(const MXmlPropertiesDocument&) = delete;

  void parse(const xercesc::InputSource& source);

  // Declared first: the parser borrows them and must go first.
  MXmlParserSafety m_safety;
  DOMTreeErrorReporter m_reporter;
  std::unique_ptr<xercesc::XercesDOMParser> m_pParser;  // owns the document
  xercesc::DOMDocument* m_pDocument;
  std::unique_ptr<MDOMCacheBuilder> m_pBuilder;
};

#endif
