// In-process publish to listener: the bus layer's in-process transport against a plain
// queue written here, which drains in batches and recycles its copy buffers, the least
// an in-process hand-over of copies costs. Each round sends kRound messages of one
// payload size through the layer and then through the peer, and waits until the
// listener (or the peer's consumer) saw them all; rounds alternate, so both sides meet
// the same load. The counters give each side's rate and layer/peer; run with
// --benchmark_repetitions and read the medians. Nothing is asserted.
// Four dispatchers against one: two queues of the layer in one run, one served by one
// dispatcher thread and the other by four, their rounds alternating from one sender
// (four/one below 1: four are slower).
// Many subjects against one: a message sent in turn on each of N subjects, each with a
// listener of its own, against the same sends on one subject with one listener, in
// alternating rounds (many/one is the cost per message of N against that of one).
// Every benchmark gives the load average of the machine as it ended ("load").
#include "kovqv.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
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

constexpr int kRound = 10000;

// The one-minute load average, which says how far the figures of a run can be trusted.
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}
using BenchClock = std::chrono::steady_clock;

// ---- The peer ------------------------------------------------------------------

// A copy of the payload on its way from the sender to a consumer.
struct Copy {
  std::vector<unsigned char> bytes;
};

class PeerQueue {
 public:
  PeerQueue(int consumers, std::atomic<int>& seen) : seen_(seen) {
    for (int i = 0; i < consumers; ++i) threads_.emplace_back([this] { consume(); });
  }
  ~PeerQueue() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    for (Copy* c : items_) delete c;
    for (Copy* c : free_) delete c;
    for (Copy* c : returned_) delete c;
  }

  // On the sending thread only.
  void send(const unsigned char* data, size_t n) {
    if (free_.empty()) {
      std::lock_guard<std::mutex> lk(retMu_);
      free_.swap(returned_);
    }
    Copy* c;
    if (free_.empty()) {
      c = new Copy;
    } else {
      c = free_.back();
      free_.pop_back();
    }
    c->bytes.assign(data, data + n);
    bool wake;
    {
      std::lock_guard<std::mutex> lk(mu_);
      wake = items_.empty() && sleepers_ > 0;
      items_.push_back(c);
    }
    if (wake) cv_.notify_one();
  }

 private:
  static constexpr size_t kTake = 256;

  void consume() {
    std::vector<Copy*> batch;
    std::vector<Copy*> done;
    std::unique_lock<std::mutex> lk(mu_);
    while (true) {
      while (items_.empty() && !stop_) {
        sleepers_++;
        cv_.wait(lk);
        sleepers_--;
      }
      if (stop_) return;
      size_t n = std::min(kTake, items_.size());
      batch.assign(items_.begin(), items_.begin() + static_cast<long>(n));
      items_.erase(items_.begin(), items_.begin() + static_cast<long>(n));
      bool more = !items_.empty() && sleepers_ > 0;
      lk.unlock();
      if (more) cv_.notify_one();
      for (Copy* c : batch) {
        benchmark::DoNotOptimize(c->bytes.data());
        seen_.fetch_add(1, std::memory_order_relaxed);
        done.push_back(c);
      }
      {
        std::lock_guard<std::mutex> r(retMu_);
        returned_.insert(returned_.end(), done.begin(), done.end());
      }
      done.clear();
      lk.lock();
    }
  }

  std::atomic<int>& seen_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Copy*> items_;
  int sleepers_ = 0;
  bool stop_ = false;
  std::mutex retMu_;
  std::vector<Copy*> returned_;  // under retMu_
  std::vector<Copy*> free_;      // the sender's
  std::vector<std::thread> threads_;
};

// ---- The layer -----------------------------------------------------------------

struct Layer {
  std::string subject;
  kovqvTransport t = 0;
  kovqvQueue q = 0;
  kovqvEvent l = 0;
  std::vector<kovqvDispatcher> ds;
  kovqvMsg* msg = nullptr;

