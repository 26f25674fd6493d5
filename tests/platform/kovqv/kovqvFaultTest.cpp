// The bus layer under load, outages and hostile input: bounded listener queues, the
// layer's own advisories, reconnection after the server was killed, send buffers
// while it is down, final flushes that fail, and frames that would cost far more
// than their size once decoded.
#include "kovqvFrame.h"
#include "kovqvNats.h"
#include "kovqvNatsTestServer.h"
#include "kovqvRuntime.h"
#include "kovqvTransportTestSupport.h"

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Advisories as they arrive: their subjects, and per advisory and listener subject
// the sum of the counts they carried.
struct Advice {
  std::mutex mu;
  std::vector<std::string> subjects;
  std::map<std::string, uint64_t> dropped;  // "advisory subject|listener subject" -> sum
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* a = static_cast<Advice*>(c);
    const char* s = nullptr;
    const char* about = nullptr;
    uint64_t n = 0;
    kovqvMsg_GetSendSubject(m, &s);
    if (kovqvMsg_GetStringEx(m, "subject", &about, 0) != KOVQV_OK) about = "";
    // The count a slow-consumer or bad-frame advisory dropped, or that a reconnection
    // sent while the link was down.
    if (kovqvMsg_GetU64Ex(m, "dropped", &n, 0) != KOVQV_OK && kovqvMsg_GetU64Ex(m, "sent", &n, 0) != KOVQV_OK) n = 0;
    std::lock_guard<std::mutex> lk(a->mu);
    a->subjects.push_back(s ? s : "");
    a->dropped[std::string(s ? s : "") + "|" + about] += n;
  }
  size_t count(const std::string& subject) {
    std::lock_guard<std::mutex> lk(mu);
    size_t k = 0;
    for (auto& s : subjects) k += s == subject;
    return k;
  }
  uint64_t droppedFor(const std::string& key) {
    std::lock_guard<std::mutex> lk(mu);
    auto it = dropped.find(key);
    return it == dropped.end() ? 0 : it->second;
  }
};

const std::string kSlow = "_KOVQV.WARN.SYSTEM.SLOWCONSUMER";
const std::string kBadFrame = "_KOVQV.WARN.SYSTEM.BADFRAME";
const std::string kDisconnected = "_KOVQV.ERROR.SYSTEM.DISCONNECTED";
const std::string kReconnected = "_KOVQV.INFO.SYSTEM.RECONNECTED";

// A child process that sends one plain message on "plain.x" each `interval` ms and
// writes, after each send that returned 0, the number it sent and when it began the
// send (microseconds of the steady clock, which all processes share) to a file; then closes
// its transport and the library, and exits with 0 when both said their flushes went
// out. Started with KOVQV_TEST_PLAIN_SENDER="<daemon> <acks file> <count> <interval>
// <reconnection wait>".
int runPlainSenderIfAsked() {
  const char* args = std::getenv("KOVQV_TEST_PLAIN_SENDER");
  if (!args) return 0;
  char daemon[256], acks[512], wait[32];
  int count = 0, interval = 0;
  if (std::sscanf(args, "%255s %511s %d %d %31s", daemon, acks, &count, &interval, wait) != 5) _exit(2);
  setenv("KOVQV_RECONNECT_WAIT_MS", wait, 1);
  if (kovqv_Open() != KOVQV_OK) _exit(3);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "fault", nullptr, daemon) != KOVQV_OK) _exit(4);
  FILE* f = std::fopen(acks, "w");
  if (!f) _exit(5);
  for (int i = 0; i < count; ++i) {
    const auto at = std::chrono::steady_clock::now().time_since_epoch();
    if (sendN(t, "plain.x", i) == KOVQV_OK) {
      std::fprintf(f, "%d %lld\n", i,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(at).count()));
      std::fflush(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
  std::fclose(f);
  const bool flushed = kovqvTransport_Destroy(t) == KOVQV_OK;
  _exit(kovqv_Close() == KOVQV_OK && flushed ? 0 : 6);
}
const int plainSenderHook = runPlainSenderIfAsked();

kovqvQueue newQueue() {
  kovqvQueue q = 0;
  EXPECT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  return q;
}

kovqvEvent listen(kovqvQueue q, kovqvEventCallback cb, kovqvTransport t, const char* subject, void* closure) {
  kovqvEvent e = 0;
  EXPECT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&e, q, cb, t, subject, closure)) << subject;
  return e;
}

