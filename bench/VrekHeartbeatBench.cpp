// "_heartbeat" round trips to a micro-agent answered on its dedicated thread, against
// a raw request to a raw responder (on a dispatcher thread of its own) that answers
// with the same bytes; over the in-process transport and over NATS, in the same run.
#include "agent/MVrekMicroAgent.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "kovqv.h"
#include "kovqvNatsTestServer.h"
#include "transport/MQvSession.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

class BenchApp : public MApp {
 public:
  explicit BenchApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

kovqvMsg* callMessage() {
  kovqvMsg* arguments = nullptr;
  kovqvMsg_Create(&arguments);
  kovqvMsg* call = nullptr;
  kovqvMsg_Create(&call);
  kovqvMsg_AddStringEx(call, "NAME", "_heartbeat", 0);
  kovqvMsg_AddMsgEx(call, "ARGUMENTS", arguments, 0);
  kovqvMsg_AddI32Ex(call, "CONTEXT", 7, 0);
  kovqvMsg_Destroy(arguments);
  return call;
}

// The raw responder: the reply the agent gives, to the request's reply subject.
void respond(kovqvEvent, kovqvMsg* request, void* closure) {
  const char* replySubject = nullptr;
  kovqvMsg_GetReplySubject(request, &replySubject);
  int32_t context = 0;
  kovqvMsg_GetI32Ex(request, "CONTEXT", &context, 0);
  kovqvMsg* reply = nullptr;
  kovqvMsg_Create(&reply);
  kovqvMsg_AddBoolEx(reply, "ERROR", 0, 0);
  kovqvMsg_AddI32Ex(reply, "CONTEXT", context, 0);
  kovqvMsg_SetSendSubject(reply, replySubject);
  kovqvTransport_Send(*static_cast<kovqvTransport*>(closure), reply);
  kovqvMsg_Destroy(reply);
}

// A thin application with a started agent and the dedicated thread on `daemon`, a raw
// responder on the same daemon and a client transport.
class Peers {
 public:
  explicit Peers(const std::string& daemon) {
    m_properties.setAppName("Bench");
    m_properties.setAppVersion("1.0");
    m_properties.setConfigURL("bench");
    m_properties.setAppType(1);
    m_properties.setMultiThreaded(true);
    m_app.reset(new BenchApp(&m_properties));
    m_app->start(0);
    m_session = new MQvSession(m_app.get(), "vrek", "", "", daemon.c_str());
    m_agent = new MVrekMicroAgent(m_app.get(), "bench", "", m_session, nullptr, "");
    m_agent->start();
    dispatchVrekEvents();
    kovqvTransport_Create(&m_responderTransport, "", "", daemon.c_str());
    kovqvQueue_Create(&m_responderQueue);
    kovqvEvent_CreateListener(&m_responder, m_responderQueue, &respond, m_responderTransport, "bench.raw.heartbeat",
                              &m_responderTransport);
    kovqvDispatcher_CreateEx(&m_dispatcher, m_responderQueue, 0.1);
    kovqvTransport_Create(&m_client, "", "", daemon.c_str());
    m_call = callMessage();
  }
  ~Peers() {
    kovqvMsg_Destroy(m_call);
    kovqvDispatcher_Destroy(m_dispatcher);
    kovqvEvent_DestroyEx(m_responder, nullptr);
    kovqvQueue_DestroyEx(m_responderQueue, nullptr, nullptr);
    kovqvTransport_Destroy(m_responderTransport);
    kovqvTransport_Destroy(m_client);
    shutDownVrekThread();
    m_agent->stop();
    m_app->stop();
  }

  // One round trip to `subject`; false when no reply came.
  bool roundTrip(const char* subject) {
    kovqvMsg_SetSendSubject(m_call, subject);
    kovqvMsg* reply = nullptr;
    if (kovqvTransport_SendRequest(m_client, m_call, &reply, 5.0) != KOVQV_OK) return false;
    kovqvMsg_Destroy(reply);
    return true;
  }
  const char* inbox() const { return m_agent->getInbox().c_str(); }

 private:
  MAppProperties m_properties;
  std::unique_ptr<BenchApp> m_app;
  MQvSession* m_session = nullptr;      // owned by the application
  MVrekMicroAgent* m_agent = nullptr;   // owned by the application
  kovqvTransport m_responderTransport = 0;
  kovqvQueue m_responderQueue = 0;
  kovqvEvent m_responder = 0;
  kovqvDispatcher m_dispatcher = 0;
  kovqvTransport m_client = 0;
  kovqvMsg* m_call = nullptr;
};

void run(benchmark::State& state, const std::string& daemon, bool agent) {
  Peers peers(daemon);
  const char* subject = agent ? peers.inbox() : "bench.raw.heartbeat";
  for (auto _ : state) {
    if (!peers.roundTrip(subject)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HeartbeatInProcess(benchmark::State& state) { run(state, "inproc", true); }
void BM_RawRequestInProcess(benchmark::State& state) { run(state, "inproc", false); }

NatsTestServer* natsServer() {
  static NatsTestServer* server = new NatsTestServer();
  return server;
}
void BM_HeartbeatNats(benchmark::State& state) {
  if (!natsServer()->ok()) {
    state.SkipWithError(natsServer()->error().c_str());
    return;
  }
  run(state, natsServer()->url(), true);
}
void BM_RawRequestNats(benchmark::State& state) {
  if (!natsServer()->ok()) {
    state.SkipWithError(natsServer()->error().c_str());
    return;
  }
  run(state, natsServer()->url(), false);
}

BENCHMARK(BM_HeartbeatInProcess)->UseRealTime();
BENCHMARK(BM_RawRequestInProcess)->UseRealTime();
BENCHMARK(BM_HeartbeatNats)->UseRealTime();
BENCHMARK(BM_RawRequestNats)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete natsServer();  // stops the server by its pid
  return 0;
}
