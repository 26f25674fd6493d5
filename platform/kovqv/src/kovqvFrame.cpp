#include "kovqvFrame.h"

#include "kovqvMsgInternal.h"
#include "kovqvSubject.h"

#include <cstring>

namespace kovqv_internal {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'F', '1'};

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t getU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// Layout: magic(4) version(1) headerLength(u32) { tag(u8) length(u32) value }* body.
kovqv_status encodeFrame(const kovqvMsg* msg, const char* replySubject, std::vector<uint8_t>& out) {
  size_t n = replySubject ? std::strlen(replySubject) : 0;
  if (n > UINT32_MAX - 5) return KOVQV_INVALID_SUBJECT;
  size_t headerLen = n ? 5 + n : 0;
  out.assign(9 + headerLen, 0);
  uint8_t* p = out.data();
  std::memcpy(p, kMagic, 4);
  p[4] = kFrameVersion;
  putU32(p + 5, static_cast<uint32_t>(headerLen));
  if (n) {
    p[9] = kTagReplySubject;
    putU32(p + 10, static_cast<uint32_t>(n));
    std::memcpy(p + 14, replySubject, n);
  }
  return encodeMessage(msg, out);
}

kovqv_status decodeFrame(const uint8_t* data, size_t size, kovqvMsg** msg, std::string& reply) {
  *msg = nullptr;
  reply.clear();
  if (!data || size < 9 || std::memcmp(data, kMagic, 4) != 0) return KOVQV_INVALID_MSG;
  if (data[4] != kFrameVersion) return KOVQV_INVALID_MSG;
  uint32_t headerLen = getU32(data + 5);
  size_t pos = 9;
  if (headerLen > size - pos) return KOVQV_INVALID_MSG;
  size_t headerEnd = pos + headerLen;
  while (pos < headerEnd) {
    if (headerEnd - pos < 5) return KOVQV_INVALID_MSG;
    uint8_t tag = data[pos];
    uint32_t len = getU32(data + pos + 1);
    pos += 5;
    if (len > headerEnd - pos) return KOVQV_INVALID_MSG;
    if (tag == kTagReplySubject) {
      std::string r(reinterpret_cast<const char*>(data + pos), len);
      // The reply subject is used to send on: a peer may not smuggle wildcards or
      // broken subjects into it.
      if (!isValidSubject(r, false)) return KOVQV_INVALID_MSG;
      reply = std::move(r);
    }
    pos += len;  // unknown tags come from newer writers and are skipped
  }
  return decodeMessage(data + headerEnd, size - headerEnd, msg);
}

}  // namespace kovqv_internal
