// The in-process delivery path's own rules: a queue's items sit in a ring that keeps
// its slots, and the copies a sender makes go back to the sending thread to be freed.
#include "kovqvRuntime.h"
#include "kovqvTransportTestSupport.h"
#include "support/FailingAllocator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

using namespace kovqv_internal;

namespace {

Item tagged(int n) {
  Item it;
  it.origin = reinterpret_cast<ReturnBin*>(static_cast<uintptr_t>(n));  // a tag only, never used
  return it;
}

int tagOf(const Item& it) { return static_cast<int>(reinterpret_cast<uintptr_t>(it.origin)); }

std::vector<int> contents(ItemRing& r) {
  std::vector<int> out;
  r.forEach([&](const Item& it) { out.push_back(tagOf(it)); });
  return out;
}

struct Record {
  std::mutex mu;
  std::vector<int32_t> seen;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* r = static_cast<Record*>(c);
    std::lock_guard<std::mutex> lk(r->mu);
    r->seen.push_back(fieldN(m));
  }
};

}  // namespace

TEST(KovqvItemRing, KeepsOrderThroughWrapGrowthAndRemoval) {
  ItemRing r;
  int next = 1, expectFront = 1;
  // Take some, add more, so the ring wraps before it grows past its first size.
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 11; ++i) r.push_back(tagged(next++));
    for (int i = 0; i < 7; ++i) {
      ASSERT_EQ(expectFront++, tagOf(r.front()));
      r.pop_front();
    }
  }
  std::vector<int> want;
  for (int i = expectFront; i < next; ++i) want.push_back(i);
  ASSERT_EQ(want, contents(r));
  ASSERT_EQ(want.size(), r.size());

  // Removal hands over the picked items in order and keeps the rest in order.
  std::vector<int> taken;
  r.removeIf([](const Item& it) { return tagOf(it) % 3 == 0; }, [&](const Item& it) { taken.push_back(tagOf(it)); });
  std::vector<int> wantTaken, wantKept;
  for (int v : want) (v % 3 == 0 ? wantTaken : wantKept).push_back(v);
  EXPECT_EQ(wantTaken, taken);
  EXPECT_EQ(wantKept, contents(r));
  // Still a queue after the removal: new items go behind the kept ones.
  r.push_back(tagged(1000));
  EXPECT_EQ(1000, contents(r).back());
  while (!r.empty()) r.pop_front();
  EXPECT_EQ(0u, r.size());
  r.push_back(tagged(7));
  EXPECT_EQ(std::vector<int>{7}, contents(r));
  r.clear();
  EXPECT_TRUE(r.empty());
}

TEST(KovqvItemRing, ReleasesEventsAsItemsLeave) {
  // A slot kept for reuse must not keep its event alive.
  auto ev = std::make_shared<Event>();
  ItemRing r;
  for (int i = 0; i < 3; ++i) {
    Item it;
    it.event = ev;
    r.push_back(std::move(it));
  }
  EXPECT_EQ(4, ev.use_count());
  r.pop_front();
  EXPECT_EQ(3, ev.use_count());
  r.removeIf([](const Item&) { return true; }, [](const Item&) {});
  EXPECT_EQ(1, ev.use_count());
}

// Of a run of one listener's items only the first holds the listener; the others
// borrow it. Taken off the front, one hands the hold on to the next (or shares it, for
// the one taken to run), so the front always holds, and the listener is held exactly
// as long as items of it are there.
TEST(KovqvItemRing, ARunsHoldPassesOnAsItsItemsLeave) {
  auto a = std::make_shared<Event>();
  auto b = std::make_shared<Event>();
  auto item = [](const std::shared_ptr<Event>& ev, bool borrowed, int tag) {
    Item it = tagged(tag);
    it.event = borrowed ? borrowEvent(ev.get()) : ev;
    it.borrowed = borrowed;
    it.senderHold = !borrowed;
    return it;
  };
  ItemRing r;
  r.push_back(item(a, false, 1));
  r.push_back(item(a, true, 2));
  r.push_back(item(a, true, 3));
  r.push_back(item(b, false, 4));
  r.push_back(item(a, false, 5));
  r.push_back(item(a, true, 6));
  ASSERT_EQ(3, a.use_count());
  {
    Item dropped = r.takeFront(false);  // to drop: its hold, the sender's, moves on
    EXPECT_EQ(1, tagOf(dropped));
    EXPECT_TRUE(dropped.borrowed);
    EXPECT_EQ(a.get(), dropped.event.get());
    EXPECT_EQ(3, a.use_count());
    EXPECT_FALSE(r.front().borrowed);
    EXPECT_TRUE(r.front().senderHold);
  }
  EXPECT_EQ(3, a.use_count());
  {
    Item run = r.takeFront(true);  // to run: it and the next both hold
    EXPECT_EQ(2, tagOf(run));
    EXPECT_FALSE(run.borrowed);
    EXPECT_EQ(4, a.use_count());
    EXPECT_FALSE(r.front().borrowed);
    EXPECT_FALSE(r.front().senderHold);  // a hold of the taker's, not the sender's
  }
  EXPECT_EQ(3, a.use_count());
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), contents(r));
  r.removeIf([&](const Item& it) { return it.event == a; }, [](const Item&) {});
  EXPECT_EQ(1, a.use_count());
  EXPECT_EQ(2, b.use_count());
  EXPECT_EQ(std::vector<int>{4}, contents(r));
  r.takeFront(false);
  EXPECT_EQ(1, b.use_count());
}

