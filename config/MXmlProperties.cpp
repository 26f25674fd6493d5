/*
 * Keeps an XML document in memory as a DOM tree with a path index beside it, answers lookups
 * through the index and writes the tree back as text. Construction parses the whole input and then
 * builds the index in one visit, so lookups need a finished parse. The create methods change tree
 * and index together, because a node that is missing from the index cannot be found by its path.
 * Enumerators hold pointers into the same tree and step through its attributes and siblings
 * directly.
 */
#include "config/MXmlProperties.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MMessageBundle.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MXmlPlatform.h"
#include "message/MUnicodeMode.h"
#include "config/MXmlPropertiesEnumerator.h"
#include "config/MXmlPropertiesImpl.h"
#include "message/MXmlToYxHandler.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using namespace xercesc;

namespace {

// A buffer has no path, so this stands where a file name would in parse errors.
const char kBufferSystemId[] = "sysId";

// A document may name a shared value by an entity of its internal subset and use it
// throughout; nested entities are bounded all the same, so a document cannot make the
// parser build text more than this many times its own size.
const XMLSize_t kEntityExpansionLimit = 1000;

// Text of the local code page (UTF-8 or Latin-1, as the application runs) in the
// parser's 16-bit units.
std::u16string unitsOf(const MBasicString& text) {
  std::u16string units;
  // In Latin-1 each byte is its own Unicode number, so widening is enough. The cast to unsigned
  // char matters: where char is signed, byte 0xE9 would otherwise become 0xFFE9 instead of 0x00E9.
  if (MUnicodeMode::flag() != 1) {
    units.reserve(text.length());
    for (unsigned int i = 0; i < text.length(); ++i) units += static_cast<unsigned char>(text.c_str()[i]);
    return units;
  }
  if (text.empty()) return units;
  try {
    TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.c_str()), text.length(), "UTF-8");
    // The units are copied with their length, because the buffer behind wide.str() goes away with
    // wide at the end of this block.
    units.assign(wide.str(), wide.length());
  } catch (const XMLException&) {
    M_THROW(M_ERR_UNICODE_CONVERSION, "Failed to convert XML text from UTF-8 to Unicode");
  }
  return units;
}

// A name XML can carry; anything else is refused before the document sees it.
std::u16string nameUnits(const MBasicString& name) {
  std::u16string units = unitsOf(name);
  // The check follows the XML 1.0 name rules, also when the document itself is XML 1.1. An empty
  // name is refused here too.
  if (units.empty() || !XMLChar1_0::isValidName(units.c_str(), units.size())) {
    M_THROW(M_ERR_DATA_BAD_VALUE, MBasicString("not a name XML can carry: \"") + name + "\"");
  }
  return units;
}

// A text XML can carry: a written document must read back the same.
std::u16string textUnits(const MBasicString& text) {
  std::u16string units = unitsOf(text);
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    bool valid;
    // A high surrogate counts only with a low one right after it: D83D DE00 passes as a pair,
    // while D83D at the end of the text or before a plain letter is refused. The validity is
    // settled before i moves on to the low half, so the loop does not judge that half again on its
    // own.
    if (c >= 0xD800 && c <= 0xDBFF) {
      valid = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
      ++i;
    } else {
      // A low surrogate without a high one before it lands here and fails, since both ranges leave
      // out D800 to DFFF. FFFE and FFFF are left out as well.
      valid = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
    }
    if (!valid) M_THROW(M_ERR_DATA_BAD_VALUE, "a character XML cannot carry in the text of an XML document");
  }
  return units;
}

// ---- Writing ------------------------------------------------------------------------------

// Writes a document as UTF-8 text. Content (texts, attribute values) is always escaped;
// markup (names, comments, CDATA sections, processing instructions) goes out as the
// parser gave it, which its rules keep well-formed.
class DocumentWriter {
 public:
  // The writer keeps a reference to the string, which must outlive it. m_xml11 is set when
  // traverse meets the document node, so writing has to start there.
  explicit DocumentWriter(std::string& out) : m_out(out), m_xml11(false) {}

  void traverse(const DOMNode* node);

 private:
  void outputContent(const XMLCh* text) { append(text, true); }
  void printDomString(const XMLCh* text) { append(text, false); }
  void append(const XMLCh* text, bool escape);

  std::string& m_out;
  // An XML 1.1 document is written as one: its names and characters need not be valid
  // in 1.0.
  bool m_xml11;
};