void drain(kovqvQueue q) {
  while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
  }
}

// A message of `nested` empty nested messages: 17 bytes each in the encoding, far more
// once decoded.
kovqvMsg* amplifiedMsg(const char* subject, int nested) {
  kovqvMsg* m = nullptr;
  kovqvMsg* empty = nullptr;
  kovqvMsg_Create(&m);
  kovqvMsg_Create(&empty);
  kovqvMsg_SetSendSubject(m, subject);
  for (int i = 0; i < nested; ++i) kovqvMsg_AddMsgEx(m, nullptr, empty, 0);
  kovqvMsg_Destroy(empty);
  return m;
}

}  // namespace

using KovqvBounds = OpenBus;

// Without dispatching, a listener keeps what fits its bound (by count, or by bytes
// through its queue's bound) and drops the newest; its transport's advisory listener
// learns the subject and how many were dropped, a ">" listener hears nothing of it,
// and nobody may send on the advisories' subjects.
TEST_F(KovqvBounds, ListenerPastItsBoundDropsTheNewestAndTellsItsTransport) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "bounds", nullptr, "inproc"));
  kovqvMsg* probe = makeMsg("flood.x", 0);
  uint32_t msgBytes = 0;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetByteSize(probe, &msgBytes));
  kovqvMsg_Destroy(probe);

  kovqvQueue byCount = newQueue(), byBytes = newQueue(), adv = newQueue(), all = newQueue();
  Collect gotCount, gotBytes, gotAll;
  Advice advice, wildcard;
  kovqvEvent lc = listen(byCount, Collect::cb, t, "flood.x", &gotCount);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(lc, 10, 1 << 20));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_SetPendingLimits(byBytes, 1000, 5 * msgBytes));
  kovqvEvent lb = listen(byBytes, Collect::cb, t, "flood.*", &gotBytes);
  kovqvEvent la = listen(adv, Advice::cb, t, "_KOVQV.>", &advice);
  kovqvEvent lw = listen(all, Collect::cb, t, ">", &gotAll);
  kovqvEvent lw2 = listen(all, Advice::cb, t, "*.WARN.SYSTEM.*", &wildcard);

  for (int i = 0; i < 100; ++i) ASSERT_EQ(KOVQV_OK, sendN(t, "flood.x", i));
  unsigned n = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_GetCount(byCount, &n));
  EXPECT_EQ(10u, n);
  ASSERT_EQ(KOVQV_OK, kovqvQueue_GetCount(byBytes, &n));
  EXPECT_EQ(5u, n);
  drain(byCount);
  drain(byBytes);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), gotCount.got);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4}), gotBytes.got);

  // The first drop is told at once, later ones gathered into one advisory a second.
  EXPECT_TRUE(dispatchUntil(adv, [&] {
    return advice.droppedFor(kSlow + "|flood.x") == 90 && advice.droppedFor(kSlow + "|flood.*") == 95;
  }));
  EXPECT_GE(advice.count(kSlow), 2u);

  // Once drained, both receive again.
  ASSERT_EQ(KOVQV_OK, sendN(t, "flood.x", 100));
  drain(byCount);
  drain(byBytes);
  EXPECT_EQ(100, gotCount.got.back());
  EXPECT_EQ(100, gotBytes.got.back());

  drain(all);
  EXPECT_EQ(101u, gotAll.size());
  for (auto& s : gotAll.subjects) EXPECT_EQ("flood.x", s);
  EXPECT_EQ(0u, wildcard.subjects.size());

  kovqvMsg* forged = makeMsg(kSlow.c_str(), 1);
  EXPECT_EQ(KOVQV_INVALID_SUBJECT, kovqvTransport_Send(t, forged));
  EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("_KOVQV")) << kovqv_GetLastErrorDetail();
  kovqvMsg_Destroy(forged);

  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvEvent_SetPendingLimits(lc, 0, 1));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvQueue_SetPendingLimits(byBytes, 1, 0));
  EXPECT_EQ(KOVQV_INVALID_QUEUE, kovqvQueue_SetPendingLimits(12345, 1, 1));
  kovqvEvent timer = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&timer, all, [](kovqvEvent, kovqvMsg*, void*) {}, 10.0, nullptr));
  EXPECT_EQ(KOVQV_INVALID_EVENT, kovqvEvent_SetPendingLimits(timer, 1, 1));
  for (kovqvEvent e : {lc, lb, la, lw, lw2, timer}) kovqvEvent_DestroyEx(e, nullptr);
}

