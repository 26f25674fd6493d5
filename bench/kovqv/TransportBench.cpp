// The bus layer's network transport against the raw NATS C client in one run, on one
// nats-server of the program's own. Each benchmark alternates the layer and its raw
// peer chunk by chunk, so both meet the same load, and gives each side's figure and
// their ratio as counters; run with --benchmark_repetitions and read the medians.
// - Publish: the layer's send against raw publishes of the same frame bytes.
// - Publish to listener: a message sent on one connection and counted by a listener
//   on another, against a raw asynchronous subscription with the same limits on a
//   subject of the same length.
// - Request-reply: the p50 round trip against the best raw set-up: the requester on a
//   send-asap connection waits on its own synchronous inbox subscription, and the
//   replier sends asap. The two sides take turns at going first.
// Every benchmark gives the load average of the machine as it ended ("load"). Nothing
// is asserted.
#include "kovqv.h"
#include "kovqvFrame.h"
#include "kovqvNatsTestServer.h"

#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A run that went wrong fails the program, so that the smoke run of the tests sees it.
bool gFailed = false;
void fail(benchmark::State& state, const char* why) {
  gFailed = true;
  state.SkipWithError(why);
}

NatsTestServer* gServer = nullptr;
using BenchClock = std::chrono::steady_clock;

// The one-minute load average, which says how far the figures of a run can be trusted.
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

double since(BenchClock::time_point t0) { return std::chrono::duration<double>(BenchClock::now() - t0).count(); }

kovqvMsg* payloadMsg(const char* subject, size_t bytes) {
  std::vector<unsigned char> payload(bytes, 0x5a);
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  kovqvMsg_SetSendSubject(m, subject);
  kovqvMsg_AddOpaqueEx(m, "data", payload.data(), static_cast<uint32_t>(payload.size()), 0);
  return m;
}

// The bytes the layer puts on the wire for `m`.
std::vector<uint8_t> frameOf(const kovqvMsg* m) {
  std::vector<uint8_t> f;
  kovqv_internal::encodeFrame(m, nullptr, f);
  return f;
}

natsConnection* rawConnect(bool asap) {
  natsOptions* o = nullptr;
  natsOptions_Create(&o);
  natsOptions_SetURL(o, gServer->url().c_str());
  natsOptions_SetSendAsap(o, asap);
  natsConnection* nc = nullptr;
  natsConnection_Connect(&nc, o);
  natsOptions_Destroy(o);
  return nc;
}

// Opens the library and a network transport for the run; closes both after it.
struct Session {
  Session() { kovqv_Open(); }
  ~Session() { kovqv_Close(); }
  kovqvTransport transport() {
    kovqvTransport t = 0;
    kovqvTransport_Create(&t, "bench", nullptr, gServer->url().c_str());
    return t;
  }
};