using KovqvDelivery = OpenBus;

TEST_F(KovqvDelivery, DestroyingAnEventKeepsTheOthersItemsInOrder) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  Record a, b;
  kovqvEvent la = 0, lb = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&la, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "ring.a", &a));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&lb, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "ring.b", &b));
  // Dispatch part of the first items so that what follows wraps around the ring.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "ring.a", i));
  for (int i = 0; i < 6; ++i) ASSERT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 0));
  for (int i = 10; i < 40; ++i)
    ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, i % 2 ? "ring.b" : "ring.a", i));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(lb, nullptr));
  unsigned n = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_GetCount(q, &n));
  EXPECT_EQ(4u + 15u, n);
  while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
  }
  std::vector<int32_t> want;
  for (int i = 0; i < 40; ++i)
    if (i < 10 || i % 2 == 0) want.push_back(i);
  EXPECT_EQ(want, a.seen);
  EXPECT_TRUE(b.seen.empty());
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(la, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

namespace {

// Message `i` of a run whose messages mostly share their fields and differ in values,
// with now and then a field of another name, length or kind, and a reply subject on
// some.
kovqvMsg* variedMsg(int i) {
  kovqvMsg* m = nullptr;
  if (kovqvMsg_Create(&m) != KOVQV_OK) return nullptr;
  kovqvMsg_SetSendSubject(m, "varied");
  // Subjects and names also change to others of their length.
  if (i % 3 == 0) kovqvMsg_SetReplySubject(m, i % 2 ? "back.odd" : i % 4 == 0 ? "back.even" : "back.neve");
  char text[16];
  std::snprintf(text, sizeof text, i % 11 == 5 ? "text-%05d-long" : "text-%05d", i);
  kovqvMsg_AddStringEx(m, i % 13 == 7 ? "other" : i % 5 == 2 ? "t" : "s", text, 0);
  unsigned char bytes[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 0x5a, 0};
  kovqvMsg_AddOpaqueEx(m, "o", bytes, sizeof bytes, 0);
  kovqvMsg_AddIPAddr32Ex(m, "ip", static_cast<uint32_t>(0x0a000000 + i), 0);
  int32_t arr[3] = {i, -i, i * 7};
  kovqvMsg_AddI32ArrayEx(m, "arr", arr, 3, 2);
  kovqvMsg_AddF64Ex(m, "d", i / 4.0, 3);
  if (i % 17 == 3) {
    kovqvMsg* inner = makeMsg(nullptr, i);
    kovqvMsg_AddMsgEx(m, "inner", inner, 0);
    kovqvMsg_Destroy(inner);
  }
  return m;
}

std::string imageOf(kovqvMsg* m) {
  const void* p = nullptr;
  uint32_t n = 0;
  if (kovqvMsg_GetAsBytes(m, &p, &n) != KOVQV_OK) return "(no image)";
  const char* send = nullptr;
  const char* reply = nullptr;
  kovqvMsg_GetSendSubject(m, &send);
  kovqvMsg_GetReplySubject(m, &reply);
  return std::string(static_cast<const char*>(p), n) + "|" + (send ? send : "-") + "|" + (reply ? reply : "-");
}

}  // namespace

// A sender's copies are made in messages its earlier copies came back in; each one
// delivered carries exactly what was sent, whatever the message before it held.
TEST_F(KovqvDelivery, EachCopyCarriesItsOwnMessageWhateverItsMessageHeldBefore) {
  constexpr int kMessages = 400;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Got {
    std::vector<kovqvMsg*> copies;
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      kovqvMsg* copy = nullptr;
      kovqvMsg_CreateCopy(m, &copy);  // reads it only, as most callbacks do
      static_cast<Got*>(c)->copies.push_back(copy);
    }
  } got;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Got::cb, KOVQV_PROCESS_TRANSPORT, "varied", &got));
  for (int i = 0; i < kMessages; ++i) {
    kovqvMsg* m = variedMsg(i);
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m));
    kovqvMsg_Destroy(m);
    ASSERT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 1.0));
  }
  ASSERT_EQ(static_cast<size_t>(kMessages), got.copies.size());
  for (int i = 0; i < kMessages; ++i) {
    kovqvMsg* want = variedMsg(i);
    EXPECT_EQ(imageOf(want), imageOf(got.copies[static_cast<size_t>(i)])) << "message " << i;
    kovqvMsg_Destroy(want);
    kovqvMsg_Destroy(got.copies[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// Copies outlive the thread that sent them, go past what a bin holds, and are detached
// by some callbacks; under the sanitizers every one must be freed once and only by its
// last owner. Several dispatchers hand them back while their senders send more.
TEST_F(KovqvDelivery, CopiesFromEndedAndLiveSendersAreFreedOnce) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Sink {
    std::atomic<int> got{0};
    std::mutex mu;
    std::vector<kovqvMsg*> kept;  // detached: ours to free
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* s = static_cast<Sink*>(c);
      if (fieldN(m) % 7 == 0 && kovqvMsg_Detach(m) == KOVQV_OK) {
        std::lock_guard<std::mutex> lk(s->mu);
        s->kept.push_back(m);
      }
      s->got++;
    }
  } sink;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Sink::cb, KOVQV_PROCESS_TRANSPORT, "bins.>", &sink));

  // An ended sender: everything it sent is still queued when its thread is gone.
  constexpr int kEarly = static_cast<int>(kReturnBinLimit) + 50;
  std::thread([] {
    for (int i = 0; i < kEarly; ++i) sendN(KOVQV_PROCESS_TRANSPORT, "bins.early", i);
  }).join();

  std::vector<kovqvDispatcher> ds(3);
  for (auto& d : ds) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  constexpr int kSenders = 3, kEach = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([] {
      for (int i = 0; i < kEach; ++i) sendN(KOVQV_PROCESS_TRANSPORT, "bins.live", i);
    });
  for (auto& t : senders) t.join();
  const int total = kEarly + kSenders * kEach;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sink.got.load() < total && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(total, sink.got.load());
  for (auto d : ds) EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  // Detached copies are the callback's: the library left them alone, and made no later
  // copy in them.
  for (kovqvMsg* m : sink.kept) {
    EXPECT_EQ(0, fieldN(m) % 7);
    const char* subject = nullptr;
    kovqvMsg_GetSendSubject(m, &subject);
    EXPECT_EQ(0, std::strncmp(subject, "bins.", 5));
    EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));
  }
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
}

