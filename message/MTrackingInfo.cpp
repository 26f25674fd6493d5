#include "message/MTrackingInfo.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MGUID.h"
#include "KovUtil/MGUIDGenerator.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MMessageBundle.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MRaise.h"
#include "message/MMessageRaise.h"
#include "message/MQvFieldRefill.h"
#include "message/MThreadSpares.h"
#include "kovqv.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <memory>
#include <utility>

// Built in this order at load and destroyed in the reverse order. The mutex locks
// whatever the locking strategy: bus tree bodies make fresh records on any thread.
MMutex g_MTrackingInfoMutex(1);
MBasicString MTrackingInfo::s_TrackingPrefix;
MGUIDGenerator MTrackingInfo::s_GUIDGenerator;
unsigned char MTrackingInfo::s_IsTrackingOn = 1;

// A record's message with the number of records holding it. Once its message was handed
// out for the caller to keep, it is never shared again: the caller may change it at any
// time, and only its own record must see that.
// Its stamp names what the message holds (see MTrackingInfo::contentStamp): a new one
// whenever the block is made, taken from the thread's spares or its message is changed
// by the record. A message given to a caller for a change (changeTrackingMsg) may be
// changed by it later too, through the pointer it kept: the stamp then names nothing.
struct MTrackingInfoShared {
  std::atomic<unsigned int> holders{1};
  bool handedOut = false;
  bool changedByCaller = false;
  uint64_t stamp = 0;
  MQvMsgOwner msg;
};

