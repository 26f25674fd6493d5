#include "kovqvFrame.h"

#include "kovqvMsgImpl.h"
#include "kovqvMsgInternal.h"
#include "kovqvSubject.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace kovqv_internal {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'F', '1'};
// Magic, version and a header length of 0: the frame's start without header tags.
constexpr std::array<uint8_t, 9> kBareHeader = {'K', 'V', 'F', '1', kFrameVersion, 0, 0, 0, 0};

void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint32_t getU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t getU64(const uint8_t* p) { return (uint64_t{getU32(p)} << 32) | getU32(p + 4); }

void putTag(std::string& out, uint8_t tag, std::string_view value) {
  uint8_t head[5];
  head[0] = tag;
  putU32(head + 1, static_cast<uint32_t>(value.size()));
  out.append(reinterpret_cast<const char*>(head), 5).append(value);
}

void putTagU64(std::string& out, uint8_t tag, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (56 - 8 * i));
  putTag(out, tag, std::string_view(b, 8));
}

// The header tags of certified metadata; empty without.
std::string cmTags(const CmMeta* cm) {
  std::string out;
  if (!cm) return out;
  putTag(out, kTagCmSender, cm->sender);
  putTagU64(out, kTagCmSequence, cm->seq);
  putTagU64(out, kTagCmEpoch, cm->epoch);
  if (!cm->subject.empty()) putTag(out, kTagCmSubject, cm->subject);
  if (!cm->control.empty()) putTag(out, kTagCmControl, cm->control);
  if (cm->task) putTagU64(out, kTagCmTask, cm->task);
  return out;
}

// Writes magic, version and header at p; the frame's length so far.
size_t putHeader(uint8_t* p, const char* reply, size_t n, std::string_view extra = {}) {
  size_t headerLen = (n ? 5 + n : 0) + extra.size();
  std::memcpy(p, kMagic, 4);
  p[4] = kFrameVersion;
  putU32(p + 5, static_cast<uint32_t>(headerLen));
  size_t at = 9;
  if (n) {
    p[9] = kTagReplySubject;
    putU32(p + 10, static_cast<uint32_t>(n));
    std::memcpy(p + 14, reply, n);
    at += 5 + n;
  }
  if (!extra.empty()) std::memcpy(p + at, extra.data(), extra.size());
  return 9 + headerLen;
}

void reserveFrame(FrameBuffer& out, size_t n) {
  if (n <= out.capacity) return;
  size_t c = std::max<size_t>({n, out.capacity * 2, 256});
  out.bytes.reset(new uint8_t[c]);  // uninitialised on purpose
  out.capacity = c;
}

}  // namespace

// Layout: magic(4) version(1) headerLength(u32) { tag(u8) length(u32) value }* body.
kovqv_status encodeFrame(const kovqvMsg* msg, const char* replySubject, std::vector<uint8_t>& out) {
  size_t n = replySubject ? std::strlen(replySubject) : 0;
  if (n > UINT32_MAX - 5) return KOVQV_INVALID_SUBJECT;
  out.resize(14 + n);
  out.resize(putHeader(out.data(), replySubject, n));
  return encodeMessage(msg, out);
}

namespace {

// The frame with `extra` (header tags) after the reply subject.
kovqv_status encodeFrameWith(const kovqvMsg* msg, const char* replySubject, size_t n, std::string_view extra,
                             FrameBuffer& out) {
  if (n > UINT32_MAX - 5) return KOVQV_INVALID_SUBJECT;
  const size_t head = 14 + n + extra.size();  // the most a header takes
  reserveFrame(out, head + 64);
  size_t at = putHeader(out.bytes.get(), replySubject, n, extra);
  size_t body = encodeMessageInto(msg, out.bytes.get() + at, out.capacity - at);
  if (body == 0) {
    // Outgrew the buffer (or cannot be encoded at all): size it, grow, write again.
    uint32_t need = 0;
    kovqv_status s = encodedSize(*msg, &need);
    if (s != KOVQV_OK) return s;
    reserveFrame(out, at + need);
    at = putHeader(out.bytes.get(), replySubject, n, extra);
    body = encodeMessageInto(msg, out.bytes.get() + at, out.capacity - at);
    if (body == 0) return KOVQV_PAYLOAD_TOO_LARGE;
  }
  out.size = at + body;
  return KOVQV_OK;
}

}  // namespace

