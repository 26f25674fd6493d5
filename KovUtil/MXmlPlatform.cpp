#include "KovUtil/MXmlPlatform.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MXmlPlatformImpl.h"

#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <mutex>

using namespace xercesc;

namespace {

std::once_flag g_started;

void start() {
  try {
    XMLPlatformUtils::Initialize();
  } catch (const XMLException& e) {
    // The library's own transcoder may not be usable yet.
    M_THROW(M_ERR_XML_PARSING_ERROR, MXmlParserSafety::plainText(e.getMessage()));
  }
  // The library counts its set-ups; the one taken here is never given back, so a test
  // or tool that sets it up and tears it down again around its own use leaves it running.
}

}  // namespace

void MXmlPlatform::initialize() { std::call_once(g_started, start); }

// ---- Parser settings ----------------------------------------------------------------------

MXmlParserSafety::MXmlParserSafety(XMLSize_t entityExpansionLimit) {
  m_security.setEntityExpansionLimit(entityExpansionLimit);
}

MBasicString MXmlParserSafety::plainText(const XMLCh* text) {
  MBasicString plain;
  for (const XMLCh* c = text; c != nullptr && *c != 0; ++c) plain += static_cast<char>(*c < 0x80 ? *c : '?');
  return plain;
}

void MXmlParserSafety::apply(SAX2XMLReader& reader) {
  try {
    reader.setProperty(XMLUni::fgXercesSecurityManager, &m_security);
    reader.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader.setFeature(XMLUni::fgXercesLoadExternalDTD, false);
  } catch (const SAXException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, plainText(e.getMessage()));
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, plainText(e.getMessage()));
  }
}

namespace {

template <class Parser>
void applyTo(Parser& parser, SecurityManager& security) {
  parser.setSecurityManager(&security);
  parser.setDisableDefaultEntityResolution(true);
  parser.setLoadExternalDTD(false);
}

}  // namespace

void MXmlParserSafety::apply(AbstractDOMParser& parser) { applyTo(parser, m_security); }

void MXmlParserSafety::apply(SAXParser& parser) { applyTo(parser, m_security); }

void MXmlParserSafety::applyReader(SAXParser& parser, HandlerBase& handler) {
  parser.setValidationScheme(SAXParser::Val_Never);
  parser.setDoNamespaces(false);
  parser.setDoSchema(false);
  apply(parser);
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  parser.setEntityResolver(&handler);
  // The parser tells the document type to its handler only while a DTD handler is set.
  parser.setDTDHandler(&handler);
}
