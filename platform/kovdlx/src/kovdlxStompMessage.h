// How a message travels as a STOMP frame, and destinations as STOMP names.
//
// STOMP headers are strings, so each property that is not a string names its type in
// the "kovdlx-types" header beside it ("name=short,..."); a receiver of this library
// gets the same types back, any other client sees the texts. Selectors run in the
// broker, which holds every property as a string: yx_type = '2' matches, yx_type = 2
// does not (the broker's "convert_string_expressions:" selector prefix converts).
#ifndef KOVDLX_STOMP_MESSAGE_H
#define KOVDLX_STOMP_MESSAGE_H

#include "kovdlxDestinationImpl.h"
#include "kovdlxMessage.h"
#include "kovdlxStompFrame.h"

#include <memory>
#include <string>

namespace kovdlx {

// "/queue/N", "/topic/N", "/temp-queue/…" for this connection's temporary ones; a
// name that is a STOMP destination already (a received reply-to) is kept as it is.
std::string stompDestination(const __kovdlxDestination& destination);
__kovdlxDestination destinationFromStomp(const std::string& name);

struct SendOptions {
  int deliveryMode = 2;
  int priority = 4;
  long long timeToLive = 0;  // milliseconds; 0 or less: no expiry
  bool disableMessageId = false;
};

StompFrame sendFrame(const __kovdlxMsg& message, const __kovdlxDestination& destination, const SendOptions& options);

// The message a MESSAGE frame carries; null when the broker's frame lacks its destination.
std::unique_ptr<__kovdlxMsg> messageFromFrame(const StompFrame& frame);

}  // namespace kovdlx

#endif  // KOVDLX_STOMP_MESSAGE_H
