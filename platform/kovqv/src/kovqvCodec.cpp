// The message encoding (wire frames, byte images, kovqvMsg_GetByteSize).
//
//   message := u32 fieldCount, field*
//   field   := u8 type, u16 id, u16 nameLen (0xFFFF: no name), name bytes,
//              u32 count, u32 dataLen, data
// All integers big-endian. IP ports and addresses are held in network byte order and
// go out as their memory bytes. The byte image is "KVM1", the u32 length of the whole
// image, then the message.
//
// The decoder reads outside input (frames from the network, byte images carried in
// fields): it checks every length against the bytes it was given, accepts only known
// type codes with their exact data lengths, limits depth and field counts, and
// accepts only the canonical form, so decoding then encoding gives the input back.

#include "kovqvMsgImpl.h"
#include "kovqvBytes.h"
#include "kovqvMsgInternal.h"
#include "kovqvBarrier.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace kovqv_internal {

namespace {

constexpr uint64_t kTooDeep = std::numeric_limits<uint64_t>::max();
constexpr char kImageMagic[4] = {'K', 'V', 'M', '1'};

inline uint8_t* put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}
inline uint8_t* put32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
  return p + 4;
}
inline uint8_t* put64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
  return p + 8;
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The first n bytes of a field's value (every union member starts at offset 0).
template <typename T>
inline T bitsOf(const kovqvLocalData& d) {
  T v;
  std::memcpy(&v, &d, sizeof v);
  return v;
}

// Measures `m` at nesting `level`, noting the size in every message measured (every
// message below `m` and `m` itself) that an image could hold. A message whose size is
// known is not walked again: the adds keep every message within the depth limit, so
// what lies below it nests no deeper than when it was measured or decoded.
uint64_t sizeOf(const __kovqvMsg& m, uint32_t level) {
  // A message with an encoding spliced in measures as it is sent, and its own size,
  // which that encoding stands in for only while it is spliced, is neither used nor noted.
  const __kovqvMsgEncoder* splice = m.splice;
  if (splice == nullptr) {
    if (const uint32_t known = knownSizeOf(m)) return known;
  }
  uint64_t n = kMsgHeaderSize;
  for (const Field& f : m.fields) {
    n += kFieldHeaderSize + (f.name != nullptr ? f.nameLen : 0);
    if (f.type == KOVQVMSG_MSG) {
      if (level + 1 > kMaxDepth) return kTooDeep;
      if (splice != nullptr && f.data.msg == splice->at) {
        n += splice->size;
        continue;
      }
      const uint64_t c = sizeOf(*f.data.msg, level + 1);
      if (c == kTooDeep) return kTooDeep;
      n += c;
    } else {
      n += f.size;
    }
  }
  if (splice == nullptr && n <= std::numeric_limits<uint32_t>::max() - kImageHeaderSize) {
    noteSize(m, static_cast<uint32_t>(n));
  }
  return n;
}

inline uint8_t* putBytes(uint8_t* p, const void* from, size_t n) {
  kovqv_internal::copyShort(p, from, n);
  return p + n;
}

uint8_t* writeMsg(const __kovqvMsg& m, uint8_t* p, const uint8_t* end, uint32_t level);

// The header of field `f` up to its count: type, id, name length and name.
inline uint8_t* putHead(const Field& f, uint8_t* p) {
  *p++ = f.type;
  p = put16(p, f.id);
  if (f.name == nullptr) return put16(p, kNoName);
  p = put16(p, f.nameLen);
  return putBytes(p, f.name, f.nameLen);
}

// The rest of a field of a fixed size, kSize bytes: count, data length and data.
template <uint8_t kSize>
inline uint8_t* putFixed(const Field& f, uint8_t* p) {
  p = put64(p, (uint64_t{1} << 32) | kSize);  // count, then data length
  if constexpr (kSize == 1) {
    *p = bitsOf<uint8_t>(f.data);
    return p + 1;
  } else if constexpr (kSize == 12) {
    p = put64(p, static_cast<uint64_t>(f.data.date.sec));
    return put32(p, f.data.date.word);
  } else if constexpr (kSize == 8) {
    return put64(p, bitsOf<uint64_t>(f.data));
  } else {
    // IP ports and addresses are held in network byte order already.
    if (f.type == KOVQVMSG_IPPORT16 || f.type == KOVQVMSG_IPADDR32) {
      std::memcpy(p, &f.data, kSize);
      return p + kSize;
    }
    if constexpr (kSize == 2) return put16(p, bitsOf<uint16_t>(f.data));
    return put32(p, bitsOf<uint32_t>(f.data));  // i32, u32, f32, bool, 254, 255
  }
}

