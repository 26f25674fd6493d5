// What the event side of the bus library needs of messages, beyond the C interface.
#ifndef KOVQV_MSG_INTERNAL_H
#define KOVQV_MSG_INTERNAL_H

#include "kovqv.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovqv_internal {

// Appends the message encoding of `msg` (its fields, as in the byte image after the
// image header) to `out`.
kovqv_status encodeMessage(const kovqvMsg* msg, std::vector<uint8_t>& out);

// Writes the message encoding of `msg` at `out` when it fits in `room` bytes, measuring
// it in the same pass, without touching the room beyond it: its length, or 0 when it
// did not fit or cannot be encoded (encodedSize then says which).
size_t encodeMessageInto(const kovqvMsg* msg, uint8_t* out, size_t room);

// Builds a new message from a message encoding. Strict: every length is checked
// against `size`; malformed input gives an error status and no message. With `reuse`
// (a message of the library's own that nobody else refers to) the message is built in
// it, keeping its storage; it is taken either way (freed on failure).
kovqv_status decodeMessage(const uint8_t* data, size_t size, kovqvMsg** out, kovqvMsg* reuse = nullptr);

// Makes `dst` what kovqvMsg_CreateCopy(src) would give, reusing its storage. `dst` is
// a message of the library's own that nobody else refers to (a delivered copy come
// back to its sender); after a failure the caller frees it.
kovqv_status copyInto(const kovqvMsg* src, kovqvMsg* dst);

// Delivery ownership. While the library owns a message (during a callback),
// kovqvMsg_Destroy refuses it and kovqvMsg_Detach hands it to the caller.
void markLibraryOwned(kovqvMsg* msg);

// Ends library ownership after the callback. Returns true when the message was
// detached meanwhile, in which case the library must not free it.
bool releaseLibraryOwnership(kovqvMsg* msg);

}  // namespace kovqv_internal

#endif
