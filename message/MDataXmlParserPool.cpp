#include "message/MDataXmlParserPool.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MXmlPlatform.h"
#include "message/MXmlToYxHandler.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MXmlSchemaGrammars.h"
#include "metadata/MXsdRegistry.h"

#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

using namespace xercesc;

namespace {

// No document of the data form declares an entity; this bounds what a hostile one could
// make the parser expand, should a DOCTYPE ever get past the refusal. The reader on the
// well-formedness scanner goes without: it is handed no document with a DOCTYPE, so no
// declared entity reaches it (see readerFor).
const XMLSize_t kEntityExpansionLimit = 100;

// Idle parsers kept for the next readers: as many as threads commonly read at once.
const size_t kMaxIdle = 32;

using MXmlToYxText::messageOf;

// The kit's SAX2 reader of one parser: starts each document as a fresh parser would.
// On the scanner that reads declarations it refuses every DOCTYPE; the one on the
// well-formedness scanner skips a DOCTYPE unseen, and readerFor hands it only documents
// whose top element comes first.
class DataFormReader : public SAX2XMLReaderImpl {
 public:
  // `scanner`: the name of the scanner that reads, the one that reads declarations when
  // none.
  DataFormReader(MDataXmlParser& parser, XMLGrammarPool* grammars, const XMLCh* scanner = XMLUni::fgIGXMLScanner)
      : SAX2XMLReaderImpl(&parser.memory, grammars), m_scanner(scanner), m_bScannerUsed(false) {
    if (scanner != XMLUni::fgIGXMLScanner) setProperty(XMLUni::fgXercesScannerName, const_cast<XMLCh*>(scanner));
  }

  void parse(const InputSource& source) override {
    // The scanner keeps the declarations it makes up for elements no schema declares
    // (those a wildcard lets in) from one document to the next, and checks later
    // elements of those names against them: after a document that met one, or that
    // failed, a new scanner with the same settings reads the next.
    if (m_bScannerUsed) {
      setProperty(XMLUni::fgXercesScannerName, const_cast<XMLCh*>(m_scanner));
      m_bScannerUsed = false;
    }
    try {
      SAX2XMLReaderImpl::parse(source);
    } catch (...) {
      m_bScannerUsed = true;
      throw;
    }
  }

  // The parser tells a lexical handler of a DOCTYPE only when it has an internal or an
  // external subset; this hears of every one, the bare "<!DOCTYPE name>" included, before
  // anything in it is read.
  void doctypeDecl(const DTDElementDecl& /*root*/, const XMLCh* const /*publicId*/, const XMLCh* const /*systemId*/,
                   const bool /*hasIntSubset*/, const bool /*hasExtSubset*/) override {
    MXmlToYxHandler::refuseDoctype();
  }

 protected:
  // The next document is read by a new scanner (see parse).
  void renewScanner() { m_bScannerUsed = true; }

 private:
  const XMLCh* m_scanner;
  bool m_bScannerUsed;
};

// The reader of a parser that checks schemas: such a parser makes up declarations for
// the elements a wildcard lets in, which its scanner must not keep. A parser that does
// not check them makes none, and its reader is not told of each element on the way.
class SchemaCheckingReader : public DataFormReader {
 public:
  using DataFormReader::DataFormReader;

