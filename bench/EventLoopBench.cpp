// The event loop: messages per second to one listener through MApp::nextEvent, through
// startEventLoop on its own thread and through 1, 2 and 4 whole-application dispatchers,
// against the raw queue-group dispatch they all wrap; and timer firings per second
// through the loop against raw bus timers. In-process transport throughout.
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MDispatcher.h"
#include "app/MEvent.h"
#include "app/runtime/MSDKAppImpl.h"
#include "app/MTimer.h"
#include "kovqvEvents.h"
#include "kovqvMsg.h"
#include "transport/MQvSession.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class BenchApp : public MApp {
 public:
  explicit BenchApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

std::atomic<long> g_received{0};

void countMessage(kovqvEvent, kovqvMsg*, void*) { ++g_received; }

// A started thin application with one bus session and a listener on "bench.feed".
class Loop {
 public:
  explicit Loop(bool multiThreaded) {
    setenv("KOVQV_TRANSPORT", "inproc", 1);
    m_properties.setAppName("Bench");
    m_properties.setAppVersion("1.0");
    m_properties.setConfigURL("bench");
    m_properties.setAppType(1);
    m_properties.setMultiThreaded(multiThreaded);
    m_app.reset(new BenchApp(&m_properties));
    m_app->start(0);
    m_session = new MQvSession(m_app.get(), "feed", "", "", "inproc");
    kovqvEvent_CreateListener(&m_listener, m_session->getKovqvQueue(), &countMessage, m_session->getKovqvTransport(),
                              "bench.feed", nullptr);
    kovqvMsg_Create(&m_message);
    kovqvMsg_SetSendSubject(m_message, "bench.feed");
    kovqvMsg_AddStringEx(m_message, "text", "payload", 0);
  }
  ~Loop() {
    kovqvMsg_Destroy(m_message);
    kovqvEvent_DestroyEx(m_listener, nullptr);
    delete m_session;
    m_app->stop();
  }
  void send() { kovqvTransport_Send(m_session->getKovqvTransport(), m_message); }
  BenchApp& app() { return *m_app; }
  MSDKAppImpl& body() { return *MSDKAppImpl::downCast(m_app->getAppImpl()); }

 private:
  MAppProperties m_properties;
  std::unique_ptr<BenchApp> m_app;
  MQvSession* m_session = nullptr;
  kovqvEvent m_listener = 0;
  kovqvMsg* m_message = nullptr;
};

void BM_NextEvent(benchmark::State& state) {
  Loop loop(false);
  for (auto _ : state) {
    loop.send();
    benchmark::DoNotOptimize(loop.app().nextEvent(100));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextEvent);

void BM_RawQueueGroupDispatch(benchmark::State& state) {
  // The same queue group the loop dispatches, without the loop around it.
  Loop loop(false);
  const unsigned int group = loop.body().getKovqvQueueGroup();
  for (auto _ : state) {
    loop.send();
    benchmark::DoNotOptimize(kovqvQueueGroup_TimedDispatch(group, 0.1));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawQueueGroupDispatch);

// Batches of 1,000 messages to listeners served by other threads: startEventLoop when
// the argument is 0, else that many whole-application dispatchers.
void BM_ServedByThreads(benchmark::State& state) {
  Loop loop(true);
  const int dispatchers = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<MDispatcher>> served;
  std::thread looper;
  if (dispatchers == 0) {
    looper = std::thread([&] { loop.body().startEventLoop(); });
  } else {
    for (int i = 0; i < dispatchers; ++i) served.emplace_back(new MDispatcher(&loop.app()));
  }
  for (auto _ : state) {
    const long target = g_received + 1000;
    for (int i = 0; i < 1000; ++i) loop.send();
    while (g_received < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  served.clear();
  if (looper.joinable()) {
    loop.body().shutDownQV();  // ends the loop of a thin application
    looper.join();
  }
}
BENCHMARK(BM_ServedByThreads)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

class FiringCounter : public MEventListener {
 public:
  void onEvent(const MEvent&) override { ++firings; }
  long firings = 0;
};

void countFiring(kovqvEvent, kovqvMsg*, void* closure) { ++*static_cast<long*>(closure); }

// 100 timers of 1 ms, one firing per dispatch.
void BM_TimerFiringsThroughTheLoop(benchmark::State& state) {
  Loop loop(false);
  FiringCounter counter;
  std::vector<std::unique_ptr<MTimer>> timers;
  for (int i = 0; i < 100; ++i) {
    timers.emplace_back(new MTimer(&loop.app(), MBasicString(("timer" + std::to_string(i)).c_str()), 1ul, 1, 1));
    timers.back()->addListener(&counter);
  }
  for (auto _ : state) benchmark::DoNotOptimize(loop.app().nextEvent(100));
  state.SetItemsProcessed(counter.firings);
}
BENCHMARK(BM_TimerFiringsThroughTheLoop)->UseRealTime();

void BM_RawBusTimerFirings(benchmark::State& state) {
  Loop loop(false);
  long firings = 0;
  std::vector<kovqvEvent> timers(100);
  for (kovqvEvent& timer : timers) {
    kovqvEvent_CreateTimer(&timer, KOVQV_DEFAULT_QUEUE, &countFiring, 0.001, &firings);
  }
  const unsigned int group = loop.body().getKovqvQueueGroup();
  for (auto _ : state) benchmark::DoNotOptimize(kovqvQueueGroup_TimedDispatch(group, 0.1));
  state.SetItemsProcessed(firings);
  for (kovqvEvent timer : timers) kovqvEvent_DestroyEx(timer, nullptr);
}
BENCHMARK(BM_RawBusTimerFirings)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
