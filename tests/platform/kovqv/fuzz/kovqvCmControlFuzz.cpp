// Fuzz target for certified-delivery and distributed-queue control traffic: a frame
// from the network (with or without certified metadata in its header) handed to a
// certified transport's control handling, and, when it carries a sequence, to a
// certified listener as a data message; then to a distributed-queue member that is
// its queue's scheduler (heartbeats, tasks, completions, resends). The transport
// sends, keeps messages for a pre-registered listener and listens, so registrations,
// confirmations, resends and held messages all have state to act on. Beyond not
// crashing, it checks that the ledger review still reads.

#include "kovqvcm.h"
#include "kovqvCm.h"
#include "kovqvFrame.h"
#include "kovqvMsgImpl.h"
#include "kovqvRuntime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace kovqv_internal;

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "kovqv control fuzz check failed: %s\n", what);
    std::abort();
  }
}

void onData(kovqvEvent, kovqvMsg*, void*) {}

struct Bus {
  kovqvQueue queue = 0;
  kovqvcmTransport cm = 0;
  kovqvEvent listener = 0;
  kovqvcmTransport member = 0;
  kovqvEvent worker = 0;
  Bus() {
    require(kovqv_Open() == KOVQV_OK, "open");
    kovqvTransport t = 0;
    require(kovqvTransport_Create(&t, "fuzz", nullptr, "inproc") == KOVQV_OK, "transport");
    require(kovqvQueue_Create(&queue) == KOVQV_OK, "queue");
    require(kovqvcmTransport_Create(&cm, t, "F", 0, nullptr, 0, nullptr) == KOVQV_OK, "certified transport");
    require(kovqvcmTransport_AddListener(cm, "L", "a.b") == KOVQV_OK, "pre-registration");
    for (int i = 0; i < 3; ++i) {
      kovqvMsg* m = nullptr;
      kovqvMsg_Create(&m);
      kovqvMsg_SetSendSubject(m, "a.b");
      require(kovqvcmTransport_Send(cm, m) == KOVQV_OK, "send");
      kovqvMsg_Destroy(m);
    }
    require(kovqvcmEvent_CreateListener(&listener, queue, onData, cm, "a.>", nullptr) == KOVQV_OK, "listener");
    require(kovqvcmTransport_CreateDistributedQueueEx(&member, t, "D", 1, 4, 1, 0.01, 0.02) == KOVQV_OK, "member");
    require(kovqvcmEvent_CreateListener(&worker, queue, onData, member, "a.>", nullptr) == KOVQV_OK, "worker");
    // Alone in its queue, it becomes the scheduler after the activation time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bus* bus = new Bus;
  std::vector<uint8_t> frame(data, data + size);
  kovqvMsg* m = nullptr;
  std::string reply;
  if (decodeFrame(frame.data(), frame.size(), &m, reply) != KOVQV_OK) return 0;
  kovqvMsg_SetSendSubject(m, "_CM.F");
  handleControlMessage(bus->cm, m);
  if (m->cm && m->cm->seq) {
    kovqvMsg_SetSendSubject(m, "a.b");
    injectToListener(bus->listener, m);
    m = nullptr;
    while (kovqvQueue_TimedDispatch(bus->queue, 0) == KOVQV_OK) {
    }
  }
  if (m) kovqvMsg_Destroy(m);
  m = nullptr;
  if (decodeFrame(frame.data(), frame.size(), &m, reply) != KOVQV_OK) return 0;
  handleControlMessage(bus->member, m);
  kovqvMsg_Destroy(m);
  while (kovqvQueue_TimedDispatch(bus->queue, 0) == KOVQV_OK) {
  }
  require(kovqvcmTransport_ReviewLedger(
              bus->cm, [](kovqvcmTransport, const char*, kovqvMsg*, void*) -> void* { return nullptr; }, ">",
              nullptr) == KOVQV_OK,
          "review");
  return 0;
}
