#include "message/MDataQvSerializerContext.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "data/MSequence.h"
#include "kovqv.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"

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

MDataQvSerializerIdxList::MDataQvSerializerIdxList()
    : m_pIndexes(MHeapNew<MFastMap<MBasicString, unsigned int>>()), m_uiCount(0) {}

MDataQvSerializerIdxList::~MDataQvSerializerIdxList() { delete m_pIndexes; }

unsigned int MDataQvSerializerIdxList::findAndSetIdx(const MBasicString& prefix) {
  if (const unsigned int* known = m_pIndexes->get(prefix)) return *known;
  const unsigned int index = m_uiCount;
  m_pIndexes->put(prefix, index, 1);
  ++m_uiCount;
  return index;
}

void MDataQvSerializerIdxList::toMessage(__kovqvMsg* message) const {
  for (MFastMap<MBasicString, unsigned int>::iterator it = m_pIndexes->begin(); it != m_pIndexes->end(); ++it) {
    const unsigned int index = *it->second();
    const MBasicString name = index == 0 ? MBasicString("default") : MStrUtil::int2string(static_cast<int>(index), 0);
    const kovqv_status status = kovqvMsg_AddStringEx(message, name.c_str(), it->first().c_str(), 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
  }
}