namespace {

const char* const kIdField = "^id^";

using MQvStatusCheck::check;
typedef std::unique_ptr<MTrackingInfoShared> SharedOwner;

// The emptied messages of records this thread dropped, with their blocks, for its next
// records: a value read from the bus drops its record with the value, and a new message
// costs three allocations.
struct KeptMessagesTag {};
typedef MThreadSpares<SharedOwner, 2, KeptMessagesTag> KeptMessages;

// Records hold a few texts; one holding more is not kept, nor its storage.
const uint32_t kKeptFieldsAtMost = 32;
// From this many fields on a record is copied, not shared: the bus library builds an
// index in a message of as many fields on its first read by field id, and two threads
// reading one message must not both build it.
const uint32_t kSharedFieldsBelow = 16;

// Gives the block a stamp no block had before: from a counter of the process, never 0.
void restamp(MTrackingInfoShared& block) {
  static std::atomic<uint64_t> s_lastStamp{0};
  block.stamp = s_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A block over a new empty message, a kept one when the thread has one.
SharedOwner newBlock() {
  KeptMessages& spares = KeptMessages::mine();
  if (!spares.empty()) {
    SharedOwner block = spares.take();
    block->holders.store(1, std::memory_order_relaxed);
    restamp(*block);
    return block;
  }
  SharedOwner block(MHeapNew<MTrackingInfoShared>());
  check(createQvMsg(block->msg));
  restamp(*block);
  return block;
}

// A block holding only "^id^" = id.
SharedOwner newBlockWithId(const char* id) {
  SharedOwner block = newBlock();
  kovqv_status status;
  {
    MScopedLockGuard guard(g_MTrackingInfoMutex);
    status = kovqvMsg_AddStringEx(block->msg.get(), kIdField, id, 0);
  }
  check(status);
  return block;
}

// A copy of `msg` in a kept message, as kovqvMsg_CreateCopy would make it, when the
// thread keeps one and `msg` holds a few fields, none a nested message, and no subjects
// (what records hold); empty otherwise.
SharedOwner keptCopyOf(const kovqvMsg* msg) {
  KeptMessages& spares = KeptMessages::mine();
  SharedOwner* spare = spares.top();
  if (spare == nullptr) return SharedOwner();
  const char* subject = nullptr;
  if (kovqvMsg_GetSendSubject(msg, &subject) != KOVQV_OK || subject != nullptr) return SharedOwner();
  if (kovqvMsg_GetReplySubject(msg, &subject) != KOVQV_OK || subject != nullptr) return SharedOwner();
  bool refused = false;
  const kovqv_status status = MQvFieldRefill::refill((*spare)->msg.get(), msg, kKeptFieldsAtMost,
                                                     MQvFieldRefill::Nested::kRefused, refused);
  if (refused) return SharedOwner();  // the spare is still empty
  SharedOwner copy = spares.take();
  // A failure leaves the copy to the ordinary one.
  if (status != KOVQV_OK) return SharedOwner();
  copy->holders.store(1, std::memory_order_relaxed);
  return copy;
}

// A block over a copy of `msg`, held by one record.
SharedOwner copyOf(const kovqvMsg* msg) {
  SharedOwner copy = keptCopyOf(msg);
  if (!copy) {
    copy.reset(MHeapNew<MTrackingInfoShared>());
    check(copyQvMsg(msg, copy->msg));
  }
  restamp(*copy);
  return copy;
}

// The block a copy of a record over `block` holds: `block` itself, one holder more, or a
// copy of its message when it holds many fields.
MTrackingInfoShared* shareOrCopy(MTrackingInfoShared* block) {
  uint32_t count = 0;
  if (!block->handedOut && kovqvMsg_GetNumFields(block->msg.get(), &count) == KOVQV_OK && count < kSharedFieldsBelow) {
    block->holders.fetch_add(1, std::memory_order_relaxed);
    return block;
  }
  return copyOf(block->msg.get()).release();
}

// Keeps the block's message, emptied, for the thread's next record when there is room;
// true when it was kept.
bool keep(SharedOwner& block) noexcept {
  KeptMessages& spares = KeptMessages::mine();
  if (!spares.hasRoom()) return false;
  kovqvMsg* msg = block->msg.get();
  uint32_t count = 0;
  if (kovqvMsg_GetNumFields(msg, &count) != KOVQV_OK || count > kKeptFieldsAtMost) return false;
  // Refused for a message the library holds; else the message is what a new one would
  // be: no fields, no subjects, no certified delivery data.
  if (kovqvMsg_Reset(msg) != KOVQV_OK) return false;
  block->handedOut = false;
  block->changedByCaller = false;
  return spares.keep(block);
}

// One holder fewer for `block`; the last one keeps or destroys it.
void release(MTrackingInfoShared* block) noexcept {
  if (block == nullptr) return;
  if (block->holders.load(std::memory_order_acquire) != 1 &&
      block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  SharedOwner owner(block);
  keep(owner);
}

}  // namespace

MTrackingInfo::MTrackingInfo() : m_shared(nullptr) {
  SharedOwner block = newBlock();
  kovqv_status status;
  {
    MScopedLockGuard guard(g_MTrackingInfoMutex);
    const std::unique_ptr<MGUID> guid(s_GUIDGenerator.newGUID());
    // Without an identifier the record still travels, with an empty id.
    status = kovqvMsg_AddStringEx(block->msg.get(), kIdField, guid != nullptr ? guid->toString().c_str() : "", 0);
  }
  check(status);
  m_shared = block.release();
}

MTrackingInfo::MTrackingInfo(const char* id) : m_shared(newBlockWithId(id).release()) {}

MTrackingInfo::MTrackingInfo(__kovqvMsg* msg) : m_shared(copyOf(msg).release()) {}

MTrackingInfo::MTrackingInfo(const MTrackingInfo& other) : m_shared(shareOrCopy(other.m_shared)) {}

MTrackingInfo::MTrackingInfo(MTrackingInfo&& other) noexcept : m_shared(other.m_shared) { other.m_shared = nullptr; }

MTrackingInfo::~MTrackingInfo() { release(m_shared); }

MTrackingInfo& MTrackingInfo::operator=(const MTrackingInfo& other) {
  if (this == &other || m_shared == other.m_shared) return *this;
  // The new block comes first: a failure leaves this record as it was.
  SharedOwner taken(shareOrCopy(other.m_shared));
  MTrackingInfoShared* old = m_shared;
  if (old == nullptr) {
    m_shared = taken.release();  // a record moved from
    return *this;
  }
  if (!isShared()) {
    // By hand, before the block lets it go: a message the library refuses to destroy
    // stays this record's.
    SharedOwner owner(old);
    if (!keep(owner)) {
      const kovqv_status status = kovqvMsg_Destroy(old->msg.get());
      if (status != KOVQV_OK) {
        owner.release();
        release(taken.release());
        check(status);
      }
      old->msg.release();
    }
  } else {
    release(old);
  }
  m_shared = taken.release();
  return *this;
}

__kovqvMsg* MTrackingInfo::getTrackingMsg() const {
  __kovqvMsg* msg = changeTrackingMsg();
  m_shared->handedOut = true;
  return msg;
}

// The record's message made its alone, for a change the record makes at once.
__kovqvMsg* MTrackingInfo::ownMessage() const {
  if (isShared()) {
    SharedOwner copy = copyOf(m_shared->msg.get());
    release(m_shared);
    m_shared = copy.release();
  }
  // What it holds from now on is not what it held.
  restamp(*m_shared);
  return m_shared->msg.get();
}

__kovqvMsg* MTrackingInfo::changeTrackingMsg() const {
  __kovqvMsg* msg = ownMessage();
  // The caller may go on changing it through the pointer until the record is next
  // copied, so no stamp tells what it holds while this block lasts.
  m_shared->changedByCaller = true;
  return msg;
}

uint64_t MTrackingInfo::contentStamp() const {
  // A message handed out was given for a change too (getTrackingMsg).
  return m_shared->changedByCaller ? 0 : m_shared->stamp;
}

const __kovqvMsg* MTrackingInfo::readTrackingMsg() const { return m_shared->msg.get(); }

bool MTrackingInfo::isShared() const { return m_shared->holders.load(std::memory_order_acquire) != 1; }

void MTrackingInfo::addApplicationInfo(const MBasicString& info) {
  // The new entry is numbered one above the highest entry present: a received record
  // need not hold "^id^" nor keep its entries in order, and a number taken from the
  // field count would then repeat one it already has.
  const kovqvMsg* msg = m_shared->msg.get();
  uint32_t count = 0;
  check(kovqvMsg_GetNumFields(msg, &count));
  unsigned int highest = 0;
  for (uint32_t index = 0; index < count; ++index) {
    kovqvMsgField field;
    check(kovqvMsg_GetFieldByIndex(msg, &field, index));
    if (field.id > highest) highest = field.id;
  }
  if (highest >= 0xFFFFu) M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The tracking record holds no room for another entry");
  const unsigned int number = highest + 1;
  char name[16];
  std::snprintf(name, sizeof name, "^%u^", number);
  // Made the record's alone first: the records sharing the message keep it as it is.
  check(kovqvMsg_AddStringEx(ownMessage(), name, info.c_str(), static_cast<uint16_t>(number)));
}

MBasicString MTrackingInfo::getTrackingId() const {
  const char* id = nullptr;
  if (kovqvMsg_GetStringEx(m_shared->msg.get(), kIdField, &id, 0) != KOVQV_OK || id == nullptr) {
    return MBasicString("#NO GUID!#");
  }
  return MBasicString(id);
}

unsigned int MTrackingInfo::getApplicationInfoCount() const {
  uint32_t count = 0;
  if (kovqvMsg_GetNumFields(m_shared->msg.get(), &count) != KOVQV_OK) return 0;
  return count > 0 ? count - 1 : 0;
}

MBasicString MTrackingInfo::getApplicationInfo(unsigned int index) const {
  const char* text = nullptr;
  const kovqv_status status =
      index == 0 ? kovqvMsg_GetStringEx(m_shared->msg.get(), kIdField, &text, 0)
                 : kovqvMsg_GetStringEx(m_shared->msg.get(), nullptr, &text, static_cast<uint16_t>(index));
  return MBasicString(status == KOVQV_OK ? text : nullptr);
}

MBasicString MTrackingInfo::toString() const {
  MBasicString text("#");
  const unsigned int count = getApplicationInfoCount();
  for (unsigned int i = 0; i <= count; ++i) {
    // A record in its usual layout holds entry i as field i: read it by position, so a
    // long record received from a peer costs one pass, not one search per entry.
    kovqvMsgField field;
    if (i > 0 && kovqvMsg_GetFieldByIndex(m_shared->msg.get(), &field, i) == KOVQV_OK && field.id == i &&
        field.type == KOVQVMSG_STRING && field.data.str != nullptr) {
      text += field.data.str;
    } else {
      text += getApplicationInfo(i);
    }
    text += "#";
  }
  return text;
}

void MTrackingInfo::copyInto(__kovqvMsg* message) const {
  if (message == m_shared->msg.get()) return;
  // Field by field, as a copy of the message holds them: the record's texts never hold a
  // NUL before their end, so nothing is refused.
  bool refused = false;
  check(MQvFieldRefill::refill(message, m_shared->msg.get(), UINT32_MAX, MQvFieldRefill::Nested::kCopied, refused));
}

unsigned int MTrackingInfo::getNumBytes() const {
  uint32_t size = 0;
  if (kovqvMsg_GetByteSize(m_shared->msg.get(), &size) != KOVQV_OK) return 0;
  return size;
}

void MTrackingInfo::enableTrackingData(unsigned char on) {
  MScopedLockGuard guard(g_MTrackingInfoMutex);
  s_IsTrackingOn = on;
}

bool MTrackingInfo::isTrackingDataEnabled() {
  MScopedLockGuard guard(g_MTrackingInfoMutex);
  return s_IsTrackingOn != 0;
}

void MTrackingInfo::setTrackingInfoPrefix(const MBasicString& prefix) {
  MScopedLockGuard guard(g_MTrackingInfoMutex);
  s_TrackingPrefix = prefix;
}

MBasicString MTrackingInfo::getTrackingInfoPrefix() {
  MScopedLockGuard guard(g_MTrackingInfoMutex);
  return MBasicString(s_TrackingPrefix);
}
