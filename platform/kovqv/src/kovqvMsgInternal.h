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
// back to its sender); after a failure the caller frees it. With `kept` (a copy for
// in-process listeners), a copy made afresh in it (the shapes differed) is marked as a
// kept copy (markKeptCopy); one of the same shape keeps the mark it has.
kovqv_status copyInto(const kovqvMsg* src, kovqvMsg* dst, bool kept = false);

// Delivery ownership. While the library owns a message (during a callback),
// kovqvMsg_Destroy refuses it and kovqvMsg_Detach hands it to the caller.
void markLibraryOwned(kovqvMsg* msg);

// Ends library ownership after the callback. Returns true when the message was
// detached meanwhile, in which case the library must not free it.
bool releaseLibraryOwnership(kovqvMsg* msg);

// A copy the library makes for its in-process listeners keeps the mark from its making
// on: through each delivery, back to its sender and into the copy made in it next. A
// dispatcher then only reads the mark's line, which stays shared among the cores that
// read it, where two stores into it for every delivery each waited for it to come
// over from another core. While it rests between deliveries nobody but the library
// refers to it; the library frees it with freeMsg.
void markKeptCopy(kovqvMsg* msg);

// The library ownership of a delivery of `msg`: true when it is a kept copy, marked
// already, else marks it as markLibraryOwned does.
bool beginDelivery(kovqvMsg* msg);

// Ends the ownership beginDelivery gave (`kept`: what it returned); a kept copy keeps
// its mark unless the callback's code took it. True when it was detached meanwhile, as
// for releaseLibraryOwnership.
bool endDelivery(kovqvMsg* msg, bool kept);

// Drops the mark of a kept copy that goes to a caller, who owns it from then on (the
// reply to a request).
void handToCaller(kovqvMsg* msg);

// Frees a message of the library's own that no callback holds, a kept copy too (which
// kovqvMsg_Destroy refuses as held by the library); nothing for null.
void freeMsg(kovqvMsg* msg);

}  // namespace kovqv_internal

#endif
