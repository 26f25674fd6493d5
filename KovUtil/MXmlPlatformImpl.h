// What every XML parser of the kit is set up with, whatever it reads: it reaches nothing
// outside the document it is given (no external DTD, no external entity, no default
// resolution of a system id) and the entities a document declares for itself expand
// only so far. A parser that needs documents of its own (schemas, say) hands them over
// through its entity resolver.
//
// Library sources only: the settings are Xerces-C types, which the kit's public headers
// never show.
#ifndef KOVUTIL_MXMLPLATFORMIMPL_H
#define KOVUTIL_MXMLPLATFORMIMPL_H

#include "KovUtil/MBasicString.h"

#include <xercesc/parsers/AbstractDOMParser.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/SecurityManager.hpp>

class MXmlParserSafety {
 public:
  // `entityExpansionLimit`: how many entity references one document may expand in all.
  explicit MXmlParserSafety(XMLSize_t entityExpansionLimit);

  // The parser keeps a pointer to this object: it must outlive the parser. A setting
  // the parser refuses raises "YXSDKC-0065" with the parser's message.
  void apply(xercesc::SAX2XMLReader& reader);
  void apply(xercesc::AbstractDOMParser& parser);
  void apply(xercesc::SAXParser& parser);
  // A SAX parser that reads one plain document for `handler`, which handles its document,
  // errors, entities and document type (so that it hears of a DOCTYPE and can refuse
  // it): no validation, namespaces or schema, and these settings.
  void applyReader(xercesc::SAXParser& parser, xercesc::HandlerBase& handler);

  // A parser's message as plain text for an error, usable before any transcoder is: each
  // character outside ASCII shows as '?'.
  static MBasicString plainText(const XMLCh* text);

 private:
  MXmlParserSafety(const MXmlParserSafety&) = delete;
  MXmlParserSafety& operator=(const MXmlParserSafety&) = delete;

  xercesc::SecurityManager m_security;
};

#endif