// A listener alone on its subject takes its sends by a path of its own: past its bound it
// drops the newest just the same, and its transport's advisory listener counts them.
TEST_F(KovqvBounds, ListenerAloneOnItsSubjectDropsPastItsBoundAndTellsItsTransport) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "bounds-alone", nullptr, "inproc"));
  kovqvQueue q = newQueue(), adv = newQueue();
  Collect got;
  Advice advice;
  kovqvEvent l = listen(q, Collect::cb, t, "alone.x", &got);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(l, 3, 1 << 20));
  kovqvEvent la = listen(adv, Advice::cb, t, "_KOVQV.>", &advice);

  for (int i = 0; i < 10; ++i) ASSERT_EQ(KOVQV_OK, sendN(t, "alone.x", i));
  unsigned n = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_GetCount(q, &n));
  EXPECT_EQ(3u, n);
  drain(q);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), got.got);
  EXPECT_TRUE(dispatchUntil(adv, [&] { return advice.droppedFor(kSlow + "|alone.x") == 7; }));

  ASSERT_EQ(KOVQV_OK, sendN(t, "alone.x", 10));
  drain(q);
  EXPECT_EQ(10, got.got.back());
  for (kovqvEvent e : {l, la}) kovqvEvent_DestroyEx(e, nullptr);
}

// The advisory of a slow listener reaches an advisory listener on the flooded queue
// ahead of the backlog there, also for drops after the first report, and advisories
// keep their own order among themselves.
TEST_F(KovqvBounds, TheSlowConsumerAdvisoryGoesAheadOfTheBacklog) {
  // What the queue's callbacks saw, in order: "flood.x 7", or the advisory's subject
  // and the listener it is about.
  struct Seen {
    std::vector<std::string> items;
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      const char* s = nullptr;
      const char* about = nullptr;
      kovqvMsg_GetSendSubject(m, &s);
      std::string item = s ? s : "";
      if (kovqvMsg_GetStringEx(m, "subject", &about, 0) == KOVQV_OK) {
        item += " " + std::string(about);
      } else {
        item += " " + std::to_string(fieldN(m));
      }
      static_cast<Seen*>(c)->items.push_back(item);
    }
  } seen;
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "ahead", nullptr, "inproc"));
  kovqvQueue q = newQueue();
  kovqvEvent x = listen(q, Seen::cb, t, "flood.x", &seen);
  kovqvEvent y = listen(q, Seen::cb, t, "flood.y", &seen);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(x, 1000, 1 << 24));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(y, 10, 1 << 24));
  kovqvEvent adv = listen(q, Seen::cb, t, kSlow.c_str(), &seen);
  // Waits until the reactor's reports are on the queue, then takes `n` items off it.
  auto take = [&](unsigned expectedCount, size_t n) {
    unsigned count = 0;
    for (int i = 0; i < 1000 && count != expectedCount; ++i) {
      kovqvQueue_GetCount(q, &count);
      if (count != expectedCount) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(expectedCount, count);
    seen.items.clear();
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 0));
    return seen.items;
  };
  // One message past the bound: its report comes before the thousand kept.
  for (int i = 0; i < 1001; ++i) ASSERT_EQ(KOVQV_OK, sendN(t, "flood.x", i));
  EXPECT_EQ((std::vector<std::string>{kSlow + " flood.x", "flood.x 0"}), take(1001, 2));
  // Half the backlog taken, both listeners drop within the report's second: their
  // reports come together at its end, in the order of their drops, ahead of the 1010
  // kept.
  for (int i = 0; i < 499; ++i) ASSERT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 0));
  for (int i = 0; i < 600; ++i) ASSERT_EQ(KOVQV_OK, sendN(t, "flood.x", 1500 + i));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(KOVQV_OK, sendN(t, "flood.y", i));
  EXPECT_EQ((std::vector<std::string>{kSlow + " flood.x", kSlow + " flood.y", "flood.x 500"}), take(1012, 3));
  for (kovqvEvent e : {x, y, adv}) kovqvEvent_DestroyEx(e, nullptr);
  drain(q);
}

