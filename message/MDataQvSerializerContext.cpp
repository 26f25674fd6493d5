#include "message/MDataQvSerializerContext.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MHash.h"
#include "KovUtil/MStrUtil.h"
#include "data/MSequence.h"
#include "kovqv.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"

#include <algorithm>
#include <cstdio>

MDataQvSerializerContext::MDataQvSerializerContext(const char* name, const MData* data, MTree* tree,
                                                   MTree* parentTree, unsigned char needsPrefix)
    : MDataSerializerContext(BorrowedName{name}, data), m_pTree(tree), m_pParentTree(parentTree), m_bNeedsPrefix(needsPrefix) {}

MDataQvSerializerContext::~MDataQvSerializerContext() {}

void MDataQvSerializerContext::append(const void* data, unsigned int length, MDataType type) {
  m_pParentTree->appendFast(getNodeName(), type, length, data);
}

void MDataQvSerializerContext::append(float value) { m_pParentTree->appendFast(getNodeName(), value); }

void MDataQvSerializerContext::append(double value) { m_pParentTree->appendFast(getNodeName(), value); }

void MDataQvSerializerContext::append(const char* text, unsigned int /*length*/) {
  m_pParentTree->appendFast(getNodeName(), text);
}

void MDataQvSerializerContext::append(MTree* tree) { m_pParentTree->appendFast(getNodeName(), *tree); }

const char* MDataQvSerializerContext::itemName(unsigned long position, char (&buffer)[24]) {
  if (position < 1024) return MSequence::m_seqAttrName[position].c_str();
  // Written backwards from the end: "^", the digits, "^" and the terminator.
  char* p = buffer + sizeof(buffer);
  *--p = 0;
  *--p = '^';
  do {
    *--p = static_cast<char>('0' + position % 10);
    position /= 10;
  } while (position != 0);
  *--p = '^';
  return p;
}

// ---- Prefix list ------------------------------------------------------------------------

MDataQvSerializerIdxList::MDataQvSerializerIdxList() : m_uiCount(0) {}

MDataQvSerializerIdxList::~MDataQvSerializerIdxList() {}

void MDataQvSerializerIdxList::clear() {
  m_prefixes.clear();
  m_index.clear();
  m_uiCount = 0;
}

unsigned int MDataQvSerializerIdxList::findAndSetIdx(const MBasicString& prefix) {
  if (m_prefixes.size() < kIndexFrom) {
    for (const Prefix& known : m_prefixes) {
      if (known.path.length() == prefix.length() && known.path == prefix) return known.index;
    }
  } else {
    if (m_index.empty()) {
      for (const Prefix& known : m_prefixes) m_index.emplace(known.path.c_str(), known.index);
    }
    const auto found = m_index.find(prefix.c_str());
    if (found != m_index.end()) return found->second;
  }
  const unsigned int index = m_uiCount;
  m_prefixes.push_back(Prefix{prefix, index, MHash::elfHash(prefix.c_str()) % 101});
  if (!m_index.empty()) m_index.emplace(prefix.c_str(), index);
  ++m_uiCount;
  return index;
}

void MDataQvSerializerIdxList::toMessage(__kovqvMsg* message) const {
  // Peers see the prefixes in the order the writer's map of 101 chains walked them:
  // chain by chain, and in a chain the newest first.
  if (m_prefixes.size() == 1) {
    // The common message of one package: no order to find.
    const kovqv_status status = kovqvMsg_AddStringEx(message, "default", m_prefixes.front().path.c_str(), 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
    return;
  }
  std::vector<const Prefix*> order;
  order.reserve(m_prefixes.size());
  for (const Prefix& prefix : m_prefixes) order.push_back(&prefix);
  std::stable_sort(order.begin(), order.end(), [](const Prefix* a, const Prefix* b) {
    return a->bucket != b->bucket ? a->bucket < b->bucket : a->index > b->index;
  });
  char digits[16];
  for (const Prefix* prefix : order) {
    const char* name = "default";
    if (prefix->index != 0) {
      std::snprintf(digits, sizeof digits, "%u", prefix->index);
      name = digits;
    }
    const kovqv_status status = kovqvMsg_AddStringEx(message, name, prefix->path.c_str(), 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
  }
}
