// The bus layer against the raw NATS C client in one run, so the figures compare as
// ratios: request-reply latency (best raw configuration: a send-asap replier and the
// client's own request call) and publish throughput of the same bytes; and the
// in-process transport's publish-to-listener rate with 1 and 4 dispatching threads.
#include "kovqv.h"
#include "kovqvFrame.h"
#include "kovqvNatsTestServer.h"


#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>


namespace {

NatsTestServer* gServer = nullptr;

kovqvMsg* sampleMsg(const char* subject) {
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  kovqvMsg_SetSendSubject(m, subject);
  kovqvMsg_AddI32Ex(m, "context", 7, 0);
  kovqvMsg_AddStringEx(m, "name", "a typical short text field", 0);
  kovqvMsg_AddI32Ex(m, "n", 1, 0);
  return m;
}

std::vector<uint8_t> sampleFrame() {
  kovqvMsg* m = sampleMsg("bench.pub");
  std::vector<uint8_t> f;
  kovqv_internal::encodeFrame(m, nullptr, f);
  kovqvMsg_Destroy(m);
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

void rawEcho(natsConnection* nc, natsSubscription*, natsMsg* m, void*) {
  if (natsMsg_GetReply(m))
    natsConnection_Publish(nc, natsMsg_GetReply(m), natsMsg_GetData(m), natsMsg_GetDataLength(m));
  natsMsg_Destroy(m);
}

void BM_RawRequestReply(benchmark::State& state) {
  natsConnection* replier = rawConnect(true);
  natsConnection* requester = rawConnect(false);  // the request call writes at once anyway
  natsSubscription* sub = nullptr;
  natsConnection_Subscribe(&sub, replier, "raw.echo", rawEcho, nullptr);
  natsConnection_Flush(replier);
  std::vector<uint8_t> frame = sampleFrame();
  for (auto _ : state) {
    natsMsg* reply = nullptr;
    if (natsConnection_Request(&reply, requester, "raw.echo", frame.data(), static_cast<int>(frame.size()), 5000) !=
        NATS_OK) {
      state.SkipWithError("raw request failed");
      break;
    }
    natsMsg_Destroy(reply);
  }
  natsSubscription_Destroy(sub);
  natsConnection_Destroy(requester);
  natsConnection_Destroy(replier);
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

void BM_LayerRequestReply(benchmark::State& state) {
  kovqv_Open();
  kovqvTransport client = 0, server = 0;
  kovqvTransport_Create(&client, "bench", nullptr, gServer->url().c_str());
  kovqvTransport_Create(&server, "bench", nullptr, gServer->url().c_str());
  kovqvQueue q = 0;
  kovqvQueue_Create(&q);
  kovqvDispatcher d = 0;
  kovqvDispatcher_CreateEx(&d, q, -1.0);
  LayerResponder responder{server};
  kovqvEvent l = 0;
  kovqvEvent_CreateListener(&l, q, LayerResponder::cb, server, "layer.echo", &responder);
  kovqvMsg* req = sampleMsg("layer.echo");
  for (auto _ : state) {
    kovqvMsg* reply = nullptr;
    if (kovqvTransport_SendRequest(client, req, &reply, 5.0) != KOVQV_OK) {
      state.SkipWithError("layer request failed");
      break;
    }
    kovqvMsg_Destroy(reply);
  }
  kovqvMsg_Destroy(req);
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvDispatcher_Destroy(d);
  kovqv_Close();
}

void BM_RawPublish(benchmark::State& state) {
  natsConnection* nc = rawConnect(false);
  std::vector<uint8_t> frame = sampleFrame();
  for (auto _ : state)
    natsConnection_Publish(nc, "sbench.n.bench.pub", frame.data(), static_cast<int>(frame.size()));
  natsConnection_Flush(nc);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
  natsConnection_Destroy(nc);
}

void BM_LayerPublish(benchmark::State& state) {
  kovqv_Open();
  kovqvTransport t = 0;
  kovqvTransport_Create(&t, "bench", nullptr, gServer->url().c_str());
  kovqvMsg* m = sampleMsg("bench.pub");
  int64_t size = static_cast<int64_t>(sampleFrame().size());
  for (auto _ : state) kovqvTransport_Send(t, m);
  kovqvTransport_Destroy(t);  // flushes
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
  kovqvMsg_Destroy(m);
  kovqv_Close();
}

void BM_InProcessPublishToListener(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kBatch = 10000;
  kovqv_Open();
  kovqvTransport t = 0;
  kovqvTransport_Create(&t, "bench", nullptr, "inproc");
  kovqvQueue q = 0;
  kovqvQueue_Create(&q);
  std::atomic<int> got{0};
  kovqvEvent l = 0;
  kovqvEvent_CreateListener(&l, q, [](kovqvEvent, kovqvMsg*, void* c) { (*static_cast<std::atomic<int>*>(c))++; }, t,
                            "inproc.x", &got);
  std::vector<kovqvDispatcher> ds(static_cast<size_t>(threads));
  for (auto& d : ds) kovqvDispatcher_CreateEx(&d, q, -1.0);
  kovqvMsg* m = sampleMsg("inproc.x");
  for (auto _ : state) {
    got = 0;
    for (int i = 0; i < kBatch; ++i) kovqvTransport_Send(t, m);
    while (got.load() < kBatch) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  for (auto d : ds) kovqvDispatcher_Destroy(d);
  kovqvMsg_Destroy(m);
  kovqv_Close();
}

BENCHMARK(BM_RawRequestReply)->UseRealTime();
BENCHMARK(BM_LayerRequestReply)->UseRealTime();
BENCHMARK(BM_RawPublish)->UseRealTime();
BENCHMARK(BM_LayerPublish)->UseRealTime();
BENCHMARK(BM_InProcessPublishToListener)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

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
  return 0;
}
