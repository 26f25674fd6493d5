// The XML data form's parsers of one class registry: every XML reader of the registry,
// and every clone of one, borrows a parser here for as long as it lives and gives it
// back, so that a subscriber reading each message with a fresh clone makes no parser per
// message. With schema checking on, the parsers validate against the registry's schemas
// compiled once into a grammar pool that they share; when the XSD registry's schemas
// move on, the next parser lent out gets grammars compiled again, and parsers made for
// the old ones are dropped as they come back.
//
// Threads: any number of readers borrow and return at once; m_mutex guards the idle
// parsers and the grammars. Compiling asks the XSD registry for its texts, so the pool
// must not be used while holding the class registry's lock (as no XML reader is).
//
// Library sources only: the parsers are Xerces-C types, which the kit's public headers
// never show.
#ifndef MESSAGE_MDATAXMLPARSERPOOL_H
#define MESSAGE_MDATAXMLPARSERPOOL_H

#include "KovUtil/MXmlPlatformImpl.h"

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>

#include <memory>
#include <mutex>
#include <vector>

class MClassRegistry;
class MXmlSchemaGrammars;
class MXmlToYxHandler;

// The memory of one parser. The parser makes its input buffers, some hundred kilobytes,
// anew for every document; the blocks of that size are kept here for the next one
// rather than handed back to the heap, which would sort through every small block the
// values read since then have freed to find room for them again. The small blocks it
// makes and drops for each document (names, element declarations, attribute lists) are
// kept too, by size, so that they neither cost a heap call each nor lie among the
// values' blocks when the heap next sorts its small blocks. Used by one thread at a
// time, as its parser is.
class MDataXmlParserMemory : public xercesc::MemoryManager {
 public:
  MDataXmlParserMemory() = default;
  ~MDataXmlParserMemory() override;
  MDataXmlParserMemory(const MDataXmlParserMemory&) = delete;
  MDataXmlParserMemory& operator=(const MDataXmlParserMemory&) = delete;

  xercesc::MemoryManager* getExceptionMemoryManager() override;
  void* allocate(XMLSize_t size) override;
  void deallocate(void* p) override;

 private:
  static const size_t kKept = 16;
  void* m_kept[kKept] = {};
  size_t m_keptCount = 0;
  size_t m_nextOut = 0;  // the kept block that goes when another comes and none is free
  // Small blocks given back, one list per size class, linked through their own room.
  static const size_t kSmallClasses = 32;
  void* m_small[kSmallClasses] = {};
  size_t m_smallCount = 0;
};

// The Xerces-C readers of one parser and the value builder they feed.
struct MDataXmlParser {
  MDataXmlParser();
  ~MDataXmlParser();
  MDataXmlParser(const MDataXmlParser&) = delete;
  MDataXmlParser& operator=(const MDataXmlParser&) = delete;

  // The reader for the document of `length` bytes at `bytes`. A parser that does not
  // check schemas reads with a scanner that only checks the document is well formed,
  // which passes over a DOCTYPE without a word: it is given only the documents whose
  // bytes show that no DOCTYPE comes before their top element, and every other one
  // (a DOCTYPE, a text not in an encoding that writes ASCII as itself) goes to the
  // scanner that reads declarations, and refuses them, made at the first such document.
  xercesc::SAX2XMLReader& readerFor(const XMLByte* bytes, XMLSize_t length);

  // Declared first: the readers borrow them and go first.
  MDataXmlParserMemory memory;
  MXmlParserSafety safety;
  std::unique_ptr<MXmlToYxHandler> builder;
  std::unique_ptr<xercesc::SAX2XMLReader> reader;
  // For a parser that does not check schemas: the reader of the documents `reader` is
  // not given (see readerFor); none until the first.
  std::unique_ptr<xercesc::SAX2XMLReader> declarationReader;
  // What the parser was made for: schema checking, and then the grammars it uses.
  bool checksSchemas;
  std::shared_ptr<const MXmlSchemaGrammars> grammars;
};

class MDataXmlParserPool {
 public:
  using Parser = MDataXmlParser;

  explicit MDataXmlParserPool(MClassRegistry* registry);
  ~MDataXmlParserPool();

  // A parser set up for the registry's schema mode and present schemas, idle or new.
  // Raises "YXSDKC-0065" when the parser cannot be made.
  std::unique_ptr<Parser> acquire();
  // Whether the parser still fits the registry's schema mode and schemas.
  bool fits(const Parser& parser);
  // Takes a parser back for the next reader; one that no longer fits, or beyond what
  // the pool keeps, is deleted.
  void release(std::unique_ptr<Parser> parser);
  // The registry is going: its idle parsers go now, and whatever comes back later is
  // deleted. Readers that outlive their registry may only be deleted.
  void detach();

 private:
  MDataXmlParserPool(const MDataXmlParserPool&) = delete;
  MDataXmlParserPool& operator=(const MDataXmlParserPool&) = delete;

  // The registry's schema mode; with it on, the grammars of its present schemas,
  // compiled when there are none or they are stale. The caller holds m_mutex.
  bool checksSchemas() const;
  std::shared_ptr<const MXmlSchemaGrammars> currentGrammars();
  std::unique_ptr<Parser> make(bool checkSchemas, std::shared_ptr<const MXmlSchemaGrammars> grammars);

  MClassRegistry* m_pRegistry;  // not owned: the registry owns the pool; guarded by m_mutex
  std::mutex m_mutex;
  std::shared_ptr<const MXmlSchemaGrammars> m_pGrammars;  // guarded by m_mutex
  std::vector<std::unique_ptr<Parser>> m_idle;            // guarded by m_mutex
};

#endif