  void startElement(const XMLElementDecl& declaration, const unsigned int uriId, const XMLCh* const prefix,
                    const RefVectorOf<XMLAttr>& attributes, const XMLSize_t count, const bool isEmpty,
                    const bool isRoot) override {
    if (declaration.getObjectType() == XMLElementDecl::Schema && !declaration.isDeclared()) renewScanner();
    SAX2XMLReaderImpl::startElement(declaration, uriId, prefix, attributes, count, isEmpty, isRoot);
  }
};

// Blocks of this size or more are kept for the parser's next document.
const XMLSize_t kKeptBlock = 512;

// Each block starts with its size, in room that keeps the rest aligned for any type.
const size_t kBlockHeader = alignof(std::max_align_t) > sizeof(XMLSize_t) ? alignof(std::max_align_t)
                                                                            : sizeof(XMLSize_t);

XMLSize_t blockSize(void* p) { return *reinterpret_cast<XMLSize_t*>(static_cast<char*>(p) - kBlockHeader); }

// Blocks up to kSmallBlock are made in classes of kSmallGrain bytes, each class's size
// its largest.
const XMLSize_t kSmallGrain = 16;
const XMLSize_t kSmallBlock = kKeptBlock - kSmallGrain;
// Small blocks kept at most, of all classes together: a few documents' worth.
const size_t kMaxSmallKept = 8192;

void*& nextOf(void* p) { return *static_cast<void**>(p); }

// ---- What comes before the top element ------------------------------------------------------

bool isSpace(XMLByte c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool startsWith(const XMLByte* p, const XMLByte* end, const char* text) {
  for (; *text != 0; ++p, ++text) {
    if (p == end || *p != static_cast<XMLByte>(*text)) return false;
  }
  return true;
}

// The first `text` from `p` on, or null.
const XMLByte* find(const XMLByte* p, const XMLByte* end, const char* text) {
  for (; p != end; ++p) {
    if (*p == static_cast<XMLByte>(*text) && startsWith(p, end, text)) return p;
  }
  return nullptr;
}

bool sameLetters(const XMLByte* p, const XMLByte* end, const char* name) {
  for (; *name != 0; ++p, ++name) {
    if (p == end) return false;
    const XMLByte c = *p >= 'a' && *p <= 'z' ? static_cast<XMLByte>(*p - 'a' + 'A') : *p;
    if (c != static_cast<XMLByte>(*name)) return false;
  }
  return p == end;
}

bool sameText(const XMLByte* p, const XMLByte* end, const char* text) {
  return static_cast<size_t>(end - p) == std::strlen(text) && startsWith(p, end, text);
}

bool isLetter(XMLByte c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character of a version, an encoding's name or a standalone value.
bool isPlainValueChar(XMLByte c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Reads the XML declaration from `p`, just after its "<?xml", as the parser reads it:
// pairs named version, encoding or standalone, each a value in quotes of the characters
// such values are made of, then "?>"; sets `p` past it. True when it is read so and names
// no encoding, or one that writes every ASCII character as its own byte, as UTF-8 and
// Latin-1 do; false for whatever else, which cannot be told apart here.
bool readAsciiDeclaration(const XMLByte*& p, const XMLByte* end) {
  bool ascii = true;
  for (;;) {
    const XMLByte* const before = p;
    while (p != end && isSpace(*p)) ++p;
    if (startsWith(p, end, "?>")) {
      p += 2;
      return ascii;
    }
    // Each pair follows white space.
    if (p == before) return false;
    const XMLByte* const name = p;
    while (p != end && isLetter(*p)) ++p;
    const XMLByte* const nameEnd = p;
    while (p != end && isSpace(*p)) ++p;
    if (p == end || *p != '=') return false;
    ++p;
    while (p != end && isSpace(*p)) ++p;
    if (p == end || (*p != '"' && *p != '\'')) return false;
    const XMLByte quote = *p++;
    const XMLByte* const value = p;
    while (p != end && *p != quote) {
      if (!isPlainValueChar(*p)) return false;
      ++p;
    }
    if (p == end) return false;
    if (sameText(name, nameEnd, "encoding")) {
      ascii = sameLetters(value, p, "UTF-8") || sameLetters(value, p, "ISO-8859-1") ||
              sameLetters(value, p, "US-ASCII");
    } else if (!sameText(name, nameEnd, "version") && !sameText(name, nameEnd, "standalone")) {
      return false;
    }
    ++p;
  }
}

// Whether the document's bytes show that its top element comes before any DOCTYPE: in
// UTF-8 (with or without its byte order mark) or another encoding that writes ASCII as
// itself, an XML declaration, then only white space, comments and processing
// instructions up to a '<' that starts an element's name. Whatever else (another
// encoding, a DOCTYPE, anything unclosed or odd) gives false, for the parser to read
// as it reads declarations. The parser reads a prolog as this does: the declaration's
// values whole in their quotes, a comment to the first "-->", an instruction to the
// first "?>", whatever their bytes.
bool topElementFirst(const XMLByte* p, XMLSize_t length) {
  const XMLByte* const end = p + length;
  if (startsWith(p, end, "\xEF\xBB\xBF")) p += 3;
  if (startsWith(p, end, "<?xml") && end - p > 5 && isSpace(p[5])) {
    p += 5;
    if (!readAsciiDeclaration(p, end)) return false;
  }
  for (;;) {
    while (p != end && isSpace(*p)) ++p;
    if (end - p < 2 || *p != '<') return false;
    const XMLByte next = p[1];
    if (next == '?') {
      const XMLByte* close = find(p + 2, end, "?>");
      if (close == nullptr) return false;
      p = close + 2;
    } else if (next == '!') {
      if (!startsWith(p, end, "<!--")) return false;
      const XMLByte* close = find(p + 4, end, "-->");
      if (close == nullptr) return false;
      p = close + 3;
    } else {
      // A name starts with a letter, '_' or ':', or with a character beyond ASCII.
      return (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_' || next == ':' ||
             next >= 0x80;
    }
  }
}

// Sets up a reader of the parser: its handlers, the settings every kit parser has, and
// those of the parser's schema mode.
void setUp(MDataXmlParser& parser, SAX2XMLReader& reader) {
  MXmlToYxHandler* builder = parser.builder.get();
  const bool checkSchemas = parser.checksSchemas;
  reader.setContentHandler(builder);
  reader.setErrorHandler(builder);
  // Always: the parser reaches nothing outside the document and the schema registry.
  reader.setEntityResolver(builder);
  reader.setLexicalHandler(builder);
  parser.safety.apply(reader);
  if (checkSchemas) {
    // The builder's error callback ends the parse at the first error anyway; this makes
    // a validity error end it as the parser's own fatal error does.
    reader.setFeature(XMLUni::fgXercesValidationErrorAsFatal, true);
  }
  reader.setFeature(XMLUni::fgSAX2CoreValidation, checkSchemas);
  reader.setFeature(XMLUni::fgSAX2CoreNameSpaces, checkSchemas);
  reader.setFeature(XMLUni::fgXercesSchema, checkSchemas);
  reader.setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, true);
  if (parser.grammars) {
    // The shared grammars serve every document; a schema they lack is loaded for the
    // document at hand and kept by nobody.
    reader.setFeature(XMLUni::fgXercesUseCachedGrammarInParse, true);
    reader.setFeature(XMLUni::fgXercesCacheGrammarFromParse, false);
    if (parser.grammars->hasSchemaLocations()) {
      reader.setProperty(XMLUni::fgXercesSchemaExternalSchemaLocation,
                         const_cast<XMLCh*>(parser.grammars->getSchemaLocations()));
    }
  }
}

// A reader of the parser on `scanner`, set up for it; one that checks schemas when the
// parser does. On the well-formedness scanner it goes without the security manager: that
// scanner counts every reference, "&amp;" and "&#65;" too, as an entity expansion against
// the manager's limit, which the other does not, and it reads no document with a
// DOCTYPE, so no entity a document declares ever reaches it.
std::unique_ptr<SAX2XMLReader> newReader(MDataXmlParser& parser, XMLGrammarPool* pool, const XMLCh* scanner) {
  try {
    std::unique_ptr<SAX2XMLReader> made;
    if (parser.checksSchemas) {
      made.reset(new SchemaCheckingReader(parser, pool, scanner));
    } else {
      made.reset(new DataFormReader(parser, pool, scanner));
    }
    setUp(parser, *made);
    if (scanner == XMLUni::fgWFXMLScanner) made->setProperty(XMLUni::fgXercesSecurityManager, nullptr);
    return made;
  } catch (const XMLException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  } catch (const SAXException& e) {
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  }
}

}  // namespace

MDataXmlParserMemory::~MDataXmlParserMemory() {
  for (size_t i = 0; i < m_keptCount; ++i) std::free(static_cast<char*>(m_kept[i]) - kBlockHeader);
  for (void* list : m_small) {
    while (list != nullptr) {
      void* next = nextOf(list);
      std::free(static_cast<char*>(list) - kBlockHeader);
      list = next;
    }
  }
}

MemoryManager* MDataXmlParserMemory::getExceptionMemoryManager() { return XMLPlatformUtils::fgMemoryManager; }

void* MDataXmlParserMemory::allocate(XMLSize_t size) {
  if (size <= kSmallBlock) {
    // Room for the link a kept block holds, rounded up to its class's size.
    const size_t sizeClass = (std::max<XMLSize_t>(size, sizeof(void*)) + kSmallGrain - 1) / kSmallGrain;
    void* kept = m_small[sizeClass];
    if (kept != nullptr) {
      m_small[sizeClass] = nextOf(kept);
      --m_smallCount;
      return kept;
    }
    size = sizeClass * kSmallGrain;
  }
  if (size >= kKeptBlock) {
    for (size_t i = m_keptCount; i > 0; --i) {
      void* kept = m_kept[i - 1];
      if (blockSize(kept) != size) continue;
      m_kept[i - 1] = m_kept[--m_keptCount];
      return kept;
    }
  }
  void* block = std::malloc(size + kBlockHeader);
  // What the parser's own memory manager throws, and the parser expects.
  if (block == nullptr) throw OutOfMemoryException();
  *static_cast<XMLSize_t*>(block) = size;
  return static_cast<char*>(block) + kBlockHeader;
}

void MDataXmlParserMemory::deallocate(void* p) {
  if (p == nullptr) return;
  const XMLSize_t size = blockSize(p);
  if (size <= kSmallBlock) {
    if (m_smallCount >= kMaxSmallKept) {
      std::free(static_cast<char*>(p) - kBlockHeader);
      return;
    }
    const size_t sizeClass = size / kSmallGrain;
    nextOf(p) = m_small[sizeClass];
    m_small[sizeClass] = p;
    ++m_smallCount;
    return;
  }
  if (size < kKeptBlock) {
    std::free(static_cast<char*>(p) - kBlockHeader);
    return;
  }
  if (m_keptCount < kKept) {
    m_kept[m_keptCount++] = p;
    return;
  }
  // Full: a block made for one document only (a buffer that grew) gives way in turn,
  // so that those every document makes stay.
  std::free(static_cast<char*>(m_kept[m_nextOut]) - kBlockHeader);
  m_kept[m_nextOut] = p;
  m_nextOut = (m_nextOut + 1) % kKept;
}

MDataXmlParser::MDataXmlParser() : safety(kEntityExpansionLimit), checksSchemas(false) {}

MDataXmlParser::~MDataXmlParser() {
  // The readers go before the builder and the settings they point to.
  reader.reset();
  declarationReader.reset();
}

SAX2XMLReader& MDataXmlParser::readerFor(const XMLByte* bytes, XMLSize_t length) {
  if (checksSchemas || topElementFirst(bytes, length)) return *reader;
  if (declarationReader == nullptr) declarationReader = newReader(*this, nullptr, XMLUni::fgIGXMLScanner);
  return *declarationReader;
}

MDataXmlParserPool::MDataXmlParserPool(MClassRegistry* registry) : m_pRegistry(registry) {
  MXmlPlatform::initialize();
}

MDataXmlParserPool::~MDataXmlParserPool() {}

bool MDataXmlParserPool::checksSchemas() const {
  return m_pRegistry != nullptr && m_pRegistry->getXsdGenerationFlag() == 1;
}

std::shared_ptr<const MXmlSchemaGrammars> MDataXmlParserPool::currentGrammars() {
  MXsdRegistry* xsd = m_pRegistry != nullptr ? m_pRegistry->getXsdRegistry() : nullptr;
  if (xsd == nullptr) return nullptr;
  if (m_pGrammars == nullptr || m_pGrammars->getVersion() != xsd->getSchemaVersion()) {
    m_pGrammars = std::make_shared<const MXmlSchemaGrammars>(*xsd);
    // Made for the grammars before: of no use to anyone now.
    m_idle.clear();
  }
  return m_pGrammars;
}

std::unique_ptr<MDataXmlParserPool::Parser> MDataXmlParserPool::acquire() {
  bool schemas = false;
  std::shared_ptr<const MXmlSchemaGrammars> grammars;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    schemas = checksSchemas();
    if (schemas) grammars = currentGrammars();
    for (size_t i = m_idle.size(); i > 0; --i) {
      Parser& idle = *m_idle[i - 1];
      if (idle.checksSchemas == schemas && idle.grammars == grammars) {
        std::unique_ptr<Parser> found = std::move(m_idle[i - 1]);
        m_idle.erase(m_idle.begin() + static_cast<std::ptrdiff_t>(i - 1));
        return found;
      }
    }
  }
  return make(schemas, grammars);
}

bool MDataXmlParserPool::fits(const Parser& parser) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pRegistry == nullptr) return false;
  const bool schemas = checksSchemas();
  if (parser.checksSchemas != schemas) return false;
  return !schemas || parser.grammars == currentGrammars();
}

