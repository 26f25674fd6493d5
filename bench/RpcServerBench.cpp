// Requests served per second by an RPC server for the small two-way operation "add",
// against a raw responder that answers the same request bytes, both asked with raw
// kovqvTransport_SendRequest from this thread, in process (Arg 0) and over a nats-server
// of the benchmark's own (Arg 1). The server's session is served on a thread of its own.
#include "BenchSupport.h"
#include "kovqvNatsTestServer.h"
#include "message/MMarshaller.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MRpcServer.h"
#include "transport/RawResponder.h"
#include "transport/RpcSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// A server "calc" on "bench.rpc" serving "add", a raw responder on "bench.raw", and the
// packed request envelope.
class Serving {
 public:
  explicit Serving(bool overNats) {
    if (overNats) m_nats.reset(new NatsTestServer());
    daemon = overNats ? m_nats->url() : "inproc";
    MQvSession* session = new MQvSession(m_app.get(), "bus", "", "", daemon.c_str());
    rpctest::defineOperations(*m_app.get()->getClassRegistry());
    MQvEndpointSpec spec;
    spec.setSessionName("bus");
    spec.setDestinationName("bench.rpc");
    spec.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
    spec.setWireFormat(M_YXQV_MESSAGE_FORMAT);
    new MRpcServer(m_app.get()->getComponentRegistry(), "calc", spec, 1);
    m_impl.reset(new rpctest::AddImpl(m_app.get(), "calc"));
    m_responder.reset(new pubsubtest::RawResponder("bench.raw", pubsubtest::RawResponder::echo, daemon.c_str()));
    MTree request = rpctest::requestTree(*m_app.get()->getClassRegistry(), "add", 20, 22);
    createQvMsg(envelope);
    MMarshaller(0).pack(request, envelope.get(), M_YXQV_MESSAGE_FORMAT);
    kovqvTransport_Create(&transport, nullptr, nullptr, daemon.c_str());
    m_serving = std::thread([this, session] {
      while (!m_stop) session->nextEvent(20);
    });
  }
  ~Serving() {
    m_stop = true;
    m_serving.join();
    kovqvTransport_Destroy(transport);
    m_impl.reset();
  }

  // One round trip to `subject`; whether a reply came. Over NATS the first ones wait
  // for the subscriptions to reach the server.
  bool ask(const char* subject, double seconds = 5.0) {
    kovqvMsg_SetSendSubject(envelope.get(), subject);
    kovqvMsg* reply = nullptr;
    const bool answered = kovqvTransport_SendRequest(transport, envelope.get(), &reply, seconds) == KOVQV_OK;
    kovqvMsg_Destroy(reply);
    return answered;
  }
  void warmUp(const char* subject) {
    for (int attempt = 0; attempt < 50 && !ask(subject, 0.2); ++attempt) {
    }
  }

  std::string daemon;
  MQvMsgOwner envelope;
  kovqvTransport transport = 0;

 private:
  std::unique_ptr<NatsTestServer> m_nats;
  benchsupport::ThinApp m_app;
  std::unique_ptr<rpctest::AddImpl> m_impl;
  std::unique_ptr<pubsubtest::RawResponder> m_responder;
  std::atomic<bool> m_stop{false};
  std::thread m_serving;
};

void askRepeatedly(benchmark::State& state, const char* subject) {
  Serving serving(state.range(0) != 0);
  serving.warmUp(subject);
  for (auto _ : state) {
    if (!serving.ask(subject)) state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RpcServerTwoWay(benchmark::State& state) { askRepeatedly(state, "bench.rpc"); }
BENCHMARK(BM_RpcServerTwoWay)->Arg(0)->Arg(1)->UseRealTime();

void BM_RawResponder(benchmark::State& state) { askRepeatedly(state, "bench.raw"); }
BENCHMARK(BM_RawResponder)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
