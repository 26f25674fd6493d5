// The JMS client library's broker inside the process against the bus layer's
// in-process transport, in one run: a message of 100 B and of 10 KB sent and then
// received without waiting, one at a time (items per second are messages through);
// and a queue receiver with a three-term selector against one with none.
#include "JmsBenchQueue.h"
#include "kovdlx.h"
#include "kovqv.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

struct JmsQueue : JmsBenchQueue {
  JmsQueue(const char* broker, const char* selector, std::size_t bytes) : JmsBenchQueue(broker, "bench", selector, bytes) {
    // What the kit's envelope puts on every message.
    kovdlxMsg_SetShortProperty(message, "yx_type", 2);
    kovdlxMsg_SetShortProperty(message, "yx_pfmt", 1);
    kovdlxMsg_SetStringProperty(message, "yx_ver", "5.4");
  }

  bool roundTrip() {
    if (kovdlxQueueSender_SendToQueueEx(sender, queue, message, 1, 4, 0) != KOVDLX_OK) return false;
    __kovdlxMsg* got = nullptr;
    if (kovdlxMsgConsumer_ReceiveNoWait(receiver, &got) != KOVDLX_OK) return false;
    kovdlxMsg_Destroy(got);
    return true;
  }
};

void runJms(benchmark::State& state, const char* broker, const char* selector) {
  JmsQueue q(broker, selector, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (!q.roundTrip()) {
      state.SkipWithError("send or receive failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_JmsQueueSendReceive(benchmark::State& state) { runJms(state, "mem://bench.plain", nullptr); }

void BM_JmsQueueSelector3Terms(benchmark::State& state) {
  runJms(state, "mem://bench.selector", "yx_type = 2 AND yx_pfmt > 0 AND yx_ver IN ('5.4', '5.0')");
}

// The same bytes over the bus: one opaque field, sent to a listener whose queue is
// then dispatched without waiting.
void BM_BusInProcessSendDispatch(benchmark::State& state) {
  kovqv_Open();
  kovqvTransport transport = 0;
  kovqvTransport_Create(&transport, "bench", nullptr, "inproc");
  kovqvQueue queue = 0;
  kovqvQueue_Create(&queue);
  kovqvEvent listener = 0;
  int got = 0;
  kovqvEvent_CreateListener(&listener, queue, [](kovqvEvent, kovqvMsg*, void* c) { ++*static_cast<int*>(c); },
                            transport, "bench.queue", &got);
  kovqvMsg* message = nullptr;
  kovqvMsg_Create(&message);
  kovqvMsg_SetSendSubject(message, "bench.queue");
  const std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  kovqvMsg_AddOpaqueEx(message, "data", body.data(), static_cast<uint32_t>(body.size()), 0);
  kovqvMsg_AddI32Ex(message, "yx_type", 2, 0);
  kovqvMsg_AddI32Ex(message, "yx_pfmt", 1, 0);
  kovqvMsg_AddStringEx(message, "yx_ver", "5.4", 0);
  for (auto _ : state) {
    if (kovqvTransport_Send(transport, message) != KOVQV_OK || kovqvQueue_TimedDispatch(queue, 0) != KOVQV_OK) {
      state.SkipWithError("send or dispatch failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  kovqvMsg_Destroy(message);
  kovqvEvent_DestroyEx(listener, nullptr);
  kovqvQueue_DestroyEx(queue, nullptr, nullptr);
  kovqvTransport_Destroy(transport);
  kovqv_Close();
}

BENCHMARK(BM_JmsQueueSendReceive)->Arg(100)->Arg(10 * 1024);
BENCHMARK(BM_BusInProcessSendDispatch)->Arg(100)->Arg(10 * 1024);
BENCHMARK(BM_JmsQueueSelector3Terms)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