  Layer(int dispatchers, std::atomic<int>& seen, const std::vector<unsigned char>& payload,
        std::string subj = "inproc.x")
      : subject(std::move(subj)) {
    kovqv_Open();
    kovqvTransport_Create(&t, "bench", nullptr, "inproc");
    kovqvQueue_Create(&q);
    kovqvEvent_CreateListener(
        &l, q,
        [](kovqvEvent, kovqvMsg* m, void* c) {
          const void* p = nullptr;
          uint32_t n = 0;
          kovqvMsg_GetOpaqueEx(m, "data", &p, &n, 0);
          benchmark::DoNotOptimize(p);
          static_cast<std::atomic<int>*>(c)->fetch_add(1, std::memory_order_relaxed);
        },
        t, subject.c_str(), &seen);
    ds.resize(static_cast<size_t>(dispatchers));
    for (auto& d : ds) kovqvDispatcher_CreateEx(&d, q, -1.0);
    kovqvMsg_Create(&msg);
    kovqvMsg_SetSendSubject(msg, subject.c_str());
    kovqvMsg_AddOpaqueEx(msg, "data", payload.data(), static_cast<uint32_t>(payload.size()), 0);
  }
  ~Layer() {
    for (auto d : ds) kovqvDispatcher_Destroy(d);
    kovqvEvent_DestroyEx(l, nullptr);
    kovqvMsg_Destroy(msg);
    kovqv_Close();
  }
};

void waitFor(std::atomic<int>& seen, int n) {
  while (seen.load(std::memory_order_relaxed) < n) std::this_thread::yield();
}

// Sends a round through the layer and waits until its listener saw it all; false when a
// send failed.
bool layerRound(Layer& layer, std::atomic<int>& seen, double& secs) {
  seen = 0;
  auto t0 = BenchClock::now();
  for (int i = 0; i < kRound; ++i)
    if (kovqvTransport_Send(layer.t, layer.msg) != KOVQV_OK) return false;
  waitFor(seen, kRound);
  secs += std::chrono::duration<double>(BenchClock::now() - t0).count();
  return true;
}

void BM_InProcessPublishToListener(benchmark::State& state) {
  const int dispatchers = static_cast<int>(state.range(0));
  std::vector<unsigned char> payload(static_cast<size_t>(state.range(1)), 0x5a);
  std::atomic<int> layerSeen{0}, peerSeen{0};
  Layer layer(dispatchers, layerSeen, payload);
  PeerQueue peer(dispatchers, peerSeen);
  double layerSecs = 0, peerSecs = 0;
  for (auto _ : state) {
    if (!layerRound(layer, layerSeen, layerSecs)) {
      fail(state, "layer send failed");
      return;
    }
    auto t0 = BenchClock::now();
    peerSeen = 0;
    for (int i = 0; i < kRound; ++i) peer.send(payload.data(), payload.size());
    waitFor(peerSeen, kRound);
    peerSecs += std::chrono::duration<double>(BenchClock::now() - t0).count();
  }
  double msgs = static_cast<double>(state.iterations()) * kRound;
  state.counters["layer_Mmsg/s"] = msgs / layerSecs / 1e6;
  state.counters["peer_Mmsg/s"] = msgs / peerSecs / 1e6;
  state.counters["layer/peer"] = peerSecs / layerSecs;
  state.counters["load"] = loadAverage();
}

BENCHMARK(BM_InProcessPublishToListener)
    ->ArgNames({"dispatchers", "bytes"})
    ->Args({1, 16})
    ->Args({4, 16})
    ->Args({1, 1024})
    ->Args({4, 1024})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_InProcessFourDispatchersAgainstOne(benchmark::State& state) {
  std::vector<unsigned char> payload(static_cast<size_t>(state.range(0)), 0x5a);
  std::atomic<int> oneSeen{0}, fourSeen{0};
  Layer one(1, oneSeen, payload, "inproc.one");
  Layer four(4, fourSeen, payload, "inproc.four");
  double oneSecs = 0, fourSecs = 0;
  for (auto _ : state) {
    if (!layerRound(one, oneSeen, oneSecs) || !layerRound(four, fourSeen, fourSecs)) {
      fail(state, "layer send failed");
      return;
    }
  }
  double msgs = static_cast<double>(state.iterations()) * kRound;
  state.counters["one_Mmsg/s"] = msgs / oneSecs / 1e6;
  state.counters["four_Mmsg/s"] = msgs / fourSecs / 1e6;
  state.counters["four/one"] = oneSecs / fourSecs;
  state.counters["load"] = loadAverage();
}