// A dispatcher thread takes a listener's queued messages in one go. Destroyed from
// another thread while the first of them runs, the listener gets none of the rest, and
// its completion runs once, after that callback. Copies made in returned messages
// carry each send's own contents and subjects, in order.
TEST_F(KovqvDelivery, ListenerDestroyedWhileItsTakenMessagesWait) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    std::vector<int32_t> seen;
    std::vector<std::string> replies;
    std::atomic<int> completions{0};
    std::atomic<bool> afterCompletion{false};
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* g = static_cast<Gate*>(c);
      if (g->completions.load()) g->afterCompletion = true;
      const char* reply = nullptr;
      kovqvMsg_GetReplySubject(m, &reply);
      std::unique_lock<std::mutex> lk(g->mu);
      g->seen.push_back(fieldN(m));
      g->replies.push_back(reply ? reply : "");
      if (fieldN(m) == 1000) {
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait(lk, [&] { return g->open; });
      }
    }
    static void done(kovqvEvent, void* c) { static_cast<Gate*>(c)->completions++; }
  } gate;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Gate::cb, KOVQV_PROCESS_TRANSPORT, "gate.x", &gate));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  // Warm the sender's returned copies: later sends are made in them.
  for (int i = 0; i < 300; ++i) {
    kovqvMsg* m = makeMsg("gate.x", i, i % 2 ? "r.odd" : nullptr);
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m));
    kovqvMsg_Destroy(m);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::lock_guard<std::mutex> lk(gate.mu);
    if (gate.seen.size() == 300) break;
  }
  {
    std::lock_guard<std::mutex> lk(gate.mu);
    ASSERT_EQ(300u, gate.seen.size());
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(i, gate.seen[static_cast<size_t>(i)]);
      EXPECT_EQ(i % 2 ? "r.odd" : "", gate.replies[static_cast<size_t>(i)]);
    }
    gate.seen.clear();
  }
  // Queued with no dispatcher, then taken together by a new one, which is held in the
  // first callback while the rest wait behind it in its hands.
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  for (int i = 0; i <= 50; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "gate.x", 1000 + i));
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  {
    std::unique_lock<std::mutex> lk(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lk, std::chrono::seconds(5), [&] { return gate.entered; }));
  }
  unsigned queued = 1;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_GetCount(q, &queued));
  EXPECT_EQ(0u, queued);  // taken, not left in the queue for DestroyEx to drop
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, Gate::done));
  EXPECT_EQ(0, gate.completions.load());  // its callback still runs
  {
    std::lock_guard<std::mutex> lk(gate.mu);
    gate.open = true;
    gate.cv.notify_all();
  }
  while (gate.completions.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  EXPECT_EQ(1, gate.completions.load());
  EXPECT_FALSE(gate.afterCompletion.load());
  std::lock_guard<std::mutex> lk(gate.mu);
  EXPECT_EQ(std::vector<int32_t>{1000}, gate.seen);
}

