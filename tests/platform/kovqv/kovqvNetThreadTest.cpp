// Callbacks that run on the network client's delivery thread (a listener whose queue has
// one idle dispatcher) and do what a callback may do: end their own listener, queue,
// dispatcher or transport, send a request, close the library.
#include "kovqvNatsTestServer.h"
#include "kovqvTransportTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

namespace {

class KovqvNetThread : public OpenBus {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    OpenBus::SetUp();
  }
  kovqvTransport connect() {
    kovqvTransport t = 0;
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Create(&t, nullptr, nullptr, server.url().c_str()))
        << kovqv_GetLastErrorDetail();
    return t;
  }
  NatsTestServer server;
};

// Ends the program when a step does not finish in time: a deadlock would otherwise
// hold the test until CTest's own limit, and say nothing of where it stuck.
class Watchdog {
 public:
  explicit Watchdog(const char* what) : what_(what), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(20), [this] { return done_; })) {
      std::fprintf(stderr, "deadlock: %s\n", what_);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  const char* what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Handles {
  kovqvTransport t = 0;
  kovqvQueue q = 0;
  kovqvDispatcher d = 0;
  kovqvEvent l = 0;
};

struct Step {
  Handles* h = nullptr;
  std::function<kovqv_status(Handles&)> act;
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  static void cb(kovqvEvent, kovqvMsg*, void* c) {
    auto* s = static_cast<Step*>(c);
    if (s->calls.fetch_add(1) != 0) return;
    s->status = s->act(*s->h);
    s->done = true;
  }
};

std::atomic<int> completions{0};
void onEventDone(kovqvEvent, void*) { completions++; }
void onQueueDone(kovqvQueue, void*) { completions++; }

TEST_F(KovqvNetThread, CallbackEndsWhatItRunsOnOrSendsARequest) {
  kovqvTransport sender = connect();
  // A responder on its own queue and dispatcher, for the request case.
  kovqvQueue rq = 0;
  kovqvDispatcher rd = 0;
  kovqvEvent rl = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&rq));
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&rd, rq, -1.0));
  struct Reply {
    kovqvTransport t;
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      const char* reply = nullptr;
      kovqvMsg_GetReplySubject(m, &reply);
      if (!reply) return;
      kovqvMsg* r = makeMsg(reply, fieldN(m) + 1);
      kovqvTransport_Send(static_cast<Reply*>(c)->t, r);
      kovqvMsg_Destroy(r);
    }
  } responder{sender};
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&rl, rq, Reply::cb, sender, "svc.net", &responder));

  struct Case {
    const char* name;
    std::function<kovqv_status(Handles&)> act;
    int completionsDue;
  };
  const Case cases[] = {
      {"own listener", [](Handles& h) { return kovqvEvent_DestroyEx(h.l, onEventDone); }, 1},
      {"own queue",
       [](Handles& h) {
         kovqv_status s = kovqvQueue_DestroyEx(h.q, onQueueDone, nullptr);
         h.q = 0;
         return s;
       },
       1},
      {"own dispatcher",
       [](Handles& h) {
         kovqv_status s = kovqvDispatcher_Destroy(h.d);
         h.d = 0;
         return s;
       },
       0},
      {"request over the network",
       [](Handles& h) {
         kovqvMsg* m = makeMsg("svc.net", 41);
         kovqvMsg* r = nullptr;
         kovqv_status s = kovqvTransport_SendRequest(h.t, m, &r, 10.0);
         if (s == KOVQV_OK && fieldN(r) != 42) s = KOVQV_INVALID_ARG;
         kovqvMsg_Destroy(m);
         kovqvMsg_Destroy(r);
         return s;
       },
       0},
      {"own transport",
       [](Handles& h) {
         kovqv_status s = kovqvTransport_Destroy(h.t);
         h.t = 0;
         return s;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog dog(c.name);
    completions = 0;
    Handles h;
    h.t = connect();
    Step step;
    step.h = &h;
    step.act = c.act;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&h.q));
    ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&h.d, h.q, -1.0));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&h.l, h.q, Step::cb, h.t, "net.step", &step));
    // The dispatcher asleep, the message alone: it runs on the network thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(KOVQV_OK, sendN(sender, "net.step", 1));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((!step.done || completions.load() < c.completionsDue) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(step.done.load());
    EXPECT_EQ(KOVQV_OK, step.status.load());
    EXPECT_EQ(c.completionsDue, completions.load());
    // The rest goes, and nothing more comes.
    if (h.l) kovqvEvent_DestroyEx(h.l, nullptr);
    if (h.d) {
      EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(h.d));
    }
    if (h.q) kovqvQueue_DestroyEx(h.q, nullptr, nullptr);
    if (h.t) {
      EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(h.t));
    }
    EXPECT_EQ(1, step.calls.load());
    EXPECT_EQ(c.completionsDue, completions.load());
  }
  kovqvEvent_DestroyEx(rl, nullptr);
  kovqvDispatcher_Destroy(rd);
  kovqvQueue_DestroyEx(rq, nullptr, nullptr);
}

// The final close from such a callback ends with everything closed, and the library
// opens again.
TEST_F(KovqvNetThread, CallbackClosesTheLibrary) {
  Watchdog dog("close from the network thread");
  kovqvTransport sender = connect();
  Handles h;
  h.t = connect();
  Step step;
  step.h = &h;
  step.act = [](Handles&) { return kovqv_Close(); };
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&h.q));
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&h.d, h.q, -1.0));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&h.l, h.q, Step::cb, h.t, "net.close", &step));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(KOVQV_OK, sendN(sender, "net.close", 1));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!step.done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(step.done.load());
  EXPECT_EQ(KOVQV_OK, step.status.load());
  EXPECT_EQ(KOVQV_NOT_OPEN, kovqvTransport_Destroy(sender));
  ASSERT_EQ(KOVQV_OK, kovqv_Open());  // for the fixture's close
}

}  // namespace
