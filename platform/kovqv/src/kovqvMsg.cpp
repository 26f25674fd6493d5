// Bus messages: life cycle, subjects, fields added, read, updated and removed, and
// the library ownership of messages handed to callbacks.

#include "kovqvMsgImpl.h"
#include "kovqvBytes.h"
#include "kovqvMsgInternal.h"
#include "kovqvBarrier.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

using kovqv_internal::Field;

namespace kovqv_internal {

// ---- Arena -----------------------------------------------------------------

namespace {
constexpr size_t kFirstBlock = 256;
constexpr size_t kMaxGrowth = size_t(1) << 20;
// The most a message kept for reuse holds on to, in its arena and in its byte image.
// Reused again and again, a message would otherwise come to hold the largest content
// it ever carried.
constexpr size_t kKeptMost = size_t(64) << 10;
}  // namespace

void Arena::newBlock(size_t cap) {
  void* raw = std::malloc(sizeof(Block) + cap);
  if (raw == nullptr) throw std::bad_alloc();
  Block* b = static_cast<Block*>(raw);
  b->prev = head_;
  b->cap = cap;
  b->used = 0;
  b->pad = 0;
  head_ = b;
}

char* Arena::allocSlow(size_t bytes, size_t align) {
  size_t cap = head_ == nullptr ? kFirstBlock : std::min(head_->cap * 2, kMaxGrowth);
  if (cap < bytes + align) cap = bytes + align;
  newBlock(cap);
  return alloc(bytes, align);
}

void Arena::reserve(size_t bytes) {
  // Nothing to hold (a copy of an empty message): no block until something is stored.
  if (bytes == 0) return;
  if (head_ != nullptr && head_->cap - head_->used >= bytes + 8) return;
  newBlock(bytes + 8);
}

void Arena::reset() {
  memoAt_ = nullptr;
  if (head_ == nullptr) return;
  Block* keep = head_;
  head_ = keep->prev;
  clear();
  if (keep->cap > kKeptMost) {
    std::free(keep);
    return;
  }
  keep->prev = nullptr;
  keep->used = 0;
  head_ = keep;
}

void Arena::clear() {
  memoAt_ = nullptr;
  while (head_ != nullptr) {
    Block* prev = head_->prev;
    std::free(head_);
    head_ = prev;
  }
}

// ---- Field types -----------------------------------------------------------

static bool isByteType(uint8_t type) {
  return type == KOVQVMSG_OPAQUE || type == KOVQVMSG_ENCRYPTED || type == KOVQVMSG_XML;
}

size_t arenaBytes(const Field& f) {
  size_t n = f.name != nullptr ? size_t(f.nameLen) + 1 : 0;
  if (f.type == KOVQVMSG_STRING || f.type == KOVQVMSG_I32ARRAY) n += f.size;
  else if (isByteType(f.type)) n += size_t(f.size) + 1;
  else if (f.type == KOVQVMSG_IPADDR32) n += kIpTextSize;
  return n;
}

void formatIpv4(uint32_t networkOrder, char* out) {
  unsigned char b[4];
  std::memcpy(b, &networkOrder, 4);
  std::snprintf(out, kIpTextSize, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// ---- Copies, depth ---------------------------------------------------------

namespace {

inline void copyBytes(char* p, const char* s, size_t n) { kovqv_internal::copyShort(p, s, n); }

const char* storeName(Arena& arena, const char* name, size_t len) {
  char* p = arena.alloc(len + 1);
  copyBytes(p, name, len);
  p[len] = '\0';
  return p;
}

// Copies the arena-held parts of `f` (name, text, bytes, IP text) into `arena` and
// points `f` at the copies.
void rehome(Arena& arena, Field& f) {
  if (f.name != nullptr) f.name = storeName(arena, f.name, f.nameLen);
  switch (f.type) {
    case KOVQVMSG_STRING: {
      char* p = arena.alloc(f.size);
      copyBytes(p, f.data.str, f.size);
      f.data.str = p;
      break;
    }
    case KOVQVMSG_OPAQUE:
    case KOVQVMSG_ENCRYPTED:
    case KOVQVMSG_XML: {
      char* p = arena.alloc(size_t(f.size) + 1);
      if (f.size != 0) std::memcpy(p, f.data.buf, f.size);
      p[f.size] = '\0';
      f.data.buf = p;
      break;
    }
    case KOVQVMSG_I32ARRAY: {
      char* p = arena.alloc(f.size, alignof(int32_t));
      if (f.size != 0) std::memcpy(p, f.data.buf, f.size);
      f.data.buf = p;
      break;
    }
    case KOVQVMSG_IPADDR32: {
      char* p = arena.alloc(kIpTextSize);
      std::memcpy(p, f.text, kIpTextSize);
      f.text = p;
      break;
    }
    default:
      break;
  }
}

size_t liveArenaBytes(const __kovqvMsg& m) {
  size_t n = 0;
  for (const Field& f : m.fields) n += arenaBytes(f) + 8;  // 8: worst alignment padding
  return n;
}

}  // namespace

void copyFields(const __kovqvMsg& src, __kovqvMsg& dst) {
  dst.fields.reserve(src.fields.size());
  dst.arena.reserve(liveArenaBytes(src));
  for (const Field& s : src.fields) {
    Field f = s;
    if (f.type == KOVQVMSG_MSG) {
      std::unique_ptr<__kovqvMsg> child(newNested(dst));
      copyFields(*s.data.msg, *child);
      f.data.msg = child.release();
    }
    rehome(dst.arena, f);  // the name of every field, the data of the others
    if (dst.fields.empty()) dst.arena.noteName(f.name, f.nameLen);
    dst.fields.push_back(f);  // cannot throw: reserved
  }
}

uint32_t nestedDepth(const __kovqvMsg& msg) {
  uint32_t depth = 0;
  for (const Field& f : msg.fields) {
    if (f.type == KOVQVMSG_MSG) {
      const uint32_t d = 1 + nestedDepth(*f.data.msg);
      if (d > depth) depth = d;
    }
  }
  return depth;
}

namespace {

// The most emptied nested messages a message keeps for its next nested ones: enough
// for a kept reply of a thousand records to be filled again without allocating. Each
// spare keeps its own storage (field room, its arena's newest block, an image up to
// kKeptMost) and its own spares, so a message filled with large nested ones keeps that
// much; messages emptied for reuse by the runtime keep far fewer (kKeptNestedMost).
constexpr size_t kMostSpares = 1024;

void retire(__kovqvMsg& holder, __kovqvMsg* child) noexcept;

// Empties `m` keeping its storage: its arena's block, its field vector, and its nested
// messages as its own spares.
void emptyKeeping(__kovqvMsg& m) noexcept {
  for (Field& f : m.fields)
    if (f.type == KOVQVMSG_MSG) retire(m, f.data.msg);
  m.fields.clear();
  m.arena.reset();
  m.garbage = 0;
  m.compactAt = 4096;
  if (m.image.capacity() > kKeptMost)
    std::vector<uint8_t>().swap(m.image);
  else
    m.image.clear();
  if (m.hasIdIndex || (m.idIndex && !m.idIndex->empty())) {
    m.idIndex->clear();
    m.hasIdIndex = false;
  }
  m.knownSize.store(0, std::memory_order_relaxed);
}

// Keeps the nested message of a removed field, emptied, among the spares of `holder`,
// or frees it when there are enough of them.
void retire(__kovqvMsg& holder, __kovqvMsg* child) noexcept {
  if (holder.spares.size() >= kMostSpares) {
    delete child;
    return;
  }
  try {
    holder.spares.push_back(child);
  } catch (...) {
    delete child;
    return;
  }
  emptyKeeping(*child);
  // A nested view may have been given subjects and certified data of its own.
  child->hasSendSubject = child->hasReplySubject = false;
  child->sendSubject.clear();
  child->replySubject.clear();
  child->cm.reset();
}

void dropSpares(__kovqvMsg& m) noexcept {
  for (__kovqvMsg* spare : m.spares) delete spare;
  m.spares.clear();
}

}  // namespace

__kovqvMsg* newNested(__kovqvMsg& parent) {
  __kovqvMsg* child = nullptr;
  if (!parent.spares.empty()) {
    child = parent.spares.back();
    parent.spares.pop_back();
  } else {
    child = new __kovqvMsg;
  }
  child->parent = &parent;
  return child;
}

}  // namespace kovqv_internal

__kovqvMsg::~__kovqvMsg() {
  for (Field& f : fields) {
    if (f.type == KOVQVMSG_MSG) delete f.data.msg;
  }
  kovqv_internal::dropSpares(*this);
}

namespace {

using namespace kovqv_internal;

// Runs `body` and turns an allocation failure into a status: no C++ exception may
// leave the C interface.
template <typename Body>
kovqv_status guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KOVQV_NO_MEMORY;
  } catch (...) {
    return KOVQV_INVALID_ARG;
  }
}

// The value of a field being added or updated.
struct Value {
  uint8_t type = KOVQVMSG_NONE;
  kovqvLocalData scalar{};
  const void* bytes = nullptr;  // string (with its NUL), byte types, i32 array
  uint32_t size = 0;            // byte length of `bytes`
  uint32_t count = 1;
  const __kovqvMsg* msg = nullptr;
};

kovqv_status checkName(const char* name, uint16_t* len) {
  if (name == nullptr) {
    *len = 0;
    return KOVQV_OK;
  }
  const size_t n = std::strlen(name);
  if (n > kMaxNameLen) return KOVQV_INVALID_ARG;
  *len = static_cast<uint16_t>(n);
  return KOVQV_OK;
}

uint32_t levelOf(const __kovqvMsg* m) {
  uint32_t level = 0;
  for (; m->parent != nullptr; m = m->parent) ++level;
  return level;
}

// Checks a value against a message it is to go into, whose nesting `level` gives.
template <class Level>
kovqv_status checkValueAt(Level level, const Value& v) {
  switch (v.type) {
    case KOVQVMSG_MSG:
      if (v.msg == nullptr) return KOVQV_INVALID_ARG;
      if (level() + 1 + nestedDepth(*v.msg) > kMaxDepth) return KOVQV_MSG_TOO_DEEP;
      return KOVQV_OK;
    case KOVQVMSG_STRING:
    case KOVQVMSG_OPAQUE:
    case KOVQVMSG_ENCRYPTED:
    case KOVQVMSG_XML:
    case KOVQVMSG_I32ARRAY:
      return v.bytes == nullptr && v.size != 0 ? KOVQV_INVALID_ARG : kOk;
    default:
      return knownType(v.type) ? kOk : KOVQV_INVALID_FIELD;
  }
}

// Checks a value against the message it is to go into.
kovqv_status checkValue(const __kovqvMsg* target, const Value& v) {
  return checkValueAt([target] { return levelOf(target); }, v);
}

// Stores the data of `v` into `f` (whose type is v.type), allocating from m's arena.
void storeData(__kovqvMsg& m, Field& f, const Value& v) {
  f.type = v.type;
  f.count = 1;
  f.text = nullptr;
  switch (v.type) {
    case KOVQVMSG_MSG: {
      std::unique_ptr<__kovqvMsg> child(newNested(m));
      copyFields(*v.msg, *child);
      f.data.msg = child.release();
      f.size = 0;
      break;
    }
    case KOVQVMSG_STRING: {
      char* p = m.arena.alloc(v.size);
      copyBytes(p, static_cast<const char*>(v.bytes), v.size - 1);
      p[v.size - 1] = '\0';
      f.data.str = p;
      f.size = v.size;
      break;
    }
    case KOVQVMSG_OPAQUE:
    case KOVQVMSG_ENCRYPTED:
    case KOVQVMSG_XML: {
      char* p = m.arena.alloc(size_t(v.size) + 1);
      if (v.size != 0) std::memcpy(p, v.bytes, v.size);
      p[v.size] = '\0';  // convenience for text-like bytes; the size is what counts
      f.data.buf = p;
      f.size = v.size;
      break;
    }
    case KOVQVMSG_I32ARRAY: {
      char* p = m.arena.alloc(v.size, alignof(int32_t));
      if (v.size != 0) std::memcpy(p, v.bytes, v.size);
      f.data.buf = p;
      f.size = v.size;
      f.count = v.count;
      break;
    }
    case KOVQVMSG_IPADDR32: {
      char* p = m.arena.alloc(kIpTextSize);
      formatIpv4(v.scalar.u32, p);
      f.text = p;
      f.data = v.scalar;
      f.size = 4;
      break;
    }
    default:
      f.data = v.scalar;
      f.size = fixedDataSize(v.type);
      break;
  }
}

// Whether n bytes are the same. Field names are short: up to 16 bytes they compare as
// two overlapping loads each, without a call, which is most of what a lookup costs.
inline bool sameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n < 4) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