// One sender's run of a listener's messages, longer than several batches, queued before
// anyone dispatches: a few are taken one at a time, the rest by a dispatcher thread in
// batches that cut the run, and the listener destroys itself in a callback half way.
// It gets every message up to that one and none after, and its completion runs once,
// after that callback; under the sanitizers nothing of it is used once it is freed.
TEST_F(KovqvDelivery, ListenerDestroyedInItsCallbackHalfWayThroughALongRun) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Self {
    kovqvEvent id = 0;
    std::mutex mu;
    std::vector<int32_t> seen;
    std::atomic<int> completions{0};
    std::atomic<bool> afterCompletion{false};
    static void cb(kovqvEvent ev, kovqvMsg* m, void* c) {
      auto* s = static_cast<Self*>(c);
      if (s->completions.load()) s->afterCompletion = true;
      {
        std::lock_guard<std::mutex> lk(s->mu);
        s->seen.push_back(fieldN(m));
      }
      if (fieldN(m) == 300) kovqvEvent_DestroyEx(ev, done);
    }
    static void done(kovqvEvent, void* c) { static_cast<Self*>(c)->completions++; }
  } self;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&self.id, q, Self::cb, KOVQV_PROCESS_TRANSPORT, "run.x", &self));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "run.x", i));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 0));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (self.completions.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  EXPECT_EQ(1, self.completions.load());
  EXPECT_FALSE(self.afterCompletion.load());
  std::vector<int32_t> want;
  for (int i = 0; i <= 300; ++i) want.push_back(i);
  std::lock_guard<std::mutex> lk(self.mu);
  EXPECT_EQ(want, self.seen);
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// Several senders at once, listeners served by one dispatcher (each sender's messages
// in order, each once), by three dispatchers (each once), and one destroyed mid-way
// (what it got is in order with nothing twice, and its completion runs once, after its
// last callback).
TEST_F(KovqvDelivery, ConcurrentSendersReachEveryListenerOnceAndInOrder) {
  constexpr int kSenders = 4, kEach = 3000;
  struct Tally {
    std::mutex mu;
    std::vector<std::vector<int>> bySender = std::vector<std::vector<int>>(kSenders);
    std::atomic<int> got{0};
    std::atomic<bool> ended{false};
    std::atomic<int> lateCalls{0};
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* t = static_cast<Tally*>(c);
      if (t->ended) t->lateCalls++;
      int n = fieldN(m);
      {
        std::lock_guard<std::mutex> lk(t->mu);
        t->bySender[static_cast<size_t>(n / kEach)].push_back(n % kEach);
      }
      t->got++;
    }
  };
  Tally single[2], shared, leaving;
  std::vector<kovqvQueue> qs(4);
  for (auto& q : qs) ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  std::vector<kovqvDispatcher> ds;
  auto dispatchers = [&](kovqvQueue q, int n) {
    for (int i = 0; i < n; ++i) {
      kovqvDispatcher d = 0;
      ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
      ds.push_back(d);
    }
  };
  dispatchers(qs[0], 1);
  dispatchers(qs[1], 1);
  dispatchers(qs[2], 3);
  dispatchers(qs[3], 1);
  kovqvEvent ls[4];
  Tally* tallies[4] = {&single[0], &single[1], &shared, &leaving};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(KOVQV_OK,
              kovqvEvent_CreateListener(&ls[i], qs[static_cast<size_t>(i)], Tally::cb, KOVQV_PROCESS_TRANSPORT,
                                        "many.x", tallies[i]));

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([s] {
      for (int i = 0; i < kEach; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "many.x", s * kEach + i));
    });
  while (leaving.got.load() < kEach / 2) std::this_thread::yield();
  static std::atomic<int> completions{0};
  completions = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(ls[3], [](kovqvEvent, void* c) {
              static_cast<Tally*>(c)->ended = true;
              completions++;
            }));
  for (auto& t : senders) t.join();

  const int total = kSenders * kEach;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((single[0].got < total || single[1].got < total || shared.got < total || completions.load() == 0) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (auto d : ds) EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  EXPECT_EQ(1, completions.load());
  EXPECT_EQ(0, leaving.lateCalls.load());
  for (Tally* t : {&single[0], &single[1], &shared, &leaving}) {
    std::lock_guard<std::mutex> lk(t->mu);
    for (int s = 0; s < kSenders; ++s) {
      std::vector<int> seen = t->bySender[static_cast<size_t>(s)];
      if (t != &shared) {
        for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(static_cast<int>(i), seen[i]) << "sender " << s;
      }
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end())) << "sender " << s;
      if (t != &leaving) {
        EXPECT_EQ(static_cast<size_t>(kEach), seen.size()) << "sender " << s;
      }
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(ls[i], nullptr));
  for (auto q : qs) EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// Many senders against the one dispatcher of a queue, in bursts with pauses between