// The rest of a field of any type but a nested message: count, data length and data.
inline uint8_t* putValue(const Field& f, uint8_t* p) {
  switch (f.type) {
    case KOVQVMSG_STRING:
    case KOVQVMSG_OPAQUE:
    case KOVQVMSG_ENCRYPTED:
    case KOVQVMSG_XML:
      p = put64(p, (uint64_t{f.count} << 32) | f.size);
      return putBytes(p, f.data.buf, f.size);
    case KOVQVMSG_I32ARRAY: {
      p = put64(p, (uint64_t{f.count} << 32) | f.size);
      const uint8_t* src = static_cast<const uint8_t*>(f.data.buf);
      for (uint32_t i = 0; i < f.count; ++i) {
        uint32_t v;
        std::memcpy(&v, src + 4 * size_t(i), 4);
        p = put32(p, v);
      }
      return p;
    }
    case KOVQVMSG_DATETIME:
      return putFixed<12>(f, p);
    case KOVQVMSG_I8:
    case KOVQVMSG_U8:
      return putFixed<1>(f, p);
    case KOVQVMSG_I16:
    case KOVQVMSG_U16:
    case KOVQVMSG_IPPORT16:
      return putFixed<2>(f, p);
    case KOVQVMSG_I64:
    case KOVQVMSG_U64:
    case KOVQVMSG_F64:
      return putFixed<8>(f, p);
    default:  // the 4-byte values
      return putFixed<4>(f, p);
  }
}

}  // namespace

uint8_t* writeField(const Field& f, uint8_t* p, const uint8_t* end, uint32_t level, const __kovqvMsgEncoder* splice) {
  const size_t nameLen = f.name != nullptr ? f.nameLen : 0;
  const bool nested = f.type == KOVQVMSG_MSG;
  const size_t need = kFieldHeaderSize + nameLen + (nested ? 0 : f.size);
  if (static_cast<size_t>(end - p) < need) return nullptr;
  p = putHead(f, p);
  if (!nested) return putValue(f, p);
  p = put32(p, f.count);
  if (level + 1 > kMaxDepth) return nullptr;
  if (splice != nullptr && f.data.msg == splice->at) {
    // The encoder kept its nesting within the limit below this field.
    if (static_cast<size_t>(end - p) < 4 + splice->size) return nullptr;
    p = put32(p, static_cast<uint32_t>(splice->size));
    std::memcpy(p, splice->bytes.get(), splice->size);
    return p + splice->size;
  }
  uint8_t* lengthAt = p;
  uint8_t* start = p + 4;
  p = writeMsg(*f.data.msg, start, end, level + 1);
  if (p == nullptr) return nullptr;
  put32(lengthAt, static_cast<uint32_t>(p - start));
  return p;
}

namespace {

// Writes the message encoding at p and measures it in the same pass: the end of what
// was written, or null when it would pass `end` or nest deeper than a message may (the
// caller then learns which from encodedSize). One pass rather than a sizing pass and a
// writing pass: the sizing walked every field a second time on each send. An encoding
// spliced into the message stands in for the fields of the message it names.
uint8_t* writeMsg(const __kovqvMsg& m, uint8_t* p, const uint8_t* end, uint32_t level);

// Writes the first splice.headFields fields of `m`, a message with `splice` spliced in,
// from the encoding the encoder kept of them when it holds them, else encodes them and
// keeps their encoding (unless they hold the spliced message). As writeMsg for the end.
uint8_t* writeHead(const __kovqvMsg& m, const __kovqvMsgEncoder& splice, uint8_t* p, const uint8_t* end,
                   uint32_t level) {
  const size_t fields = splice.headFields;
  if (splice.headKept && splice.headOf == &m && splice.headAt == splice.at) {
    const size_t n = splice.head.size();
    if (static_cast<size_t>(end - p) < n) return nullptr;
    std::memcpy(p, splice.head.data(), n);
    return p + n;
  }
  uint8_t* const start = p;
  bool keeps = true;
  for (size_t i = 0; i < fields; ++i) {
    const Field& f = m.fields[i];
    if (f.type == KOVQVMSG_MSG && f.data.msg == splice.at) keeps = false;
    p = writeField(f, p, end, level, &splice);
    if (p == nullptr) return nullptr;
  }
  if (keeps) {
    try {
      splice.head.assign(start, p);
      splice.headOf = &m;
      splice.headAt = splice.at;
      splice.headKept = true;
    } catch (const std::bad_alloc&) {
      splice.headKept = false;  // written all the same, only not kept
    }
  }
  return p;
}

uint8_t* writeMsg(const __kovqvMsg& m, uint8_t* p, const uint8_t* end, uint32_t level) {
  if (end - p < static_cast<ptrdiff_t>(kMsgHeaderSize)) return nullptr;
  const size_t count = m.fields.size();
  p = put32(p, static_cast<uint32_t>(count));
  const __kovqvMsgEncoder* splice = m.splice;
  size_t i = 0;
  // Only a top message has an encoding spliced in.
  if (splice != nullptr && splice->headFields != 0 && splice->headFields <= count) {
    p = writeHead(m, *splice, p, end, level);
    if (p == nullptr) return nullptr;
    i = splice->headFields;
  }
  for (; i < count; ++i) {
    p = writeField(m.fields[i], p, end, level, splice);
    if (p == nullptr) return nullptr;
  }
  return p;
}

// ---- Decoding ---------------------------------------------------------------

// What decoded input may cost in memory: at most kCostFactor times its size, plus a
// fixed allowance. A field costs more than its bytes on the wire, and a nested message
// far more: an empty one is 17 bytes in the input and some 17 times that once decoded,
// while a nested record of one small field costs about 10 times its bytes. The factor
// lies between the two, so that frames of many empty messages (a million of them cost
// a listener 160 MB) are refused while lists of small records of any length pass.
constexpr size_t kCostFactor = 12;
constexpr size_t kCostSlack = 1 << 20;
// A nested message object with its allocation and field vector.
constexpr size_t kNestedCost = sizeof(__kovqvMsg) + 32;

class Decoder {
 public:
  explicit Decoder(size_t inputSize)
      : budget_(inputSize > (SIZE_MAX - kCostSlack) / kCostFactor ? SIZE_MAX : inputSize * kCostFactor + kCostSlack) {}

