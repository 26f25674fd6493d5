#include "config/MDOMCacheBuilder.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "message/MXmlToYxHandler.h"

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>

using namespace xercesc;

namespace {

// The key of the position number in a node's user data.
const XMLCh kPositionKey[] = u"MDOMCacheBuilder.position";

}  // namespace

const char* const MDOMCacheBuilder::s_pcTextKey = "?__T_E_X_T__";

MDOMCacheBuilder::MDOMCacheBuilder() : m_cache(1024), m_nextFree(1024) { m_context.push(MBasicString()); }

MDOMCacheBuilder::~MDOMCacheBuilder() {
  m_cache.clear();
  m_context.pop();
  for (MList<int*>::iterator it = m_positions.begin(); it != m_positions.end(); ++it) delete *it;
  m_positions.clear();
}

MBasicString MDOMCacheBuilder::nameOf(const DOMNode* node) { return MXmlToYxHandler::transcode(node->getNodeName()); }

void MDOMCacheBuilder::pushContext(DOMNode* node) {
  MBasicString path = m_context.top();
  if (!path.empty()) path += "/";
  if (node != nullptr) path += nameOf(node);
  // Paths are only ever added while the document is indexed, so the search for a free
  // one goes on where the last like-named sibling's ended: many siblings of one name
  // cost one probe each, not one per sibling before them.
  int* resume = m_nextFree.get(path);
  int n = resume != nullptr ? *resume : 1;
  MBasicString free = n == 1 ? path : path + "|" + MStrUtil::int2string(n - 1, 0);
  while (m_cache.get(free) != nullptr) {
    free = path + "|" + MStrUtil::int2string(n, 0);
    ++n;
  }
  m_nextFree.put(path, n, 1);
  m_context.push(free);
  setElement(free, node);
  setPosition(node, n - 1);
}

void MDOMCacheBuilder::popContext() { m_context.pop(); }

void MDOMCacheBuilder::visitElementNode(DOMNode* node) {
  // The walk goes down one call per level: a hostile nesting depth must not take the
  // stack with it.
  if (m_context.size() > static_cast<unsigned int>(kMaxDepth)) {
    M_THROW(M_ERR_XML_PARSING_ERROR, "elements nest deeper than " + MStrUtil::int2string(kMaxDepth, 0) + " levels");
  }
  pushContext(node);
  visitAttributeNode(node);
  for (DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) visitNode(child);
  popContext();
}

void MDOMCacheBuilder::visitAttributeNode(DOMNode* node) {
  DOMNamedNodeMap* attributes = node->getAttributes();
  if (attributes == nullptr) return;
  for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
    pushContext(attributes->item(i));
    popContext();
  }
}

void MDOMCacheBuilder::visitTextNode(DOMNode* node) {
  const XMLCh* text = node->getNodeValue();
  bool blank = true;
  for (const XMLCh* c = text; blank && c != nullptr && *c != 0; ++c) {
    blank = *c == u' ' || *c == u'\n' || *c == u'\t';
  }
  if (!blank) setElement(m_context.top() + s_pcTextKey, node);
}

DOMNode* MDOMCacheBuilder::getElement(const MBasicString& path) const {
  DOMNode* const* node = m_cache.get(path);
  return node != nullptr ? *node : nullptr;
}

void MDOMCacheBuilder::setElement(const MBasicString& path, DOMNode* node) { m_cache.put(path, node, 1); }

void MDOMCacheBuilder::setPosition(DOMNode* node, int position) {
  if (node == nullptr) return;
  int* number = MHeapNew<int>(position);
  try {
    m_positions.append(number);
  } catch (...) {
    delete number;
    throw;
  }
  node->setUserData(kPositionKey, number, nullptr);
}

int MDOMCacheBuilder::getPosition(const DOMNode* node) {
  const int* number = node != nullptr ? static_cast<const int*>(node->getUserData(kPositionKey)) : nullptr;
  return number != nullptr ? *number : 0;
}
