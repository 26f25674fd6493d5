// The payload of a message on the network: "KVF1", a version byte, a header of
// tagged values (the reply subject now; room for delivery metadata later, which an
// older reader skips), then the message encoding.
#ifndef KOVQV_FRAME_H
#define KOVQV_FRAME_H

#include "kovqv.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovqv_internal {

constexpr uint8_t kFrameVersion = 1;
constexpr uint8_t kTagReplySubject = 1;

kovqv_status encodeFrame(const kovqvMsg* msg, const char* replySubject, std::vector<uint8_t>& out);

// Strict: every length is checked against size. On success *msg is a new message
// (without subjects) and reply the reply subject, or empty.
kovqv_status decodeFrame(const uint8_t* data, size_t size, kovqvMsg** msg, std::string& reply);

}  // namespace kovqv_internal

#endif