// Turns the parser's zero-terminated 16-bit text into UTF-8 at the end of m_out, one code point at
// a time. A null text adds nothing. Looking at c[1] stays within the text, because at the last
// character it is the terminator.
void DocumentWriter::append(const XMLCh* text, bool escape) {
  for (const XMLCh* c = text; c != nullptr && *c != 0; ++c) {
    uint32_t point = *c;
    if (point >= 0xD800 && point <= 0xDBFF && c[1] >= 0xDC00 && c[1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step over c[1] keeps the low half from being written a second time.
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<uint32_t>(c[1]) - 0xDC00);
      ++c;
    }
    // The continue statements below go on with the next character of the loop, so a character
    // written as a reference does not also reach the UTF-8 part.
    if (escape) {
      switch (point) {
        case '"': m_out += "&quot;"; continue;
        case '&': m_out += "&amp;"; continue;
        case '<': m_out += "&lt;"; continue;
        case '>': m_out += "&gt;"; continue;
        default: break;
      }
      // Written as they are, the reader would fold these into a blank (in a value) or a
      // line feed; XML 1.1 takes its control characters only as references.
      if (point == '\t' || point == '\n' || point == '\r' ||
          (m_xml11 && (point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028))) {
        // The number is decimal: a tab becomes "&#9;", and in an XML 1.1 document 0x85 becomes
        // "&#133;".
        m_out += "&#" + std::to_string(point) + ";";
        continue;
      }
    }
    // The length of the UTF-8 form follows the size of the code point, with six bits in each
    // trailing byte. U+00E9 gives C3 A9, U+20AC gives E2 82 AC and U+1F600 gives F0 9F 98 80.
    if (point < 0x80) {
      m_out += static_cast<char>(point);
    } else if (point < 0x800) {
      m_out += static_cast<char>(0xC0 | (point >> 6));
      m_out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      m_out += static_cast<char>(0xE0 | (point >> 12));
      m_out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      m_out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      m_out += static_cast<char>(0xF0 | (point >> 18));
      m_out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      m_out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      m_out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
}

// Writes the node and, through recursion, what lies below it, in document order. No indentation or
// line breaks are added between nodes, as they would read back as extra text.
void DocumentWriter::traverse(const DOMNode* node) {
  switch (node->getNodeType()) {
    case DOMNode::DOCUMENT_NODE: {
      const XMLCh* version = static_cast<const DOMDocument*>(node)->getXmlVersion();
      // The flag must be set before the children are written, since append consults it for control
      // characters. A document without a version counts as 1.0.
      m_xml11 = version != nullptr && XMLString::equals(version, u"1.1");
      m_out += m_xml11 ? "<?xml version=\"1.1\"" : "<?xml version=\"1.0\"";
      // The encoding is fixed because append produces UTF-8, whatever encoding the source was read
      // in.
      m_out += " encoding=\"UTF-8\" standalone=\"no\"?>\n";
      for (const DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        traverse(child);
      }
      break;
    }
    case DOMNode::ELEMENT_NODE: {
      m_out += '<';
      printDomString(node->getNodeName());
      const DOMNamedNodeMap* attributes = node->getAttributes();
      for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        const DOMNode* attribute = attributes->item(i);
        m_out += ' ';
        printDomString(attribute->getNodeName());
        m_out += "=\"";
        outputContent(attribute->getNodeValue());
        m_out += '"';
      }
      // An element without children takes the short form, such as <item/>, which means the same as
      // an empty pair of tags.
      if (node->getFirstChild() == nullptr) {
        m_out += "/>";
        break;
      }
      m_out += '>';
      for (const DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        traverse(child);
      }
      m_out += "</";
      printDomString(node->getNodeName());
      m_out += '>';
      break;
    }
    case DOMNode::TEXT_NODE:
      outputContent(node->getNodeValue());
      break;
    case DOMNode::CDATA_SECTION_NODE:
      m_out += "<![CDATA[";
      // References are not recognised inside a CDATA section, so escaping here would change the
      // text: "&lt;" would read back as those four characters.
      printDomString(node->getNodeValue());
      m_out += "]]>";
      break;
    case DOMNode::ENTITY_REFERENCE_NODE:
      // The replacement nodes are written in place of the reference. The document type that
      // declares the entity is not written, so "&name;" would have no meaning in the output.
      for (const DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        traverse(child);
      }
      break;
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
      m_out += "<?";
      printDomString(node->getNodeName());
      // The blank separates target and data. With empty data the result is "<?target ?>", which is
      // still well-formed.
      m_out += ' ';
      printDomString(node->getNodeValue());
      m_out += "?>";
      break;
    case DOMNode::COMMENT_NODE:
      m_out += "<!--";
      printDomString(node->getNodeValue());
      m_out += "-->";
      break;
    default:
      // A document type node ends up here as type 10; it is noted on standard error and writing
      // goes on with the next node.
      std::fprintf(stderr, "Unrecognized node type = %d\n", static_cast<int>(node->getNodeType()));
      break;
  }
}

// The parser's message in the local code page, or what it is when that cannot show it.
MBasicString messageOf(const XMLCh* message) {
  // This runs while another error is being reported. Without the catch, a message that cannot be
  // converted would replace that error with a conversion error.
  try {
    return MXmlToYxHandler::transcode(message);
  } catch (const MException&) {
    return MXmlParserSafety::plainText(message);
  }
}

[[noreturn]] void raiseParseError(const char* code, const SAXParseException& e, unsigned long line) {
  // This exception is not thrown. It is built to look up the code, role and category belonging to
  // the catalogue entry, which the one thrown below takes over with a message of its own.
  const MException plain = MCatalogueException(code, MBasicString(), __FILE__, line);
  // The position reads like "L3,C14". It fills the second place of the message, between the system
  // id and the parser's own text.
  const MBasicString where = "L" + MStrUtil::int2string(static_cast<int>(e.getLineNumber()), 0) + ",C" +
                             MStrUtil::int2string(static_cast<int>(e.getColumnNumber()), 0);
  throw MException(plain.getErrorCode(), plain.getRole(), plain.getCategory(),
                   MMessageBundle::getMessage(code, messageOf(e.getSystemId()), where, messageOf(e.getMessage())),
                   plain.getFileName(), plain.getLine());
}

}  // namespace

