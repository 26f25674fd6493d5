// Publishing one message within a transaction and committing it, against the plain send
// of the same tree, in one run over NATS (a nats-server of the benchmark's own on a free
// loopback port): one transactional publisher on a transactional session, one reliable
// publisher on a plain session, the tree a small non-validating one written once.
// Compare the items/s. Nothing is asserted.
#include "BenchSupport.h"
#include "kovqvNatsTestServer.h"
#include "message/MTree.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "tx/MTxControlPool.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

NatsTestServer& server() {
  static NatsTestServer* made = new NatsTestServer();
  return *made;
}

MQvEndpointSpec spec(const char* session, int mode) {
  MQvEndpointSpec s;
  s.setSessionName(session);
  s.setDestinationName("bench.tx");
  s.setDeliveryMode(mode);
  s.setWireFormat(M_QV_MESSAGE_FORMAT);
  return s;
}

MTree tree() {
  MTree t(M_QV_MESSAGE_FORMAT);
  t.append("data", "sixteen bytes...");
  return t;
}

void BM_TxPublishAndCommit(benchmark::State& state) {
  if (!server().ok()) {
    state.SkipWithError(server().error().c_str());
    return;
  }
  benchsupport::ThinApp app;
  MQvSession* session = new MQvSession(app.get(), "tx", "", "", server().url().c_str());
  session->enableTx("BENCH", 0);
  MPublisher* publisher =
      new MPublisher(app.get()->getComponentRegistry(), "pub", spec("tx", MQvEndpointSpec::DELIVERY_TX));
  MTxControlPool pool(app.get(), "pool", 1u);
  MTree t = tree();
  for (auto _ : state) {
    MTxControlId id = pool.begin(0);
    publisher->send(t, &id);
    pool.commit(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TxPublishAndCommit)->UseRealTime();

void BM_PlainSend(benchmark::State& state) {
  if (!server().ok()) {
    state.SkipWithError(server().error().c_str());
    return;
  }
  benchsupport::ThinApp app;
  new MQvSession(app.get(), "plain", "", "", server().url().c_str());
  MPublisher* publisher =
      new MPublisher(app.get()->getComponentRegistry(), "pub", spec("plain", MEndpointSpec::DELIVERY_RELIABLE));
  MTree t = tree();
  for (auto _ : state) publisher->send(t);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSend)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &server();
  return 0;
}