kovqv_status encodeFrame(const kovqvMsg* msg, const char* replySubject, size_t n, FrameBuffer& out,
                         const CmMeta* cm) {
  if (!cm && n == 0 && out.capacity > kBareHeader.size()) {
    // Most sends carry neither a reply subject nor certified metadata: their header is
    // always the same bytes.
    uint8_t* p = out.bytes.get();
    std::memcpy(p, kBareHeader.data(), kBareHeader.size());
    size_t body = encodeMessageInto(msg, p + kBareHeader.size(), out.capacity - kBareHeader.size());
    if (body != 0) {
      out.size = kBareHeader.size() + body;
      return KOVQV_OK;
    }
  }
  if (!cm) return encodeFrameWith(msg, replySubject, n, {}, out);
  return encodeFrameWith(msg, replySubject, n, cmTags(cm), out);
}

kovqv_status decodeFrame(const uint8_t* data, size_t size, kovqvMsg** msg, std::string& reply) {
  return decodeFrame(data, size, msg, reply, nullptr);
}

kovqv_status decodeFrame(const uint8_t* data, size_t size, kovqvMsg** msg, std::string& reply, kovqvMsg* reuse) {
  struct Unused {
    kovqvMsg* m;
    ~Unused() {
      freeMsg(m);  // it may be a copy the library keeps (markKeptCopy)
    }
  } unused{reuse};
  *msg = nullptr;
  reply.clear();
  if (!data || size < 9 || std::memcmp(data, kMagic, 4) != 0) return KOVQV_INVALID_MSG;
  if (data[4] != kFrameVersion) return KOVQV_INVALID_MSG;
  uint32_t headerLen = getU32(data + 5);
  size_t pos = 9;
  if (headerLen > size - pos) return KOVQV_INVALID_MSG;
  size_t headerEnd = pos + headerLen;
  CmMeta cm;
  bool certified = false;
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
    } else if (tag == kTagCmSender) {
      cm.sender.assign(reinterpret_cast<const char*>(data + pos), len);
      certified = true;
    } else if (tag == kTagCmSequence || tag == kTagCmEpoch || tag == kTagCmTask) {
      if (len != 8) return KOVQV_INVALID_MSG;
      uint64_t v = getU64(data + pos);
      (tag == kTagCmSequence ? cm.seq : tag == kTagCmEpoch ? cm.epoch : cm.task) = v;
    } else if (tag == kTagCmSubject || tag == kTagCmControl) {
      // Both are sent on or delivered under: only plain subjects pass.
      std::string r(reinterpret_cast<const char*>(data + pos), len);
      if (!isValidSubject(r, false)) return KOVQV_INVALID_MSG;
      (tag == kTagCmSubject ? cm.subject : cm.control) = std::move(r);
    }
    pos += len;  // unknown tags come from newer writers and are skipped
  }
  // A sequence without its sender could be confirmed to nobody.
  if (!certified && (cm.seq || cm.task)) return KOVQV_INVALID_MSG;
  unused.m = nullptr;
  kovqv_status s = decodeMessage(data + headerEnd, size - headerEnd, msg, reuse);
  if (s == KOVQV_OK && certified) {
    try {
      (*msg)->cm.reset(new CmMeta(std::move(cm)));
    } catch (const std::bad_alloc&) {
      kovqvMsg_Destroy(*msg);
      *msg = nullptr;
      return KOVQV_NO_MEMORY;
    }
  }
  return s;
}

}  // namespace kovqv_internal