void MDataXmlParserPool::release(std::unique_ptr<Parser> parser) {
  if (parser == nullptr) return;
  parser->builder->reset();
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pRegistry == nullptr || m_idle.size() >= kMaxIdle) return;
  if (parser->checksSchemas && parser->grammars != m_pGrammars) return;
  m_idle.push_back(std::move(parser));
}

void MDataXmlParserPool::detach() {
  std::vector<std::unique_ptr<Parser>> idle;
  std::lock_guard<std::mutex> guard(m_mutex);
  m_pRegistry = nullptr;
  idle.swap(m_idle);
  m_pGrammars.reset();
}

std::unique_ptr<MDataXmlParserPool::Parser> MDataXmlParserPool::make(
    bool checkSchemas, std::shared_ptr<const MXmlSchemaGrammars> grammars) {
  std::unique_ptr<Parser> parser(MHeapNew<Parser>());
  parser->checksSchemas = checkSchemas;
  parser->grammars = std::move(grammars);
  parser->builder.reset(MHeapNew<MXmlToYxHandler>(m_pRegistry));
  XMLGrammarPool* pool = parser->grammars ? parser->grammars->getPool() : nullptr;
  // A parser that checks no schemas reads on the well-formedness scanner what comes
  // with its top element first (see readerFor).
  parser->reader = newReader(*parser, pool, checkSchemas ? XMLUni::fgIGXMLScanner : XMLUni::fgWFXMLScanner);
  return parser;
}
