// The message object behind kovqvMsg*, shared by the message functions and the codec.
//
// Storage: the fields sit in one list, the first of them inside the message and the
// rest in one heap block; their names, text and bytes in a per-message arena of blocks
// that never move. So adding a field costs no heap allocation of its own (only an
// occasional arena block or list growth), pointers handed out stay
// valid while later fields are added, and a caller may pass a pointer obtained from a
// message back into the same message (the source cannot move under the copy).
// Nested messages are separate objects owned by their field.
#ifndef KOVQV_MSG_IMPL_H
#define KOVQV_MSG_IMPL_H

#include "kovqv.h"
#include "kovqvBytes.h"
#include "kovqvCmMeta.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kovqv_internal {

// KOVQV_OK as a kovqv_status, for conditionals that mix it with the other status enum.
constexpr kovqv_status kOk = KOVQV_OK;

constexpr uint32_t kMaxDepth = KOVQVMSG_MAX_DEPTH;
constexpr uint32_t kMaxFields = KOVQVMSG_MAX_FIELDS;
constexpr uint32_t kMaxNameLen = KOVQVMSG_MAX_NAME;
constexpr uint16_t kNoName = 0xFFFF;          // nameLen on the wire for a field without a name
constexpr size_t kFieldHeaderSize = 13;       // u8 type, u16 id, u16 nameLen, u32 count, u32 dataLen
constexpr size_t kMsgHeaderSize = 4;          // u32 fieldCount
constexpr size_t kImageHeaderSize = 8;        // "KVM1", u32 total length
constexpr size_t kDateTimeSize = 12;          // i64 seconds, u32 word (kTypes below agrees)
constexpr size_t kIpTextSize = 16;            // "255.255.255.255" and its NUL

