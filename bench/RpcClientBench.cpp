// Round trips per second of MRpcClient::syncInvoke and of a request's syncInvoke through
// the remote proxy, against raw kovqvTransport_SendRequest of the same request bytes, all
// answered by one raw responder that sends every request back, in process (Arg 0) and
// over a nats-server of the benchmark's own (Arg 1).
#include "BenchSupport.h"
#include "kovqvNatsTestServer.h"
#include "message/MMarshaller.h"
#include "transport/MQvSession.h"
#include "transport/MRpcClient.h"
#include "transport/RawResponder.h"
#include "transport/RpcSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A client "client" on "bench.echo", the responder there, and the request of "add".
class Calling {
 public:
  explicit Calling(bool overNats) {
    if (overNats) m_nats.reset(new NatsTestServer());
    daemon = overNats ? m_nats->url() : "inproc";
    rpctest::defineOperations(*app()->getClassRegistry());
    new MQvSession(app(), "bus", "", "", daemon.c_str());
    client = new MRpcClient(app(), "client", "bus", M_QV, "bench.echo", 5000, 0);
    m_responder.reset(new pubsubtest::RawResponder("bench.echo", pubsubtest::RawResponder::echo, daemon.c_str()));
    request.reset(new MTree(rpctest::requestTree(*app()->getClassRegistry(), "add", 20, 22)));
    // Over NATS the responder's subscription needs a moment to reach the server.
    for (int attempt = 0; attempt < 50; ++attempt) {
      try {
        MTree reply(M_YXQV_MESSAGE_FORMAT);
        client->syncInvoke(*request, reply, 200);
        break;
      } catch (const MException&) {
      }
    }
  }
  MApp* app() { return m_app.get(); }

  std::string daemon;
  MRpcClient* client = nullptr;  // the registry's
  std::unique_ptr<MTree> request;

 private:
  std::unique_ptr<NatsTestServer> m_nats;
  benchsupport::ThinApp m_app;
  std::unique_ptr<pubsubtest::RawResponder> m_responder;
};

void BM_RpcClientSyncInvoke(benchmark::State& state) {
  Calling calling(state.range(0) != 0);
  for (auto _ : state) {
    MTree reply(M_YXQV_MESSAGE_FORMAT);
    calling.client->syncInvoke(*calling.request, reply, 5000);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcClientSyncInvoke)->Arg(0)->Arg(1)->UseRealTime();

void BM_RemoteProxySyncInvoke(benchmark::State& state) {
  Calling calling(state.range(0) != 0);
  MOperationRequest request(calling.app(), rpctest::kCalc, "add", "client");
  request.set("a", MInteger(20));
  request.set("b", MInteger(22));
  for (auto _ : state) request.syncInvoke(5000);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteProxySyncInvoke)->Arg(0)->Arg(1)->UseRealTime();

void BM_RawSendRequest(benchmark::State& state) {
  Calling calling(state.range(0) != 0);
  MQvMsgOwner envelope;
  createQvMsg(envelope);
  MMarshaller(0).pack(*calling.request, envelope.get(), M_YXQV_MESSAGE_FORMAT);
  kovqvMsg_SetSendSubject(envelope.get(), "bench.echo");
  benchsupport::rawRoundTrips(state, calling.daemon, envelope.get());
}
BENCHMARK(BM_RawSendRequest)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