bool sameName(const __kovqvMsg* m, const Field& f, const char* name, size_t len) {
  return f.nameLen == len && f.name != nullptr && sameBytes(m->arena.nameBytes(f.name, len), name, len);
}

// Below this many fields a scan finds an id as fast as the index, which it spares.
constexpr size_t kIdIndexFrom = 16;

void dropIdIndex(const __kovqvMsg* m) noexcept {
  if (m->idIndex) m->idIndex->clear();
  m->hasIdIndex = false;
}

// Builds the id index; false, with no index, when there is no memory for it.
bool buildIdIndex(const __kovqvMsg* m) noexcept {
  try {
    if (!m->idIndex) m->idIndex.reset(new std::unordered_map<uint16_t, uint32_t>);
    m->idIndex->reserve(m->fields.size());
    for (size_t i = 0; i < m->fields.size(); ++i) {
      if (m->fields[i].id != 0) m->idIndex->emplace(m->fields[i].id, static_cast<uint32_t>(i));
    }
    m->hasIdIndex = true;
    return true;
  } catch (const std::bad_alloc&) {
    dropIdIndex(m);
    return false;
  }
}

void indexLastFieldSlow(const __kovqvMsg* m) noexcept;

// Notes the last field of the message, just added, in the index when there is one. The
// test is inline: hardly any message has an index, and every add asks.
inline void indexLastField(const __kovqvMsg* m) noexcept {
  if (m->hasIdIndex && m->fields.back().id != 0) indexLastFieldSlow(m);
}

void indexLastFieldSlow(const __kovqvMsg* m) noexcept {
  const Field& f = m->fields.back();
  try {
    m->idIndex->emplace(f.id, static_cast<uint32_t>(m->fields.size() - 1));
  } catch (const std::bad_alloc&) {
    dropIdIndex(m);  // built again by the next lookup
  }
}

