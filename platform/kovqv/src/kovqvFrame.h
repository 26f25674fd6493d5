// The payload of a message on the network: "KVF1", a version byte, a header of
// tagged values (the reply subject, and the certified-delivery metadata of a
// certified send; a reader skips tags it does not know), then the message encoding.
#ifndef KOVQV_FRAME_H
#define KOVQV_FRAME_H

#include "kovqv.h"
#include "kovqvCmMeta.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kovqv_internal {

constexpr uint8_t kFrameVersion = 1;
constexpr uint8_t kTagReplySubject = 1;
constexpr uint8_t kTagCmSender = 2;
constexpr uint8_t kTagCmSequence = 3;   // u64
constexpr uint8_t kTagCmEpoch = 4;      // u64
constexpr uint8_t kTagCmSubject = 5;
constexpr uint8_t kTagCmControl = 6;
constexpr uint8_t kTagCmTask = 7;       // u64

kovqv_status encodeFrame(const kovqvMsg* msg, const char* replySubject, std::vector<uint8_t>& out);

// A sending thread's frame, kept from one send to the next. It grows without being
// zero-filled: every byte of a frame is written before it is read.
struct FrameBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
  size_t size = 0;  // of the frame last encoded
};

// The same frame, encoded in place in one pass over the message (sized again only when
// it outgrows the buffer). Throws std::bad_alloc.
kovqv_status encodeFrame(const kovqvMsg* msg, const char* replySubject, size_t replyLength, FrameBuffer& out,
                         const CmMeta* cm = nullptr);

// Strict: every length is checked against size. On success *msg is a new message
// (without subjects, with the certified metadata the header carried) and reply the
// reply subject, or empty.
kovqv_status decodeFrame(const uint8_t* data, size_t size, kovqvMsg** msg, std::string& reply);
// The same, building the message in `reuse` (see decodeMessage), which it takes.
kovqv_status decodeFrame(const uint8_t* data, size_t size, kovqvMsg** msg, std::string& reply, kovqvMsg* reuse);

}  // namespace kovqv_internal

#endif