// ---- Error reporter -----------------------------------------------------------------------

DOMTreeErrorReporter::~DOMTreeErrorReporter() {}

// Warnings are dropped, and parsing goes on.
void DOMTreeErrorReporter::warning(const SAXParseException& /*e*/) {}

// SAX lets a parser continue after an error of this kind, but the raise ends the parse here, so an
// invalid document yields no properties.
void DOMTreeErrorReporter::error(const SAXParseException& e) { raiseParseError(M_WARN_XML_PARSE, e, __LINE__); }

void DOMTreeErrorReporter::fatalError(const SAXParseException& e) { raiseParseError(M_ERR_XML_PARSE, e, __LINE__); }

void DOMTreeErrorReporter::resetErrors() {}

// ---- Document -----------------------------------------------------------------------------

MXmlPropertiesDocument::MXmlPropertiesDocument(unsigned char validate)
    : m_safety(kEntityExpansionLimit), m_pDocument(nullptr) {
  // Xerces must be initialized before its first object is created, so this comes before the
  // parser.
  MXmlPlatform::initialize();
  try {
    m_pParser.reset(new XercesDOMParser());
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  }
  // The parser does not take ownership of the handler; m_reporter has to live as long as the
  // parser is in use.
  m_pParser->setErrorHandler(&m_reporter);
  // An entity's text joins the text around it: a value written with an entity reads as
  // one text, not as its last piece.
  m_pParser->setCreateEntityReferenceNodes(false);
  // The caller's flag alone decides. Val_Auto, which would make it depend on whether the document
  // has a grammar, is not used.
  m_pParser->setValidationScheme(validate != 0 ? XercesDOMParser::Val_Always : XercesDOMParser::Val_Never);
  m_safety.apply(*m_pParser);
}

MXmlPropertiesDocument::~MXmlPropertiesDocument() {
  // The index refers to nodes that belong to the parser's document, so it is given up before the
  // parser takes the tree away.
  m_pBuilder.reset();
  m_pParser.reset();
}

// Runs the parser, then indexes the tree. Parse errors raised by m_reporter are not among the
// types caught here and reach the caller with their position; the handlers translate failures of
// the parser itself.
void MXmlPropertiesDocument::parse(const InputSource& source) {
  try {
    m_pParser->parse(source);
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  } catch (const DOMException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  } catch (const OutOfMemoryException&) {
    M_THROW(M_ERR_XML_PARSING_ERROR, "out of memory");
  }
  // getDocument leaves ownership with the parser: m_pDocument must not be deleted and is valid
  // only while the parser keeps this document.
  m_pDocument = m_pParser->getDocument();
  if (m_pDocument == nullptr) M_THROW(M_ERR_XML_PARSING_ERROR, "no document");
  // Before this point there is no index, so resolve and text must not be called until parse has
  // succeeded.
  m_pBuilder.reset(MHeapNew<MDOMCacheBuilder>());
  m_pBuilder->visitNode(m_pDocument);
}