// The position of the field with id `id` (not 0); false when there is none.
bool findId(const __kovqvMsg* m, uint16_t id, size_t* index) {
  if (m->hasIdIndex || (m->fields.size() >= kIdIndexFrom && buildIdIndex(m))) {
    const auto it = m->idIndex->find(id);
    if (it == m->idIndex->end()) return false;
    *index = it->second;
    return true;
  }
  const size_t n = m->fields.size();
  const Field* fields = m->fields.data();
  for (size_t i = 0; i < n; ++i) {
    if (fields[i].id == id) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Finds the field a (name, id) pair means; see kovqvMsg.h.
kovqv_status find(const __kovqvMsg* m, const char* name, uint16_t id, size_t* index) {
  const size_t n = m->fields.size();
  const Field* fields = m->fields.data();
  if (id != 0) {
    size_t i = 0;
    if (!findId(m, id, &i)) return KOVQV_NOT_FOUND;
    if (name != nullptr && !sameName(m, fields[i], name, std::strlen(name))) return KOVQV_ARG_CONFLICT;
    *index = i;
    return KOVQV_OK;
  }
  if (name == nullptr) return KOVQV_INVALID_ARG;
  const size_t len = std::strlen(name);
  for (size_t i = 0; i < n; ++i) {
    if (sameName(m, fields[i], name, len)) {
      *index = i;
      return KOVQV_OK;
    }
  }
  return KOVQV_NOT_FOUND;
}

// Appends a field of value `v` under a checked name of `nameLen` bytes.
kovqv_status appendValue(__kovqvMsg* m, const char* name, uint16_t nameLen, uint16_t id, const Value& v) {
  kovqv_status s = checkValue(m, v);
  if (s != KOVQV_OK) return s;
  if (m->fields.size() >= kMaxFields) return KOVQV_LIMIT_REACHED;
  size_t existing = 0;
  if (id != 0 && findId(m, id, &existing)) return KOVQV_ID_IN_USE;
  return guarded([&] {
    m->fields.reserveOneMore();
    Field f{};
    f.id = id;
    f.nameLen = nameLen;
    f.name = name != nullptr ? storeName(m->arena, name, nameLen) : nullptr;
    storeData(*m, f, v);
    m->fields.push_back(f);  // cannot throw: reserved
    indexLastField(m);
    sizeChanged(m);
    return KOVQV_OK;
  });
}

kovqv_status addValue(__kovqvMsg* m, const char* name, uint16_t id, const Value& v) {
  if (m == nullptr) return KOVQV_INVALID_ARG;
  uint16_t nameLen = 0;
  const kovqv_status s = checkName(name, &nameLen);
  return s != KOVQV_OK ? s : appendValue(m, name, nameLen, id, v);
}


// What appendValue does for a record of a fixed-size type other than an IPv4 address,
// or of text: the field written where it goes, without a value between. Most fields a
// sender adds are of these; copying each through two records on the stack cost more
// than the rest of the add.
kovqv_status appendPlain(__kovqvMsg* m, const char* name, uint16_t nameLen, const kovqvMsgField* record,
                         uint8_t fixedSize) {
  const uint8_t type = record->type;
  uint32_t size = fixedSize;
  if (type == KOVQVMSG_STRING) {
    if (record->data.str == nullptr) return KOVQV_INVALID_ARG;
    const size_t n = std::strlen(record->data.str);
    if (n >= std::numeric_limits<uint32_t>::max()) return KOVQV_LIMIT_REACHED;
    size = static_cast<uint32_t>(n + 1);
  }
  if (m->fields.size() >= kMaxFields) return KOVQV_LIMIT_REACHED;
  size_t existing = 0;
  if (record->id != 0 && findId(m, record->id, &existing)) return KOVQV_ID_IN_USE;
  return guarded([&] {
    m->fields.reserveOneMore();
    // The name and a text take one piece of the arena, the text right after the name.
    const size_t nameBytes = name != nullptr ? size_t(nameLen) + 1 : 0;
    const size_t bytes = nameBytes + (type == KOVQVMSG_STRING ? size : 0);
    char* stored = bytes != 0 ? m->arena.alloc(bytes) : nullptr;
    if (name != nullptr) {
      copyBytes(stored, name, nameLen);
      stored[nameLen] = '\0';
    }
    Field& f = m->fields.emplace_back();  // zeroed where it stands (cannot throw: reserved)
    // Only the bytes of the value's type are read: a caller fills its record member by
    // member just before the call, and a load of the whole value would wait for those
    // stores to land.
    if (type == KOVQVMSG_STRING) {
      char* p = stored + nameBytes;
      copyBytes(p, record->data.str, size - 1);
      p[size - 1] = '\0';
      f.data.str = p;
    } else if (type == KOVQVMSG_BOOL) {
      f.data.boolean = record->data.boolean != 0 ? 1 : 0;
    } else if (type == KOVQVMSG_DATETIME) {
      f.data.date.sec = record->data.date.sec;
      f.data.date.word = record->data.date.word;
    } else if (fixedSize == 4) {  // by constant sizes: a copy of a size not known is slow to start
      std::memcpy(&f.data, &record->data, 4);
    } else if (fixedSize == 8) {
      std::memcpy(&f.data, &record->data, 8);
    } else if (fixedSize == 2) {
      std::memcpy(&f.data, &record->data, 2);
    } else {
      std::memcpy(&f.data, &record->data, 1);
    }
    f.name = name != nullptr ? stored : nullptr;
    f.size = size;
    f.count = 1;
    f.nameLen = nameLen;
    f.id = record->id;
    f.type = type;
    indexLastField(m);
    sizeChanged(m);
    return KOVQV_OK;
  });
}

// Rebuilds the arena when most of it is garbage (after many updates or removes).
// Pointers handed out before then change, which the interface allows because the
// message has changed. Without memory for the new arena the old one stays.
void maybeCompact(__kovqvMsg* m) noexcept {
  if (m->garbage < m->compactAt) return;
  const size_t live = liveArenaBytes(*m);
  // Not before the garbage outweighs the live bytes; and the live bytes are summed
  // again only after that much more garbage, so updates stay O(1) amortised.
  m->compactAt = std::max<size_t>(4096, live);
  if (m->garbage < live) return;
  Arena fresh;
  try {
    fresh.reserve(live);  // one block: the copies below allocate nothing more
  } catch (const std::bad_alloc&) {
    return;
  }
  for (Field& f : m->fields) rehome(fresh, f);
  m->arena.swap(fresh);
  m->garbage = 0;
}

// Replaces the data of m->fields[i] by `v`, which has the same type.
void replaceData(__kovqvMsg* m, size_t i, const Value& v) {
  Field& f = m->fields[i];
  switch (v.type) {
    case KOVQVMSG_MSG: {
      __kovqvMsg* old = f.data.msg;
      storeData(*m, f, v);  // copies first: the value may be the old child or inside it
      delete old;
      return;
    }
    case KOVQVMSG_STRING:
    case KOVQVMSG_OPAQUE:
    case KOVQVMSG_ENCRYPTED:
    case KOVQVMSG_XML:
    case KOVQVMSG_I32ARRAY: {
      if (v.size <= f.size) {
        // In place; the value may overlap the old bytes.
        char* p = const_cast<char*>(static_cast<const char*>(f.data.buf));
        if (v.size != 0) std::memmove(p, v.bytes, v.size);
        if (v.type == KOVQVMSG_STRING) p[v.size - 1] = '\0';
        else if (v.type != KOVQVMSG_I32ARRAY) p[v.size] = '\0';
        m->garbage += f.size - v.size;
        f.size = v.size;
        f.count = v.type == KOVQVMSG_I32ARRAY ? v.count : 1;
        return;
      }
      m->garbage += arenaBytes(f) - (f.name != nullptr ? size_t(f.nameLen) + 1 : 0);
      storeData(*m, f, v);
      return;
    }
    case KOVQVMSG_IPADDR32:
      f.data = v.scalar;
      formatIpv4(v.scalar.u32, const_cast<char*>(f.text));
      return;
    default:
      f.data = v.scalar;
      return;
  }
}

kovqv_status updateValue(__kovqvMsg* m, const char* name, uint16_t id, const Value& v) {
  if (m == nullptr) return KOVQV_INVALID_ARG;
  size_t i = 0;
  const kovqv_status found = find(m, name, id, &i);
  if (found == KOVQV_NOT_FOUND) return addValue(m, name, id, v);
  if (found != KOVQV_OK) return found;
  Field& f = m->fields[i];
  if (f.type != v.type) return KOVQV_CONVERSION_FAILED;
  // A fixed-size value of the field's own (known) type goes over the old one: nothing
  // to check, to allocate or to leave behind. Stamping a message's header fields again
  // on every send is mostly this.
  const uint8_t size = kTypes.size[v.type];
  if (size != 0 && size != kVariable && v.type != KOVQVMSG_IPADDR32) {
    f.data = v.scalar;
    return KOVQV_OK;
  }
  kovqv_status s = checkValue(m, v);
  if (s != KOVQV_OK) return s;
  return guarded([&] {
    replaceData(m, i, v);
    sizeChanged(m);
    maybeCompact(m);
    return KOVQV_OK;
  });
}

void toRecord(const Field& f, kovqvMsgField* out) {
  out->name = f.name;
  out->size = f.size;
  out->count = f.count;
  out->data = f.data;
  out->id = f.id;
  out->type = f.type;
  if (f.type == KOVQVMSG_MSG) {
    // Known for a decoded message and once measured: a reader walking a message of
    // nested records by index then does not measure all below each record again.
    const __kovqvMsg* child = f.data.msg;
    uint32_t size = knownSizeOf(*child);
    if (size == 0 && encodedSize(*child, &size) != KOVQV_OK) size = std::numeric_limits<uint32_t>::max();
    out->size = size;
  }
}

// Looks up the field for a getter.
kovqv_status lookup(const __kovqvMsg* m, const char* name, uint16_t id, const void* out, const Field** f) {
  if (m == nullptr || out == nullptr) return KOVQV_INVALID_ARG;
  size_t i = 0;
  const kovqv_status s = find(m, name, id, &i);
  if (s == KOVQV_OK) *f = &m->fields[i];
  return s;
}

// ---- Numeric reads: the exact type or a lossless widening -------------------

struct IntValue {
  bool isSigned;
  unsigned width;
  int64_t s;
  uint64_t u;
};

bool intOf(const Field& f, IntValue* v) {
  switch (f.type) {
    case KOVQVMSG_I8: *v = {true, 1, f.data.i8, 0}; return true;
    case KOVQVMSG_I16: *v = {true, 2, f.data.i16, 0}; return true;
    case KOVQVMSG_I32: *v = {true, 4, f.data.i32, 0}; return true;
    case KOVQVMSG_I64: *v = {true, 8, f.data.i64, 0}; return true;
    case KOVQVMSG_U8: *v = {false, 1, 0, f.data.u8}; return true;
    case KOVQVMSG_U16: *v = {false, 2, 0, f.data.u16}; return true;
    case KOVQVMSG_U32: *v = {false, 4, 0, f.data.u32}; return true;
    case KOVQVMSG_U64: *v = {false, 8, 0, f.data.u64}; return true;
    default: return false;
  }
}

template <typename T>
kovqv_status readInt(const Field& f, T* out) {
  IntValue v{};
  if (!intOf(f, &v) || v.width > sizeof(T)) return KOVQV_CONVERSION_FAILED;
  if constexpr (std::is_signed_v<T>) {
    if (!v.isSigned) {
      if (v.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return KOVQV_CONVERSION_FAILED;
      *out = static_cast<T>(v.u);
    } else {
      *out = static_cast<T>(v.s);
    }
  } else {
    if (v.isSigned) {
      if (v.s < 0) return KOVQV_CONVERSION_FAILED;
      *out = static_cast<T>(v.s);
    } else {
      *out = static_cast<T>(v.u);
    }
  }
  return KOVQV_OK;
}

template <typename T>
kovqv_status getInt(const __kovqvMsg* m, const char* name, T* out, uint16_t id) {
  const Field* f = nullptr;
  const kovqv_status s = lookup(m, name, id, out, &f);
  return s != KOVQV_OK ? s : readInt(*f, out);
}

Value scalarValue(uint8_t type, kovqvLocalData d) {
  Value v;
  v.type = type;
  v.scalar = d;
  return v;
}

Value bytesValue(uint8_t type, const void* bytes, uint32_t size) {
  Value v;
  v.type = type;
  v.bytes = bytes;
  v.size = size;
  return v;
}

kovqv_status stringValue(const char* text, Value* v) {
  if (text == nullptr) return KOVQV_INVALID_ARG;
  const size_t n = std::strlen(text);
  if (n >= std::numeric_limits<uint32_t>::max()) return KOVQV_LIMIT_REACHED;
  *v = bytesValue(KOVQVMSG_STRING, text, static_cast<uint32_t>(n + 1));
  return KOVQV_OK;
}

kovqv_status arrayValue(const int32_t* values, uint32_t count, Value* v) {
  if (count > std::numeric_limits<uint32_t>::max() / 4) return KOVQV_LIMIT_REACHED;
  *v = bytesValue(KOVQVMSG_I32ARRAY, values, count * 4);
  v->count = count;
  return KOVQV_OK;
}

Value msgValue(const kovqvMsg* msg) {
  Value v;
  v.type = KOVQVMSG_MSG;
  v.msg = msg;
  return v;
}

// The value a field record describes, as kovqvMsg_AddField reads it.
kovqv_status recordValue(const kovqvMsgField* field, Value* v) {
  switch (field->type) {
    case KOVQVMSG_MSG:
      *v = msgValue(field->data.msg);
      return KOVQV_OK;
    case KOVQVMSG_STRING:
      return stringValue(field->data.str, v);
    case KOVQVMSG_OPAQUE:
    case KOVQVMSG_ENCRYPTED:
    case KOVQVMSG_XML:
      *v = bytesValue(field->type, field->data.buf, field->size);
      return KOVQV_OK;
    case KOVQVMSG_I32ARRAY:
      return arrayValue(static_cast<const int32_t*>(field->data.buf), field->count, v);
    case KOVQVMSG_BOOL: {
      kovqvLocalData d{};
      d.boolean = field->data.boolean != 0 ? 1 : 0;
      *v = scalarValue(KOVQVMSG_BOOL, d);
      return KOVQV_OK;
    }
    default:
      if (!knownType(field->type)) return KOVQV_INVALID_FIELD;
      *v = scalarValue(field->type, field->data);
      return KOVQV_OK;
  }
}

}  // namespace

namespace kovqv_internal {

kovqv_status encodableField(const char* name, uint32_t nameLen, const kovqvMsgField* record, uint32_t level,
                            Field* out) {
  // The checks of kovqvMsg_AddFieldN, in its order, for a message at `level`.
  kovqv_status s = checkGivenName(name, &nameLen);
  if (s != KOVQV_OK) return s;
  if (record->id != 0) return KOVQV_INVALID_ARG;
  Value v;
  if ((s = recordValue(record, &v)) != KOVQV_OK) return s;
  if ((s = checkValueAt([level] { return level; }, v)) != KOVQV_OK) return s;
  // What storeData would make of it, pointing at the caller's data rather than a copy.
  Field& f = *out;
  f = Field{};
  f.name = name;
  f.nameLen = static_cast<uint16_t>(nameLen);
  f.type = v.type;
  f.count = 1;
  switch (v.type) {
    case KOVQVMSG_MSG:
      f.data.msg = const_cast<__kovqvMsg*>(v.msg);  // only read
      break;
    case KOVQVMSG_STRING:
    case KOVQVMSG_OPAQUE:
    case KOVQVMSG_ENCRYPTED:
    case KOVQVMSG_XML:
    case KOVQVMSG_I32ARRAY:
      f.data.buf = v.bytes;
      f.size = v.size;
      f.count = v.count;
      break;
    default:
      f.data = v.scalar;
      f.size = fixedDataSize(v.type);
      break;
  }
  return KOVQV_OK;
}

}  // namespace kovqv_internal

// ---- The C interface --------------------------------------------------------

extern "C" kovqv_status kovqvMsg_Create(kovqvMsg** msg) try {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  *msg = new (std::nothrow) __kovqvMsg;
  return *msg != nullptr ? kOk : KOVQV_NO_MEMORY;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_CreateCopy(const kovqvMsg* msg, kovqvMsg** copy) try {
  if (msg == nullptr || copy == nullptr) return KOVQV_INVALID_ARG;
  return guarded([&] {
    std::unique_ptr<__kovqvMsg> c(new __kovqvMsg);
    copyFields(*msg, *c);
    c->sendSubject = msg->sendSubject;
    c->hasSendSubject = msg->hasSendSubject;
    c->replySubject = msg->replySubject;
    c->hasReplySubject = msg->hasReplySubject;
    *copy = c.release();
    return KOVQV_OK;
  });
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

namespace kovqv_internal {

namespace {

// The most nested messages, at all levels, in fields or kept as spares, that a message
// emptied for reuse keeps: a reader keeps many such messages, and one of a large nested
// array would hold on to the storage of all its elements.
constexpr size_t kKeptNestedMost = 32;

// Whether `m` holds at most `left` nested messages at all levels, those of its fields
// and its spares alike, counting them off `left`.
bool nestsAtMost(const __kovqvMsg& m, size_t& left) {
  for (const Field& f : m.fields) {
    if (f.type != KOVQVMSG_MSG) continue;
    if (left == 0) return false;
    --left;
    if (!nestsAtMost(*f.data.msg, left)) return false;
  }
  for (const __kovqvMsg* spare : m.spares) {
    if (left == 0) return false;
    --left;
    if (!nestsAtMost(*spare, left)) return false;
  }
  return true;
}

}  // namespace

void resetForReuse(__kovqvMsg& m, bool keepNested) {
  // Stores only where something changes: the message comes from another thread's cache,
  // and each line written must be fetched from there first.
  size_t nestedLeft = kKeptNestedMost;
  if (keepNested && nestsAtMost(m, nestedLeft)) {
    // Last field first: newNested takes the last spare, so the first nested message
    // made next gets the storage of the first one here.
    for (size_t i = m.fields.size(); i-- > 0;)
      if (m.fields[i].type == KOVQVMSG_MSG) retire(m, m.fields[i].data.msg);
  } else {
    for (Field& f : m.fields)
      if (f.type == KOVQVMSG_MSG) delete f.data.msg;
    if (!m.spares.empty()) dropSpares(m);
  }
  if (!m.fields.empty()) m.fields.clear();
  if (knownSizeOf(m) != 0) m.knownSize.store(0, std::memory_order_relaxed);
  m.arena.reset();
  if (m.garbage != 0) m.garbage = 0;
  if (m.compactAt != 4096) m.compactAt = 4096;
  if (m.image.capacity() > kKeptMost)
    std::vector<uint8_t>().swap(m.image);
  else if (!m.image.empty())
    m.image.clear();
  if (m.hasIdIndex || (m.idIndex && !m.idIndex->empty())) {
    m.idIndex->clear();
    m.hasIdIndex = false;
  }
  if (m.ownership.load(std::memory_order_relaxed) != 0) m.ownership.store(0, std::memory_order_relaxed);
  m.hasSendSubject = m.hasReplySubject = false;
  if (!m.sendSubject.empty()) m.sendSubject.clear();
  if (!m.replySubject.empty()) m.replySubject.clear();
  if (m.cm) m.cm.reset();
}

namespace {

// Stores `n` bytes at `to` unless they are there already. A message handed back from
// a dispatcher's thread sits in that thread's cache: each line written must be taken
// from there first, each line only read is shared. Inline: a copy of a small message
// spent as much on the call as on the comparing.
inline void storeChanged(void* to, const void* from, size_t n) {
  if (!sameBytes(static_cast<const char*>(to), static_cast<const char*>(from), n)) std::memcpy(to, from, n);
}

// A text of the same length is overwritten in place: a sender going round subjects of
// one length changed the copy's subject for every message, and the assignment's call
// cost more than the bytes.
__attribute__((noinline)) void replaceText(std::string& to, const std::string& from) {
  if (to.size() == from.size())
    copyShort(&to[0], from.data(), from.size());
  else
    to = from;
}

inline void storeChanged(std::string& to, const std::string& from) {
  if (to.size() != from.size() || !sameBytes(to.data(), from.data(), from.size())) replaceText(to, from);
}

void storeChanged(bool& to, bool from) {
  if (to != from) to = from;
}

// Copies `src` into `dst` where `dst` holds a copy of a message of the same fields
// (types, names, ids, sizes, in order) and nothing else: a sender that copies the same
// kind of message again and again then writes only the data that changed. False,
// having changed nothing, when `dst` differs in anything but the data.
bool copySameShape(const __kovqvMsg& src, __kovqvMsg& dst) {
  // Not dst.ownership: a message come back is nobody's but its sender's, and that line
  // is the dispatcher's.
  if (dst.fields.size() != src.fields.size() || dst.garbage != 0 || dst.cm || !dst.image.empty()) return false;
  for (size_t i = 0; i < src.fields.size(); ++i) {
    const Field& s = src.fields[i];
    const Field& d = dst.fields[i];
    if (s.type != d.type || s.type == KOVQVMSG_MSG || s.size != d.size || s.count != d.count || s.id != d.id ||
        s.nameLen != d.nameLen || (s.name == nullptr) != (d.name == nullptr) ||
        (s.name != nullptr && !sameBytes(s.name, dst.arena.nameBytes(d.name, d.nameLen), s.nameLen)))
      return false;
  }
  for (size_t i = 0; i < src.fields.size(); ++i) {
    const Field& s = src.fields[i];
    Field& d = dst.fields[i];
    switch (s.type) {
      case KOVQVMSG_STRING:
        storeChanged(const_cast<char*>(d.data.str), s.data.str, s.size);
        break;
      case KOVQVMSG_OPAQUE:
      case KOVQVMSG_ENCRYPTED:
      case KOVQVMSG_XML:
      case KOVQVMSG_I32ARRAY:
        storeChanged(const_cast<void*>(d.data.buf), s.data.buf, s.size);
        break;
      case KOVQVMSG_IPADDR32:
        storeChanged(&d.data, &s.data, sizeof d.data);
        storeChanged(const_cast<char*>(d.text), s.text, kIpTextSize);
        break;
      default:
        storeChanged(&d.data, &s.data, sizeof d.data);
        break;
    }
  }
  storeChanged(dst.sendSubject, src.sendSubject);
  storeChanged(dst.hasSendSubject, src.hasSendSubject);
  storeChanged(dst.replySubject, src.replySubject);
  storeChanged(dst.hasReplySubject, src.hasReplySubject);
  return true;
}

}  // namespace

kovqv_status copyInto(const kovqvMsg* src, kovqvMsg* dst, bool kept) {
  return guarded([&] {
    if (copySameShape(*src, *dst)) return KOVQV_OK;
    resetForReuse(*dst);
    copyFields(*src, *dst);
    if (kept) markKeptCopy(dst);  // resetForReuse dropped it, on the line it wrote already
    dst->sendSubject = src->sendSubject;
    dst->hasSendSubject = src->hasSendSubject;
    dst->replySubject = src->replySubject;
    dst->hasReplySubject = src->hasReplySubject;
    return KOVQV_OK;
  });
}

}  // namespace kovqv_internal

extern "C" kovqv_status kovqvMsg_Destroy(kovqvMsg* msg) try {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  if (msg->parent != nullptr) return KOVQV_MSG_NESTED_VIEW;
  uint8_t s = msg->ownership.load(std::memory_order_acquire);
  while (s & kLibraryOwned) {
    if ((s & kDetached) == 0 || (s & kDoomed) != 0) return KOVQV_MSG_LIBRARY_OWNED;
    // Detached during the callback and destroyed before it returned: the library
    // still refers to it, so releaseLibraryOwnership frees it.
    if (msg->ownership.compare_exchange_weak(s, s | kDoomed, std::memory_order_acq_rel)) return KOVQV_OK;
  }
  delete msg;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_Reset(kovqvMsg* msg) try {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  if (msg->parent != nullptr) return KOVQV_MSG_NESTED_VIEW;
  if (msg->ownership.load(std::memory_order_acquire) & kLibraryOwned) return KOVQV_MSG_LIBRARY_OWNED;
  resetForReuse(*msg);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_Clear(kovqvMsg* msg) try {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  sizeChanged(msg);
  emptyKeeping(*msg);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_Reserve(kovqvMsg* msg, uint32_t fields, uint32_t bytes) try {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  // A hint past what a message may hold is held to that.
  const size_t wanted = std::min<size_t>(msg->fields.size() + fields, kMaxFields);
  const size_t room = std::min<size_t>(bytes, kKeptMost);
  return guarded([&] {
    if (wanted > msg->fields.capacity()) msg->fields.reserve(wanted);
    msg->arena.reserve(room);
    return KOVQV_OK;
  });
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_Detach(kovqvMsg* msg) try {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  uint8_t s = msg->ownership.load(std::memory_order_acquire);
  for (;;) {
    if ((s & kLibraryOwned) == 0 || (s & kDetached) != 0) return KOVQV_MSG_NOT_DETACHABLE;
    if (msg->ownership.compare_exchange_weak(s, s | kDetached, std::memory_order_acq_rel)) return KOVQV_OK;
  }
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

namespace kovqv_internal {

void markLibraryOwned(kovqvMsg* msg) {
  if (msg != nullptr) msg->ownership.store(kLibraryOwned, std::memory_order_release);
}

bool releaseLibraryOwnership(kovqvMsg* msg) {
  if (msg == nullptr) return false;
  // Not detached: then nobody but this thread writes the mark. Detach comes only during
  // the callback, which has returned, and Destroy of a message the library owns changes
  // nothing. A plain store spares the full barrier of an exchange for every message.
  if (msg->ownership.load(std::memory_order_acquire) == kLibraryOwned) {
    msg->ownership.store(0, std::memory_order_relaxed);
    return false;
  }
  const uint8_t s = msg->ownership.exchange(0, std::memory_order_acq_rel);
  if (s & kDoomed) {
    delete msg;
    return true;
  }
  return (s & kDetached) != 0;
}

void markKeptCopy(kovqvMsg* msg) {
  if (msg->ownership.load(std::memory_order_relaxed) != kLibraryOwned)
    msg->ownership.store(kLibraryOwned, std::memory_order_relaxed);
}

bool beginDelivery(kovqvMsg* msg) {
  // Nobody writes the mark of a message waiting for its delivery: a relaxed look tells
  // a kept copy from one to mark.
  if (msg->ownership.load(std::memory_order_relaxed) == kLibraryOwned) return true;
  msg->ownership.store(kLibraryOwned, std::memory_order_release);
  return false;
}

bool endDelivery(kovqvMsg* msg, bool kept) {
  if (!kept) return releaseLibraryOwnership(msg);
  // Unchanged: nobody but this thread writes the mark now (see releaseLibraryOwnership),
  // and it stays.
  if (msg->ownership.load(std::memory_order_acquire) == kLibraryOwned) return false;
  return releaseLibraryOwnership(msg);
}

void handToCaller(kovqvMsg* msg) {
  if (msg->ownership.load(std::memory_order_relaxed) != 0) msg->ownership.store(0, std::memory_order_relaxed);
}

void freeMsg(kovqvMsg* msg) {
  if (msg == nullptr) return;
  if (msg->ownership.load(std::memory_order_relaxed) == kLibraryOwned) {
    delete msg;  // a kept copy at rest
    return;
  }
  kovqvMsg_Destroy(msg);
}

}  // namespace kovqv_internal

// ---- Subjects ---------------------------------------------------------------

static kovqv_status setSubject(kovqvMsg* msg, const char* subject, std::string& text, bool& has) {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  return guarded([&] {
    if (subject == nullptr) {
      text.clear();
      has = false;
    } else {
      // A sender sets the same subject on its message send after send: that one stays.
      // One going round subjects of one length (items' updates, say) has each written
      // over the last in place.
      const size_t n = std::strlen(subject);
      if (!has || n != text.size()) {
        text.assign(subject, n);
        has = true;
      } else if (std::memcmp(text.data(), subject, n) != 0) {
        std::memcpy(&text[0], subject, n);
      }
    }
    return KOVQV_OK;
  });
}

extern "C" kovqv_status kovqvMsg_SetSendSubject(kovqvMsg* msg, const char* subject) try {
  return msg == nullptr ? KOVQV_INVALID_ARG : setSubject(msg, subject, msg->sendSubject, msg->hasSendSubject);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_SetReplySubject(kovqvMsg* msg, const char* subject) try {
  return msg == nullptr ? KOVQV_INVALID_ARG : setSubject(msg, subject, msg->replySubject, msg->hasReplySubject);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetSendSubject(const kovqvMsg* msg, const char** subject) try {
  if (msg == nullptr || subject == nullptr) return KOVQV_INVALID_ARG;
  *subject = msg->hasSendSubject ? msg->sendSubject.c_str() : nullptr;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetReplySubject(const kovqvMsg* msg, const char** subject) try {
  if (msg == nullptr || subject == nullptr) return KOVQV_INVALID_ARG;
  *subject = msg->hasReplySubject ? msg->replySubject.c_str() : nullptr;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

// ---- Whole fields -------------------------------------------------------------

extern "C" kovqv_status kovqvMsg_GetNumFields(const kovqvMsg* msg, uint32_t* count) try {
  if (msg == nullptr || count == nullptr) return KOVQV_INVALID_ARG;
  *count = static_cast<uint32_t>(msg->fields.size());
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetFieldByIndex(const kovqvMsg* msg, kovqvMsgField* field, uint32_t index) try {
  if (msg == nullptr || field == nullptr) return KOVQV_INVALID_ARG;
  if (index >= msg->fields.size()) return KOVQV_NOT_FOUND;
  toRecord(msg->fields[index], field);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetFieldsByIndex(const kovqvMsg* msg, uint32_t first, kovqvMsgField* fields,
                                                  uint32_t room, uint32_t* count) try {
  if (msg == nullptr || count == nullptr || (fields == nullptr && room != 0)) return KOVQV_INVALID_ARG;
  const size_t held = msg->fields.size();
  const uint32_t given = first < held ? static_cast<uint32_t>(std::min<size_t>(room, held - first)) : 0;
  const Field* from = msg->fields.data() + (given != 0 ? first : 0);
  for (uint32_t i = 0; i < given; ++i) toRecord(from[i], &fields[i]);
  *count = given;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetFieldEx(const kovqvMsg* msg, const char* name, kovqvMsgField* field,
                                            uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, field, &f);
  if (s == KOVQV_OK) toRecord(*f, field);
  return s;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_AddField(kovqvMsg* msg, const kovqvMsgField* field) try {
  if (msg == nullptr || field == nullptr) return KOVQV_INVALID_ARG;
  Value v;
  const kovqv_status s = recordValue(field, &v);
  return s != KOVQV_OK ? s : addValue(msg, field->name, field->id, v);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_AddFieldN(kovqvMsg* msg, const char* name, uint32_t nameLen,
                                            const kovqvMsgField* field) try {
  if (msg == nullptr || field == nullptr) return KOVQV_INVALID_ARG;
  kovqv_status s = checkGivenName(name, &nameLen);
  if (s != KOVQV_OK) return s;
  const uint8_t fixed = kTypes.size[field->type];
  if ((fixed != 0 && fixed != kVariable && field->type != KOVQVMSG_IPADDR32) || field->type == KOVQVMSG_STRING) {
    return appendPlain(msg, name, static_cast<uint16_t>(nameLen), field, fixed);
  }
  Value v;
  if ((s = recordValue(field, &v)) != KOVQV_OK) return s;
  return appendValue(msg, name, static_cast<uint16_t>(nameLen), field->id, v);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_AddNewMsgN(kovqvMsg* msg, const char* name, uint32_t nameLen, uint16_t id,
                                            kovqvMsg** nested) try {
  if (msg == nullptr || nested == nullptr) return KOVQV_INVALID_ARG;
  kovqv_status s = checkGivenName(name, &nameLen);
  if (s != KOVQV_OK) return s;
  // What appendValue does for an empty message, in its order of checks, without an empty
  // message to copy: the new one is a spare of the message or made fresh.
  if (levelOf(msg) + 1 > kMaxDepth) return KOVQV_MSG_TOO_DEEP;
  if (msg->fields.size() >= kMaxFields) return KOVQV_LIMIT_REACHED;
  size_t existing = 0;
  if (id != 0 && findId(msg, id, &existing)) return KOVQV_ID_IN_USE;
  return guarded([&] {
    msg->fields.reserveOneMore();
    const char* stored = name != nullptr ? storeName(msg->arena, name, nameLen) : nullptr;
    __kovqvMsg* child = newNested(*msg);
    Field& f = msg->fields.emplace_back();  // cannot throw: reserved
    f.data.msg = child;
    f.name = stored;
    f.count = 1;
    f.nameLen = static_cast<uint16_t>(nameLen);
    f.id = id;
    f.type = KOVQVMSG_MSG;
    indexLastField(msg);
    sizeChanged(msg);
    *nested = child;
    return KOVQV_OK;
  });
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_RemoveFieldEx(kovqvMsg* msg, const char* name, uint16_t id) try {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  size_t i = 0;
  const kovqv_status s = find(msg, name, id, &i);
  if (s != KOVQV_OK) return s;
  Field& f = msg->fields[i];
  if (f.type == KOVQVMSG_MSG) delete f.data.msg;
  msg->garbage += arenaBytes(f);
  msg->fields.erase(msg->fields.begin() + static_cast<std::ptrdiff_t>(i));
  dropIdIndex(msg);  // the fields after it moved
  sizeChanged(msg);
  maybeCompact(msg);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

// ---- Add, Update and Get, one per type ------------------------------------------

#define KOVQV_SCALAR_FUNCTIONS(Name, CType, Member, TypeCode)                                           \
  extern "C" kovqv_status kovqvMsg_Add##Name##Ex(kovqvMsg* msg, const char* name, CType value, uint16_t id) \
  try {                                                                                                    \
    kovqvLocalData d{};                                                                                    \
    d.Member = value;                                                                                      \
    return addValue(msg, name, id, scalarValue(TypeCode, d));                                              \
  } catch (...) {                                                                                          \
    return kovqv_internal::exceptionStatus();                                                              \
  }                                                                                                        \
  extern "C" kovqv_status kovqvMsg_Update##Name##Ex(kovqvMsg* msg, const char* name, CType value,        \
                                                    uint16_t id) try {                                     \
    kovqvLocalData d{};                                                                                    \
    d.Member = value;                                                                                      \
    return updateValue(msg, name, id, scalarValue(TypeCode, d));                                           \
  } catch (...) {                                                                                          \
    return kovqv_internal::exceptionStatus();                                                              \
  }

#define KOVQV_INT_FUNCTIONS(Name, CType, Member, TypeCode)                                             \
  KOVQV_SCALAR_FUNCTIONS(Name, CType, Member, TypeCode)                                                \
  extern "C" kovqv_status kovqvMsg_Get##Name##Ex(const kovqvMsg* msg, const char* name, CType* value, \
                                                 uint16_t id) try {                                    \
    return getInt(msg, name, value, id);                                                               \
  } catch (...) {                                                                                      \
    return kovqv_internal::exceptionStatus();                                                          \
  }

KOVQV_INT_FUNCTIONS(I8, int8_t, i8, KOVQVMSG_I8)
KOVQV_INT_FUNCTIONS(U8, uint8_t, u8, KOVQVMSG_U8)
KOVQV_INT_FUNCTIONS(I16, int16_t, i16, KOVQVMSG_I16)
KOVQV_INT_FUNCTIONS(U16, uint16_t, u16, KOVQVMSG_U16)
KOVQV_INT_FUNCTIONS(I32, int32_t, i32, KOVQVMSG_I32)
KOVQV_INT_FUNCTIONS(U32, uint32_t, u32, KOVQVMSG_U32)
KOVQV_INT_FUNCTIONS(I64, int64_t, i64, KOVQVMSG_I64)
KOVQV_INT_FUNCTIONS(U64, uint64_t, u64, KOVQVMSG_U64)
KOVQV_SCALAR_FUNCTIONS(F32, float, f32, KOVQVMSG_F32)
KOVQV_SCALAR_FUNCTIONS(F64, double, f64, KOVQVMSG_F64)
KOVQV_SCALAR_FUNCTIONS(IPPort16, uint16_t, u16, KOVQVMSG_IPPORT16)
KOVQV_SCALAR_FUNCTIONS(IPAddr32, uint32_t, u32, KOVQVMSG_IPADDR32)

#undef KOVQV_INT_FUNCTIONS
#undef KOVQV_SCALAR_FUNCTIONS

extern "C" kovqv_status kovqvMsg_GetF32Ex(const kovqvMsg* msg, const char* name, float* value, uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type != KOVQVMSG_F32) return KOVQV_CONVERSION_FAILED;
  *value = f->data.f32;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetF64Ex(const kovqvMsg* msg, const char* name, double* value, uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type == KOVQVMSG_F64) *value = f->data.f64;
  else if (f->type == KOVQVMSG_F32) *value = f->data.f32;
  else return KOVQV_CONVERSION_FAILED;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetIPPort16Ex(const kovqvMsg* msg, const char* name, uint16_t* value,
                                               uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type != KOVQVMSG_IPPORT16) return KOVQV_CONVERSION_FAILED;
  *value = f->data.u16;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetIPAddr32Ex(const kovqvMsg* msg, const char* name, uint32_t* value,
                                               uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type != KOVQVMSG_IPADDR32) return KOVQV_CONVERSION_FAILED;
  *value = f->data.u32;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_AddBoolEx(kovqvMsg* msg, const char* name, kovqv_bool value, uint16_t id) try {
  kovqvLocalData d{};
  d.boolean = value != 0 ? 1 : 0;
  return addValue(msg, name, id, scalarValue(KOVQVMSG_BOOL, d));
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_UpdateBoolEx(kovqvMsg* msg, const char* name, kovqv_bool value, uint16_t id) try {
  kovqvLocalData d{};
  d.boolean = value != 0 ? 1 : 0;
  return updateValue(msg, name, id, scalarValue(KOVQVMSG_BOOL, d));
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetBoolEx(const kovqvMsg* msg, const char* name, kovqv_bool* value,
                                           uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type != KOVQVMSG_BOOL) return KOVQV_CONVERSION_FAILED;
  *value = f->data.boolean;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_AddDateTimeEx(kovqvMsg* msg, const char* name, const kovqvMsgDateTime* value,
                                               uint16_t id) try {
  if (value == nullptr) return KOVQV_INVALID_ARG;
  kovqvLocalData d{};
  d.date = *value;
  return addValue(msg, name, id, scalarValue(KOVQVMSG_DATETIME, d));
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_UpdateDateTimeEx(kovqvMsg* msg, const char* name,
                                                  const kovqvMsgDateTime* value, uint16_t id) try {
  if (value == nullptr) return KOVQV_INVALID_ARG;
  kovqvLocalData d{};
  d.date = *value;
  return updateValue(msg, name, id, scalarValue(KOVQVMSG_DATETIME, d));
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetDateTimeEx(const kovqvMsg* msg, const char* name, kovqvMsgDateTime* value,
                                               uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type != KOVQVMSG_DATETIME) return KOVQV_CONVERSION_FAILED;
  *value = f->data.date;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_AddStringEx(kovqvMsg* msg, const char* name, const char* value, uint16_t id) try {
  Value v;
  const kovqv_status s = stringValue(value, &v);
  return s != KOVQV_OK ? s : addValue(msg, name, id, v);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_UpdateStringEx(kovqvMsg* msg, const char* name, const char* value,
                                                uint16_t id) try {
  Value v;
  const kovqv_status s = stringValue(value, &v);
  return s != KOVQV_OK ? s : updateValue(msg, name, id, v);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetStringEx(const kovqvMsg* msg, const char* name, const char** value,
                                             uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type == KOVQVMSG_STRING) *value = f->data.str;
  else if (f->type == KOVQVMSG_IPADDR32) *value = f->text;
  else return KOVQV_CONVERSION_FAILED;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

#define KOVQV_BYTES_FUNCTIONS(Name, TypeCode)                                                               \
  extern "C" kovqv_status kovqvMsg_Add##Name##Ex(kovqvMsg* msg, const char* name, const void* value,       \
                                                 uint32_t size, uint16_t id) try {                          \
    return addValue(msg, name, id, bytesValue(TypeCode, value, size));                                      \
  } catch (...) {                                                                                           \
    return kovqv_internal::exceptionStatus();                                                               \
  }                                                                                                         \
  extern "C" kovqv_status kovqvMsg_Update##Name##Ex(kovqvMsg* msg, const char* name, const void* value,    \
                                                    uint32_t size, uint16_t id) try {                       \
    return updateValue(msg, name, id, bytesValue(TypeCode, value, size));                                   \
  } catch (...) {                                                                                           \
    return kovqv_internal::exceptionStatus();                                                               \
  }                                                                                                         \
  extern "C" kovqv_status kovqvMsg_Get##Name##Ex(const kovqvMsg* msg, const char* name, const void** value, \
                                                 uint32_t* size, uint16_t id) try {                         \
    if (size == nullptr) return KOVQV_INVALID_ARG;                                                          \
    const Field* f = nullptr;                                                                               \
    const kovqv_status s = lookup(msg, name, id, value, &f);                                                \
    if (s != KOVQV_OK) return s;                                                                            \
    if (f->type != TypeCode) return KOVQV_CONVERSION_FAILED;                                                \
    *value = f->data.buf;                                                                                   \
    *size = f->size;                                                                                        \
    return KOVQV_OK;                                                                                        \
  } catch (...) {                                                                                           \
    return kovqv_internal::exceptionStatus();                                                               \
  }

KOVQV_BYTES_FUNCTIONS(Opaque, KOVQVMSG_OPAQUE)
KOVQV_BYTES_FUNCTIONS(Xml, KOVQVMSG_XML)

#undef KOVQV_BYTES_FUNCTIONS

extern "C" kovqv_status kovqvMsg_AddI32ArrayEx(kovqvMsg* msg, const char* name, const int32_t* values,
                                               uint32_t count, uint16_t id) try {
  Value v;
  const kovqv_status s = arrayValue(values, count, &v);
  return s != KOVQV_OK ? s : addValue(msg, name, id, v);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_UpdateI32ArrayEx(kovqvMsg* msg, const char* name, const int32_t* values,
                                                  uint32_t count, uint16_t id) try {
  Value v;
  const kovqv_status s = arrayValue(values, count, &v);
  return s != KOVQV_OK ? s : updateValue(msg, name, id, v);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetI32ArrayEx(const kovqvMsg* msg, const char* name, const int32_t** values,
                                               uint32_t* count, uint16_t id) try {
  if (count == nullptr) return KOVQV_INVALID_ARG;
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, values, &f);
  if (s != KOVQV_OK) return s;
  if (f->type != KOVQVMSG_I32ARRAY) return KOVQV_CONVERSION_FAILED;
  *values = static_cast<const int32_t*>(f->data.buf);
  *count = f->count;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_AddMsgEx(kovqvMsg* msg, const char* name, const kovqvMsg* value, uint16_t id) try {
  return addValue(msg, name, id, msgValue(value));
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_UpdateMsgEx(kovqvMsg* msg, const char* name, const kovqvMsg* value,
                                             uint16_t id) try {
  return updateValue(msg, name, id, msgValue(value));
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_SwapMsgEx(kovqvMsg* msg, const char* name, kovqvMsg* other, uint16_t id) try {
  if (msg == nullptr || other == nullptr || other->parent != nullptr) return KOVQV_INVALID_ARG;
  for (const __kovqvMsg* up = msg; up != nullptr; up = up->parent) {
    if (up == other) return KOVQV_INVALID_ARG;
  }
  size_t i = 0;
  const kovqv_status found = find(msg, name, id, &i);
  if (found != KOVQV_OK) return found;
  Field& f = msg->fields[i];
  if (f.type != KOVQVMSG_MSG) return KOVQV_CONVERSION_FAILED;
  if (levelOf(msg) + 1 + nestedDepth(*other) > kMaxDepth) return KOVQV_MSG_TOO_DEEP;
  __kovqvMsg* child = f.data.msg;
  sizeChanged(child);
  sizeChanged(other);
  child->fields.swap(other->fields);
  child->arena.swap(other->arena);
  std::swap(child->garbage, other->garbage);
  std::swap(child->compactAt, other->compactAt);
  child->idIndex.swap(other->idIndex);
  std::swap(child->hasIdIndex, other->hasIdIndex);
  // The messages nested in the fields now belong where the fields went.
  for (Field& moved : child->fields) {
    if (moved.type == KOVQVMSG_MSG) moved.data.msg->parent = child;
  }
  for (Field& moved : other->fields) {
    if (moved.type == KOVQVMSG_MSG) moved.data.msg->parent = other;
  }
  if (!other->image.empty()) other->image.clear();
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetMsgEx(const kovqvMsg* msg, const char* name, kovqvMsg** value, uint16_t id) try {
  const Field* f = nullptr;
  const kovqv_status s = lookup(msg, name, id, value, &f);
  if (s != KOVQV_OK) return s;
  if (f->type != KOVQVMSG_MSG) return KOVQV_CONVERSION_FAILED;
  *value = f->data.msg;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}