void BM_Publish(benchmark::State& state) {
  constexpr int kChunk = 1000;
  Session session;
  kovqvTransport t = session.transport();
  kovqvMsg* m = payloadMsg("bench.pub", static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> frame = frameOf(m);
  natsConnection* nc = rawConnect(false);
  double layerSecs = 0, rawSecs = 0;
  for (auto _ : state) {
    auto t0 = BenchClock::now();
    for (int i = 0; i < kChunk; ++i) kovqvTransport_Send(t, m);
    layerSecs += since(t0);
    t0 = BenchClock::now();
    for (int i = 0; i < kChunk; ++i)
      natsConnection_Publish(nc, "sbench.n.bench.pub", frame.data(), static_cast<int>(frame.size()));
    rawSecs += since(t0);
  }
  natsConnection_Flush(nc);
  natsConnection_Destroy(nc);
  kovqvTransport_Destroy(t);  // flushes
  kovqvMsg_Destroy(m);
  double n = static_cast<double>(state.iterations()) * kChunk;
  state.counters["layer_Mmsg/s"] = n / layerSecs / 1e6;
  state.counters["raw_Mmsg/s"] = n / rawSecs / 1e6;
  state.counters["layer/raw"] = rawSecs / layerSecs;
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
  state.counters["load"] = loadAverage();
}

void waitFor(std::atomic<int>& seen, int n) {
  auto until = BenchClock::now() + std::chrono::seconds(10);
  while (seen.load(std::memory_order_relaxed) < n && BenchClock::now() < until) std::this_thread::yield();
}

void rawCount(natsConnection*, natsSubscription*, natsMsg* m, void* c) {
  benchmark::DoNotOptimize(natsMsg_GetData(m));
  static_cast<std::atomic<int>*>(c)->fetch_add(1, std::memory_order_relaxed);
  natsMsg_Destroy(m);
}

void BM_PublishToListener(benchmark::State& state) {
  constexpr int kRound = 5000;
  Session session;
  kovqvTransport sender = session.transport(), receiver = session.transport();
  kovqvQueue q = 0;
  kovqvQueue_Create(&q);
  std::atomic<int> layerSeen{0}, rawSeen{0};
  kovqvEvent l = 0;
  kovqvEvent_CreateListener(
      &l, q,
      [](kovqvEvent, kovqvMsg*, void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1, std::memory_order_relaxed); },
      receiver, "bench.listen", &layerSeen);
  kovqvDispatcher d = 0;
  kovqvDispatcher_CreateEx(&d, q, -1.0);
  kovqvMsg* m = payloadMsg("bench.listen", static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> frame = frameOf(m);
  natsConnection* pub = rawConnect(false);
  natsConnection* sub = rawConnect(false);
  natsSubscription* s = nullptr;
  // A subject as long as the layer's on the wire ("sbench.n.bench.listen"), which its
  // listener does not match: both sides carry the same bytes per message.
  const char* rawSubject = "sbench.n.bench.rawsub";
  natsConnection_Subscribe(&s, sub, rawSubject, rawCount, &rawSeen);
  // The limits the layer gives its listener's subscription: the default pending bound.
  natsSubscription_SetPendingLimits(s, 65536, 64 << 20);
  natsConnection_Flush(sub);
  double layerSecs = 0, rawSecs = 0;
  for (auto _ : state) {
    layerSeen = 0;
    auto t0 = BenchClock::now();
    for (int i = 0; i < kRound; ++i) kovqvTransport_Send(sender, m);
    waitFor(layerSeen, kRound);
    layerSecs += since(t0);
    rawSeen = 0;
    t0 = BenchClock::now();
    for (int i = 0; i < kRound; ++i)
      natsConnection_Publish(pub, rawSubject, frame.data(), static_cast<int>(frame.size()));
    waitFor(rawSeen, kRound);
    rawSecs += since(t0);
    if (layerSeen.load() < kRound || rawSeen.load() < kRound) {
      fail(state, "messages were lost");
      break;
    }
  }
  natsSubscription_Destroy(s);
  natsConnection_Destroy(sub);
  natsConnection_Destroy(pub);
  kovqvDispatcher_Destroy(d);
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvMsg_Destroy(m);
  double n = static_cast<double>(state.iterations()) * kRound;
  state.counters["layer_Mmsg/s"] = n / layerSecs / 1e6;
  state.counters["raw_Mmsg/s"] = n / rawSecs / 1e6;
  state.counters["layer/raw"] = rawSecs / layerSecs;
  state.counters["load"] = loadAverage();
}

void rawEcho(natsConnection* nc, natsSubscription*, natsMsg* m, void*) {
  if (natsMsg_GetReply(m))
    natsConnection_Publish(nc, natsMsg_GetReply(m), natsMsg_GetData(m), natsMsg_GetDataLength(m));
  natsMsg_Destroy(m);
}

struct LayerResponder {
  kovqvTransport t;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    const char* reply = nullptr;
    kovqvMsg_GetReplySubject(m, &reply);
    if (!reply) return;
    kovqvMsg_SetSendSubject(m, reply);
    kovqvMsg_SetReplySubject(m, nullptr);
    kovqvTransport_Send(static_cast<LayerResponder*>(c)->t, m);
  }
};