BENCHMARK(BM_InProcessFourDispatchersAgainstOne)
    ->ArgNames({"bytes"})
    ->Arg(16)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// N subjects "fan.<i>" of a bus of their own, each with a listener on one queue served
// by one dispatcher thread. One message goes to each subject in turn, its send subject
// set before each send, so that both sides read the same message and differ only in
// the subjects they go round.
struct Fan {
  kovqvTransport t = 0;
  kovqvQueue q = 0;
  kovqvDispatcher d = 0;
  std::vector<kovqvEvent> ls;
  std::vector<std::string> subjects;
  kovqvMsg* msg = nullptr;
  double sendSecs = 0;

  Fan(const char* service, int n, std::atomic<int>& seen) {
    kovqv_Open();
    kovqvTransport_Create(&t, service, nullptr, "inproc");
    kovqvQueue_Create(&q);
    for (int i = 0; i < n; ++i) {
      subjects.push_back("fan." + std::to_string(i));
      kovqvEvent l = 0;
      kovqvEvent_CreateListener(
          &l, q,
          [](kovqvEvent, kovqvMsg*, void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1, std::memory_order_relaxed); },
          t, subjects.back().c_str(), &seen);
      ls.push_back(l);
    }
    kovqvMsg_Create(&msg);
    const unsigned char payload[16] = {};
    kovqvMsg_AddOpaqueEx(msg, "data", payload, sizeof payload, 0);
    kovqvDispatcher_CreateEx(&d, q, -1.0);
  }
  ~Fan() {
    kovqvDispatcher_Destroy(d);
    for (kovqvEvent l : ls) kovqvEvent_DestroyEx(l, nullptr);
    kovqvMsg_Destroy(msg);
    kovqvTransport_Destroy(t);
    kovqv_Close();
  }

  // Sends a round in turn on each subject and waits until the listeners saw it all.
  bool round(std::atomic<int>& seen, double& secs) {
    seen = 0;
    const size_t n = subjects.size();
    auto t0 = BenchClock::now();
    for (size_t i = 0; i < static_cast<size_t>(kRound); ++i)
      if (kovqvMsg_SetSendSubject(msg, subjects[i % n].c_str()) != KOVQV_OK || kovqvTransport_Send(t, msg) != KOVQV_OK)
        return false;
    sendSecs += std::chrono::duration<double>(BenchClock::now() - t0).count();
    waitFor(seen, kRound);
    secs += std::chrono::duration<double>(BenchClock::now() - t0).count();
    return true;
  }
};

void BM_InProcessManySubjects(benchmark::State& state) {
  std::atomic<int> oneSeen{0}, manySeen{0};
  Fan one("bench.one", 1, oneSeen);
  Fan many("bench.many", static_cast<int>(state.range(0)), manySeen);
  double oneSecs = 0, manySecs = 0;
  for (auto _ : state) {
    if (!one.round(oneSeen, oneSecs) || !many.round(manySeen, manySecs)) {
      fail(state, "layer send failed");
      return;
    }
  }
  double msgs = static_cast<double>(state.iterations()) * kRound;
  state.counters["one_ns/msg"] = oneSecs / msgs * 1e9;
  state.counters["many_ns/msg"] = manySecs / msgs * 1e9;
  state.counters["many/one"] = manySecs / oneSecs;
  // The sends alone, without the wait for the last deliveries.
  state.counters["one_send_ns/msg"] = one.sendSecs / msgs * 1e9;
  state.counters["many_send_ns/msg"] = many.sendSecs / msgs * 1e9;
  state.counters["load"] = loadAverage();
}

BENCHMARK(BM_InProcessManySubjects)
    ->ArgName("subjects")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("KOVQV_TRANSPORT", "inproc", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gFailed ? 1 : 0;
}