void MXmlPropertiesDocument::parseBuffer(const char* buffer, unsigned int length) {
  static const char empty[] = "";
  // A null buffer is read as an empty document, whatever length says. The final false leaves the
  // bytes with the caller, and they are needed only until parse returns.
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(buffer != nullptr ? buffer : empty),
                           buffer != nullptr ? length : 0, kBufferSystemId, false);
  parse(source);
}

void MXmlPropertiesDocument::parseFile(const MBasicString& path) {
  const std::u16string units = unitsOf(path);
  // Opened as the local file it names, never as a URL.
  std::unique_ptr<LocalFileInputSource> source;
  // For a relative path the constructor builds a full one from the current directory. That is why
  // the system id is set again below, before the parse.
  try {
    source.reset(new LocalFileInputSource(units.c_str()));
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  }
  // Errors name the file as it was given.
  source->setSystemId(units.c_str());
  parse(*source);
}

DOMNode* MXmlPropertiesDocument::resolve(const MBasicString& path) const {
  // "config/section|0/item|0" and "config/section/item" thus lead to the same key. The result is
  // null when the path names nothing.
  return m_pBuilder->getElement(MProperties::ErasePositionZero(path));
}

bool MXmlPropertiesDocument::text(const MBasicString& path, MBasicString& value) const {
  const MBasicString key = MProperties::ErasePositionZero(path);
  const DOMNode* node = m_pBuilder->getElement(key);
  if (node == nullptr) return false;
  // An element holds no text itself, so a second lookup goes to its text entry, as for
  // config/section/item?__T_E_X_T__. Attributes and texts skip this step and give their node value
  // directly.
  if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
    node = m_pBuilder->getElement(key + MDOMCacheBuilder::s_pcTextKey);
    // The element exists but has no text: the answer is true and value is not touched, so a caller
    // should set it beforehand.
    if (node == nullptr) return true;
  }
  value = MXmlToYxHandler::transcode(node->getNodeValue());
  return true;
}

std::string MXmlPropertiesDocument::write() const {
  std::string out;
  DocumentWriter(out).traverse(m_pDocument);
  return out;
}

// ---- Properties ---------------------------------------------------------------------------

const char* const MXmlProperties::s_pcClassName = "MXmlProperties";

MXmlProperties::MXmlProperties(const char* buffer, unsigned int length, unsigned char validate)
    : m_pDocument(nullptr) {
  Initialize(validate);
  try {
    m_pDocument->parseBuffer(buffer, length);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the document has to
    // be released here before the error goes on.
    delete m_pDocument;
    throw;
  }
}

MXmlProperties::MXmlProperties(const MBasicString& filePath, unsigned char validate) : m_pDocument(nullptr) {
  Initialize(validate);
  try {
    m_pDocument->parseFile(filePath);
  } catch (...) {
    // As in the buffer constructor, nobody else would release the document after a failed parse.
    delete m_pDocument;
    throw;
  }
}

MXmlProperties::~MXmlProperties() { delete m_pDocument; }

void MXmlProperties::Initialize(unsigned char validate) { m_pDocument = MHeapNew<MXmlPropertiesDocument>(validate); }

bool MXmlProperties::getValue(const MBasicString& path, MBasicString& value) const {
  return m_pDocument->text(path, value);
}

bool MXmlProperties::getValue(const MBasicString& path, int& value) const {
  MBasicString text;
  if (!getValue(path, text)) return false;
  try {
    // The assignment happens only after string2int has returned, which is why value is unchanged
    // when the text is no number.
    value = MStrUtil::string2int(text, 0);
  } catch (const MException&) {
    return false;
  }
  return true;
}

// Reads digits up to the first other character, so "12abc" gives 12 and " +7" gives 7, while "-1"
// and "abc" answer false. value is written only on success.
bool MXmlProperties::getValue(const MBasicString& path, unsigned int& value) const {
  MBasicString text;
  if (!getValue(path, text)) return false;
  const char* c = text.c_str();
  while (*c == ' ' || (*c >= '\t' && *c <= '\r')) ++c;
  if (*c == '+') ++c;
  // A minus sign is refused, not wrapped round to a large number.
  if (*c < '0' || *c > '9') return false;
  unsigned long long number = 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    number = number * 10 + static_cast<unsigned>(*c - '0');
    // Checking after each digit keeps number small enough that the next step cannot overflow 64
    // bits. "4294967295" passes; "4294967296" is refused at its last digit.
    if (number > 0xFFFFFFFFull) return false;
  }
  value = static_cast<unsigned int>(number);
  return true;
}