double median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_RequestReply(benchmark::State& state) {
  Session session;
  // The layer's side.
  kovqvTransport client = session.transport(), server = session.transport();
  kovqvQueue q = 0;
  kovqvQueue_Create(&q);
  kovqvDispatcher d = 0;
  kovqvDispatcher_CreateEx(&d, q, -1.0);
  LayerResponder responder{server};
  kovqvEvent l = 0;
  kovqvEvent_CreateListener(&l, q, LayerResponder::cb, server, "layer.echo", &responder);
  kovqvMsg* req = payloadMsg("layer.echo", 64);
  // The raw side.
  natsConnection* replier = rawConnect(true);
  natsConnection* requester = rawConnect(true);
  natsSubscription* echo = nullptr;
  natsConnection_Subscribe(&echo, replier, "raw.echo", rawEcho, nullptr);
  natsConnection_Flush(replier);
  natsInbox* inbox = nullptr;
  natsInbox_Create(&inbox);
  natsSubscription* replies = nullptr;
  natsConnection_SubscribeSync(&replies, requester, inbox);
  natsConnection_Flush(requester);
  std::vector<uint8_t> frame = frameOf(req);

  std::vector<double> layerUs, rawUs;
  // One round trip of each side. What a side frees after its round trip runs before
  // the other's: the raw client's free of its reply wakes the client's own clean-up
  // thread, which then competed with whichever round trip came next. The order turns
  // every iteration, so each side follows the other's clean-up as often.
  auto layerRound = [&]() {
    auto t0 = BenchClock::now();
    kovqvMsg* reply = nullptr;
    if (kovqvTransport_SendRequest(client, req, &reply, 5.0) != KOVQV_OK) return false;
    layerUs.push_back(since(t0) * 1e6);
    kovqvMsg_Destroy(reply);
    return true;
  };
  auto rawRound = [&]() {
    auto t0 = BenchClock::now();
    natsMsg* raw = nullptr;
    if (natsConnection_PublishRequest(requester, "raw.echo", inbox, frame.data(), static_cast<int>(frame.size())) !=
            NATS_OK ||
        natsSubscription_NextMsg(&raw, replies, 5000) != NATS_OK)
      return false;
    rawUs.push_back(since(t0) * 1e6);
    natsMsg_Destroy(raw);
    return true;
  };
  bool layerFirst = true;
  for (auto _ : state) {
    const bool first = layerFirst ? layerRound() : rawRound();
    if (!first) {
      fail(state, layerFirst ? "layer request failed" : "raw request failed");
      break;
    }
    if (!(layerFirst ? rawRound() : layerRound())) {
      fail(state, layerFirst ? "raw request failed" : "layer request failed");
      break;
    }
    layerFirst = !layerFirst;
  }
  natsSubscription_Destroy(replies);
  natsInbox_Destroy(inbox);
  natsSubscription_Destroy(echo);
  natsConnection_Destroy(requester);
  natsConnection_Destroy(replier);
  kovqvMsg_Destroy(req);
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvDispatcher_Destroy(d);
  double layer = median(layerUs), raw = median(rawUs);
  state.counters["layer_p50_us"] = layer;
  state.counters["raw_p50_us"] = raw;
  state.counters["layer/raw"] = raw > 0 ? layer / raw : 0;
  state.counters["load"] = loadAverage();
}

BENCHMARK(BM_Publish)->ArgName("bytes")->Arg(16)->Arg(99)->Arg(1024)->UseRealTime();
BENCHMARK(BM_PublishToListener)->ArgName("bytes")->Arg(16)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestReply)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  unsetenv("KOVQV_TRANSPORT");
  NatsTestServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "nats-server: %s\n", server.error().c_str());
    return 1;
  }
  gServer = &server;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gFailed ? 1 : 0;
}
