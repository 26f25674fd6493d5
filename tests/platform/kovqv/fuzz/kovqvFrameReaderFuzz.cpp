// Fuzz target for the network frame reader: the bytes a peer publishes, decoded and
// delivered to a listener as a message from the server would be, then dispatched.
//
// Input: one byte n, then n bytes of subject (as received, without the service
// prefix), then the frame. Beyond not crashing, it checks that a frame is delivered
// exactly when it decodes on a subject the listener may receive, that the delivered
// message carries that subject, and that the listener's pending count is back at 0
// once its queue is drained.

#include "kovqv.h"
#include "kovqvFrame.h"
#include "kovqvNats.h"
#include "kovqvRuntime.h"
#include "kovqvSubject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kovqv_internal;

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "kovqv frame reader fuzz check failed: %s\n", what);
    std::abort();
  }
}

struct Seen {
  int delivered = 0;
  std::string subject;
};

void onMessage(kovqvEvent, kovqvMsg* m, void* closure) {
  auto* seen = static_cast<Seen*>(closure);
  seen->delivered++;
  const char* s = nullptr;
  require(kovqvMsg_GetSendSubject(m, &s) == KOVQV_OK && s, "a delivered message has its subject");
  seen->subject = s;
  const char* reply = nullptr;
  if (kovqvMsg_GetReplySubject(m, &reply) == KOVQV_OK && reply && *reply)
    require(isValidSubject(reply, false), "a reply subject one can send on");
  uint32_t n = 0;
  require(kovqvMsg_GetNumFields(m, &n) == KOVQV_OK, "field count");
  kovqvMsgField f{};
  for (uint32_t i = 0; i < n; ++i) require(kovqvMsg_GetFieldByIndex(m, &f, i) == KOVQV_OK, "field by index");
}

struct Bus {
  kovqvQueue queue = 0;
  std::shared_ptr<Event> listener;
  Seen seen;
  Bus() {
    require(kovqv_Open() == KOVQV_OK, "open");
    kovqvTransport t = 0;
    require(kovqvTransport_Create(&t, "fuzz", nullptr, "inproc") == KOVQV_OK, "transport");
    require(kovqvQueue_Create(&queue) == KOVQV_OK, "queue");
    kovqvEvent e = 0;
    require(kovqvEvent_CreateListener(&e, queue, onMessage, t, ">", &seen) == KOVQV_OK, "listener");
    std::lock_guard<std::mutex> lk(runtime().mu);
    listener = runtime().events.at(e);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bus* bus = new Bus;  // one bus for the whole run, as a long-lived listener has
  if (size == 0) return 0;
  size_t n = std::min<size_t>(data[0], size - 1);
  std::string subject(reinterpret_cast<const char*>(data + 1), n);
  // Copied, so that a read past the end is caught also when the caller's buffer is
  // larger than the frame.
  std::vector<uint8_t> frame(data + 1 + n, data + size);

  kovqvMsg* direct = nullptr;
  std::string reply;
  bool decodes = decodeFrame(frame.data(), frame.size(), &direct, reply) == KOVQV_OK;
  kovqvMsg_Destroy(direct);
  bool receivable = isValidSubject(subject, false) && subjectMatches(">", subject);

  bus->seen = Seen{};
  deliverNetworkFrame(bus->listener, subject, frame.data(), frame.size());
  while (kovqvQueue_TimedDispatch(bus->queue, 0) == KOVQV_OK) {
  }
  require(bus->seen.delivered == (decodes && receivable ? 1 : 0), "delivered exactly when it decodes and matches");
  if (bus->seen.delivered) require(bus->seen.subject == subject, "delivered on its subject");
  std::lock_guard<std::mutex> lk(runtime().mu);
  require(bus->listener->pendingMsgs == 0 && bus->listener->pendingBytes == 0, "nothing left pending");
  return 0;
}