bool MXmlProperties::getValue(const MBasicString& path, unsigned char& value) const {
  MBasicString text;
  if (!getValue(path, text)) return false;
  // Anything but the word itself counts as 0, including "1", "yes" and an empty text. Only a path
  // that names nothing answers false.
  value = MStrUtil::equalsIgnoreCase(text.c_str(), "TRUE") ? 1 : 0;
  return true;
}

MData* MXmlProperties::getValue(const MBasicString& /*path*/) const { return nullptr; }

int MXmlProperties::getPropertyCount(const MBasicString& /*path*/) const { return 0; }

MPropertiesEnumerator* MXmlProperties::newEnumerator(const MBasicString& path) const {
  // "/" is handled apart because index paths start with the root element's name. The path given
  // here also becomes the prefix of the paths the enumerator builds.
  DOMNode* node = path == "/" ? m_pDocument->document()->getDocumentElement() : m_pDocument->resolve(path);
  if (node == nullptr) {
    M_THROW(M_ERR_XML_ELEMENT_NOT_FOUND, MBasicString("The element: ") + path + " was not found");
  }
  return MHeapNew<MXmlPropertiesEnumerator>(node, path);
}

void MXmlProperties::commit() { M_THROW(M_ERR_XML_UNSUPPORTED, "MXmlProperties::commit()"); }

void MXmlProperties::rollback() { M_THROW(M_ERR_XML_UNSUPPORTED, "MXmlProperties::rollback()"); }

bool MXmlProperties::createNode(const MBasicString& parentPath, const MBasicString& name) {
  // The name is checked before the parent is looked up, so a bad name raises even when the parent
  // does not exist, and nothing has been changed by then.
  const std::u16string units = nameUnits(name);
  DOMNode* parent = m_pDocument->resolve(parentPath);
  // Elements only: an attribute or a text has no children in a document.
  if (parent == nullptr || parent->getNodeType() != DOMNode::ELEMENT_NODE) return false;
  MDOMCacheBuilder& index = m_pDocument->index();
  DOMElement* element = m_pDocument->document()->createElement(units.c_str());
  parent->appendChild(element);
  // With parent "config/section|0" and name "item" the key is "config/section/item". The parent
  // path must lose its "|0" first, because lookups use keys without it.
  const MBasicString path = ErasePositionZero(parentPath) + "/" + name;
  index.setElement(path, element);
  // Position 0 makes an enumerator report the element under its plain name, matching the key just
  // entered.
  index.setPosition(element, 0);
  return true;
}

bool MXmlProperties::createAttribute(const MBasicString& elementPath, const MBasicString& name,
                                     const MBasicString& value) {
  const std::u16string nameText = nameUnits(name);
  // Name and value are both converted before the document is touched, so a refused value does not
  // leave a half-made attribute behind.
  const std::u16string valueText = textUnits(value);
  DOMNode* node = m_pDocument->resolve(elementPath);
  if (node == nullptr || node->getNodeType() != DOMNode::ELEMENT_NODE) return false;
  DOMElement* element = static_cast<DOMElement*>(node);
  element->setAttribute(nameText.c_str(), valueText.c_str());
  // setAttribute returns no node, and the index needs one, so the attribute is fetched again by
  // name. It is the same call for a new attribute and for a replaced value.
  DOMAttr* attribute = element->getAttributeNode(nameText.c_str());
  MDOMCacheBuilder& index = m_pDocument->index();
  index.setElement(ErasePositionZero(elementPath) + "/" + name, attribute);
  index.setPosition(attribute, 0);
  return true;
}

bool MXmlProperties::createText(const MBasicString& elementPath, const MBasicString& text) {
  const std::u16string units = textUnits(text);
  DOMNode* node = m_pDocument->resolve(elementPath);
  if (node == nullptr || node->getNodeType() != DOMNode::ELEMENT_NODE) return false;
  DOMText* textNode = m_pDocument->document()->createTextNode(units.c_str());
  node->appendChild(textNode);
  // The index entry moves to the new node while earlier texts stay in the tree. After "ab" is
  // followed by createText with "cd", getValue gives "cd", but the written element contains
  // "abcd".
  m_pDocument->index().setElement(ErasePositionZero(elementPath) + MDOMCacheBuilder::s_pcTextKey, textNode);
  return true;
}

