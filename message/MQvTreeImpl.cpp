#include "message/MQvTreeImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "data/MData.h"
#include "message/MMessageRaise.h"
#include "message/MQvFieldRefill.h"
#include "message/MTree.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

const char* const MQvTreeImpl::s_pcClassName = "MQvTreeImpl";

namespace {

const char* const kXmlField = "^xmldata^";

// A property's name as the index of the property map keys it.
std::string_view viewOf(const MBasicString& name) { return std::string_view(name.c_str(), name.length()); }

// True when `inner` is a message nested, at any depth, inside `outer`: a borrower of it
// would dangle once `outer` is destroyed.
bool isNestedIn(kovqvMsg* outer, const kovqvMsg* inner) {
  uint32_t count = 0;
  if (outer == nullptr || inner == nullptr || kovqvMsg_GetNumFields(outer, &count) != KOVQV_OK) return false;
  for (uint32_t index = 0; index < count; ++index) {
    kovqvMsgField field;
    std::memset(&field, 0, sizeof(field));
    if (kovqvMsg_GetFieldByIndex(outer, &field, index) != KOVQV_OK) return false;
    if (field.type != KOVQVMSG_MSG) continue;
    if (field.data.msg == inner || isNestedIn(field.data.msg, inner)) return true;
  }
  return false;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------

MQvTreeImpl::MQvTreeImpl() : m_pProperties(nullptr) { createMessage(KOVQVMSG_MSG); }

MQvTreeImpl::MQvTreeImpl(MMessageFormat) : m_pProperties(nullptr) { createMessage(KOVQVMSG_XML); }

MQvTreeImpl::MQvTreeImpl(ViewTag) : m_pProperties(nullptr) {
  m_iClassId = M_CLASSID_QV_TREE_BODY;
  m_bXmlIsMsg = true;
  m_field.type = KOVQVMSG_MSG;
  m_bOwned = 0;
}

MQvTreeImpl* MQvTreeImpl::borrowing(const char* name, __kovqvMsg* msg) {
  if (msg == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "msg");
  std::unique_ptr<MQvTreeImpl> made;
  try {
    made.reset(new MQvTreeImpl(ViewTag()));
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
  made->use_kovqvMsg(name, msg, 0);
  return made.release();
}

MQvTreeImpl::MQvTreeImpl(const kovqvMsgField* field) : m_pProperties(nullptr) {
  m_iClassId = M_CLASSID_QV_TREE_BODY;
  m_bXmlIsMsg = true;
  checkField(field);
  if (field->type != KOVQVMSG_MSG) {
    M_THROW(M_ERROR_DATA_TYPE_MISMATCH, "Type mismatch, type must be M_TREE (1)");
  }
  copyRecord(*field, 1, true);
}

MQvTreeImpl::MQvTreeImpl(const MQvTreeImpl& other)
    : MTreeImpl(other), MQvNodeImpl(), m_pProperties(nullptr) {
  m_iClassId = M_CLASSID_QV_TREE_BODY;
  m_bXmlIsMsg = true;
  copyRecord(other.m_field, 1, true);
  copyPropertyMap(other);
}

MQvTreeImpl::~MQvTreeImpl() {
  if (m_pProperties != nullptr) dropProperties(m_pProperties);
  keepMessage();
  keepTracking();
  // The field part releases the message (when owned and not kept) as it goes.
}

void MQvTreeImpl::createMessage(unsigned char kind) {
  m_iClassId = M_CLASSID_QV_TREE_BODY;
  m_bXmlIsMsg = true;
  MQvMsgOwner msg = MQvMsgOwner::adopt(takeSpareMessage());
  const kovqv_status status = msg ? KOVQV_OK : createQvMsg(msg);
  if (status != KOVQV_OK) M_THROW_QV(status);
  m_field.type = kind;
  m_field.data.msg = msg.release();
  m_field.size = 1;
  m_field.count = 1;
  m_field.id = 0;
  m_field.name = nullptr;
  m_bOwned = 1;
}

MQvTreeImpl& MQvTreeImpl::operator=(const MQvTreeImpl& other) {
  MQvTreeImpl::operator=(static_cast<const MTreeImpl&>(other));
  return *this;
}

MTreeImpl& MQvTreeImpl::operator=(const MTreeImpl& other) {
  if (&other == static_cast<const MTreeImpl*>(this)) return *this;
  const MQvTreeImpl* source = fromNode(&other);
  if (source == nullptr) return *this;
  // A borrowing source normally gives another borrower; but one that shows a message
  // nested in the message this body is about to destroy (a view from this tree's own
  // enumerator) is copied instead, or the body would hold freed storage.
  unsigned char owned = source->m_bOwned;
  if (owned == 0 && m_bOwned == 1 && isNestedIn(m_field.data.msg, source->m_field.data.msg)) owned = 1;
  // Nor does a body lent a received message for a callback give another borrower.
  if (source->isLentForCallback()) owned = 1;
  // The message first: a copy that fails leaves the properties as they were too.
  copyRecord(source->m_field, owned, true);
  if (source->m_pProperties != nullptr) {
    copyPropertyMap(*source);
  } else {
    destroyPropertyMapContents();
  }
  return *this;
}

// ---- The held message ----------------------------------------------------------------

unsigned MQvTreeImpl::getSize() const {
  uint32_t size = 0;
  kovqvMsg_GetByteSize(m_field.data.msg, &size);
  return size;
}

bool MQvTreeImpl::isEmpty() const {
  uint32_t count = 0;
  // A message the library cannot count holds nothing the tree could hand out.
  if (kovqvMsg_GetNumFields(m_field.data.msg, &count) != KOVQV_OK) return true;
  return count == 0;
}

void MQvTreeImpl::use_kovqvMsg(const char* name, __kovqvMsg* msg, unsigned char copy) {
  useMessage(name, msg, copy, nullptr);
}

void MQvTreeImpl::useMessageLookedAt(const char* name, __kovqvMsg* msg, unsigned char copy,
                                     kovqv_status xmlStatus) {
  useMessage(name, msg, copy, &xmlStatus);
}

void MQvTreeImpl::useMessage(const char* name, __kovqvMsg* msg, unsigned char copy,
                             const kovqv_status* xmlStatus) {
  if (msg == m_field.data.msg) return;
  if (msg == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "msg");
  // The copy and the name are taken before the held message goes: `msg` may be a message
  // nested inside it, and `name` may be the tree's own name.
  const bool hasName = name != nullptr;
  const MBasicString newName(hasName ? name : "");
  // Borrowing a message nested in the one about to be destroyed would leave the tree on
  // freed storage: such a message is copied whatever the flag says.
  if (copy != 1 && m_bOwned == 1 && isNestedIn(m_field.data.msg, msg)) copy = 1;
  MQvMsgOwner copied;
  if (copy == 1) {
    const kovqv_status status = copyQvMsg(msg, copied);
    if (status != KOVQV_OK) M_THROW_QV(status);
  }
  kovqvMsg* const held = copy == 1 ? copied.get() : msg;
  // A copy holds what `msg` holds: the caller's look at it stands for the copy too.
  const void* text = nullptr;
  uint32_t length = 0;
  const kovqv_status found = xmlStatus != nullptr ? *xmlStatus : kovqvMsg_GetXmlEx(held, kXmlField, &text, &length, 0);
  const unsigned char kind = found == KOVQV_NOT_FOUND ? KOVQVMSG_MSG : KOVQVMSG_XML;
  // The message given up goes to the thread's spare ones, as a dropped body's would: a
  // received tree is made with one only to take the received message instead.
  keepMessage();
  releaseData();
  clearRecord();
  m_name = newName;
  m_field.type = kind;
  m_field.data.msg = held;
  m_field.size = 1;
  m_field.count = 1;
  m_field.id = 0;
  m_field.name = hasName ? m_name.c_str() : nullptr;
  m_bOwned = copy == 1 ? 1 : 0;
  copied.release();  // the tree's record holds the copy now
}

void MQvTreeImpl::append(const MBasicString& name, __kovqvMsg* msg) {
  const kovqv_status status = kovqvMsg_AddMsgEx(m_field.data.msg, name.c_str(), msg, 0);
  if (status != KOVQV_OK) M_THROW_QV(status);
}

void MQvTreeImpl::append(kovqvMsgField* field) {
  const kovqv_status status = kovqvMsg_AddField(m_field.data.msg, field);
  if (status != KOVQV_OK) M_THROW_QV(status);
}

bool MQvTreeImpl::get(const MBasicString& name, __kovqvMsg** msg) const {
  return kovqvMsg_GetMsgEx(m_field.data.msg, name.c_str(), msg, 0) == KOVQV_OK;
}

bool MQvTreeImpl::get(const MBasicString& name, kovqvMsgField* field) const {
  return kovqvMsg_GetFieldEx(m_field.data.msg, name.c_str(), field, 0) == KOVQV_OK;
}

kovqv_status MQvTreeImpl::appendHelper(const char* name, unsigned char type, kovqvLocalData& value,
                                       unsigned size, unsigned id) {
  kovqvMsg* msg = m_field.data.msg;
  const uint16_t fieldId = static_cast<uint16_t>(id);
  // A described value's integer and real codes carry its width in `size`.
  switch (type) {
    case KOVQVMSG_NONE:
      return KOVQV_OK;  // no value (a described value of M_BADDATA): nothing to add
    case KOVQVMSG_I32:
      if (size == 1) return kovqvMsg_AddI8Ex(msg, name, value.i8, fieldId);
      if (size == 2) return kovqvMsg_AddI16Ex(msg, name, value.i16, fieldId);
      if (size == 4) return kovqvMsg_AddI32Ex(msg, name, value.i32, fieldId);
      if (size == 8) return kovqvMsg_AddI64Ex(msg, name, value.i64, fieldId);
      break;
    case KOVQVMSG_U32:
      if (size == 1) return kovqvMsg_AddU8Ex(msg, name, value.u8, fieldId);
      if (size == 2) return kovqvMsg_AddU16Ex(msg, name, value.u16, fieldId);
      if (size == 4) return kovqvMsg_AddU32Ex(msg, name, value.u32, fieldId);
      if (size == 8) return kovqvMsg_AddU64Ex(msg, name, value.u64, fieldId);
      break;
    case KOVQVMSG_F32:
      if (size == 4) return kovqvMsg_AddF32Ex(msg, name, value.f32, fieldId);
      if (size == 8) return kovqvMsg_AddF64Ex(msg, name, value.f64, fieldId);
      break;
    // The typed adds store what the field add would, without reading a whole record.
    case KOVQVMSG_BOOL:
      return kovqvMsg_AddBoolEx(msg, name, value.boolean != 0 ? 1 : 0, fieldId);
    case KOVQVMSG_DATETIME:
      return kovqvMsg_AddDateTimeEx(msg, name, &value.date, fieldId);
    default:
      break;
  }
  // Every other value goes through the bus layer's own field add, so that no type it
  // has is dropped on a copy; a code it does not know comes back as its invalid-field
  // status.
  kovqvMsgField field;
  std::memset(&field, 0, sizeof(field));
  field.name = name;
  field.type = type;
  field.size = size;
  field.count = type == KOVQVMSG_I32ARRAY ? size / sizeof(int32_t) : 1;
  field.data = value;
  field.id = fieldId;
  return kovqvMsg_AddField(msg, &field);
}

// ---- Text body -----------------------------------------------------------------------

void MQvTreeImpl::setTextBody(const char* text, unsigned length) {
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "szBuffer");
  if (length == 0) length = static_cast<unsigned>(std::strlen(text));
  if (m_field.type != KOVQVMSG_XML) return;
  // The new message is complete before the old one goes: the text may be the tree's own
  // text body, and a failure leaves the tree as it was.
  MQvMsgOwner fresh;
  kovqv_status status = createQvMsg(fresh);
  if (status == KOVQV_OK) status = kovqvMsg_AddXmlEx(fresh.get(), kXmlField, text, length, 0);
  if (status != KOVQV_OK) M_THROW_QV(status);
  releaseData();
  m_field.data.msg = fresh.release();
  m_bOwned = 1;
}

bool MQvTreeImpl::getTextBody(const char*& text, unsigned& length) const {
  if (m_field.type != KOVQVMSG_XML) return false;
  const void* bytes = nullptr;
  uint32_t size = 0;
  const kovqv_status status = kovqvMsg_GetXmlEx(m_field.data.msg, kXmlField, &bytes, &size, 0);
  if (status == KOVQV_NOT_FOUND) return false;
  if (status != KOVQV_OK) M_THROW_QV(status);
  text = static_cast<const char*>(bytes);
  length = size;
  return true;
}

// ---- Properties ------------------------------------------------------------------------

MQvNodeImpl* MQvTreeImpl::copyProperty(const MNodeImpl& value) {
  if (value.getClassID() == M_CLASSID_QV_TREE_BODY) {
    const MQvTreeImpl* tree = fromNode(&value);
    if (tree == nullptr) return nullptr;
    return MHeapNew<MQvTreeImpl>(*tree);
  }
  const MQvNodeImpl* node = dynamic_cast<const MQvNodeImpl*>(&value);
  return node != nullptr ? MHeapNew<MQvNodeImpl>(*node) : nullptr;
}

void MQvTreeImpl::destroyProperties(Properties& properties) noexcept {
  try {
    PropertyMap& map = properties.map;
    // The walk stops at the last entry rather than looking through the empty buckets
    // behind it.
    unsigned int left = map.size();
    PropertyMap::iterator it = map.begin();
    while (left != 0) {
      // A tree-valued property is the field part of a whole tree body: the virtual
      // destructor takes the whole body down.
      delete *it->second();
      if (--left != 0) ++it;
    }
    properties.index.clear();
    properties.indexed = false;
    map.clear();
  } catch (...) {
  }
}

void MQvTreeImpl::DestroyProperties::operator()(Properties* properties) const noexcept {
  destroyProperties(*properties);
  delete properties;
}

namespace {
// The emptied messages of the last bodies the thread destroyed, and the record of the
// last one dropped with a record, for the next bodies it makes.
struct SpareMessagesTag {};
typedef MThreadSpares<MQvMsgOwner, 4, SpareMessagesTag> SpareMessages;
struct SpareTrackingTag {};
typedef MThreadSpares<MTrackingInfo, 1, SpareTrackingTag> SpareTracking;

// Makes `into`, a message of the caller's own, hold the fields of `from`, rewriting it
// only when they differ. False, with `into` unchanged, when adding the fields one by
// one would not copy them exactly (a nested message, a text with a NUL before its end)
// or `from` holds more fields than are worth it.
bool refillMessage(kovqvMsg* into, const kovqvMsg* from) {
  bool refused = false;
  const kovqv_status status = MQvFieldRefill::refill(into, from, 32, MQvFieldRefill::Nested::kRefused, refused);
  if (status != KOVQV_OK) M_THROW_QV(status);
  return !refused;
}
}  // namespace

// A body's message is kept for the next body the thread makes: every tree written from
// a value brings two (its own and its prefix list's), and each new message costs three
// allocations. Messages of many fields are not kept: their field storage would stay.
__kovqvMsg* MQvTreeImpl::takeSpareMessage() noexcept {
  SpareMessages& spares = SpareMessages::mine();
  return spares.empty() ? nullptr : spares.take().release();
}

void MQvTreeImpl::keepMessage() noexcept {
  static const uint32_t kKeptFieldsAtMost = 256;
  const bool holdsMessage = m_field.type == KOVQVMSG_MSG || (m_field.type == KOVQVMSG_XML && m_bXmlIsMsg);
  kovqvMsg* msg = m_field.data.msg;
  if (m_bOwned == 0 || m_bLent || !holdsMessage || msg == nullptr) return;
  SpareMessages& spares = SpareMessages::mine();
  if (!spares.hasRoom()) return;
  uint32_t count = 0;
  if (kovqvMsg_GetNumFields(msg, &count) != KOVQV_OK || count > kKeptFieldsAtMost) return;
  // Refused for a nested view and for a message the library holds; else the message is
  // what a new one would be: no fields, no subjects, no certified delivery data.
  if (kovqvMsg_Reset(msg) != KOVQV_OK) return;
  MQvMsgOwner kept = MQvMsgOwner::adopt(msg);
  spares.keep(kept);
  m_field.data.msg = nullptr;
}

// A body's record is kept likewise, whole: a record copied into it costs no new message.
// Records of many entries are not kept, for the storage they would hold.
void MQvTreeImpl::takeSpareTracking(std::optional<MTrackingInfo>& into) noexcept {
  SpareTracking& spares = SpareTracking::mine();
  if (spares.empty()) return;
  into.emplace(std::move(*spares.top()));
  spares.drop();
}

void MQvTreeImpl::keepTracking() noexcept {
  static const uint32_t kKeptEntriesAtMost = 32;
  if (!m_tracking) return;
  SpareTracking& spares = SpareTracking::mine();
  if (!spares.hasRoom()) return;
  uint32_t count = 0;
  // A record sharing its message with others is of no use to a refill.
  if (m_tracking->isShared()) return;
  if (kovqvMsg_GetNumFields(m_tracking->readTrackingMsg(), &count) != KOVQV_OK || count > kKeptEntriesAtMost) return;
  spares.keep(*m_tracking);
  m_tracking.reset();
}

// The property map of the last body a thread dropped is taken over by the next body it
// gives properties: a tree written from a value is given its prefix list every time, and
// a map of 101 chains costs two allocations.
MQvTreeImpl::Properties* MQvTreeImpl::newProperties() {
  KeptMaps& spares = KeptMaps::mine();
  KeptMap* held = spares.top();
  if (held == nullptr) return MHeapNew<Properties>();
  Properties* taken = held->properties.release();
  const bool holdsProperty = held->holdsProperty;
  spares.drop();
  if (holdsProperty) destroyProperties(*taken);
  return taken;
}

MQvTreeImpl* MQvTreeImpl::keptTreeProperty(const Properties& properties) noexcept {
  static const uint32_t kKeptFieldsAtMost = 16;
  if (properties.map.size() != 1 || properties.indexed) return nullptr;
  MQvNodeImpl* node = *properties.map.begin()->second();
  // Only a plain tree of its own few fields: nothing in it refers to anything else.
  if (typeid(*node) != typeid(MQvTreeImpl)) return nullptr;
  MQvTreeImpl* tree = static_cast<MQvTreeImpl*>(node);
  if (tree->m_pProperties != nullptr || tree->m_tracking || tree->m_bOwned == 0 || tree->m_bLent ||
      tree->m_field.type != KOVQVMSG_MSG || tree->m_field.data.msg == nullptr) {
    return nullptr;
  }
  uint32_t count = 0;
  if (kovqvMsg_GetNumFields(tree->m_field.data.msg, &count) != KOVQV_OK || count > kKeptFieldsAtMost) return nullptr;
  return tree;
}

MQvTreeImpl* MQvTreeImpl::reuseTreeProperty(const MBasicString& name) {
  if (m_pProperties != nullptr) return nullptr;
  KeptMaps& spares = KeptMaps::mine();
  KeptMap* held = spares.top();
  if (held == nullptr || !held->holdsProperty) return nullptr;
  PropertyMap::iterator entry = held->properties->map.begin();
  if (entry->first().length() != name.length() || !(entry->first() == name)) return nullptr;
  // Known to be a tree body when the map was kept.
  MQvTreeImpl* tree = static_cast<MQvTreeImpl*>(*entry->second());
  m_pProperties = held->properties.release();
  spares.drop();
  return tree;
}

bool MQvTreeImpl::refillFrom(const kovqvMsgField& field) {
  if (field.type != KOVQVMSG_MSG || field.data.msg == nullptr || m_field.type != KOVQVMSG_MSG || m_bOwned == 0 ||
      m_bLent || m_field.data.msg == nullptr || m_pProperties != nullptr || m_tracking) {
    return false;
  }
  if (!refillMessage(m_field.data.msg, field.data.msg)) return false;
  // The record as a tree made from the field holds it.
  m_field.id = field.id;
  m_field.count = field.count;
  m_field.size = field.size;
  m_bNameInMessage = false;
  if (field.name != nullptr) {
    if (std::strcmp(m_name.c_str(), field.name) != 0) m_name = field.name;
    m_field.name = m_name.c_str();
  } else {
    m_name = MBasicString();
    m_field.name = nullptr;
  }
  return true;
}

void MQvTreeImpl::dropProperties(Properties* properties) noexcept {
  KeptMaps& spares = KeptMaps::mine();
  if (spares.hasRoom() && keptTreeProperty(*properties) != nullptr) {
    KeptMap kept{std::unique_ptr<Properties, DestroyProperties>(properties), true};
    spares.keep(kept);
    return;
  }
  destroyProperties(*properties);
  // The values' ends may have kept a map meanwhile. A map that was indexed keeps the
  // index's storage: not worth keeping for the next.
  if (!spares.hasRoom() || properties->map.size() != 0 || properties->index.bucket_count() > 1) {
    delete properties;
    return;
  }
  KeptMap kept{std::unique_ptr<Properties, DestroyProperties>(properties), false};
  spares.keep(kept);
}

MQvNodeImpl** MQvTreeImpl::cellOf(const Properties& properties, const MBasicString& name) {
  if (properties.indexed) {
    const auto found = properties.index.find(viewOf(name));
    return found != properties.index.end() ? found->second : nullptr;
  }
  // A bus tree mostly holds one property, its prefix list: that entry is compared as the
  // map's lookup compares keys, without the name hashed to find its chain. Keys equal by
  // that comparison hash alike, so the answer is the lookup's.
  if (properties.map.size() == 1) {
    const PropertyMap::iterator only = properties.map.begin();
    return only->first() == name ? only->second() : nullptr;
  }
  return properties.map.get(name);
}

void MQvTreeImpl::addProperty(Properties& properties, const MBasicString& name, MQvNodeImpl* node) {
  PropertyMap::Entry* entry = properties.map.putAbsent(name, node);
  try {
    if (properties.indexed) {
      properties.index.emplace(viewOf(entry->first()), entry->second());
    } else if (properties.map.size() >= Properties::kIndexFrom) {
      properties.index.reserve(2 * properties.map.size());
      for (PropertyMap::iterator it = properties.map.begin(); it != properties.map.end(); ++it) {
        properties.index.emplace(viewOf(it->first()), it->second());
      }
      properties.indexed = true;
    }
  } catch (const std::bad_alloc&) {
    // Nothing is stored half: the map goes back to what it held, without an index.
    properties.index.clear();
    properties.indexed = false;
    properties.map.remove(name);
    MThrowOutOfMemory();
  }
}

MNodeImpl* MQvTreeImpl::getProperty(const MBasicString& name) const {
  if (m_pProperties == nullptr) return nullptr;
  MQvNodeImpl** cell = cellOf(*m_pProperties, name);
  return cell != nullptr ? *cell : nullptr;
}

const MQvTreeImpl* MQvTreeImpl::treeProperty(const MBasicString& name) const {
  if (m_pProperties == nullptr) return nullptr;
  MQvNodeImpl** cell = cellOf(*m_pProperties, name);
  if (cell == nullptr) return nullptr;
  // Only this class gives a field body the tree body's class id: such a property is the
  // field part of a tree body.
  const MQvNodeImpl* node = *cell;
  return node->getClassID() == M_CLASSID_QV_TREE_BODY ? static_cast<const MQvTreeImpl*>(node) : nullptr;
}

void MQvTreeImpl::setProperty(const MBasicString& name, MNodeImpl* node) {
  if (node == nullptr) return;
  // The copy comes first: `node` may be the very property it replaces.
  MQvNodeImpl* copy = copyProperty(*node);
  if (copy != nullptr) adoptProperty(name, copy);
}

void MQvTreeImpl::adoptProperty(const MBasicString& name, MQvNodeImpl* node) {
  std::unique_ptr<MQvNodeImpl> owned(node);
  if (m_pProperties == nullptr) m_pProperties = newProperties();
  // A body's first property (a written tree's prefix list) needs no look for its name.
  MQvNodeImpl** cell = m_pProperties->map.size() != 0 ? cellOf(*m_pProperties, name) : nullptr;
  if (cell != nullptr) {
    // A property of a held name keeps its place in the walk.
    MQvNodeImpl* old = *cell;
    *cell = owned.release();
    delete old;
    return;
  }
  addProperty(*m_pProperties, name, owned.get());
  owned.release();
}

void MQvTreeImpl::destroyPropertyMapContents() {
  if (m_pProperties != nullptr) destroyProperties(*m_pProperties);
}

void MQvTreeImpl::copyPropertyMap(const MTreeImpl& other) {
  if (&other == static_cast<const MTreeImpl*>(this)) return;
  if (other.getClassID() != M_CLASSID_QV_TREE_BODY) return;
  const MQvTreeImpl* source = fromNode(&other);
  if (source == nullptr || source->m_pProperties == nullptr) return;
  Properties* fresh = newProperties();
  try {
    // The source's names are distinct: each joins the head of its chain, so each chain
    // of the copy lists its properties in the reverse of the source's order.
    const PropertyMap& from = source->m_pProperties->map;
    for (PropertyMap::iterator it = from.begin(); it != from.end(); ++it) {
      std::unique_ptr<MQvNodeImpl> copy(copyProperty(**it->second()));
      if (!copy) continue;
      addProperty(*fresh, it->first(), copy.get());
      copy.release();
    }
  } catch (...) {
    dropProperties(fresh);
    throw;
  }
  if (m_pProperties != nullptr) dropProperties(m_pProperties);
  m_pProperties = fresh;
}

MEnumerator<MBasicString, MQvNodeImpl*>* MQvTreeImpl::newPropertyEnumerator() const {
  return m_pProperties != nullptr ? m_pProperties->map.newEnumerator() : nullptr;
}

// ---- Tracking --------------------------------------------------------------------------

void MQvTreeImpl::setTrackingInfo(const MTrackingInfo& info) { copyTrackingInfo(info); }

void MQvTreeImpl::setTrackingInfo(__kovqvMsg* msg) {
  // The copy comes first: a failure leaves the body's record as it was.
  MTrackingInfo copy(msg);
  m_tracking.reset();
  m_tracking.emplace(std::move(copy));
}

void MQvTreeImpl::adoptTrackingInfo(MTrackingInfo&& info) {
  m_tracking.reset();
  m_tracking.emplace(std::move(info));
}

void MQvTreeImpl::copyTrackingInfo(const MTrackingInfo& record) {
  if (m_tracking && &*m_tracking == &record) return;
  // The copy comes first: a failure leaves the body's record as it was.
  MTrackingInfo copy(record);
  m_tracking.reset();
  m_tracking.emplace(std::move(copy));
}

void MQvTreeImpl::copyTrackingInfo(__kovqvMsg* msg) {
  std::optional<MTrackingInfo> made;
  takeSpareTracking(made);
  // A failure drops the taken record with `made`.
  if (!made || !refillMessage(made->changeTrackingMsg(), msg)) {
    made.reset();
    made.emplace(msg);
  }
  m_tracking.reset();
  m_tracking.emplace(std::move(*made));
}

MTrackingInfo MQvTreeImpl::getTrackingInfo() { return trackingRecord(); }

void MQvTreeImpl::copyTrackingRecord(MTree& tree, MData& value) {
  if (MQvTreeImpl* body = fromNode(tree.getTreeImpl())) {
    value.setTrackingInfo(body->trackingRecord());
  } else {
    value.setTrackingInfo(tree.getTrackingInfo());
  }
}

const MTrackingInfo& MQvTreeImpl::trackingRecord() {
  if (!m_tracking) m_tracking.emplace();
  return *m_tracking;
}

// ---- Text form -------------------------------------------------------------------------

MBasicString MQvTreeImpl::toString() const {
  kovqvMsg* msg = m_field.data.msg;
  if (msg == nullptr) return MBasicString();
  MBasicString text("{ ");
  if (m_pProperties != nullptr) {
    text += "{ MTREE_PROPERTIES, ";
    std::unique_ptr<MEnumerator<MBasicString, MQvNodeImpl*>> properties(newPropertyEnumerator());
    MBasicString name;
    MQvNodeImpl* value = nullptr;
    while (properties->next(name, value)) {
      text += "{PROPERTY=";
      text += name;
      text += ", NODE=";
      text += value->toString();
      text += "}";
    }
    text += "}";
  }
  if (m_field.type == KOVQVMSG_MSG) {
    text += kovqvMsg_ToString(msg);
  } else if (m_field.type == KOVQVMSG_XML) {
    const void* bytes = nullptr;
    uint32_t size = 0;
    const kovqv_status status = kovqvMsg_GetXmlEx(msg, kXmlField, &bytes, &size, 0);
    if (status != KOVQV_OK) M_THROW_QV(status);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size + 1]);
    if (!copy) MThrowOutOfMemory();
    std::memcpy(copy.get(), bytes, size);
    copy[size] = '\0';
    text += "M_TREE, \"";
    text += copy.get();
    text += "\" ";
  }
  text += "}";
  return text;
}