// Messages of different sizes, and the copies of two listeners of one queue
// interleaved, each come off their listener's byte bound by exactly what they put on
// it: with the bound just large enough for one round, round after round fits whole
// once drained, and one message more does not.
TEST_F(KovqvBounds, MixedSizesAndListenersLeaveNothingOnTheByteBound) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "mixed", nullptr, "inproc"));
  struct Send {
    const char* subject;
    uint32_t pad;
  };
  // mix.a reaches both listeners, mix.b only the wildcard one.
  const std::vector<Send> round = {{"mix.b", 1}, {"mix.b", 300}, {"mix.a", 1}, {"mix.a", 300}, {"mix.b", 300}};
  auto make = [](const Send& s, int32_t n) {
    kovqvMsg* m = makeMsg(s.subject, n);
    std::vector<unsigned char> pad(s.pad, 0x11);
    kovqvMsg_AddOpaqueEx(m, "pad", pad.data(), s.pad, 0);
    return m;
  };
  uint64_t wildcardBytes = 0;
  for (const Send& s : round) {
    kovqvMsg* m = make(s, 0);
    uint32_t b = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetByteSize(m, &b));
    wildcardBytes += b;
    kovqvMsg_Destroy(m);
  }
  kovqvQueue q = newQueue();
  ASSERT_EQ(KOVQV_OK, kovqvQueue_SetPendingLimits(q, 1000, wildcardBytes));
  Collect gotA, gotAll;
  kovqvEvent la = listen(q, Collect::cb, t, "mix.a", &gotA);
  kovqvEvent lw = listen(q, Collect::cb, t, "mix.*", &gotAll);
  int32_t n = 0;
  std::vector<int32_t> wantA, wantAll;
  for (int r = 0; r < 3; ++r) {
    for (const Send& s : round) {
      kovqvMsg* m = make(s, n);
      ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(t, m));
      kovqvMsg_Destroy(m);
      if (s.subject[4] == 'a') wantA.push_back(n);
      wantAll.push_back(n++);
    }
    if (r == 2) {
      kovqvMsg* extra = make(round.front(), n++);
      ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(t, extra));
      kovqvMsg_Destroy(extra);
    }
    unsigned count = 0;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_GetCount(q, &count));
    EXPECT_EQ(7u, count) << "round " << r;
    drain(q);
  }
  EXPECT_EQ(wantA, gotA.got);
  EXPECT_EQ(wantAll, gotAll.got);
  for (kovqvEvent e : {la, lw}) kovqvEvent_DestroyEx(e, nullptr);
}

// A decoded message may cost only a small multiple of its encoding: a byte image of
// many empty nested messages is refused, one of as many small records is not.
TEST(KovqvFrameCost, AmplifyingImageRefusedAndRecordsAccepted) {
  struct Case {
    const char* what;
    int records;
    int fieldsEach;
    kovqv_status status;
  } cases[] = {
      {"empty nested messages", 50000, 0, KOVQV_MSG_MALFORMED},
      {"records of one field", 20000, 1, KOVQV_OK},
      {"records of three fields", 20000, 3, KOVQV_OK},
      {"a few empty nested messages", 100, 0, KOVQV_OK},
  };
  for (const Case& c : cases) {
    kovqvMsg* record = nullptr;
    kovqvMsg_Create(&record);
    for (int f = 0; f < c.fieldsEach; ++f) kovqvMsg_AddI32Ex(record, "v", f, 0);
    kovqvMsg* m = nullptr;
    kovqvMsg_Create(&m);
    for (int i = 0; i < c.records; ++i) ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(m, "r", record, 0));
    kovqvMsg_Destroy(record);
    const void* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(m, &bytes, &size));
    kovqvMsg* back = nullptr;
    EXPECT_EQ(c.status, kovqvMsg_CreateFromBytes(&back, bytes, size)) << c.what;
    EXPECT_EQ(c.status == KOVQV_OK, back != nullptr) << c.what;
    kovqvMsg_Destroy(back);
    kovqvMsg_Destroy(m);
  }
}

namespace {

class KovqvFault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }
  kovqvTransport connect(const char* service = "fault") {
    kovqvTransport t = 0;
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Create(&t, service, nullptr, server.url().c_str()))
        << kovqv_GetLastErrorDetail();
    return t;
  }
  // Short waits between reconnection tries, so an outage of a few seconds spans more
  // tries than a client that gives up after 60 would make.
  ScopedEnv reconnectWait{"KOVQV_RECONNECT_WAIT_MS", "20"};
  NatsTestServer server;
};

}  // namespace

