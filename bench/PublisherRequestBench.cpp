// Blocking requests: round trips per second of MPublisher::sendWithSyncReply against a
// raw kovqvTransport_SendRequest of the same envelope bytes, both answered by one raw
// responder that sends every request back, in process (Arg 0) and over a nats-server
// of the benchmark's own (Arg 1).
#include "BenchSupport.h"
#include "kovqvNatsTestServer.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/RawResponder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A started thin application with a publisher on "bench.ask", a responder, and the
// request tree; over NATS when asked.
class Asking {
 public:
  explicit Asking(bool overNats) {
    if (overNats) m_server.reset(new NatsTestServer());
    const std::string daemon = overNats ? m_server->url() : "inproc";
    new MQvSession(m_app.get(), "bus", "", "", daemon.c_str());
    MQvEndpointSpec spec;
    spec.setSessionName("bus");
    spec.setDestinationName("bench.ask");
    spec.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
    spec.setWireFormat(M_YXQV_MESSAGE_FORMAT);
    publisher = new MPublisher(m_app.get()->getComponentRegistry(), "asker", spec);
    m_responder.reset(new pubsubtest::RawResponder("bench.ask", pubsubtest::RawResponder::echo, daemon.c_str()));
    request.append("id", 42);
    request.append("item", MBasicString("a small order line"));
    request.append("quantity", 3);
    // A warm-up round trip also waits out the responder's subscription over NATS.
    MTree reply(M_YXQV_MESSAGE_FORMAT);
    for (int attempt = 0; attempt < 50 && !publisher->sendWithSyncReply(request, reply, 200); ++attempt) {
    }
  }

  std::string daemon() const { return m_server ? m_server->url() : "inproc"; }

  MPublisher* publisher = nullptr;  // the registry's
  MTree request{M_YXQV_MESSAGE_FORMAT};

 private:
  std::unique_ptr<NatsTestServer> m_server;
  benchsupport::ThinApp m_app;
  std::unique_ptr<pubsubtest::RawResponder> m_responder;
};

void BM_PublisherSyncRequest(benchmark::State& state) {
  Asking asking(state.range(0) != 0);
  for (auto _ : state) {
    MTree reply(M_YXQV_MESSAGE_FORMAT);
    if (!asking.publisher->sendWithSyncReply(asking.request, reply, 5000)) state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublisherSyncRequest)->Arg(0)->Arg(1)->UseRealTime();

void BM_RawSendRequest(benchmark::State& state) {
  Asking asking(state.range(0) != 0);
  // The envelope the publisher sends, packed once.
  MMarshaller marshaller(0);
  MQvMsgOwner envelope;
  createQvMsg(envelope);
  marshaller.pack(asking.request, envelope.get(), M_YXQV_MESSAGE_FORMAT);
  kovqvMsg_SetSendSubject(envelope.get(), "bench.ask");
  benchsupport::rawRoundTrips(state, asking.daemon(), envelope.get());
}
BENCHMARK(BM_RawSendRequest)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