void MQvTreeImpl::print() const {
  const MBasicString text = toString();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void MQvTreeImpl::WalkMsg(__kovqvMsg* msg) const {
  uint32_t count = 0;
  kovqv_status status = kovqvMsg_GetNumFields(msg, &count);
  if (status != KOVQV_OK) {
    std::printf("QV method failed, kovqvMsg_GetNumFields() returned: %s\n", kovqvStatus_GetText(status));
    std::fflush(stdout);
    return;
  }
  std::printf("Msg contains %u MsgFields\n", count);
  std::fflush(stdout);
  for (uint32_t index = 0; index < count; ++index) {
    kovqvMsgField field;
    std::memset(&field, 0, sizeof(field));
    status = kovqvMsg_GetFieldByIndex(msg, &field, index);
    if (status != KOVQV_OK) {
      std::printf("QV method failed, kovqvMsg_GetFieldByIndex() returned: %s\n",
                  kovqvStatus_GetText(status));
      std::fflush(stdout);
      std::printf("FieldIndex was: %u\n", index);
      std::fflush(stdout);
      return;
    }
    std::printf("   Index: %u Name is: %s Type is: %u\n", index, field.name != nullptr ? field.name : "",
                static_cast<unsigned>(field.type));
    std::fflush(stdout);
    if (field.type == KOVQVMSG_MSG) {
      uint32_t nested = 0;
      if (kovqvMsg_GetNumFields(field.data.msg, &nested) != KOVQV_OK) nested = 0;
      std::printf("   SubMsg contains %u MsgFields\n", nested);
      std::fflush(stdout);
    }
  }
}

// ---- Enumerator ------------------------------------------------------------------------

MQvTreeEnumeratorImpl::MQvTreeEnumeratorImpl(MQvTreeImpl* tree)
    : m_pTree(tree), m_tree(MQvTreeImpl::ViewTag()), m_uiCount(0), m_uiIndex(0) {
  // The scratch node only ever shows fields inside the tree's message.
  m_node.setOwner(0);
  const kovqv_status status = kovqvMsg_GetNumFields(tree->to_kovqvMsg(), &m_uiCount);
  if (status != KOVQV_OK) M_THROW_QV(status);
}

MQvTreeEnumeratorImpl::~MQvTreeEnumeratorImpl() {}

void MQvTreeEnumeratorImpl::restart(MQvTreeImpl* tree) {
  uint32_t count = 0;
  const kovqv_status status = kovqvMsg_GetNumFields(tree->to_kovqvMsg(), &count);
  if (status != KOVQV_OK) M_THROW_QV(status);
  m_pTree = tree;
  m_uiCount = count;
  m_uiIndex = 0;
}

MNodeImpl* MQvTreeEnumeratorImpl::next() {
  kovqvMsgField field;
  std::memset(&field, 0, sizeof(field));
  const kovqv_status status = kovqvMsg_GetFieldByIndex(m_pTree->to_kovqvMsg(), &field, m_uiIndex);
  if (status == KOVQV_NOT_FOUND) return nullptr;
  if (status != KOVQV_OK) M_THROW_QV(status);
  ++m_uiIndex;
  if (field.type == KOVQVMSG_MSG) {
    m_tree.borrowField(field);
    return m_tree.fieldPart();
  }
  m_node.borrowField(field);
  return &m_node;
}
