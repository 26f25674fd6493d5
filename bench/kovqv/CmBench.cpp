// Certified send-and-confirm against plain sends on one in-process transport: a round
// sends kRound messages to one listener and waits until the listener saw them all
// and, certified, until the sender holds nothing unconfirmed. The certified runs go
// without a ledger, with one, and with a synchronous one (in /tmp). Compare the
// items/s of each with the plain run. BM_DistributedQueue sends to a distributed queue
// of three workers (certified, so a round ends once every message is confirmed) and,
// as its peer, to one plain listener. Nothing is asserted.
#include "kovqvcm.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool gFailed = false;
void fail(benchmark::State& state, const char* why) {
  gFailed = true;
  state.SkipWithError(why);
}

constexpr int kRound = 2000;

struct Counter {
  std::atomic<int> seen{0};
  static void cb(kovqvEvent, kovqvMsg*, void* c) { static_cast<Counter*>(c)->seen.fetch_add(1); }
};

void* lastConfirmed(kovqvcmTransport, const char*, kovqvMsg* e, void* c) {
  uint64_t last = 0, confirmed = 0;
  kovqvMsg_GetU64Ex(e, "seqno_last_sent", &last, 0);
  kovqvMsg* l = nullptr;
  if (kovqvMsg_GetMsgEx(e, "listener", &l, 0) == KOVQV_OK) kovqvMsg_GetU64Ex(l, "last_confirmed", &confirmed, 0);
  *static_cast<bool*>(c) = confirmed == last;
  return nullptr;
}

// Each iteration sends kRound messages (certified when `certified` is not 0) and waits
// until the listeners saw them all and, certified, until the sender holds nothing
// unconfirmed.
void rounds(benchmark::State& state, kovqvTransport t, kovqvcmTransport certified, kovqvMsg* m, Counter& counter) {
  const char* subject = nullptr;
  kovqvMsg_GetSendSubject(m, &subject);
  for (auto _ : state) {
    counter.seen.store(0);
    for (int i = 0; i < kRound; ++i) {
      kovqv_status s = certified ? kovqvcmTransport_Send(certified, m) : kovqvTransport_Send(t, m);
      if (s != KOVQV_OK) {
        fail(state, "send");
        return;
      }
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
      done = counter.seen.load() >= kRound;
      if (done && certified) kovqvcmTransport_ReviewLedger(certified, lastConfirmed, subject, &done);
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!done) {
      fail(state, "not all delivered and confirmed in time");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRound);
}

// mode 0: plain; 1: certified; 2: certified with a ledger; 3: with a synchronous ledger.
void BM_SendAndConfirm(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  kovqv_Open();
  kovqvTransport t = 0;
  kovqvQueue q = 0;
  kovqvDispatcher d = 0;
  if (kovqvTransport_Create(&t, "bench", nullptr, "inproc") != KOVQV_OK || kovqvQueue_Create(&q) != KOVQV_OK ||
      kovqvDispatcher_CreateEx(&d, q, 0.05) != KOVQV_OK) {
    fail(state, "setup");
    kovqv_Close();
    return;
  }
  std::string ledger = "/tmp/kovqv-cmbench-" + std::to_string(getpid());
  unlink(ledger.c_str());
  kovqvcmTransport sender = 0, receiver = 0;
  Counter counter;
  kovqvEvent e = 0;
  if (mode == 0) {
    kovqvEvent_CreateListener(&e, q, Counter::cb, t, "bench.x", &counter);
  } else {
    kovqvcmTransport_Create(&sender, t, "S", 0, mode >= 2 ? ledger.c_str() : nullptr, mode == 3, nullptr);
    kovqvcmTransport_Create(&receiver, t, "R", 0, nullptr, 0, nullptr);
    kovqvcmTransport_AddListener(sender, "R", "bench.x");
    kovqvcmEvent_CreateListener(&e, q, Counter::cb, receiver, "bench.x", &counter);
  }
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  kovqvMsg_SetSendSubject(m, "bench.x");
  kovqvMsg_AddStringEx(m, "payload", "sixteen bytes...", 0);
  rounds(state, t, mode == 0 ? 0 : sender, m, counter);
  kovqvMsg_Destroy(m);
  kovqvDispatcher_Destroy(d);
  if (mode == 0) {
    kovqvEvent_DestroyEx(e, nullptr);
  } else {
    kovqvcmEvent_DestroyEx(e, 0, nullptr);
    kovqvcmTransport_Destroy(receiver);
    kovqvcmTransport_Destroy(sender);
  }
  kovqv_Close();
  unlink(ledger.c_str());
}
BENCHMARK(BM_SendAndConfirm)->ArgName("mode")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// mode 0: a plain listener; 1: a distributed queue of three workers.
void BM_DistributedQueue(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  kovqv_Open();
  kovqvTransport t = 0;
  kovqvcmTransport sender = 0;
  if (kovqvTransport_Create(&t, "benchq", nullptr, "inproc") != KOVQV_OK ||
      kovqvcmTransport_Create(&sender, t, "S", 0, nullptr, 0, nullptr) != KOVQV_OK) {
    fail(state, "setup");
    kovqv_Close();
    return;
  }
  Counter counter;
  struct Worker {
    kovqvcmTransport dq = 0;
    kovqvQueue q = 0;
    kovqvDispatcher d = 0;
    kovqvEvent e = 0;
  } workers[3];
  kovqvQueue q = 0;
  kovqvDispatcher d = 0;
  kovqvEvent e = 0;
  if (mode == 0) {
    kovqvQueue_Create(&q);
    kovqvDispatcher_CreateEx(&d, q, 0.05);
    kovqvEvent_CreateListener(&e, q, Counter::cb, t, "benchq.x", &counter);
  } else {
    kovqvcmTransport_AddListener(sender, "Q", "benchq.x");
    for (auto& w : workers) {
      kovqvcmTransport_CreateDistributedQueueEx(&w.dq, t, "Q", 1, 1000, 1, 0.05, 0.2);
      kovqvQueue_Create(&w.q);
      kovqvcmEvent_CreateListener(&w.e, w.q, Counter::cb, w.dq, "benchq.x", &counter);
      kovqvDispatcher_CreateEx(&w.d, w.q, 0.05);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a scheduler is chosen
  }
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  kovqvMsg_SetSendSubject(m, "benchq.x");
  kovqvMsg_AddStringEx(m, "payload", "sixteen bytes...", 0);
  rounds(state, t, mode == 0 ? 0 : sender, m, counter);
  kovqvMsg_Destroy(m);
  if (mode == 0) {
    kovqvDispatcher_Destroy(d);
    kovqvEvent_DestroyEx(e, nullptr);
  } else {
    for (auto& w : workers) {
      kovqvDispatcher_Destroy(w.d);
      kovqvcmEvent_DestroyEx(w.e, 0, nullptr);
      kovqvcmTransport_Destroy(w.dq);
    }
  }
  kovqvcmTransport_Destroy(sender);
  kovqv_Close();
}
BENCHMARK(BM_DistributedQueue)->ArgName("mode")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("KOVQV_TRANSPORT", "inproc", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gFailed ? 1 : 0;
}