// them, so that the dispatcher keeps going to sleep and being woken by the hand-over
// that finds it idle: every message arrives once, and each sender's messages to a
// listener in the order it sent them. Half the senders alternate between two
// listeners of the queue, the others send to one. The dispatcher is a thread of the
// queue's own, or a caller of kovqvQueue_TimedDispatch waiting without a limit or with
// a short one.
TEST_F(KovqvDelivery, ManySendersInBurstsReachOneDispatcherOnceAndInOrder) {
  constexpr int kSenders = 6, kBursts = 40, kBurst = 50, kEach = kBursts * kBurst;
  struct Tally {
    std::mutex mu;
    std::vector<std::vector<int>> bySender = std::vector<std::vector<int>>(kSenders);
    std::atomic<int> got{0};
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* t = static_cast<Tally*>(c);
      const int n = fieldN(m);
      {
        std::lock_guard<std::mutex> lk(t->mu);
        t->bySender[static_cast<size_t>(n / kEach)].push_back(n % kEach);
      }
      t->got++;
    }
  };
  struct Case {
    const char* name;
    bool thread;     // a dispatcher thread; else a caller of TimedDispatch
    double seconds;  // the dispatcher's wait
  };
  for (const Case& c : {Case{"thread", true, -1.0}, Case{"caller waiting", false, -1.0},
                        Case{"caller polling", false, 0.001}}) {
    SCOPED_TRACE(c.name);
    kovqvQueue q = 0;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
    Tally tallies[2];
    kovqvEvent ls[2];
    const char* subjects[2] = {"burst.a", "burst.b"};
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&ls[i], q, Tally::cb, KOVQV_PROCESS_TRANSPORT, subjects[i],
                                                    &tallies[i]));
    kovqvDispatcher d = 0;
    std::atomic<bool> done{false};
    std::thread caller;
    if (c.thread) {
      ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, c.seconds));
    } else {
      caller = std::thread([&] {
        while (!done.load()) {
          const kovqv_status s = kovqvQueue_TimedDispatch(q, c.seconds);
          if (s != KOVQV_OK && s != KOVQV_TIMEOUT) return;
        }
      });
    }
    // Sender s sends kEach messages, numbered s * kEach + i; the alternating ones send
    // message i to listener i % 2.
    auto expected = [](int s, int listener) { return s % 2 == 0 ? (listener == 0 ? kEach : 0) : kEach / 2; };
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([s, &subjects] {
        for (int b = 0; b < kBursts; ++b) {
          for (int k = 0; k < kBurst; ++k) {
            const int i = b * kBurst + k;
            const char* subject = s % 2 == 0 ? subjects[0] : subjects[i % 2];
            ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, subject, s * kEach + i));
          }
          // Long enough, now and then, for the dispatcher to run dry and sleep.
          std::this_thread::sleep_for(std::chrono::microseconds(b % 4 == 0 ? 2000 : 50 * (s + 1)));
        }
      });
    for (auto& t : senders) t.join();
    int want[2] = {0, 0};
    for (int s = 0; s < kSenders; ++s)
      for (int l = 0; l < 2; ++l) want[l] += expected(s, l);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((tallies[0].got.load() < want[0] || tallies[1].got.load() < want[1]) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Nothing more comes after a quiet spell.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.thread) {
      EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
    } else {
      // The destroy ends a wait without a limit.
      done = true;
      EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
      caller.join();
    }
    for (int l = 0; l < 2; ++l) {
      std::lock_guard<std::mutex> lk(tallies[l].mu);
      EXPECT_EQ(want[l], tallies[l].got.load()) << "listener " << l;
      for (int s = 0; s < kSenders; ++s) {
        const std::vector<int>& seen = tallies[l].bySender[static_cast<size_t>(s)];
        ASSERT_EQ(static_cast<size_t>(expected(s, l)), seen.size()) << "listener " << l << " sender " << s;
        const int first = s % 2 == 0 ? 0 : l;
        const int step = s % 2 == 0 ? 1 : 2;
        for (size_t i = 0; i < seen.size(); ++i)
          ASSERT_EQ(first + step * static_cast<int>(i), seen[i]) << "listener " << l << " sender " << s;
      }
    }
    for (auto l : ls) EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
    if (c.thread) {
      EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
    }
  }
}