  // Decodes exactly [data, data + len) into the empty message m at nesting `level`.
  kovqv_status decode(const uint8_t* data, size_t len, uint32_t level, __kovqvMsg& m) {
    if (len < kMsgHeaderSize) return KOVQV_MSG_MALFORMED;
    const uint32_t count = get32(data);
    const size_t rest = len - kMsgHeaderSize;
    if (count > rest / kFieldHeaderSize || count > kMaxFields) return KOVQV_MSG_MALFORMED;
    size_t arenaNeed = 0;
    kovqv_status s = check(data + kMsgHeaderSize, rest, count, level, &arenaNeed);
    if (s != KOVQV_OK) return s;
    // The sum over all levels so far, checked before this level allocates anything.
    cost_ += size_t(count) * sizeof(Field) + arenaNeed;
    if (cost_ > budget_) return KOVQV_MSG_MALFORMED;
    m.fields.reserve(count);
    m.arena.reserve(arenaNeed);
    s = build(data + kMsgHeaderSize, count, level, m);
    // The input is the encoding: its length is the message's size, known at once.
    if (s == KOVQV_OK && len <= std::numeric_limits<uint32_t>::max() - kImageHeaderSize) {
      noteSize(m, static_cast<uint32_t>(len));
    }
    return s;
  }

 private:
  // First pass over one message level: structure, lengths, type codes, values that
  // must be canonical, ids unique; sums the arena bytes the fields will take.
  kovqv_status check(const uint8_t* p, size_t len, uint32_t count, uint32_t level, size_t* arenaNeed) {
    const uint8_t* const end = p + len;
    uint16_t fewIds[16];
    size_t numIds = 0;
    std::unique_ptr<uint8_t[]> idSeen;  // 8 KiB bitmap, only for messages with many ids
    for (uint32_t i = 0; i < count; ++i) {
      if (size_t(end - p) < kFieldHeaderSize) return KOVQV_MSG_MALFORMED;
      const uint8_t type = p[0];
      const uint16_t id = get16(p + 1);
      const uint16_t nameLen = get16(p + 3);
      p += 5;
      if (!knownType(type)) return KOVQV_MSG_MALFORMED;
      if (nameLen != kNoName) {
        if (size_t(end - p) < size_t(nameLen) + 8) return KOVQV_MSG_MALFORMED;
        if (hasNul(p, nameLen)) return KOVQV_MSG_MALFORMED;
        p += nameLen;
        *arenaNeed += size_t(nameLen) + 1;
      }
      const uint32_t n = get32(p);
      const uint32_t dataLen = get32(p + 4);
      p += 8;
      if (size_t(end - p) < dataLen) return KOVQV_MSG_MALFORMED;
      kovqv_status s = checkData(type, n, p, dataLen, level, arenaNeed);
      if (s != KOVQV_OK) return s;
      p += dataLen;
      if (id != 0) {
        if (idSeen == nullptr && numIds < 16) {
          for (size_t k = 0; k < numIds; ++k) {
            if (fewIds[k] == id) return KOVQV_MSG_MALFORMED;
          }
          fewIds[numIds++] = id;
        } else {
          if (idSeen == nullptr) {
            idSeen.reset(new uint8_t[8192]());
            for (size_t k = 0; k < numIds; ++k) idSeen[fewIds[k] >> 3] |= uint8_t(1u << (fewIds[k] & 7));
          }
          uint8_t& bits = idSeen[id >> 3];
          const uint8_t bit = uint8_t(1u << (id & 7));
          if (bits & bit) return KOVQV_MSG_MALFORMED;
          bits |= bit;
        }
      }
    }
    return p == end ? kOk : KOVQV_MSG_MALFORMED;
  }

  static kovqv_status checkData(uint8_t type, uint32_t n, const uint8_t* d, uint32_t dataLen, uint32_t level,
                                size_t* arenaNeed) {
    if (type == KOVQVMSG_I32ARRAY) {
      if (uint64_t(n) * 4 != dataLen) return KOVQV_MSG_MALFORMED;
      *arenaNeed += size_t(dataLen) + 3;
      return KOVQV_OK;
    }
    if (n != 1) return KOVQV_MSG_MALFORMED;
    switch (type) {
      case KOVQVMSG_MSG:
        // Checked when built; the depth now, before anything is allocated.
        return level + 1 > kMaxDepth ? KOVQV_MSG_TOO_DEEP : kOk;
      case KOVQVMSG_STRING:
        if (dataLen == 0 || d[dataLen - 1] != 0) return KOVQV_MSG_MALFORMED;
        if (hasNul(d, dataLen - 1)) return KOVQV_MSG_MALFORMED;
        *arenaNeed += dataLen;
        return KOVQV_OK;
      case KOVQVMSG_OPAQUE:
      case KOVQVMSG_ENCRYPTED:
      case KOVQVMSG_XML:
        *arenaNeed += size_t(dataLen) + 1;
        return KOVQV_OK;
      case KOVQVMSG_BOOL:
        if (dataLen != 4 || get32(d) > 1) return KOVQV_MSG_MALFORMED;
        return KOVQV_OK;
      case KOVQVMSG_IPADDR32:
        *arenaNeed += kIpTextSize;
        return dataLen == 4 ? kOk : KOVQV_MSG_MALFORMED;
      default:
        return dataLen == fixedDataSize(type) ? kOk : KOVQV_MSG_MALFORMED;
    }
  }