// Bump allocator of never-moving blocks. Throws std::bad_alloc.
class Arena {
 public:
  Arena() = default;
  ~Arena() { clear(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Memory for `bytes` bytes aligned to `align` (a power of two, at most 8).
  char* alloc(size_t bytes, size_t align = 1) {
    if (head_ != nullptr) {
      const size_t at = (head_->used + (align - 1)) & ~(align - 1);
      if (at + bytes <= head_->cap) {
        head_->used = at + bytes;
        return data(head_) + at;
      }
    }
    return allocSlow(bytes, align);
  }
  // Makes the next `bytes` bytes come from one block (one allocation up front).
  void reserve(size_t bytes);
  void clear();
  // Empties the arena but keeps its newest (largest) block for the next use, unless
  // that is too large to keep.
  void reset();
  // Bytes of its blocks.
  size_t held() const {
    size_t n = 0;
    for (const Block* b = head_; b != nullptr; b = b->prev) n += b->cap;
    return n;
  }
  void swap(Arena& other) noexcept {
    Block* h = head_;
    head_ = other.head_;
    other.head_ = h;
    std::swap(memoAt_, other.memoAt_);
    std::swap(memoLen_, other.memoLen_);
    char memo[kMemo];
    std::memcpy(memo, memo_, kMemo);
    std::memcpy(memo_, other.memo_, kMemo);
    std::memcpy(other.memo_, memo, kMemo);
  }

  // A copy of one short name stored in the arena (a copy notes its first field's), so
  // that a lookup compares it on the message's own lines rather than in the arena's
  // block, which a dispatcher cannot ask for ahead without reading the message. Bytes
  // the arena handed out for a name never change while it holds them, and it never
  // hands out the same bytes again before a reset or a clear, which forget the copy:
  // the copy stands for the name as long as its pointer is the one noted.
  static constexpr size_t kMemo = 15;
  void noteName(const char* at, size_t len) noexcept {
    if (at == nullptr || len > kMemo) return;
    std::memcpy(memo_, at, len);
    memoLen_ = static_cast<uint8_t>(len);
    memoAt_ = at;
  }
  // The bytes to compare for the name of `len` bytes at `at`: the noted copy, or `at`.
  const char* nameBytes(const char* at, size_t len) const noexcept {
    return at == memoAt_ && len == memoLen_ ? memo_ : at;
  }

 private:
  struct Block {
    Block* prev;
    size_t cap;
    size_t used;
    size_t pad;  // keeps the data 16-byte aligned after the header
  };
  static char* data(Block* b) { return reinterpret_cast<char*>(b + 1); }
  char* allocSlow(size_t bytes, size_t align);
  void newBlock(size_t cap);

  const char* memoAt_ = nullptr;  // null: no name noted
  char memo_[kMemo];
  uint8_t memoLen_ = 0;
  Block* head_ = nullptr;
};

struct Field {
  kovqvLocalData data;      // scalars inline; str/buf point into the arena; msg owns a nested message
  const char* name;         // NUL-terminated, in the arena; null for a field without a name
  const char* text;         // IPv4 fields: the dotted text, in the arena
  uint32_t size;            // wire data length (nested messages: 0, computed on demand)
  uint32_t count;           // 1, or the element count of an array
  uint16_t nameLen;
  uint16_t id;
  uint8_t type;
};

// The fields of a message: a vector with room for the first one inside it, so that a
// message of one field keeps it on its own lines, and a nested message of one field
// takes no allocation for it. Fields are plain values: moving them between the room and
// the heap moves nothing they point to.
class FieldList {
 public:
  static constexpr uint32_t kInline = 1;
  FieldList() = default;
  ~FieldList() {
    if (data_ != room_) std::free(data_);
  }
  FieldList(const FieldList&) = delete;
  FieldList& operator=(const FieldList&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }
  Field* data() { return data_; }
  const Field* data() const { return data_; }
  Field* begin() { return data_; }
  Field* end() { return data_ + size_; }
  const Field* begin() const { return data_; }
  const Field* end() const { return data_ + size_; }
  Field& operator[](size_t i) { return data_[i]; }
  const Field& operator[](size_t i) const { return data_[i]; }
  Field& back() { return data_[size_ - 1]; }
  const Field& back() const { return data_[size_ - 1]; }

  // Room for `n` fields in all; throws std::bad_alloc.
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  // Room for one more field: eight at first, then twice the fields held.
  void reserveOneMore() {
    if (size_ == cap_) grow(size_ < 8 ? 8 : size_t(size_) * 2);
  }
  // `f` must not lie in this list: growing frees the block it would be read from.
  void push_back(const Field& f) {
    if (size_ == cap_) grow(size_t(cap_) * 2);
    data_[size_++] = f;
  }
  // A new last field, zeroed.
  Field& emplace_back() {
    if (size_ == cap_) grow(size_t(cap_) * 2);
    Field& f = data_[size_++];
    f = Field{};
    return f;
  }
  void clear() { size_ = 0; }
  Field* erase(Field* at) {
    std::memmove(static_cast<void*>(at), at + 1, sizeof(Field) * static_cast<size_t>(end() - at - 1));
    --size_;
    return at;
  }
  void swap(FieldList& other) noexcept {
    Field* const mine = data_ == room_ ? nullptr : data_;
    Field* const theirs = other.data_ == other.room_ ? nullptr : other.data_;
    Field room[kInline];
    std::memcpy(static_cast<void*>(room), room_, sizeof room_);
    std::memcpy(static_cast<void*>(room_), other.room_, sizeof room_);
    std::memcpy(static_cast<void*>(other.room_), room, sizeof room_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
    data_ = theirs != nullptr ? theirs : room_;
    other.data_ = mine != nullptr ? mine : other.room_;
  }

 private:
  void grow(size_t n) {
    if (n > UINT32_MAX) throw std::bad_alloc();
    Field* bigger = static_cast<Field*>(std::malloc(n * sizeof(Field)));
    if (bigger == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(Field));
    if (data_ != room_) std::free(data_);
    data_ = bigger;
    cap_ = static_cast<uint32_t>(n);
  }

  Field* data_ = room_;
  uint32_t size_ = 0;
  uint32_t cap_ = kInline;
  Field room_[kInline];
};

// Arena bytes a field's name and data take (what removing it leaves as garbage).
size_t arenaBytes(const Field& f);

// Per type code: the wire data length of a fixed-size type, kVariable for a type
// whose length varies, 0 for a code a message never holds. Inline: the decoder asks
// for every field.
constexpr uint8_t kVariable = 0xFF;
struct TypeTable {
  uint8_t size[256];
  constexpr TypeTable() : size() {
    size[KOVQVMSG_I8] = size[KOVQVMSG_U8] = 1;
    size[KOVQVMSG_I16] = size[KOVQVMSG_U16] = size[KOVQVMSG_IPPORT16] = 2;
    size[KOVQVMSG_I32] = size[KOVQVMSG_U32] = size[KOVQVMSG_F32] = size[KOVQVMSG_BOOL] = 4;
    size[KOVQVMSG_IPADDR32] = size[KOVQVMSG_TYPE254] = size[KOVQVMSG_TYPE255] = 4;
    size[KOVQVMSG_I64] = size[KOVQVMSG_U64] = size[KOVQVMSG_F64] = 8;
    size[KOVQVMSG_DATETIME] = 12;
    size[KOVQVMSG_MSG] = size[KOVQVMSG_OPAQUE] = size[KOVQVMSG_STRING] = kVariable;
    size[KOVQVMSG_ENCRYPTED] = size[KOVQVMSG_I32ARRAY] = size[KOVQVMSG_XML] = kVariable;
  }
};
inline constexpr TypeTable kTypes{};

// Wire data length of a fixed-size type; 0 for a type whose length varies.
inline uint32_t fixedDataSize(uint8_t type) {
  const uint8_t n = kTypes.size[type];
  return n == kVariable ? 0 : n;
}
// True for every type code a message may hold.
inline bool knownType(uint8_t type) { return kTypes.size[type] != 0; }

// Writes the dotted text of a network-order IPv4 address (16 bytes of room).
void formatIpv4(uint32_t networkOrder, char* out);

enum Ownership : uint8_t {
  kLibraryOwned = 1,  // handed to a callback
  kDetached = 2,      // taken over by the callback's code
  kDoomed = 4,        // destroyed by its new owner before the callback returned
};

}  // namespace kovqv_internal

// The encoding of one message written field by field without a message (see
// kovqvMsgEncoder_Begin), and what a message it is spliced into learns of its use.
struct __kovqvMsgEncoder {
  std::unique_ptr<uint8_t[]> bytes;  // grows without being zero-filled: every byte is written
  size_t capacity = 0;
  size_t size = 0;
  uint32_t baseLevel = 0;  // the nesting of the message encoded
  struct Open {
    size_t countAt;   // of the message's u32 field count
    uint32_t count;   // its fields so far
  };
  // The messages still open, the encoded one first; the count of each open nested message
  // sits right after its field's u32 data length.
  std::vector<Open> open;
  bool started = false;
  // The message the encoding is spliced into for (see kovqvMsg_SpliceEncoding), and
  // whether a network send of that message wrote it.
  const __kovqvMsg* at = nullptr;
  mutable bool taken = false;
  // The encoding of the first headFields fields of the message it is spliced into, kept
  // from one send to the next (see kovqvMsgEncoder_KeepHead): written again as it is
  // while headKept says it holds those fields of headOf as they are, with headAt spliced.
  uint32_t headFields = 0;
  mutable bool headKept = false;
  mutable const __kovqvMsg* headOf = nullptr;
  mutable const __kovqvMsg* headAt = nullptr;
  mutable std::vector<uint8_t> head;
};

// The padding before the ownership mark (see there), at least one byte.
constexpr size_t kOwnershipLead = 1;

struct __kovqvMsg {
  __kovqvMsg() = default;
  ~__kovqvMsg();
  __kovqvMsg(const __kovqvMsg&) = delete;
  __kovqvMsg& operator=(const __kovqvMsg&) = delete;

  // First what a delivery reads and what a copy made into a message come back compares:
  // for a message of one short field all of it sits on the message's first lines, which
  // a dispatcher can ask for ahead without reading the message.
  kovqv_internal::FieldList fields;
  kovqv_internal::Arena arena;
  size_t garbage = 0;       // arena bytes no field uses any more (after removes and updates)
  // Certified-delivery metadata; null for a message that was not sent or received
  // certified. Neither copied by kovqvMsg_CreateCopy nor encoded with the fields.
  std::unique_ptr<kovqv_internal::CmMeta> cm;
  std::vector<uint8_t> image;  // last kovqvMsg_GetAsBytes result
  std::string sendSubject;
  std::string replySubject;
  bool hasSendSubject = false;
  bool hasReplySubject = false;
  // Then what neither a delivery nor a copy into a message come back reads, which may
  // share a line with the ownership mark below.
  mutable bool hasIdIndex = false;
  // The length of the message encoding, or 0 while it is not known (an encoding is never
  // empty). Kept by whoever measures or decodes the message, so that reading a nested
  // field's record does not walk all below it again; every change drops it here and in
  // the messages above (a message whose size is not known has no ancestor whose size
  // is). Never encoded. Reads write it, so it is atomic: two threads that read one
  // message at once store the same value and must not race over it (relaxed: it says
  // nothing of the fields, which nobody changes while others read).
  mutable std::atomic<uint32_t> knownSize{0};
  size_t compactAt = 4096;  // garbage that makes it worth looking at the live bytes again
  __kovqvMsg* parent = nullptr;  // set for a nested message, which is a view its parent owns
  // Positions of the fields with an id, by id: built by the first lookup by id in a
  // message of many fields, kept up to date by adds, dropped by removes (which move
  // fields). Lookups build it, hence mutable; it is never encoded.
  // Held apart: few messages ever have one, and every message, nested ones too, would
  // otherwise carry an empty map's bytes.
  mutable std::unique_ptr<std::unordered_map<uint16_t, uint32_t>> idIndex;
  // While set (top-level messages only): the encoding that stands in for the fields of
  // splice->at, a message nested right in this one, when this one is encoded.
  const __kovqvMsgEncoder* splice = nullptr;
  // The nested messages of fields that Clear removed, emptied, each keeping its storage
  // (and its own spares): the nested messages added next are taken from here rather
  // than allocated, so a message emptied and filled again on every send allocates
  // nothing for them. They belong to this message and are no fields of it.
  std::vector<__kovqvMsg*> spares;
  // Written by the dispatching thread before and after each callback, but for a copy
  // the library keeps (markKeptCopy), which carries it from its making on and whose
  // mark a dispatcher only reads. On a line of its
  // own but for the members just above, which neither a delivery nor a copy into a
  // message come back reads: a delivered copy goes back to its sender, which makes its
  // next copy in it and reads the rest of the message to see what changed; sharing a
  // line with that, it cost the sender a transfer from the dispatcher's core for every
  // copy. Padded rather than aligned to a line: an over-aligned type takes the aligned
  // allocator for every message, nested ones included, which costs more than the line.
  char ownershipLead[kOwnershipLead];
  std::atomic<uint8_t> ownership{0};
  char ownershipTail[63];
};

// Nothing a delivery or a copy reads shares the line of the ownership mark.
static_assert(offsetof(__kovqvMsg, ownership) >= offsetof(__kovqvMsg, hasReplySubject) + 64,
              "the ownership mark shares a line with members read on every delivery");

namespace kovqv_internal {

// Deep copy of the fields of `src` into the empty message `dst` (no subjects).
void copyFields(const __kovqvMsg& src, __kovqvMsg& dst);

// Empties a top-level message that nobody else refers to, keeping its storage; with
// `keepNested`, its nested messages too (unless it nests many), emptied, as its spares
// for the next ones.
void resetForReuse(__kovqvMsg& msg, bool keepNested = false);

// A new empty message nested in `parent`: one of its spares, or a new one.
__kovqvMsg* newNested(__kovqvMsg& parent);

// Drops what is known of the encoded size of `msg` and of every message above it.
inline void sizeChanged(const __kovqvMsg* msg) {
  for (; msg != nullptr && msg->knownSize.load(std::memory_order_relaxed) != 0; msg = msg->parent)
    msg->knownSize.store(0, std::memory_order_relaxed);
}

// The length of the encoding of `msg` when it is known, else 0.
inline uint32_t knownSizeOf(const __kovqvMsg& msg) {
  return msg.knownSize.load(std::memory_order_relaxed);
}

// Notes `size` as the length of the encoding of `msg`, which nobody is changing.
inline void noteSize(const __kovqvMsg& msg, uint32_t size) {
  if (msg.knownSize.load(std::memory_order_relaxed) != size) msg.knownSize.store(size, std::memory_order_relaxed);
}

// Writes the encoding of field `f` of a message at nesting `level` at p: the end of what
// was written, or null when it would pass `end` or nest deeper than a message may. A
// nested message that `splice` names is written as its encoding.
uint8_t* writeField(const Field& f, uint8_t* p, const uint8_t* end, uint32_t level,
                    const __kovqvMsgEncoder* splice = nullptr);

// The checks of a name whose length the caller gives (kovqvMsg_AddFieldN and the like):
// a NUL among its bytes ends it there, as it ends a name the message measures.
inline kovqv_status checkGivenName(const char* name, uint32_t* len) {
  if (name == nullptr) return *len == 0 ? kOk : KOVQV_INVALID_ARG;
  if (hasNul(name, *len)) *len = static_cast<uint32_t>(std::strlen(name));
  return *len > kMaxNameLen ? KOVQV_INVALID_ARG : kOk;
}

// What kovqvMsg_AddFieldN would add to a message at nesting `level` for `record` named
// by the first `nameLen` bytes of `name`, as a field pointing at the caller's name and
// data: KOVQV_OK, or the status of that add (KOVQV_INVALID_ARG for an id other than 0).
kovqv_status encodableField(const char* name, uint32_t nameLen, const kovqvMsgField* record, uint32_t level,
                            Field* out);

// Levels of nested messages below `msg` (0 for a flat message).
uint32_t nestedDepth(const __kovqvMsg& msg);

// Length of the message encoding; KOVQV_OK, or KOVQV_MSG_TOO_DEEP /
// KOVQV_PAYLOAD_TOO_LARGE when it cannot be encoded.
kovqv_status encodedSize(const __kovqvMsg& msg, uint32_t* size);

}  // namespace kovqv_internal

#endif
