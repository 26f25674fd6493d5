/*
 * Turns the XML text of a message tree back into a value with a parser on loan from the class
 * registry's pool. setClassRegistry picks the pool and has to come before deserialize, which
 * borrows or renews the parser, runs the text through it and takes the finished value from the
 * parser's builder. The parser stays here between documents, so the builder is reset after each
 * one, whether it was read or failed.
 */
#include "message/MDataXmlDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MXmlPlatform.h"
#include "data/MData.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataXmlParserPool.h"
#include "message/MQvTreeImpl.h"
#include "message/MTree.h"
#include "message/MXmlToYxHandler.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MClassRegistryImpl.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>

using namespace xercesc;

namespace {

using MXmlToYxText::messageOf;

}  // namespace

MDataXmlDeserializer::MDataXmlDeserializer() : m_pClassRegistry(nullptr) { MXmlPlatform::initialize(); }

MDataXmlDeserializer::~MDataXmlDeserializer() { returnParser(); }

MDataDeserializer* MDataXmlDeserializer::clone() const { return MHeapNew<MDataXmlDeserializer>(); }

// release takes the parser over, which leaves m_pParser null; the reset matters when there is no
// pool to take it.
void MDataXmlDeserializer::returnParser() {
  if (m_pParser != nullptr && m_pPool != nullptr) m_pPool->release(std::move(m_pParser));
  m_pParser.reset();
}

void MDataXmlDeserializer::setClassRegistry(MClassRegistry* registry) {
  if (registry == m_pClassRegistry && m_pPool != nullptr) return;
  // Must come before m_pPool changes, or the parser would go back to a pool it was not borrowed
  // from.
  returnParser();
  m_pClassRegistry = registry;
  m_pPool = registry != nullptr ? registry->getImpl()->getXmlParserPool() : nullptr;
}

void MDataXmlDeserializer::setParserProperties() {
  if (m_pPool == nullptr) return;
  // Asked for every document, since the registry's schema mode or its schemas may have changed
  // since the parser was borrowed.
  if (m_pParser != nullptr && m_pPool->fits(*m_pParser)) return;
  returnParser();
  m_pParser = m_pPool->acquire();
}

unsigned int MDataXmlDeserializer::getCategoryByClassDescription(const MBaseClassDescription* description) const {
  return busFormCategory(description, "MDataXmlDeserializer");
}

bool MDataXmlDeserializer::isDeserializable(const MTree* tree) const {
  if (tree == nullptr) return false;
  const short type = tree->getRepresentationType();
  const short format = tree->getRepresentationFormat();
  // Both numbers must match as a pair: type 2 with format 0 is refused.
  return (type == 2 && format == 10) || (type == 0 && format == 0);
}

MData* MDataXmlDeserializer::deserialize(const MTree* tree) {
  if (tree == nullptr || !isDeserializable(tree)) return nullptr;
  if (m_pClassRegistry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Please call setClassRegistry first");
  const char* text = nullptr;
  unsigned length = 0;
  // A tree without a text body is read as an empty document, which leaves the verdict to the
  // parser.
  if (!tree->getTextBody(text, length) || text == nullptr) {
    text = "";
    length = 0;
  }
  setParserProperties();
  SAX2XMLReader& reader = m_pParser->readerFor(reinterpret_cast<const XMLByte*>(text), length);
  MXmlToYxHandler& builder = *m_pParser->builder;
  // The name in the parser's own form: a narrow one is converted through the local code
  // page for every document.
  static const XMLCh kSystemId[] = u"Sys1";
  // The source neither owns nor copies the bytes, so the tree's text must stay unchanged until
  // parse returns.
  MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), length, kSystemId, false);
  source.setCopyBufToStream(false);
  try {
    reader.parse(source);
  } catch (const SAXException& e) {
    // An exception raised in one handler does not reach the catch-all beside it, so each handler
    // resets the builder itself.
    builder.reset();
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  } catch (const XMLException& e) {
    builder.reset();
    M_THROW(M_ERR_XML_PARSING_ERROR, messageOf(e.getMessage()));
  } catch (...) {
    // What a failed document leaves open goes now, not with the next one.
    builder.reset();
    throw;
  }
  MData* value = builder.takeData();
  builder.reset();
  // Reading a tree's tracking record may make one, hence the writable view.
  if (value != nullptr) MQvTreeImpl::copyTrackingRecord(*const_cast<MTree*>(tree), *value);
  return value;
}