// A dispatcher thread takes the queued messages of several listeners in one go when
// they alternate. A callback of one of them that destroys another and waits for its
// completion gets it at once: the other's messages taken with its own are passed
// over, and do not hold the completion back until the callback that waits for it has
// returned. Each listener's messages keep their order.
TEST_F(KovqvDelivery, ListenerDestroyedFromAnothersCallbackCompletesAtOnce) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Pair {
    kovqvEvent victim = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool completed = false;
    bool waitedInVain = false;
    bool destroyed = false;
    std::vector<int32_t> killer, victimSeen;
    static void done(kovqvEvent, void* c) {
      auto* p = static_cast<Pair*>(c);
      std::lock_guard<std::mutex> lk(p->mu);
      p->completed = true;
      p->cv.notify_all();
    }
    static void onKiller(kovqvEvent, kovqvMsg* m, void* c) {
      auto* p = static_cast<Pair*>(c);
      const int32_t n = fieldN(m);
      {
        std::lock_guard<std::mutex> lk(p->mu);
        p->killer.push_back(n);
      }
      if (n != 0) return;
      // As a kit listener's destructor does: destroy, then wait for the completion.
      p->destroyed = kovqvEvent_DestroyEx(p->victim, done) == KOVQV_OK;
      std::unique_lock<std::mutex> lk(p->mu);
      p->waitedInVain = !p->cv.wait_for(lk, std::chrono::seconds(10), [&] { return p->completed; });
    }
    static void onVictim(kovqvEvent, kovqvMsg* m, void* c) {
      auto* p = static_cast<Pair*>(c);
      std::lock_guard<std::mutex> lk(p->mu);
      p->victimSeen.push_back(fieldN(m));
    }
  } pair;
  kovqvEvent killer = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&killer, q, Pair::onKiller, KOVQV_PROCESS_TRANSPORT, "mix.k", &pair));
  ASSERT_EQ(KOVQV_OK,
            kovqvEvent_CreateListener(&pair.victim, q, Pair::onVictim, KOVQV_PROCESS_TRANSPORT, "mix.v", &pair));
  // Queued before any dispatcher runs, so that one takes them together.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, i % 2 ? "mix.v" : "mix.k", i));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(pair.mu);
      if (pair.killer.size() == 10 || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  std::lock_guard<std::mutex> lk(pair.mu);
  EXPECT_TRUE(pair.destroyed);
  EXPECT_TRUE(pair.completed);
  EXPECT_FALSE(pair.waitedInVain);
  EXPECT_TRUE(pair.victimSeen.empty());
  EXPECT_EQ((std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}), pair.killer);
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(killer, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// A sender going round more subjects than it first keeps track of, with subjects it
// may not send on among them: each message reaches the listeners of its own subject,
// in order, and follows listeners that come and go meanwhile; the bad subjects are
// refused every time.
TEST_F(KovqvDelivery, ASenderGoingRoundManySubjectsReachesEachOnesListeners) {
  constexpr int kSubjects = 40;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  std::vector<Record> records(kSubjects);
  std::vector<kovqvEvent> ls(kSubjects);
  std::vector<std::string> subjects;
  for (int i = 0; i < kSubjects; ++i) {
    subjects.push_back("round." + std::to_string(i));
    ASSERT_EQ(KOVQV_OK,
              kovqvEvent_CreateListener(&ls[i], q, Record::cb, KOVQV_PROCESS_TRANSPORT, subjects[i].c_str(), &records[i]));
  }
  const char* refused[] = {"round..bad", "_KOVQV.WARN.SYSTEM.X", "round.has space"};
  int sent = 0;
  auto goRound = [&](int from, int to) {
    for (int rep = from; rep < to; ++rep)
      for (int i = 0; i < kSubjects; ++i) {
        ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, subjects[i].c_str(), rep * 100 + i));
        ++sent;
        if (i % 7 == 3) {
          EXPECT_EQ(KOVQV_INVALID_SUBJECT, sendN(KOVQV_PROCESS_TRANSPORT, refused[rep % 3], -1));
        }
      }
  };
  auto drain = [&] {
    while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
    }
  };
  goRound(0, 5);
  drain();
  for (int i = 0; i < kSubjects; ++i) {
    std::vector<int32_t> want;
    for (int rep = 0; rep < 5; ++rep) want.push_back(rep * 100 + i);
    EXPECT_EQ(want, records[i].seen) << subjects[i];
    records[i].seen.clear();
  }
  // Half the listeners go and one on every subject comes.
  for (int i = 0; i < kSubjects; i += 2) ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(ls[i], nullptr));
  Record all;
  kovqvEvent wild = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&wild, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "round.*", &all));
  goRound(5, 7);
  drain();
  std::vector<int32_t> wantAll;
  for (int rep = 5; rep < 7; ++rep)
    for (int i = 0; i < kSubjects; ++i) wantAll.push_back(rep * 100 + i);
  EXPECT_EQ(wantAll, all.seen);
  for (int i = 0; i < kSubjects; ++i) {
    std::vector<int32_t> want;
    if (i % 2) want = {500 + i, 600 + i};
    EXPECT_EQ(want, records[i].seen) << subjects[i];
  }
  EXPECT_EQ(7 * kSubjects, sent);
  for (int i = 1; i < kSubjects; i += 2) EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(ls[i], nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(wild, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// One message sent in turn on subjects of one length, its send subject set before each
// send, so that each subject is written over the last in the message's own text: every
// listener gets its own subject's messages, and a copy carries the subject it was sent on.
TEST_F(KovqvDelivery, OneMessageSentInTurnOnSubjectsOfOneLengthReachesEachOnesListener) {
  constexpr int kSubjects = 12;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Seen {
    std::string subject;
    std::vector<std::string> got;
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      const char* s = nullptr;
      kovqvMsg_GetSendSubject(m, &s);
      static_cast<Seen*>(c)->got.push_back(s ? s : "(none)");
    }
  };
  std::vector<Seen> seen(kSubjects);
  std::vector<kovqvEvent> ls(kSubjects);
  for (int i = 0; i < kSubjects; ++i) {
    char subject[16];
    std::snprintf(subject, sizeof subject, "same.%02d", i);
    seen[i].subject = subject;
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&ls[i], q, Seen::cb, KOVQV_PROCESS_TRANSPORT, subject, &seen[i]));
  }
  kovqvMsg* m = makeMsg("same.00", 1);
  constexpr int kRounds = 5;
  for (int rep = 0; rep < kRounds; ++rep)
    for (int i = 0; i < kSubjects; ++i) {
      ASSERT_EQ(KOVQV_OK, kovqvMsg_SetSendSubject(m, seen[i].subject.c_str()));
      ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m));
    }
  kovqvMsg_Destroy(m);
  while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
  }
  for (const Seen& s : seen) EXPECT_EQ(std::vector<std::string>(kRounds, s.subject), s.got) << s.subject;
  for (kovqvEvent l : ls) ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// A send whose allocations fail one after the other, each to a fresh queue whose
// listener is bound to one pending message: whatever a failed send had admitted is
// taken off the listener's count again, so that the next send, once the queue is
// drained, is delivered rather than dropped past the bound.
TEST_F(KovqvDelivery, AFailedSendLeavesNothingPendingOnItsListener) {
  struct Owned {
    kovqvMsg* m = makeMsg("failing.send", 7);
    ~Owned() { kovqvMsg_Destroy(m); }
  } owned;
  kovqvMsg* m = owned.m;
  bool more = true;
  for (long skip = 0; more && skip < 500; ++skip) {
    kovqvQueue q = 0;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
    Record seen;
    kovqvEvent l = 0;
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "failing.send", &seen));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(l, 1, 1 << 20));
    failing_alloc::failAfter(skip);
    const kovqv_status s = kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m);
    more = failing_alloc::fired();
    failing_alloc::disarm();
    EXPECT_TRUE(s == KOVQV_OK || s == KOVQV_NO_MEMORY) << skip;
    while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
    }
    const size_t before = seen.seen.size();
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m));
    while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
    }
    EXPECT_EQ(before + 1, seen.seen.size()) << "allocation " << skip << " failed";
    ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
    ASSERT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
  }
  EXPECT_FALSE(more);
}