void MXmlProperties::writeToFile(const MBasicString& filePath) const {
  // The whole text is built before the file is opened, because opening with "w" empties an
  // existing file; a failure while building leaves the old content alone.
  const std::string text = m_pDocument->write();
  std::FILE* file = std::fopen(filePath.c_str(), "w");
  if (file == nullptr) M_THROW(M_ERR_XML_FILE_OPEN, filePath);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose may change errno, so the reason for a short write is saved first.
  const int error = errno;
  // fclose stands first in the condition so that the file is closed after a failed write as well.
  // It also flushes buffered data, so a full disk may show only here; in that case errno comes
  // from fclose.
  if (std::fclose(file) != 0 || !written) {
    M_THROW(M_ERR_XML_FILE_OPEN, filePath + ": " + std::strerror(written ? errno : error));
  }
}

void MXmlProperties::print() const {
  const std::string text = m_pDocument->write();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

MBasicString MXmlProperties::converttostdform(const MBasicString& path) { return ErasePositionZero(path); }

// ---- Enumerator ---------------------------------------------------------------------------

MXmlPropertiesEnumerator::MXmlPropertiesEnumerator(DOMNode* node, const MBasicString& path)
    : m_pAttributes(node->getAttributes()),
      m_attributeCount(m_pAttributes != nullptr ? m_pAttributes->getLength() : 0),
      m_nextAttribute(0),
      m_pNextChild(node->getFirstChild()) {
  // Paths built from here start with one '/': "config/section" becomes "/config/section", and
  // "/config" stays as it is.
  m_path = !path.empty() && path.c_str()[0] == '/' ? path : "/" + path;
}

MXmlPropertiesEnumerator::~MXmlPropertiesEnumerator() {}

// Reports one item per call: attributes by index first, then child elements, until it answers
// false. Both cursors are moved on before the item is returned, so the next call continues behind
// it.
bool MXmlPropertiesEnumerator::next(unsigned char& hasChildren, MBasicString& name, MBasicString& value,
                                    MPropertiesEnumerator** children) {
  adoptChild(nullptr);
  if (m_nextAttribute < m_attributeCount) {
    const DOMNode* attribute = m_pAttributes->item(m_nextAttribute++);
    const int position = MDOMCacheBuilder::getPosition(attribute);
    name = MDOMCacheBuilder::nameOf(attribute);
    value = MXmlToYxHandler::transcode(attribute->getNodeValue());
    hasChildren = 0;
    m_currentPath = m_path + "/" + name;
    // For an attribute the position goes into the path alone and name stays plain; for an element,
    // below, it becomes part of both.
    if (position >= 1) m_currentPath += "|" + MStrUtil::int2string(position, 0);
    return true;
  }
  // Texts, comments and other nodes between the elements are passed over.
  while (m_pNextChild != nullptr && m_pNextChild->getNodeType() != DOMNode::ELEMENT_NODE) {
    m_pNextChild = m_pNextChild->getNextSibling();
  }
  if (m_pNextChild == nullptr) return false;
  DOMNode* child = m_pNextChild;
  m_pNextChild = child->getNextSibling();
  const int position = MDOMCacheBuilder::getPosition(child);
  name = MDOMCacheBuilder::nameOf(child);
  // A second child named item has position 1 and is reported as "item|1", the form that lookups by
  // path expect.
  if (position != 0) name += "|" + MStrUtil::int2string(position, 0);
  // In the DOM the node value of an element is null, so value does not carry the element's text;
  // that is read through getValue or from its text entry.
  value = MXmlToYxHandler::transcode(child->getNodeValue());
  m_currentPath = m_path + "/" + name;
  MXmlPropertiesEnumerator* below = MHeapNew<MXmlPropertiesEnumerator>(child, m_currentPath);
  // The enumerator for the child is made and passed on here even when the caller gives no place
  // for it, so children may be null. hasChildren is 1 for an element even if it turns out to be
  // empty.
  adoptChild(below);
  if (children != nullptr) *children = below;
  hasChildren = 1;
  return true;
}

bool MXmlPropertiesEnumerator::next(unsigned char& /*hasChildren*/, MBasicString& /*name*/, MData*& /*value*/,
                                    MPropertiesEnumerator** /*children*/) {
  // There are no typed values to report, so this form ends at once and leaves its arguments
  // untouched.
  return false;
}
