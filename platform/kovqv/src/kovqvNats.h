// The network transport over a NATS server. One buffered connection per transport
// carries plain sends and the listeners' subscriptions; a second connection, made on
// first use, writes requests and replies at once (the client otherwise holds a
// buffered publish back for about a millisecond) and receives the replies of
// kovqvTransport_SendRequest through one subscription on a per-transport inbox prefix.
#ifndef KOVQV_NATS_H
#define KOVQV_NATS_H

#include "kovqv.h"
#include "kovqvFrame.h"
#include "kovqvSendGate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kovqv_internal {

struct DaemonAddress;
struct Event;
struct NatsLink;

// Connects to the daemon (starting this host's daemon on demand). `prefix` keeps
// services and networks apart on one server. On failure the thread's error detail
// names the daemon and the fix.
kovqv_status natsOpenLink(const DaemonAddress& addr, const std::string& prefix,
                          std::shared_ptr<NatsLink>& out);
// Flushes and closes; later calls on the link fail with KOVQV_CLOSED. Idempotent. An
// error (with the thread's error detail) when the final flush failed, so what was
// sent last may not have reached the daemon.
kovqv_status closeLink(NatsLink& link);
// Waits until the daemon has had everything sent so far on the buffered connection,
// at most `seconds`; KOVQV_TIMEOUT or KOVQV_CLOSED (with the thread's error detail)
// when it did not answer in time.
kovqv_status natsFlush(NatsLink& link, double seconds);
// Tells the link its transport's handle, which its advisories go to.
void setLinkTransport(NatsLink& link, uint32_t transport);
// Decodes a frame that came from the network on `subject` (without its prefix) and
// queues it for the listener, within its pending bound; a frame that does not decode
// is dropped and counted for the BADFRAME advisory. `alone`: nothing waits behind it
// on the network client's side (see runBorrowedLocked).
void deliverNetworkFrame(const std::shared_ptr<Event>& ev, std::string_view subject, const uint8_t* data,
                         size_t size, bool alone = false);

// Subscribes for a listener; returns once the daemon knows of it.
kovqv_status natsListen(NatsLink& link, const std::shared_ptr<Event>& ev, void** sub);
void releaseSubscriptions(const std::vector<void*>& subs);
// The network client's own subscription behind a listener's, for a look at what it holds.
void* natsClientSubscription(void* sub);
// What the client's subscription may hold for its listener, beyond which it drops.
void natsSetPendingLimits(void* sub, uint64_t maxMessages, uint64_t maxBytes);

// A sending thread's buffers, kept from one send to the next so that a plain send
// allocates nothing once warmed up.
struct NatsScratch {
  FrameBuffer frame;
  std::string wire;          // the prefixed subject of the last send
  uint64_t wireLink = 0;     // NatsLink::serial of the link `wire` was made for
  uint64_t wireKey = 0;      // NatsSubject::key of the subject it was made of; 0: none
  SendSlot slot;             // passes links' send gates, so a closing link waits for it
};

// A send subject as the caller checked it: its text, whether it is an inbox (a reply),
// and a key that stays the same while the sending thread sends on the same subject
// (0 when unknown), so the prefixed form is rebuilt only when the subject changes.
struct NatsSubject {
  std::string_view text;
  bool inbox = false;
  uint64_t key = 0;
};

// With `cm`, the frame carries that certified metadata.
kovqv_status natsSend(NatsLink& link, NatsScratch& scratch, const NatsSubject& subject, const kovqvMsg* msg,
                      const char* replySubject, size_t replyLength, const CmMeta* cm = nullptr);
kovqv_status natsRequest(NatsLink& link, std::string_view subject, const kovqvMsg* msg, kovqvMsg** reply,
                         double seconds);

// Frames from the network that could not be decoded, since the process started.
uint64_t droppedFrameCount();

}  // namespace kovqv_internal

#endif
