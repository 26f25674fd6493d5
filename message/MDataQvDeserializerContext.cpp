#include "message/MDataQvDeserializerContext.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "message/MThreadSpares.h"
#include "message/MTree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// ---- Prefix list --------------------------------------------------------------------------

namespace {

// The strings of the prefix list this thread dropped last, for its next list.
struct KeptPrefixesTag {};
typedef MThreadSpares<std::vector<MBasicString>, 1, KeptPrefixesTag> KeptPrefixes;
// The strings of a longer list are not kept for the thread's next list.
const size_t kKeptPrefixesAtMost = 64;

}  // namespace

MDataQvDeserializerIdxList::MDataQvDeserializerIdxList() : m_uiHeld(0), m_iCount(0) {
  KeptPrefixes& kept = KeptPrefixes::mine();
  if (!kept.empty()) m_prefixes = kept.take();
}

MDataQvDeserializerIdxList::~MDataQvDeserializerIdxList() {
  if (m_prefixes.empty() || m_prefixes.size() > kKeptPrefixesAtMost) return;
  KeptPrefixes::mine().keep(m_prefixes);
}

void MDataQvDeserializerIdxList::clear() {
  m_uiHeld = 0;
  m_iCount = 0;
  if (m_prefixes.size() > kKeptPrefixesAtMost) std::vector<MBasicString>().swap(m_prefixes);
}

void MDataQvDeserializerIdxList::store(uint32_t index, const char* text, size_t length) {
  if (index < m_prefixes.size()) {
    MBasicString& held = m_prefixes[index];
    // A list mostly brings what the last one did: an equal text is left as it is.
    if (held.length() != length || std::memcmp(held.c_str(), text, length) != 0) held = text;
  } else {
    m_prefixes.push_back(MBasicString(text));  // the next index: entries come in order from 0
  }
  if (index >= m_uiHeld) m_uiHeld = static_cast<size_t>(index) + 1;
}

void MDataQvDeserializerIdxList::setFromTree(MTree& tree) { setFromMessage(tree.to_kovqvMsg()); }

void MDataQvDeserializerIdxList::setFromMessage(const kovqvMsg* message) {
  uint32_t count = 0;
  const bool listed = message != nullptr && kovqvMsg_GetNumFields(message, &count) == KOVQV_OK;
  if (!listed) count = 0;
  // A list of a few prefixes, as most messages bring, is read in one call and needs no
  // heap: its records serve the look for "default" and both walks below.
  const uint32_t kShortList = 16;
  kovqvMsgField records[kShortList];
  uint32_t got = 0;
  const bool held = listed && count <= kShortList &&
                    kovqvMsg_GetFieldsByIndex(message, 0, records, count, &got) == KOVQV_OK && got == count;
  const char* text = nullptr;
  bool known = false;  // "default" read from the records
  bool numbered = true;  // a field may be a numbered entry
  if (held) {
    // The first field of the name, as the getter finds it; one of another type is left
    // to the getter, which converts as the bus layer converts.
    known = true;
    numbered = false;
    bool found = false;
    for (uint32_t position = 0; position < count; ++position) {
      const kovqvMsgField& field = records[position];
      if (field.name == nullptr) continue;
      if (field.name[0] >= '1' && field.name[0] <= '9') numbered = true;
      if (found || !MStrUtil::sameText(field.name, "default")) continue;
      found = true;
      if (field.type == KOVQVMSG_STRING) {
        text = field.data.str;
      } else {
        known = false;
      }
    }
  }
  if (!known && (message == nullptr || kovqvMsg_GetStringEx(message, "default", &text, 0) != KOVQV_OK)) {
    text = nullptr;
  }
  if (text == nullptr) text = "";
  // Room for every entry the list can give, taken at once.
  if (m_prefixes.capacity() < static_cast<size_t>(count) + 1) m_prefixes.reserve(static_cast<size_t>(count) + 1);
  store(0, text, std::strlen(text));
  m_iCount = 1;
  // Only a name of plain decimal digits is an entry: a list of none ends here.
  if (!listed || !numbered) return;
  // The list arrives with the message: one walk finds the first field of each number,
  // where a lookup by name per entry would take time in the square of the entry count.
  uint32_t shortWhere[kShortList + 1];
  std::vector<uint32_t> longWhere;
  uint32_t* where = shortWhere;
  if (count > kShortList) {
    longWhere.resize(static_cast<size_t>(count) + 1);
    where = longWhere.data();
  }
  std::fill(where, where + count + 1, UINT32_MAX);
  kovqvMsgField field;
  // The field at `position` into `field`; false where the getter by index fails.
  const auto fieldAt = [&](uint32_t position) {
    if (held) {
      field = records[position];
      return true;
    }
    std::memset(&field, 0, sizeof(field));
    return kovqvMsg_GetFieldByIndex(message, &field, position) == KOVQV_OK;
  };
  for (uint32_t position = 0; position < count; ++position) {
    if (!fieldAt(position) || field.name == nullptr) continue;
    // Only the plain decimal names the writer gives: "1", "2", ...
    const char* p = field.name;
    if (*p < '1' || *p > '9') continue;
    uint32_t number = 0;
    for (; *p >= '0' && *p <= '9' && number <= count; ++p) number = number * 10 + static_cast<uint32_t>(*p - '0');
    if (*p == 0 && number <= count && where[number] == UINT32_MAX) where[number] = position;
  }
  for (uint32_t index = 1; index <= count && where[index] != UINT32_MAX; ++index) {
    if (!fieldAt(where[index])) break;
    if (field.type == KOVQVMSG_STRING) {
      text = field.data.str != nullptr ? field.data.str : "";
    } else {
      // Another field type reads as text only where the bus layer converts it.
      const std::string name = std::to_string(index);
      if (kovqvMsg_GetStringEx(message, name.c_str(), &text, 0) != KOVQV_OK) break;
      if (text == nullptr) text = "";
    }
    store(index, text, std::strlen(text));
    m_iCount = static_cast<int>(index) + 1;
  }
}

