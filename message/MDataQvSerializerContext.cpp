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
#include <cstring>
#include <utility>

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
  unsigned int length = 0;
  return itemName(position, buffer, length);
}

const char* MDataQvSerializerContext::itemName(unsigned long position, char (&buffer)[24], unsigned int& length) {
  if (position < 1024) {
    const MBasicString& prebuilt = MSequence::m_seqAttrName[position];
    length = prebuilt.length();
    return prebuilt.c_str();
  }
  // Written backwards from the end: "^", the digits, "^" and the terminator.
  char* p = buffer + sizeof(buffer);
  *--p = 0;
  *--p = '^';
  do {
    *--p = static_cast<char>('0' + position % 10);
    position /= 10;
  } while (position != 0);
  *--p = '^';
  length = static_cast<unsigned int>(buffer + sizeof(buffer) - 1 - p);
  return p;
}

// ---- Prefix list ------------------------------------------------------------------------

MDataQvSerializerIdxList::MDataQvSerializerIdxList() : m_uiCount(0) {}

MDataQvSerializerIdxList::~MDataQvSerializerIdxList() {}

void MDataQvSerializerIdxList::clear() {
  // The paths stay where they are, no longer counted: a writer cleared before each
  // message mostly meets the same prefixes again, and writes each into the storage it had.
  // An empty map is left alone: clearing one still sweeps its buckets.
  if (!m_index.empty()) m_index.clear();
  m_uiCount = 0;
}

unsigned int MDataQvSerializerIdxList::findAndSetIdx(const MBasicString& prefix) {
  const unsigned int length = prefix.length();
  if (m_uiCount < kIndexFrom) {
    for (unsigned int position = 0; position < m_uiCount; ++position) {
      const Prefix& known = at(position);
      if (known.path.size() == length && std::memcmp(known.path.data(), prefix.c_str(), length) == 0) {
        return known.index;
      }
    }
  } else {
    if (m_index.empty()) {
      for (unsigned int position = 0; position < m_uiCount; ++position) {
        m_index.emplace(at(position).path, at(position).index);
      }
    }
    const auto found = m_index.find(std::string(prefix.c_str(), length));
    if (found != m_index.end()) return found->second;
  }
  const unsigned int index = m_uiCount;
  Prefix* slot = index == 0 ? &m_first : index <= m_more.size() ? &m_more[index - 1] : nullptr;
  if (slot == nullptr) {
    m_more.push_back(Prefix{std::string(prefix.c_str(), length), index});
    m_bRewritten = true;
  } else {
    if (slot->path.size() != length || std::memcmp(slot->path.data(), prefix.c_str(), length) != 0) {
      slot->path.assign(prefix.c_str(), length);
      m_bRewritten = true;
    }
    slot->index = index;
  }
  if (!m_index.empty()) m_index.emplace(std::string(prefix.c_str(), length), index);
  ++m_uiCount;
  return index;
}

void MDataQvSerializerIdxList::ordered(std::vector<const Prefix*>& order) const {
  // Peers see the prefixes in the order the writer's map of 101 chains keyed by the ELF
  // hash walked them: chain by chain, and in a chain the newest first.
  std::vector<std::pair<unsigned int, const Prefix*>> keyed;
  keyed.reserve(m_uiCount);
  for (unsigned int position = 0; position < m_uiCount; ++position) {
    const Prefix& prefix = at(position);
    keyed.emplace_back(MHash::elfHash(prefix.path.c_str()) % 101, &prefix);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->index > b.second->index;
  });
  order.clear();
  order.reserve(keyed.size());
  for (const auto& entry : keyed) order.push_back(entry.second);
}

const char* MDataQvSerializerIdxList::fieldName(const Prefix& prefix, char (&digits)[16]) {
  if (prefix.index == 0) return "default";
  std::snprintf(digits, sizeof digits, "%u", prefix.index);
  return digits;
}

void MDataQvSerializerIdxList::append(__kovqvMsg* message, const Prefix* const* list) const {
  char digits[16];
  for (unsigned int position = 0; position < m_uiCount; ++position) {
    // A path runs to its first NUL on the wire, as the bus measures a text.
    const kovqv_status status =
        kovqvMsg_AddStringEx(message, fieldName(*list[position], digits), list[position]->path.c_str(), 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
  }
}

bool MDataQvSerializerIdxList::holds(const __kovqvMsg* message, const Prefix* const* list) const {
  uint32_t count = 0;
  if (kovqvMsg_GetNumFields(message, &count) != KOVQV_OK || count != m_uiCount) return false;
  char digits[16];
  for (uint32_t position = 0; position < count; ++position) {
    const Prefix& prefix = *list[position];
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(message, &field, position) != KOVQV_OK) return false;
    // The text append gives: the path up to its first NUL (a text the bus holds has none
    // before its end, so one of the path's full length is that text when equal).
    const char* path = prefix.path.c_str();
    const size_t length = field.size == prefix.path.size() + 1 ? prefix.path.size() : std::strlen(path);
    if (field.type != KOVQVMSG_STRING || field.id != 0 || field.name == nullptr || field.data.str == nullptr ||
        field.size != length + 1 || std::strcmp(field.name, fieldName(prefix, digits)) != 0 ||
        std::memcmp(field.data.str, path, length + 1) != 0) {
      return false;
    }
  }
  return true;
}

void MDataQvSerializerIdxList::toMessage(__kovqvMsg* message) const {
  const Prefix* single = nullptr;
  std::vector<const Prefix*> order;
  append(message, inOrder(single, order));
}

bool MDataQvSerializerIdxList::isIn(const __kovqvMsg* message) const {
  const Prefix* single = nullptr;
  std::vector<const Prefix*> order;
  return holds(message, inOrder(single, order));
}

bool MDataQvSerializerIdxList::writeInto(__kovqvMsg* message) const {
  const Prefix* single = nullptr;
  std::vector<const Prefix*> order;
  const Prefix* const* list = inOrder(single, order);
  m_pWrittenInto = nullptr;
  // A writer's list is mostly the one its last message had.
  bool changed = false;
  if (!holds(message, list)) {
    const kovqv_status status = kovqvMsg_Clear(message);
    if (status != KOVQV_OK) M_THROW_QV(status);
    try {
      append(message, list);
    } catch (...) {
      kovqvMsg_Clear(message);
      throw;
    }
    changed = true;
  }
  m_pWrittenInto = message;
  m_uiWrittenCount = m_uiCount;
  m_bRewritten = false;
  return changed;
}