  // Second pass: the level has been checked, so only nested messages can still fail.
  kovqv_status build(const uint8_t* p, uint32_t count, uint32_t level, __kovqvMsg& m) {
    for (uint32_t i = 0; i < count; ++i) {
      // Filled in place (reserved, so no reallocation): a Field built on the stack and
      // copied in costs a store-forwarding stall per field.
      Field& f = m.fields.emplace_back();
      f.type = p[0];
      f.id = get16(p + 1);
      const uint16_t nameLen = get16(p + 3);
      p += 5;
      if (nameLen != kNoName) {
        char* name = m.arena.alloc(size_t(nameLen) + 1);
        copyShort(name, p, nameLen);  // most names are short: copied without a call
        name[nameLen] = '\0';
        f.name = name;
        f.nameLen = nameLen;
        p += nameLen;
      }
      f.count = get32(p);
      const uint32_t dataLen = get32(p + 4);
      p += 8;
      f.size = dataLen;
      switch (f.type) {
        case KOVQVMSG_MSG: {
          cost_ += kNestedCost;
          if (cost_ > budget_) {
            f.type = KOVQVMSG_NONE;
            return KOVQV_MSG_MALFORMED;
          }
          std::unique_ptr<__kovqvMsg> child(newNested(m));
          const kovqv_status s = decode(p, dataLen, level + 1, *child);
          if (s != KOVQV_OK) {
            f.type = KOVQVMSG_NONE;  // owns nothing: the message is dropped with this field
            return s;
          }
          f.data.msg = child.release();
          f.size = 0;
          break;
        }
        case KOVQVMSG_STRING: {
          char* t = m.arena.alloc(dataLen);
          copyShort(t, p, dataLen);
          f.data.str = t;
          break;
        }
        case KOVQVMSG_OPAQUE:
        case KOVQVMSG_ENCRYPTED:
        case KOVQVMSG_XML: {
          char* b = m.arena.alloc(size_t(dataLen) + 1);
          if (dataLen != 0) std::memcpy(b, p, dataLen);
          b[dataLen] = '\0';
          f.data.buf = b;
          break;
        }
        case KOVQVMSG_I32ARRAY: {
          char* a = m.arena.alloc(dataLen, alignof(int32_t));
          for (uint32_t k = 0; k < f.count; ++k) {
            const uint32_t v = get32(p + 4 * size_t(k));
            std::memcpy(a + 4 * size_t(k), &v, 4);
          }
          f.data.buf = a;
          break;
        }
        case KOVQVMSG_DATETIME:
          f.data.date.sec = static_cast<int64_t>(get64(p));
          f.data.date.word = get32(p + 8);
          break;
        case KOVQVMSG_IPPORT16:
          std::memcpy(&f.data.u16, p, 2);
          break;
        case KOVQVMSG_IPADDR32: {
          std::memcpy(&f.data.u32, p, 4);
          char* t = m.arena.alloc(kIpTextSize);
          formatIpv4(f.data.u32, t);
          f.text = t;
          break;
        }
        case KOVQVMSG_I8:
        case KOVQVMSG_U8:
          f.data.u8 = p[0];
          break;
        case KOVQVMSG_I16:
        case KOVQVMSG_U16:
          f.data.u16 = get16(p);
          break;
        case KOVQVMSG_I64:
        case KOVQVMSG_U64:
        case KOVQVMSG_F64: {
          const uint64_t v = get64(p);
          std::memcpy(&f.data, &v, 8);
          break;
        }
        default: {  // the 4-byte values
          const uint32_t v = get32(p);
          std::memcpy(&f.data, &v, 4);
          break;
        }
      }
      p += dataLen;
    }
    return KOVQV_OK;
  }

  const size_t budget_;
  size_t cost_ = 0;
};

kovqv_status decodeInto(const uint8_t* data, size_t size, kovqvMsg** out, kovqvMsg* reuse = nullptr) {
  try {
    std::unique_ptr<__kovqvMsg> m(reuse);
    if (m)
      resetForReuse(*m, true);  // the frames of one stream mostly nest alike
    else
      m.reset(new __kovqvMsg);
    Decoder decoder(size);
    const kovqv_status s = decoder.decode(data, size, 0, *m);
    if (s != KOVQV_OK) return s;
    *out = m.release();
    return KOVQV_OK;
  } catch (const std::bad_alloc&) {
    return KOVQV_NO_MEMORY;
  }
}

}  // namespace