const MBasicString& MDataQvDeserializerIdxList::getPrefix(unsigned int index) const {
  const MBasicString* prefix = findPrefix(index);
  if (prefix == nullptr) {
    // Reported under the list's own module name.
    M_THROW_FROM("MIdxList", M_ERR_CANNOT_FIND_PREFIX, MStrUtil::int2string(static_cast<int>(index), 0));
  }
  return *prefix;
}

// ---- Context --------------------------------------------------------------------------------

MDataQvDeserializerContext::MDataQvDeserializerContext(const MNode* node) : m_pNode(node) {}

MDataQvDeserializerContext::~MDataQvDeserializerContext() {}

MBasicString MDataQvDeserializerContext::toString() const { return m_pNode->toString(); }

MBasicString MDataQvDeserializerContext::getNodeName() const { return m_pNode->getName(); }

MTree* MDataQvDeserializerContext::getTree() const {
  return const_cast<MTree*>(MTree::downCast(m_pNode));
}

bool MDataQvDeserializerContext::getOpaqueValueInTree(int& size, char*& data) const {
  const MTree* tree = getTree();
  return tree != nullptr && tree->get("^value^", data, size);
}

bool MDataQvDeserializerContext::getStringValueInTree(MBasicString& value) const {
  const MTree* tree = getTree();
  return tree != nullptr && tree->get("^value^", value);
}

bool MDataQvDeserializerContext::isClassTaggedTree(MBasicString& name, const MDataQvDeserializerIdxList* list) const {
  return isTaggedTree("^class^", name, list);
}

bool MDataQvDeserializerContext::isUnionTaggedTree(MBasicString& name, const MDataQvDeserializerIdxList* list) const {
  return isTaggedTree("^union^", name, list);
}

bool MDataQvDeserializerContext::getTag(MBasicString& tag, int& index) const {
  const MTree* tree = getTree();
  if (tree == nullptr) return false;
  static const MBasicString kIdx("^idx^");
  static const MBasicString kClass("^class^");
  static const MBasicString kUnion("^union^");
  if (!tree->get(kIdx, index)) index = 0;
  return tree->get(kClass, tag) || tree->get(kUnion, tag);
}

bool MDataQvDeserializerContext::isTaggedTree(const char* tagField, MBasicString& name,
                                              const MDataQvDeserializerIdxList* list) const {
  const MTree* tree = getTree();
  if (tree == nullptr) return false;
  int index = 0;
  if (!tree->get("^idx^", index)) index = 0;
  MBasicString tag;
  if (!tree->get(tagField, tag)) return false;
  // An index the list does not hold (or no list at all) leaves the bare short name.
  const MBasicString* prefix = list != nullptr ? list->findPrefix(static_cast<unsigned int>(index)) : nullptr;
  name = prefix != nullptr ? *prefix + "/" + tag : tag;
  return true;
}