// Senders going round the subjects of many listeners while another thread changes the
// queue's and the listeners' pending bounds and a dispatcher thread takes their items
// in mixed batches: what each listener gets of each sender keeps the sending order
// (some dropped past a bound), and once all is delivered nothing stays counted as
// pending: with a bound of one message, a send to each listener reaches it.
TEST_F(KovqvDelivery, SendsRacingChangingPendingBoundsKeepOrderAndLeaveNothingPending) {
  constexpr int kListeners = 16, kSenders = 3, kEach = 4000;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Got {
    std::mutex mu;
    std::vector<std::vector<int>> bySender = std::vector<std::vector<int>>(kSenders);
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* g = static_cast<Got*>(c);
      const int n = fieldN(m);
      std::lock_guard<std::mutex> lk(g->mu);
      g->bySender[static_cast<size_t>(n / kEach)].push_back(n % kEach);
    }
  };
  std::vector<Got> got(kListeners);
  std::vector<kovqvEvent> ls(kListeners);
  std::vector<std::string> subjects;
  for (int i = 0; i < kListeners; ++i) {
    subjects.push_back("bound.race." + std::to_string(i));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&ls[i], q, Got::cb, KOVQV_PROCESS_TRANSPORT, subjects[i].c_str(), &got[i]));
  }
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  std::atomic<int> sending{kSenders};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([&, s] {
      kovqvMsg* m = makeMsg(subjects[0].c_str(), 0);
      for (int k = 0; k < kEach; ++k) {
        kovqvMsg_SetSendSubject(m, subjects[static_cast<size_t>((k + s) % kListeners)].c_str());
        kovqvMsg_UpdateI32Ex(m, "n", s * kEach + k, 0);
        EXPECT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m));
      }
      kovqvMsg_Destroy(m);
      sending--;
    });
  threads.emplace_back([&] {
    for (unsigned k = 0; sending.load() > 0; ++k) {
      EXPECT_EQ(KOVQV_OK, kovqvQueue_SetPendingLimits(q, 1 + k % 40, 1 << 20));
      EXPECT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(ls[k % kListeners], 1 + k % 30, 1 << 20));
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  unsigned int left = 1;
  for (int i = 0; i < 2000 && left != 0; ++i) {
    ASSERT_EQ(KOVQV_OK, kovqvQueue_GetCount(q, &left));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
  }
  size_t delivered = 0;
  for (int i = 0; i < kListeners; ++i)
    for (int s = 0; s < kSenders; ++s) {
      const std::vector<int>& seq = got[i].bySender[static_cast<size_t>(s)];
      EXPECT_TRUE(std::is_sorted(seq.begin(), seq.end()) && std::adjacent_find(seq.begin(), seq.end()) == seq.end())
          << subjects[i];
      delivered += seq.size();
      for (int k : seq) EXPECT_EQ(0, (k + s - i + kListeners) % kListeners) << subjects[i] << " got " << k;  // its own
    }
  EXPECT_GT(delivered, 0u);
  ASSERT_EQ(KOVQV_OK, kovqvQueue_SetPendingLimits(q, 1, 1 << 20));
  for (int i = 0; i < kListeners; ++i) {
    ASSERT_EQ(KOVQV_OK, kovqvEvent_SetPendingLimits(ls[i], 1, 1 << 20));
    const size_t before = got[i].bySender[0].size();
    ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, subjects[i].c_str(), kEach - 1));
    while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
    }
    EXPECT_EQ(before + 1, got[i].bySender[0].size()) << subjects[i] << " still counts messages as pending";
  }
  for (kovqvEvent l : ls) ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// A sender going round more subjects than it keeps, so that on every round some put
// others out of their places: each message still reaches its own subject's listener,
// with the message before it of the same subject ahead of it.
TEST_F(KovqvDelivery, ASenderGoingRoundMoreSubjectsThanItKeepsReachesEachOnesListener) {
  constexpr int kSubjects = 5000;
  constexpr int kRounds = 3;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  std::vector<Record> records(kSubjects);
  std::vector<kovqvEvent> ls(kSubjects);
  std::vector<std::string> subjects;
  for (int i = 0; i < kSubjects; ++i) {
    subjects.push_back("many." + std::to_string(i % 97) + "." + std::to_string(i));
    ASSERT_EQ(KOVQV_OK,
              kovqvEvent_CreateListener(&ls[i], q, Record::cb, KOVQV_PROCESS_TRANSPORT, subjects[i].c_str(), &records[i]));
  }
  for (int r = 0; r < kRounds; ++r) {
    // Every other round backwards, so that the oldest kept is not always the next sent.
    for (int k = 0; k < kSubjects; ++k) {
      const int i = r % 2 ? kSubjects - 1 - k : k;
      ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, subjects[i].c_str(), r * kSubjects + i));
    }
    while (kovqvQueue_TimedDispatch(q, 0) == KOVQV_OK) {
    }
  }
  for (int i = 0; i < kSubjects; ++i) {
    std::vector<int32_t> want;
    for (int r = 0; r < kRounds; ++r) want.push_back(r * kSubjects + i);
    ASSERT_EQ(want, records[i].seen) << subjects[i];
  }
  for (kovqvEvent l : ls) EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// A sender going from listener to listener of one queue, served by a dispatcher thread:
