// Committed transactions of ten messages against ten plain sends, on one in-process
// transport with a dispatcher thread: an iteration sends its ten and waits until the
// listener saw all of them (the plain run's flush), the transactional one after Begin,
// ten kovqvtxTransport_Send and Commit, its listener confirming each message at once.
// Compare the items/s (transactions or rounds per second). Nothing is asserted.
#include "kovqvtx.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kPerRound = 10;

struct Counter {
  std::atomic<int> seen{0};
  static void plain(kovqvEvent, kovqvMsg*, void* c) { static_cast<Counter*>(c)->seen.fetch_add(1); }
  static void confirming(kovqvEvent e, kovqvMsg* m, void* c) {
    kovqvtxEvent_ConfirmMsg(e, m, KOVQVTX_NO_CONTROL);
    static_cast<Counter*>(c)->seen.fetch_add(1);
  }
};

bool awaitAll(Counter& counter, int n) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counter.seen.load() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Bus {
  kovqvTransport t = 0;
  kovqvQueue q = 0;
  kovqvDispatcher d = 0;
  kovqvMsg* m = nullptr;
  Bus() {
    kovqvtx_Open();
    kovqvTransport_Create(&t, "bench", nullptr, "inproc");
    kovqvQueue_Create(&q);
    kovqvDispatcher_CreateEx(&d, q, -1.0);
    kovqvMsg_Create(&m);
    kovqvMsg_SetSendSubject(m, "bench.tx");
    kovqvMsg_AddStringEx(m, "data", "sixteen bytes...", 0);
  }
  ~Bus() {
    kovqvMsg_Destroy(m);
    kovqvDispatcher_Destroy(d);
    kovqvTransport_Destroy(t);
    kovqvQueue_DestroyEx(q, nullptr, nullptr);
    kovqvtx_Close();
  }
};

void BM_CommittedTransactionOfTen(benchmark::State& state) {
  Bus bus;
  Counter counter;
  kovqvtxTransport tt = 0;
  kovqvtxControl c = 0;
  kovqvEvent e = 0;
  if (kovqvtxTransport_Create(&tt, bus.t, "BENCH", 5.0) != KOVQVTX_OK || kovqvtxControl_Create(&c) != KOVQVTX_OK ||
      kovqvtxEvent_CreateListener(&e, bus.q, Counter::confirming, tt, "bench.tx", &counter) != KOVQVTX_OK) {
    state.SkipWithError("set-up");
    return;
  }
  int expected = 0;
  for (auto _ : state) {
    bool ok = kovqvtxControl_Begin(c) == KOVQVTX_OK;
    for (int i = 0; ok && i < kPerRound; ++i) ok = kovqvtxTransport_Send(tt, bus.m, c) == KOVQVTX_OK;
    ok = ok && kovqvtxControl_Commit(c) == KOVQVTX_OK;
    expected += kPerRound;
    if (!ok || !awaitAll(counter, expected)) {
      state.SkipWithError("a transaction failed or was not delivered");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  kovqvtxEvent_Destroy(e, 1);
  kovqvtxControl_Destroy(c);
  kovqvtxTransport_Destroy(tt);
}
BENCHMARK(BM_CommittedTransactionOfTen)->UseRealTime();

void BM_TenPlainSendsAndFlush(benchmark::State& state) {
  Bus bus;
  Counter counter;
  kovqvEvent e = 0;
  if (kovqvEvent_CreateListener(&e, bus.q, Counter::plain, bus.t, "bench.tx", &counter) != KOVQV_OK) {
    state.SkipWithError("set-up");
    return;
  }
  int expected = 0;
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; ok && i < kPerRound; ++i) ok = kovqvTransport_Send(bus.t, bus.m) == KOVQV_OK;
    expected += kPerRound;
    if (!ok || !awaitAll(counter, expected)) {
      state.SkipWithError("a send failed or was not delivered");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  kovqvEvent_DestroyEx(e, nullptr);
}
BENCHMARK(BM_TenPlainSendsAndFlush)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