kovqv_status encodedSize(const __kovqvMsg& msg, uint32_t* size) {
  const uint64_t n = sizeOf(msg, 0);
  if (n == kTooDeep) return KOVQV_MSG_TOO_DEEP;
  // Room for the image header too, so every encodable message has a byte image.
  if (n > std::numeric_limits<uint32_t>::max() - kImageHeaderSize) return KOVQV_PAYLOAD_TOO_LARGE;
  *size = static_cast<uint32_t>(n);
  return KOVQV_OK;
}

kovqv_status encodeMessage(const kovqvMsg* msg, std::vector<uint8_t>& out) {
  if (msg == nullptr) return KOVQV_INVALID_ARG;
  uint32_t n = 0;
  const kovqv_status s = encodedSize(*msg, &n);
  if (s != KOVQV_OK) return s;
  try {
    const size_t at = out.size();
    out.resize(at + n);
    writeMsg(*msg, out.data() + at, out.data() + at + n, 0);
  } catch (const std::bad_alloc&) {
    return KOVQV_NO_MEMORY;
  }
  return KOVQV_OK;
}

size_t encodeMessageInto(const kovqvMsg* msg, uint8_t* out, size_t room) {
  // Never more than a byte image may hold, whatever the room.
  const size_t most = std::numeric_limits<uint32_t>::max() - kImageHeaderSize;
  const uint8_t* end = out + std::min(room, most);
  const uint8_t* p = writeMsg(*msg, out, end, 0);
  return p == nullptr ? 0 : static_cast<size_t>(p - out);
}

kovqv_status decodeMessage(const uint8_t* data, size_t size, kovqvMsg** out, kovqvMsg* reuse) {
  if (out == nullptr || (data == nullptr && size != 0)) {
    freeMsg(reuse);
    return KOVQV_INVALID_ARG;
  }
  if (data == nullptr) {
    freeMsg(reuse);
    return KOVQV_MSG_MALFORMED;
  }
  return decodeInto(data, size, out, reuse);
}

}  // namespace kovqv_internal

using namespace kovqv_internal;