// once the listeners are destroyed, nothing of the delivery keeps them allocated, be the
// sender a thread that ended or one that goes on sending elsewhere.
TEST_F(KovqvDelivery, ListenersASenderWentRoundAreFreedOnceDestroyed) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  Record other;
  kovqvEvent elsewhere = 0;
  ASSERT_EQ(KOVQV_OK,
            kovqvEvent_CreateListener(&elsewhere, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "freed.elsewhere", &other));
  constexpr int kEach = 3000;
  auto waitUntil = [](auto done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  auto seenCount = [](Record& r) {
    std::lock_guard<std::mutex> lk(r.mu);
    return r.seen.size();
  };
  const struct {
    const char* name;
    bool senderEnds;
  } cases[] = {{"a sender that ended", true}, {"a sender that goes on elsewhere", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record ra, rb;
    kovqvEvent la = 0, lb = 0;
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&la, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "freed.a", &ra));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&lb, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "freed.b", &rb));
    std::weak_ptr<Event> wa, wb;
    {
      std::lock_guard<std::mutex> lk(runtime().mu);
      wa = runtime().events.at(la);
      wb = runtime().events.at(lb);
    }
    auto goRound = [] {
      for (int i = 0; i < kEach; ++i) {
        sendN(KOVQV_PROCESS_TRANSPORT, "freed.a", i);
        sendN(KOVQV_PROCESS_TRANSPORT, "freed.b", i);
      }
    };
    if (c.senderEnds)
      std::thread(goRound).join();
    else
      goRound();
    ASSERT_TRUE(waitUntil([&] { return seenCount(ra) == kEach && seenCount(rb) == kEach; }));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(la, nullptr));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(lb, nullptr));
    if (!c.senderEnds) {
      // Its subjects checked again, and enough sent elsewhere that it takes its
      // returned copies back more than once.
      EXPECT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "freed.a", -1));
      EXPECT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "freed.b", -1));
      const size_t before = seenCount(other);
      for (int round = 0; round < 20 && !(wa.expired() && wb.expired()); ++round) {
        for (int i = 0; i < 200; ++i) sendN(KOVQV_PROCESS_TRANSPORT, "freed.elsewhere", i);
        const size_t want = before + static_cast<size_t>(round + 1) * 200;
        waitUntil([&] { return seenCount(other) == want; });
      }
    }
    EXPECT_TRUE(waitUntil([&] { return wa.expired() && wb.expired(); }));
    std::vector<int32_t> want;
    for (int i = 0; i < kEach; ++i) want.push_back(i);
    EXPECT_EQ(want, ra.seen);
    EXPECT_EQ(want, rb.seen);
  }
  EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(elsewhere, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

// Dispatchers sharing one batch each read only the messages they run: callbacks that
// grow their messages (a longer field list, new storage) while others run the rest of
// the batch, and that detach some and have another thread destroy them, under the
// sanitizers. Every message runs once, with what was sent and what its own callback
// added, and every detached one is freed once, by the thread it went to.
TEST_F(KovqvDelivery, CallbacksChangingTheirMessagesWhileOthersShareTheBatch) {
  constexpr int kMessages = 300;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Ctx {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> runs = std::vector<int>(kMessages, 0);
    int wrong = 0;
    std::vector<kovqvMsg*> detached;  // for the reaper
    bool done = false;
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* x = static_cast<Ctx*>(c);
      const int32_t n = fieldN(m);
      char name[16], text[64];
      for (int k = 0; k < 8; ++k) {
        std::snprintf(name, sizeof name, "added%d", k);
        std::snprintf(text, sizeof text, "%d-%d-and-some-length-to-it", n, k);
        kovqvMsg_AddStringEx(m, name, text, 0);
      }
      const char* back = nullptr;
      std::snprintf(text, sizeof text, "%d-7-and-some-length-to-it", n);
      const bool right = kovqvMsg_GetStringEx(m, "added7", &back, 0) == KOVQV_OK && back &&
                         std::strcmp(back, text) == 0 && fieldN(m) == n;
      // Now and then slow, so that the others take over the rest of the batch.
      if (n % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const bool detach = n % 5 == 0 && kovqvMsg_Detach(m) == KOVQV_OK;
      std::lock_guard<std::mutex> lk(x->mu);
      if (n >= 0 && n < kMessages) x->runs[static_cast<size_t>(n)]++;
      if (!right) x->wrong++;
      if (detach) {
        x->detached.push_back(m);
        x->cv.notify_one();
      }
    }
  } ctx;
  std::thread reaper([&] {
    std::unique_lock<std::mutex> lk(ctx.mu);
    while (true) {
      ctx.cv.wait(lk, [&] { return ctx.done || !ctx.detached.empty(); });
      std::vector<kovqvMsg*> take;
      take.swap(ctx.detached);
      lk.unlock();
      for (kovqvMsg* m : take) EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));
      lk.lock();
      if (ctx.done && ctx.detached.empty()) return;
    }
  });
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Ctx::cb, KOVQV_PROCESS_TRANSPORT, "grown", &ctx));
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "grown", i));
  std::vector<kovqvDispatcher> ds(4);
  for (auto& d : ds) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  auto ran = [&] {
    std::lock_guard<std::mutex> lk(ctx.mu);
    return std::count_if(ctx.runs.begin(), ctx.runs.end(), [](int r) { return r != 0; });
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ran() < kMessages && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (auto d : ds) EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  {
    std::lock_guard<std::mutex> lk(ctx.mu);
    ctx.done = true;
    ctx.cv.notify_one();
  }
  reaper.join();
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(1, ctx.runs[static_cast<size_t>(i)]) << "message " << i;
  EXPECT_EQ(0, ctx.wrong);
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}