// A flood from another connection at a listener whose callback takes a millisecond:
// its queue never holds more than its bound, and every message is either delivered
// or counted in an advisory.
TEST_F(KovqvFault, FloodStaysWithinTheBoundAndEveryDropIsTold) {
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  constexpr int kSent = 20000;
  constexpr unsigned kBound = 500;
  kovqvTransport a = connect(), b = connect();
  kovqvQueue q = newQueue(), adv = newQueue();
  std::atomic<int> delivered{0};
  kovqvEvent l = listen(
      q,
      [](kovqvEvent, kovqvMsg*, void* c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++*static_cast<std::atomic<int>*>(c);
      },
      a, "flood.x", &delivered);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(l, kBound, 64 << 20));
  Advice advice;
  kovqvEvent la = listen(adv, Advice::cb, a, "_KOVQV.>", &advice);
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, 0.1));

  unsigned most = 0;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(KOVQV_OK, sendN(b, "flood.x", i));
    if (i % 500 == 0) {
      unsigned n = 0;
      kovqvQueue_GetCount(q, &n);
      most = std::max(most, n);
    }
  }
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Destroy(b));  // flushes: all reached the server
  EXPECT_TRUE(dispatchUntil(
      adv, [&] { return delivered + advice.droppedFor(kSlow + "|flood.x") == static_cast<uint64_t>(kSent); }, 30.0))
      << delivered << " delivered, " << advice.droppedFor(kSlow + "|flood.x") << " dropped";
  EXPECT_LE(most, kBound);
  EXPECT_GT(advice.droppedFor(kSlow + "|flood.x"), 0u);
  kovqvDispatcher_Destroy(d);
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvEvent_DestroyEx(la, nullptr);
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

// A listener of one dispatcher runs on the network client's thread; while that callback
// blocks, what arrives waits in the client's subscription, which then holds no more
// than the listener's bound either, and every message is still delivered or told.
TEST_F(KovqvFault, BlockedNetworkThreadCallbackKeepsTheBound) {
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  constexpr int kSent = 3000;
  constexpr uint64_t kBound = 100;
  kovqvTransport a = connect(), b = connect();
  kovqvQueue q = newQueue(), adv = newQueue();
  struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
    std::atomic<int> delivered{0};
    static void cb(kovqvEvent, kovqvMsg*, void* c) {
      auto* g = static_cast<Gate*>(c);
      g->entered = true;
      while (!g->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      g->delivered++;
    }
  } gate;
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  kovqvEvent l = listen(q, Gate::cb, a, "held.x", &gate);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(l, kBound, 64 << 20));
  Advice advice;
  kovqvEvent la = listen(adv, Advice::cb, a, "_KOVQV.>", &advice);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the dispatcher asleep

  ASSERT_EQ(KOVQV_OK, sendN(b, "held.x", 0));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gate.entered && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(gate.entered.load());
  for (int i = 1; i < kSent; ++i) ASSERT_EQ(KOVQV_OK, sendN(b, "held.x", i));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Destroy(b));  // flushed: all reached the server
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and the listener's client
  int waiting = 0;
  {
    kovqv_internal::Runtime& rt = kovqv_internal::runtime();
    std::lock_guard<std::mutex> lk(rt.mu);
    auto* sub =
        static_cast<natsSubscription*>(kovqv_internal::natsClientSubscription(rt.events.at(l)->natsSubscription));
    ASSERT_NE(nullptr, sub);
    ASSERT_EQ(NATS_OK, natsSubscription_GetPending(sub, &waiting, nullptr));
  }
  gate.open = true;
  EXPECT_LE(static_cast<uint64_t>(waiting), kBound);
  EXPECT_TRUE(dispatchUntil(
      adv, [&] { return gate.delivered + advice.droppedFor(kSlow + "|held.x") == static_cast<uint64_t>(kSent); },
      30.0))
      << gate.delivered << " delivered, " << advice.droppedFor(kSlow + "|held.x") << " dropped";
  kovqvDispatcher_Destroy(d);
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvEvent_DestroyEx(la, nullptr);
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