extern "C" kovqv_status kovqvMsg_GetByteSize(const kovqvMsg* msg, uint32_t* size) try {
  if (msg == nullptr || size == nullptr) return KOVQV_INVALID_ARG;
  return encodedSize(*msg, size);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetAsBytes(kovqvMsg* msg, const void** bytes, uint32_t* size) try {
  if (msg == nullptr || bytes == nullptr || size == nullptr) return KOVQV_INVALID_ARG;
  uint32_t n = 0;
  const kovqv_status s = encodedSize(*msg, &n);
  if (s != KOVQV_OK) return s;
  const uint32_t total = n + static_cast<uint32_t>(kImageHeaderSize);
  try {
    msg->image.resize(total);
  } catch (const std::bad_alloc&) {
    return KOVQV_NO_MEMORY;
  }
  uint8_t* p = msg->image.data();
  std::memcpy(p, kImageMagic, 4);
  put32(p + 4, total);
  writeMsg(*msg, p + kImageHeaderSize, p + total, 0);
  *bytes = p;
  *size = total;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_CreateFromBytes(kovqvMsg** msg, const void* bytes, uint32_t size) try {
  if (msg == nullptr || (bytes == nullptr && size != 0)) return KOVQV_INVALID_ARG;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (size < kImageHeaderSize || std::memcmp(p, kImageMagic, 4) != 0) return KOVQV_MSG_MALFORMED;
  const uint32_t total = get32(p + 4);
  if (total < kImageHeaderSize || total > size) return KOVQV_MSG_MALFORMED;
  return decodeInto(p + kImageHeaderSize, total - kImageHeaderSize, msg);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

// ---- Encoders ---------------------------------------------------------------

namespace kovqv_internal {
namespace {

// Makes room for `need` more bytes.
void growEncoding(__kovqvMsgEncoder& e, size_t need);

inline void reserveEncoding(__kovqvMsgEncoder& e, size_t need) {
  if (e.capacity - e.size < need) growEncoding(e, need);
}

// The most an encoding may take: what a byte image may hold.
constexpr size_t kMostEncoded = std::numeric_limits<uint32_t>::max() - kImageHeaderSize;

void growEncoding(__kovqvMsgEncoder& e, size_t need) {
  size_t cap = e.capacity < 256 ? 256 : e.capacity * 2;
  // Never past what an encoding may take (the adds refuse more before they grow): room
  // in the encoding then means the field is within that limit too.
  if (cap > kMostEncoded) cap = kMostEncoded;
  if (cap < e.size + need) cap = e.size + need;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
  if (e.size != 0) std::memcpy(grown.get(), e.bytes.get(), e.size);
  e.bytes = std::move(grown);
  e.capacity = cap;
}

// Appends field `f` to the innermost open message of `e`, `nested` bytes of it below a
// nested message's header measured apart.
kovqv_status appendEncoded(__kovqvMsgEncoder& e, const Field& f, uint64_t nested) {
  __kovqvMsgEncoder::Open& into = e.open.back();
  if (into.count >= kMaxFields) return KOVQV_LIMIT_REACHED;
  const uint64_t need = kFieldHeaderSize + (f.name != nullptr ? f.nameLen : 0) + nested;
  if (need > kMostEncoded - e.size) return KOVQV_PAYLOAD_TOO_LARGE;
  reserveEncoding(e, static_cast<size_t>(need));
  const uint32_t level = e.baseLevel + static_cast<uint32_t>(e.open.size()) - 1;
  uint8_t* p = writeField(f, e.bytes.get() + e.size, e.bytes.get() + e.capacity, level);
  if (p == nullptr) return KOVQV_MSG_TOO_DEEP;  // checked before: the room was made
  e.size = static_cast<size_t>(p - e.bytes.get());
  ++into.count;
  return KOVQV_OK;
}

// The value of a field of kSize bytes (1, 2, 4, 8 or 12) from the caller's record of it.
template <uint8_t kSize>
inline uint8_t* putRecordValue(const kovqvMsgField& field, uint8_t* p) {
  const uint8_t type = field.type;
  if constexpr (kSize == 1) {
    *p = field.data.u8;
    return p + 1;
  } else if constexpr (kSize == 2) {
    if (type == KOVQVMSG_IPPORT16) {
      std::memcpy(p, &field.data, 2);  // network byte order already
      return p + 2;
    }
    return put16(p, field.data.u16);
  } else if constexpr (kSize == 4) {
    if (type == KOVQVMSG_BOOL) return put32(p, field.data.boolean != 0 ? 1 : 0);
    if (type == KOVQVMSG_IPADDR32) {
      std::memcpy(p, &field.data, 4);  // network byte order already
      return p + 4;
    }
    return put32(p, bitsOf<uint32_t>(field.data));
  } else if constexpr (kSize == 8) {
    return put64(p, bitsOf<uint64_t>(field.data));
  } else {
    static_assert(kSize == 12, "a fixed size of a field");
    p = put64(p, static_cast<uint64_t>(field.data.date.sec));
    return put32(p, field.data.date.word);
  }
}

// The head of a field without an id up to its name: type, id 0 and the name's length.
inline uint8_t* putPlainHead(uint8_t* p, uint8_t type, uint16_t nameLen) {
  p[0] = type;
  p[1] = 0;  // the id
  p[2] = 0;
  return put16(p + 3, nameLen);
}

// A field of text (kSize 0) or of a fixed size other than 0 and the variable one,
// written where it goes without a record of it in between.
template <uint8_t kSize>
inline kovqv_status appendShort(__kovqvMsgEncoder& e, const char* name, uint32_t nameLen, const kovqvMsgField* field) {
  if (checkGivenName(name, &nameLen) != KOVQV_OK || field->id != 0) return KOVQV_INVALID_ARG;
  // A name left out has no length (checkGivenName refuses one with a length).
  uint32_t size = kSize;
  const char* text = nullptr;
  if constexpr (kSize == 0) {
    text = field->data.str;
    if (text == nullptr) return KOVQV_INVALID_ARG;
    const size_t n = std::strlen(text);
    if (n >= std::numeric_limits<uint32_t>::max()) return KOVQV_LIMIT_REACHED;
    size = static_cast<uint32_t>(n + 1);
  }
  __kovqvMsgEncoder::Open& into = e.open.back();
  if (into.count >= kMaxFields) return KOVQV_LIMIT_REACHED;
  const uint64_t need = kFieldHeaderSize + uint64_t{nameLen} + size;
  if (need > kMostEncoded - e.size) return KOVQV_PAYLOAD_TOO_LARGE;
  reserveEncoding(e, static_cast<size_t>(need));
  uint8_t* p = putPlainHead(e.bytes.get() + e.size, field->type,
                            name != nullptr ? static_cast<uint16_t>(nameLen) : kNoName);
  p = putBytes(p, name, nameLen);
  p = put64(p, (uint64_t{1} << 32) | size);  // count, then data length
  if constexpr (kSize == 0) {
    p = putBytes(p, text, size);
  } else {
    p = putRecordValue<kSize>(*field, p);
  }
  e.size = static_cast<size_t>(p - e.bytes.get());
  ++into.count;
  return KOVQV_OK;
}

// Any other field: checked as kovqvMsg_AddFieldN checks it, then encoded from its record.
kovqv_status appendOther(__kovqvMsgEncoder& e, const char* name, uint32_t nameLen, const kovqvMsgField* field) {
  Field f;
  const uint32_t level = e.baseLevel + static_cast<uint32_t>(e.open.size()) - 1;
  kovqv_status s = encodableField(name, nameLen, field, level, &f);
  if (s != KOVQV_OK) return s;
  uint64_t nested = f.size;
  if (f.type == KOVQVMSG_MSG) {
    uint32_t n = 0;
    if ((s = encodedSize(*f.data.msg, &n)) != KOVQV_OK) return s;
    nested = n;
  }
  return appendEncoded(e, f, nested);
}

// What kovqvMsgEncoder_AddFieldN does for one field of a begun encoder.
inline kovqv_status appendField(__kovqvMsgEncoder& e, const char* name, uint32_t nameLen, const kovqvMsgField* field) {
  // Most fields are of a fixed size or text: what kovqvMsg_AddFieldN checks of them (as
  // its own short way checks them), then the field written where it goes, by a write of
  // its own per size.
  const uint8_t type = field->type;
  if (type == KOVQVMSG_STRING) return appendShort<0>(e, name, nameLen, field);
  switch (kTypes.size[type]) {
    case 1: return appendShort<1>(e, name, nameLen, field);
    case 2: return appendShort<2>(e, name, nameLen, field);
    case 4: return appendShort<4>(e, name, nameLen, field);
    case 8: return appendShort<8>(e, name, nameLen, field);
    case 12: return appendShort<12>(e, name, nameLen, field);
    default: return appendOther(e, name, nameLen, field);
  }
}

// Copies a name of 1 to 16 bytes to p: true when there is no NUL among them. Bytes are
// stored either way; read back as they were stored (the same words at the same places).
inline bool putShortName(uint8_t* p, const char* name, uint32_t n) {
  copyShort(p, name, n);
  return !hasNul(p, n);
}

// The fields of a run, each as appendField would add it: `done` of them went in. The
// fields most runs hold (a value of a fixed size or a text, under a short name without
// a NUL, without an id) are written straight from the run, with the encoding's end and
// the open message's count held here between them; any other, or one that needs more
// room than is made, goes the general way.
kovqv_status appendFields(__kovqvMsgEncoder& e, const kovqvMsgFieldN* fields, uint32_t count, uint32_t& done) {
  __kovqvMsgEncoder::Open& into = e.open.back();
  uint8_t* p = e.bytes.get() + e.size;
  const uint8_t* end = e.bytes.get() + e.capacity;
  uint32_t added = into.count;
  for (uint32_t i = 0; i < count; ++i) {
    const kovqvMsgFieldN& one = fields[i];
    const kovqvMsgField& field = one.field;
    const uint8_t type = field.type;
    const uint32_t fixed = kTypes.size[type];  // 1, 2, 4, 8 or 12 for the fixed sizes
    const uint32_t n = one.nameLen;
    const bool text = type == KOVQVMSG_STRING;
    if ((text || fixed - 1 < 12) && field.id == 0 && one.name != nullptr && n - 1 < 16 && added < kMaxFields &&
        (!text || field.data.str != nullptr)) {
      const size_t size = text ? std::strlen(field.data.str) + 1 : fixed;
      // Written before the name is known to hold no NUL: it counts only once it does.
      if (size <= std::numeric_limits<uint32_t>::max() && static_cast<size_t>(end - p) >= kFieldHeaderSize + n + size &&
          putShortName(p + 5, one.name, n)) {
        p = putPlainHead(p, type, static_cast<uint16_t>(n)) + n;  // the name is in place
        p = put64(p, (uint64_t{1} << 32) | size);                 // count, then data length
        switch (fixed) {
          case 1:
            p = putRecordValue<1>(field, p);
            break;
          case 2:
            p = putRecordValue<2>(field, p);
            break;
          case 4:
            p = putRecordValue<4>(field, p);
            break;
          case 8:
            p = putRecordValue<8>(field, p);
            break;
          case 12:
            p = putRecordValue<12>(field, p);
            break;
          default:  // text
            p = putBytes(p, field.data.str, size);
            break;
        }
        ++added;
        continue;
      }
    }
    // The general way, with the state held here handed back to the encoder; `done`
    // counts what went in should it throw.
    e.size = static_cast<size_t>(p - e.bytes.get());
    into.count = added;
    done = i;
    const kovqv_status s = appendField(e, one.name, one.nameLen, &field);
    if (s != KOVQV_OK) return s;
    p = e.bytes.get() + e.size;
    end = e.bytes.get() + e.capacity;
    added = into.count;
  }
  e.size = static_cast<size_t>(p - e.bytes.get());
  into.count = added;
  done = count;
  return KOVQV_OK;
}

}  // namespace

}  // namespace kovqv_internal

extern "C" kovqv_status kovqvMsgEncoder_Create(kovqvMsgEncoder** encoder) try {
  if (encoder == nullptr) return KOVQV_INVALID_ARG;
  *encoder = new __kovqvMsgEncoder;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsgEncoder_Destroy(kovqvMsgEncoder* encoder) {
  delete encoder;
  return KOVQV_OK;
}

extern "C" kovqv_status kovqvMsgEncoder_Begin(kovqvMsgEncoder* encoder, uint32_t level) try {
  if (encoder == nullptr || level > kMaxDepth) return KOVQV_INVALID_ARG;
  __kovqvMsgEncoder& e = *encoder;
  e.size = 0;
  e.open.clear();
  e.started = false;
  reserveEncoding(e, kMsgHeaderSize);
  e.size = kMsgHeaderSize;  // the field count, written when asked for
  e.open.push_back({0, 0});
  e.baseLevel = level;
  e.started = true;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsgEncoder_AddFieldN(kovqvMsgEncoder* encoder, const char* name, uint32_t nameLen,
                                                  const kovqvMsgField* field) try {
  if (encoder == nullptr || field == nullptr || !encoder->started) return KOVQV_INVALID_ARG;
  return appendField(*encoder, name, nameLen, field);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsgEncoder_AddFieldsN(kovqvMsgEncoder* encoder, const kovqvMsgFieldN* fields,
                                                   uint32_t count, uint32_t* added) {
  if (added != nullptr) *added = 0;
  if (encoder == nullptr || (fields == nullptr && count != 0) || !encoder->started) return KOVQV_INVALID_ARG;
  uint32_t done = 0;
  kovqv_status s = KOVQV_OK;
  try {
    s = appendFields(*encoder, fields, count, done);
  } catch (...) {
    s = kovqv_internal::exceptionStatus();  // out of memory: what went in before it stays
  }
  if (added != nullptr) *added = done;
  return s;
}

extern "C" kovqv_status kovqvMsgEncoder_BeginMsgN(kovqvMsgEncoder* encoder, const char* name, uint32_t nameLen,
                                                  uint16_t id) try {
  if (encoder == nullptr || !encoder->started) return KOVQV_INVALID_ARG;
  __kovqvMsgEncoder& e = *encoder;
  // The checks of kovqvMsg_AddNewMsgN, in its order: the name, the id, the depth, then
  // what any field is refused for.
  if (checkGivenName(name, &nameLen) != KOVQV_OK || id != 0) return KOVQV_INVALID_ARG;
  const uint32_t level = e.baseLevel + static_cast<uint32_t>(e.open.size()) - 1;
  if (level + 1 > kMaxDepth) return KOVQV_MSG_TOO_DEEP;
  __kovqvMsgEncoder::Open& into = e.open.back();
  if (into.count >= kMaxFields) return KOVQV_LIMIT_REACHED;
  const uint64_t need = kFieldHeaderSize + uint64_t{name != nullptr ? nameLen : 0u} + kMsgHeaderSize;
  if (need > kMostEncoded - e.size) return KOVQV_PAYLOAD_TOO_LARGE;
  reserveEncoding(e, static_cast<size_t>(need));
  // Written as an empty message, whose length and field count EndMsg sets.
  Field f{};
  f.name = name;
  f.nameLen = static_cast<uint16_t>(nameLen);
  f.type = KOVQVMSG_MSG;
  uint8_t* p = putHead(f, e.bytes.get() + e.size);
  p = put64(p, (uint64_t{1} << 32) | kMsgHeaderSize);  // count, then data length
  p = put32(p, 0);
  e.size = static_cast<size_t>(p - e.bytes.get());
  ++into.count;
  e.open.push_back({e.size - kMsgHeaderSize, 0});
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsgEncoder_EndMsg(kovqvMsgEncoder* encoder) try {
  if (encoder == nullptr || !encoder->started || encoder->open.size() < 2) return KOVQV_INVALID_ARG;
  __kovqvMsgEncoder& e = *encoder;
  const __kovqvMsgEncoder::Open closed = e.open.back();
  e.open.pop_back();
  uint8_t* at = e.bytes.get() + closed.countAt;
  put32(at, closed.count);
  put32(at - 4, static_cast<uint32_t>(e.size - closed.countAt));  // the field's data length
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsgEncoder_GetBytes(kovqvMsgEncoder* encoder, const void** bytes, uint32_t* size) try {
  if (encoder == nullptr || bytes == nullptr || size == nullptr) return KOVQV_INVALID_ARG;
  if (!encoder->started || encoder->open.size() != 1) return KOVQV_INVALID_ARG;
  put32(encoder->bytes.get(), encoder->open.front().count);
  *bytes = encoder->bytes.get();
  *size = static_cast<uint32_t>(encoder->size);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_SpliceEncoding(kovqvMsg* msg, const kovqvMsg* at, const kovqvMsgEncoder* encoder) try {
  if (msg == nullptr || msg->parent != nullptr) return KOVQV_INVALID_ARG;
  // What was measured of the message holds with the encoding or without it only.
  msg->knownSize.store(0, std::memory_order_relaxed);
  if (encoder == nullptr) {
    msg->splice = nullptr;
    return KOVQV_OK;
  }
  if (at == nullptr || at->parent != msg || !encoder->started || encoder->open.size() != 1 ||
      encoder->baseLevel != 1) {
    return KOVQV_INVALID_ARG;
  }
  auto& e = const_cast<__kovqvMsgEncoder&>(*encoder);
  put32(e.bytes.get(), e.open.front().count);
  e.at = at;
  e.taken = false;
  msg->splice = encoder;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsgEncoder_KeepHead(kovqvMsgEncoder* encoder, uint32_t fields, kovqv_bool unchanged) {
  if (encoder == nullptr) return KOVQV_INVALID_ARG;
  // An encoding kept of another number of fields is not theirs.
  if (unchanged == 0 || fields != encoder->headFields) encoder->headKept = false;
  encoder->headFields = fields;
  return KOVQV_OK;
}

extern "C" kovqv_status kovqvMsg_SpliceTaken(const kovqvMsg* msg, kovqv_bool* taken) {
  if (msg == nullptr || taken == nullptr) return KOVQV_INVALID_ARG;
  *taken = msg->splice != nullptr && msg->splice->taken ? 1 : 0;
  return KOVQV_OK;
}