// The server is killed and stays away for far longer than 60 reconnection tries. A
// request waiting on the lost link ends, sends meanwhile are buffered, and once the
// server is back both transports reconnect by themselves, renew their subscriptions
// and deliver everything reported as sent, in order.
TEST_F(KovqvFault, ServerKilledAndBackAfterALongOutage) {
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport a = connect(), b = connect();
  kovqvQueue q = newQueue(), adv = newQueue();
  Collect got;
  Advice advice;
  kovqvEvent l = listen(q, Collect::cb, a, "out.x", &got);
  kovqvEvent la = listen(adv, Advice::cb, a, "_KOVQV.>", &advice);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(KOVQV_OK, sendN(b, "out.x", i));
  ASSERT_TRUE(dispatchUntil(q, [&] { return got.size() == 10; }));

  // A request that waits without a limit, on b, when the server goes.
  std::atomic<kovqv_status> waited{-1};
  std::thread requester([&] {
    kovqvMsg* req = makeMsg("out.nobody", 1);
    kovqvMsg* reply = nullptr;
    waited = kovqvTransport_SendRequest(b, req, &reply, -1.0);
    kovqvMsg_Destroy(req);
    kovqvMsg_Destroy(reply);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.stop(SIGKILL);
  requester.join();
  EXPECT_EQ(KOVQV_CLOSED, waited.load());
  ASSERT_TRUE(dispatchUntil(adv, [&] { return advice.count(kDisconnected) == 1; }));

  // While the link is down, a request fails at once and sends are buffered.
  kovqvMsg* req = makeMsg("out.nobody", 1);
  kovqvMsg* reply = nullptr;
  EXPECT_EQ(KOVQV_CLOSED, kovqvTransport_SendRequest(a, req, &reply, -1.0));
  kovqvMsg_Destroy(req);
  for (int i = 10; i < 30; ++i) ASSERT_EQ(KOVQV_OK, sendN(a, "out.x", i));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // some 150 tries at 20 ms
  ASSERT_TRUE(server.restart()) << server.error();
  ASSERT_TRUE(dispatchUntil(adv, [&] { return advice.count(kReconnected) == 1; }, 10.0));
  ASSERT_TRUE(dispatchUntil(q, [&] { return got.size() == 30; }, 10.0));

  // The other connection came back as well: what it sends reaches the listener again.
  for (int i = 30; i < 35; ++i) ASSERT_EQ(KOVQV_OK, sendN(b, "out.x", i));
  ASSERT_TRUE(dispatchUntil(q, [&] { return got.size() == 35; }, 10.0));
  for (int i = 0; i < 35; ++i) EXPECT_EQ(i, got.got[static_cast<size_t>(i)]);
  EXPECT_EQ(0u, advice.count(kSlow));
  // The reconnection told how many were sent while the link was down.
  EXPECT_EQ(20u, advice.droppedFor(kReconnected + "|"));

  kovqvEvent_DestroyEx(l, nullptr);
  kovqvEvent_DestroyEx(la, nullptr);
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(a));
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(b));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

// A sender of one plain message each 10 ms and a listener in two processes, and the
// server killed under them for 20 s. When it is back the sender reconnects first, and
// the listener up to a second later, within the sender's settle time: every send that
// returned 0 arrives, once and in order, those sent while the server was away too. Only
// a send on its way in the instant the server died may be lost.
TEST_F(KovqvFault, PlainSendsAcrossATwentySecondOutageReachAListenerBackWithinTheSettle) {
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  TempDir dir;
  const std::string acks = dir.path + "/acks";
  kovqvTransport a = 0;
  {
    ScopedEnv slower("KOVQV_RECONNECT_WAIT_MS", "1000");
    a = connect();
  }
  kovqvQueue q = newQueue(), adv = newQueue();
  Collect got;
  Advice advice;
  kovqvEvent l = listen(q, Collect::cb, a, "plain.x", &got);
  kovqvEvent la = listen(adv, Advice::cb, a, "_KOVQV.>", &advice);
  constexpr int kCount = 2800;  // 28 s and more at 10 ms
  pid_t sender = spawnSelfWith("KOVQV_TEST_PLAIN_SENDER", server.url() + " " + acks + " " + std::to_string(kCount) + " 10 20",
                               true);
  ASSERT_GT(sender, 0);
  ASSERT_TRUE(dispatchUntil(q, [&] { return got.size() >= 100; }, 20.0));
  const long long killedAt = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
  server.stop(SIGKILL);
  ASSERT_TRUE(dispatchUntil(adv, [&] { return advice.count(kDisconnected) == 1; }));
  const size_t beforeOutage = got.size();
  dispatchUntil(q, [] { return false; }, 20.0);
  ASSERT_TRUE(server.restart()) << server.error();
  int status = -1;
  bool exited = false;
  dispatchUntil(
      q,
      [&] {
        exited = exited || waitpid(sender, &status, WNOHANG) == sender;
        return exited;
      },
      60.0);
  if (!exited) {
    kill(sender, SIGKILL);
    waitpid(sender, &status, 0);
  }
  ASSERT_TRUE(exited);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<int> acked;
  std::map<int, long long> sentAt;
  {
    std::ifstream f(acks);
    int n;
    long long at;
    while (f >> n >> at) {
      acked.push_back(n);
      sentAt[n] = at;
    }
  }
  // Sends that returned 0 while the server was away are among them.
  EXPECT_GT(acked.size(), beforeOutage + 1000);
  dispatchUntil(q, [&] { return got.size() >= acked.size(); }, 10.0);
  drain(q);
  std::lock_guard<std::mutex> lk(got.mu);
  const std::set<int> arrived(got.got.begin(), got.got.end());
  std::vector<int> lost;
  for (int n : acked)
    if (arrived.count(n) == 0) lost.push_back(n);
  // What went to the network client in the instant of the kill (a send reaches the layer's
  // hold only once the client has told it of the loss) is all there is to lose.
  for (int n : lost)
    EXPECT_LT(std::llabs(sentAt[n] - killedAt), 250000)
        << "send " << n << " of " << lost.size() << " lost was made " << (sentAt[n] - killedAt) << " us after the kill";
  for (size_t i = 1; i < got.got.size(); ++i) ASSERT_LT(got.got[i - 1], got.got[i]);  // once each, in order
  EXPECT_EQ(acked.size(), got.got.size() + lost.size());
  // The listener's own link sent nothing while it was down.
  ASSERT_TRUE(dispatchUntil(adv, [&] { return advice.count(kReconnected) == 1; }));
  EXPECT_EQ(0u, advice.droppedFor(kReconnected + "|"));
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvEvent_DestroyEx(la, nullptr);
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(a));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

// Several senders over the network, a listener of one dispatcher (so its callbacks
// move between the network client's thread and the dispatcher's), and the server
// killed and restarted under them: each sender's messages arrive in its order and
// none twice; all of those sent before the kill and after every link was back arrive.
// Of those a sender buffered while the server was down, the restarted server drops
// what reaches it before the listener's connection has renewed its subscription: the
// server keeps no state, and nobody can count them.
TEST_F(KovqvFault, SendersAcrossAKilledServerKeepTheirOrder) {
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  constexpr int kSenders = 3, kPhase = 400;
  kovqvTransport a = connect();
  std::vector<kovqvTransport> from;
  for (int s = 0; s < kSenders; ++s) from.push_back(connect());
  kovqvQueue q = newQueue(), adv = newQueue();
  struct PerSender {
    std::mutex mu;
    std::vector<std::vector<int>> got = std::vector<std::vector<int>>(kSenders);
    std::atomic<int> total{0};
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* p = static_cast<PerSender*>(c);
      int n = fieldN(m);
      {
        std::lock_guard<std::mutex> lk(p->mu);
        p->got[static_cast<size_t>(n / (3 * kPhase))].push_back(n % (3 * kPhase));
      }
      p->total++;
    }
  } got;
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  kovqvEvent l = listen(q, PerSender::cb, a, "order.x", &got);
  Advice advice;
  std::vector<kovqvEvent> advs;
  for (kovqvTransport t : from) advs.push_back(listen(adv, Advice::cb, t, "_KOVQV.>", &advice));
  advs.push_back(listen(adv, Advice::cb, a, "_KOVQV.>", &advice));

  std::atomic<int> phase{0};  // 1: the links are down; 2: they are back
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < 3 * kPhase; ++i) {
        if (i == kPhase || i == 2 * kPhase)
          while (phase.load() < i / kPhase) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // now and then alone
        ASSERT_EQ(KOVQV_OK, sendN(from[static_cast<size_t>(s)], "order.x", s * 3 * kPhase + i));
      }
    });
  // What was sent before the kill has arrived: nothing of it is in a socket then.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.total.load() < kSenders * kPhase && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(kSenders * kPhase, got.total.load());
  server.stop(SIGKILL);
  ASSERT_TRUE(dispatchUntil(adv, [&] { return advice.count(kDisconnected) == kSenders + 1; }, 10.0));
  phase = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(server.restart()) << server.error();
  ASSERT_TRUE(dispatchUntil(adv, [&] { return advice.count(kReconnected) == kSenders + 1; }, 10.0));
  // A new listener's subscribing waits for the server's answer on the listener's
  // connection, so the server has the renewed subscription too.
  kovqvEvent probe = listen(q, PerSender::cb, a, "order.probe", &got);
  kovqvEvent_DestroyEx(probe, nullptr);
  phase = 2;
  for (auto& t : senders) t.join();
  // Each sender's last message arrives after all it sent before.
  auto lastIn = [&] {
    std::lock_guard<std::mutex> lk(got.mu);
    for (auto& seen : got.got)
      if (seen.empty() || seen.back() != 3 * kPhase - 1) return false;
    return true;
  };
  until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!lastIn() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  {
    std::lock_guard<std::mutex> lk(got.mu);
    for (int s = 0; s < kSenders; ++s) {
      const std::vector<int>& seen = got.got[static_cast<size_t>(s)];
      for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "sender " << s;
      std::vector<int> sure;
      for (int i : seen)
        if (i < kPhase || i >= 2 * kPhase) sure.push_back(i);
      ASSERT_EQ(static_cast<size_t>(2 * kPhase), sure.size()) << "sender " << s;
    }
  }
  EXPECT_EQ(0u, advice.count(kSlow));
  kovqvEvent_DestroyEx(l, nullptr);
  for (kovqvEvent e : advs) kovqvEvent_DestroyEx(e, nullptr);
  for (kovqvTransport t : from) EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(a));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

// With the server killed for good, sends fill the send buffer and then fail with a
// status and a detail, and neither the transport's destroy nor the final close may
// report success for what they could not flush.
TEST_F(KovqvFault, FullSendBufferAndFailedFinalFlushesAreReported) {
  ScopedEnv buffer("KOVQV_RECONNECT_BUFFER", "65536");
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport t = connect(), kept = connect();
  kovqvQueue adv = newQueue();
  Advice advice;
  kovqvEvent la = listen(adv, Advice::cb, t, "_KOVQV.>", &advice);
  server.stop(SIGKILL);
  ASSERT_TRUE(dispatchUntil(adv, [&] { return advice.count(kDisconnected) == 1; }));

  kovqvMsg* m = makeMsg("down.x", 0);
  std::string filler(1000, 'x');
  kovqvMsg_AddStringEx(m, "pad", filler.c_str(), 0);
  kovqv_status s = KOVQV_OK;
  int sent = 0;
  while (sent < 1000 && (s = kovqvTransport_Send(t, m)) == KOVQV_OK) ++sent;
  kovqvMsg_Destroy(m);
  EXPECT_EQ(KOVQV_LIMIT_REACHED, s);
  EXPECT_GT(sent, 10);
  EXPECT_LT(sent, 1000);
  EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("send buffer")) << kovqv_GetLastErrorDetail();
  ASSERT_EQ(KOVQV_OK, sendN(kept, "down.y", 1));

  kovqvEvent_DestroyEx(la, nullptr);
  EXPECT_NE(KOVQV_OK, kovqvTransport_Destroy(t));
  EXPECT_NE(std::string(), kovqv_GetLastErrorDetail());
  EXPECT_NE(KOVQV_OK, kovqv_Close());  // `kept` still holds an unsent message
  EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("final flush")) << kovqv_GetLastErrorDetail();
}

// A frame that would cost many times its size once decoded is dropped as malformed,
// counted in an advisory, and the listener goes on receiving.
TEST_F(KovqvFault, AmplifiedFrameIsDroppedAndCounted) {
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport t = connect();
  kovqvQueue q = newQueue(), adv = newQueue();
  Collect got;
  Advice advice;
  kovqvEvent l = listen(q, Collect::cb, t, "amp.x", &got);
  kovqvEvent la = listen(adv, Advice::cb, t, "_KOVQV.>", &advice);
  kovqvMsg* big = amplifiedMsg("amp.x", 50000);  // some 850 KB, under the server's limit
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(t, big));
  kovqvMsg_Destroy(big);
  ASSERT_EQ(KOVQV_OK, sendN(t, "amp.x", 7));
  ASSERT_TRUE(dispatchUntil(q, [&] { return got.size() == 1; }));
  EXPECT_EQ(7, got.got[0]);
  EXPECT_TRUE(dispatchUntil(adv, [&] { return advice.droppedFor(kBadFrame + "|") == 1; }));
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvEvent_DestroyEx(la, nullptr);
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}
