#include "kovqvRuntime.h"
#include "kovqvTransportTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using KovqvEvent = OpenBus;

namespace {

struct TimerCtx {
  std::atomic<int> fired{0};
  std::atomic<int> completions{0};
  int destroyAt = 0;  // 0: never destroyed from inside
  std::atomic<bool> nullMsg{true};
};

void timerCb(kovqvEvent e, kovqvMsg* m, void* c) {
  auto* x = static_cast<TimerCtx*>(c);
  if (m) x->nullMsg = false;
  if (++x->fired == x->destroyAt)
    kovqvEvent_DestroyEx(e, [](kovqvEvent, void* c2) { static_cast<TimerCtx*>(c2)->completions++; });
}

}  // namespace

TEST_F(KovqvEvent, TimerRepeatsAndMayBeDestroyedInItsOwnCallback) {
  TimerCtx rep, once, zero;
  once.destroyAt = 1;
  kovqvEvent tr = 0, to = 0, tz = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&tr, KOVQV_DEFAULT_QUEUE, timerCb, 0.01, &rep));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&to, KOVQV_DEFAULT_QUEUE, timerCb, 0.01, &once));
  // An interval of 0 is clamped rather than refused or spun on.
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&tz, KOVQV_DEFAULT_QUEUE, timerCb, 0.0, &zero));
  EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return rep.fired >= 5 && zero.fired >= 5; }));
  EXPECT_EQ(1, once.fired.load());
  EXPECT_EQ(1, once.completions.load());
  EXPECT_TRUE(rep.nullMsg);
  EXPECT_EQ(KOVQV_INVALID_EVENT, kovqvEvent_DestroyEx(to, nullptr));

  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(tr, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(tz, nullptr));
  int after = rep.fired;
  // Nothing queued before the destroy runs after it.
  while (kovqvQueue_TimedDispatch(KOVQV_DEFAULT_QUEUE, 0.05) == KOVQV_OK) {
  }
  EXPECT_EQ(after, rep.fired.load());
}

namespace {

size_t armedTimers() {
  kovqv_internal::Runtime& rt = kovqv_internal::runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  return rt.timers.size();
}

}  // namespace

// A client creates a timer for every request's time-out and destroys it when the answer
// comes: what the reactor keeps must follow the live timers, not the deadlines of ended
// ones, or a busy client holds minutes' worth of them.
TEST_F(KovqvEvent, DestroyedTimersLeaveTheReactorAtOnce) {
  TimerCtx longLived, once, late;
  once.destroyAt = 1;
  kovqvEvent tl = 0, to = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&tl, KOVQV_DEFAULT_QUEUE, timerCb, 1000, &longLived));
  for (int i = 0; i < 100000; ++i) {
    kovqvEvent t = 0;
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&t, KOVQV_DEFAULT_QUEUE, timerCb, 30 + i % 211, &late));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(t, nullptr));
  }
  EXPECT_EQ(1u, armedTimers());

  // A deadline earlier than every other wakes the reactor from its long wait; one
  // created behind it while the earlier one goes away still fires on time.
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&to, KOVQV_DEFAULT_QUEUE, timerCb, 0.02, &once));
  kovqvEvent gone = 0, behind = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&gone, KOVQV_DEFAULT_QUEUE, timerCb, 0.01, &late));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&behind, KOVQV_DEFAULT_QUEUE, timerCb, 0.05, &late));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(gone, nullptr));
  EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return once.completions == 1 && late.fired >= 2; }));
  // Destroyed in its own callback, the one-shot left too; the repeating one stays.
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(behind, nullptr));
  EXPECT_EQ(1u, armedTimers());
  EXPECT_EQ(0, longLived.fired.load());
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(tl, nullptr));
  EXPECT_EQ(0u, armedTimers());
}

// DestroyEx from another thread while the callback runs: it returns at once, and the
// completion runs after the callback, on the thread that ran it.
TEST_F(KovqvEvent, CompletionWaitsForTheRunningCallback) {
  struct Ctx {
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, release = false, callbackEnded = false;
    std::atomic<int> completions{0};
    std::atomic<bool> completedAfterCallback{false};
    std::thread::id completionThread;
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg*, void* c) {
    auto* x = static_cast<Ctx*>(c);
    std::unique_lock<std::mutex> lk(x->mu);
    x->inside = true;
    x->cv.notify_all();
    x->cv.wait(lk, [&] { return x->release; });
    x->callbackEnded = true;
  };
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, cb, KOVQV_PROCESS_TRANSPORT, "busy", &ctx));
  sendN(KOVQV_PROCESS_TRANSPORT, "busy", 1);
  sendN(KOVQV_PROCESS_TRANSPORT, "busy", 2);
  std::thread::id dispatcherId;
  std::thread dispatcher([&] {
    dispatcherId = std::this_thread::get_id();
    kovqvQueue_TimedDispatch(q, 5.0);
  });
  {
    std::unique_lock<std::mutex> lk(ctx.mu);
    ctx.cv.wait(lk, [&] { return ctx.inside; });
  }
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, [](kovqvEvent, void* c) {
              auto* x = static_cast<Ctx*>(c);
              std::lock_guard<std::mutex> lk(x->mu);
              x->completedAfterCallback = x->callbackEnded;
              x->completionThread = std::this_thread::get_id();
              x->completions++;
            }));
  EXPECT_EQ(0, ctx.completions.load());
  {
    std::lock_guard<std::mutex> lk(ctx.mu);
    ctx.release = true;
    ctx.cv.notify_all();
  }
  dispatcher.join();
  EXPECT_EQ(1, ctx.completions.load());
  EXPECT_TRUE(ctx.completedAfterCallback);
  EXPECT_EQ(dispatcherId, ctx.completionThread);
  // The second message was dropped with the event.
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(q, 0));
}

// A dispatch that meets stale items (of an orphaned listener) before a live one frees
// them before it runs the live one. A DestroyEx that lands meanwhile must still find
// that callback in flight: its completion may not run first (its owner frees the
// closure there). A large stale message keeps the dispatcher freeing long enough.
TEST_F(KovqvEvent, CompletionWaitsForACallbackPoppedBehindStaleItems) {
  struct Ctx {
    std::atomic<bool> completed{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterCompletion{0};
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg*, void* c) {
    auto* x = static_cast<Ctx*>(c);
    x->calls++;
    if (x->completed) x->callsAfterCompletion++;
  };
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvTransport gone = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&gone, "stale", nullptr, "inproc"));
  kovqvEvent staleListener = 0, live = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&staleListener, q, cb, gone, "big", &ctx));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&live, q, cb, KOVQV_PROCESS_TRANSPORT, "small", &ctx));

  kovqvMsg* big = makeMsg("big", 0);
  kovqvMsg* empty = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&empty));
  for (int i = 0; i < 200000; ++i) ASSERT_EQ(KOVQV_OK, kovqvMsg_AddMsgEx(big, "m", empty, 0));
  kovqvMsg_Destroy(empty);
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(gone, big));
  kovqvMsg_Destroy(big);
  ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "small", 1));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Destroy(gone));  // its listener's item stays queued

  std::thread dispatcher([&] { EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 5.0)); });
  unsigned n = 2;
  while (kovqvQueue_GetCount(q, &n) == KOVQV_OK && n != 0) std::this_thread::yield();
  // Both items are off the queue: the dispatcher frees the stale one or runs the live one.
  ASSERT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(live, [](kovqvEvent, void* c) {
              static_cast<Ctx*>(c)->completed = true;
            }));
  dispatcher.join();
  EXPECT_TRUE(ctx.completed);
  EXPECT_EQ(1, ctx.calls.load());
  EXPECT_EQ(0, ctx.callsAfterCompletion.load());
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(staleListener, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

TEST_F(KovqvEvent, IoEventIsLevelTriggeredAndCarriesNoMessage) {
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC | O_NONBLOCK));
  struct Ctx {
    int fd;
    int fired = 0;
    bool drain = false;
  } ctx{p[0]};
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Ctx*>(c);
    EXPECT_EQ(nullptr, m);
    x->fired++;
    if (x->drain) {
      char buf[16];
      while (read(x->fd, buf, sizeof buf) > 0) {
      }
    }
  };
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvEvent io = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateIO(&io, q, cb, p[0], KOVQV_IO_READ, &ctx));
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(q, 0.1));
  ASSERT_EQ(1, write(p[1], "x", 1));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 2.0));
  // Still readable: fires again, one item at a time.
  unsigned n = 0;
  EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 2.0));
  kovqvQueue_GetCount(q, &n);
  EXPECT_LE(n, 1u);
  ctx.drain = true;
  EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 2.0));
  int fired = ctx.fired;
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(q, 0.1));
  EXPECT_EQ(fired, ctx.fired);
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(io, nullptr));
  ASSERT_EQ(1, write(p[1], "y", 1));
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(q, 0.1));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvEvent_CreateIO(&io, q, cb, p[0], static_cast<kovqvIOType>(0), &ctx));
  close(p[0]);
  close(p[1]);
}

// The library frees a delivered message after the callback unless it was detached;
// under the address sanitizer a leak or a double free fails this test.
TEST_F(KovqvEvent, DeliveredMessageIsFreedUnlessDetached) {
  struct Ctx {
    kovqvMsg* kept = nullptr;
    int calls = 0;
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Ctx*>(c);
    if (x->calls++ == 0) {
      EXPECT_EQ(KOVQV_OK, kovqvMsg_Detach(m));
      EXPECT_NE(KOVQV_OK, kovqvMsg_Detach(m));
      x->kept = m;
    } else {
      EXPECT_NE(KOVQV_OK, kovqvMsg_Destroy(m));  // still the library's
    }
  };
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, KOVQV_DEFAULT_QUEUE, cb, KOVQV_PROCESS_TRANSPORT, "own.x", &ctx));
  sendN(KOVQV_PROCESS_TRANSPORT, "own.x", 7);
  sendN(KOVQV_PROCESS_TRANSPORT, "own.x", 8);
  EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(KOVQV_DEFAULT_QUEUE, 1));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(KOVQV_DEFAULT_QUEUE, 1));
  ASSERT_NE(nullptr, ctx.kept);
  EXPECT_EQ(7, fieldN(ctx.kept));
  const char* subject = nullptr;
  kovqvMsg_GetSendSubject(ctx.kept, &subject);
  EXPECT_STREQ("own.x", subject);
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(ctx.kept));

  const char* ls = nullptr;
  kovqvTransport lt = 0;
  EXPECT_EQ(KOVQV_OK, kovqvEvent_GetListenerSubject(l, &ls));
  EXPECT_STREQ("own.x", ls);
  EXPECT_EQ(KOVQV_OK, kovqvEvent_GetListenerTransport(l, &lt));
  EXPECT_EQ(unsigned{KOVQV_PROCESS_TRANSPORT}, lt);
  kovqvEvent t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&t, KOVQV_DEFAULT_QUEUE, cb, 10, &ctx));
  EXPECT_EQ(KOVQV_INVALID_EVENT, kovqvEvent_GetListenerSubject(t, &ls));
  kovqvEvent_DestroyEx(t, nullptr);
  kovqvEvent_DestroyEx(l, nullptr);
}

// The copies an in-process sender makes for a listener come back to it once delivered
// and carry its next messages: on every way a delivery runs, and in a copy on its first
// trip as in one made again, the callback may detach it (once), detach and destroy it,
// and may not destroy or reset it while the library holds it; a detached copy is never
// made into another message. Under the address sanitizer a copy the library lost or
// freed twice fails this test.
TEST_F(KovqvEvent, DeliveredCopiesStayTheCallbacksToDetachOnEveryTrip) {
  struct Ctx {
    std::mutex mu;
    std::vector<std::pair<kovqvMsg*, int32_t>> kept;  // detached, with their "n"
    std::atomic<int> calls{0};
  };
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Ctx*>(c);
    const int32_t n = fieldN(m);
    switch (n % 4) {
      case 0: {
        EXPECT_EQ(KOVQV_OK, kovqvMsg_Detach(m));
        EXPECT_EQ(KOVQV_MSG_NOT_DETACHABLE, kovqvMsg_Detach(m));
        std::lock_guard<std::mutex> lk(x->mu);
        x->kept.emplace_back(m, n);
        break;
      }
      case 1:
        EXPECT_EQ(KOVQV_OK, kovqvMsg_Detach(m));
        EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(m));
        EXPECT_EQ(KOVQV_MSG_LIBRARY_OWNED, kovqvMsg_Destroy(m));
        break;
      case 2:
        EXPECT_EQ(KOVQV_MSG_LIBRARY_OWNED, kovqvMsg_Destroy(m));
        EXPECT_EQ(KOVQV_MSG_LIBRARY_OWNED, kovqvMsg_Reset(m));
        EXPECT_EQ(n, fieldN(m));
        break;
      default:
        break;
    }
    x->calls++;
  };
  struct Path {
    const char* name;
    bool thread;  // a dispatcher thread of the queue, else kovqvQueue_TimedDispatch here
  };
  for (const Path& p : {Path{"a dispatcher thread", true}, Path{"TimedDispatch", false}}) {
    SCOPED_TRACE(p.name);
    Ctx ctx;
    kovqvQueue q = 0;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
    kovqvEvent l = 0;
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, cb, KOVQV_PROCESS_TRANSPORT, "kept.copies", &ctx));
    kovqvDispatcher d = 0;
    if (p.thread) {
      ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
    }
    // Rounds longer than the sender takes back at a time: from the second on, the copies
    // are made in those of the round before.
    constexpr int kRounds = 4, kPerRound = 80;
    kovqvMsg* m = makeMsg("kept.copies", 0);
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kPerRound; ++i) {
        kovqvMsg_UpdateI32Ex(m, "n", r * kPerRound + i, 0);
        ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, m));
      }
      const int want = (r + 1) * kPerRound;
      if (p.thread) {
        EXPECT_TRUE(waitUntil([&] { return ctx.calls >= want; }));
      } else {
        EXPECT_TRUE(dispatchUntil(q, [&] { return ctx.calls >= want; }));
      }
    }
    kovqvMsg_Destroy(m);
    if (d) kovqvDispatcher_Destroy(d);
    kovqvEvent_DestroyEx(l, nullptr);
    kovqvQueue_DestroyEx(q, nullptr, nullptr);
    ASSERT_EQ(size_t{kRounds * kPerRound / 4}, ctx.kept.size());
    for (auto& [msg, n] : ctx.kept) {
      EXPECT_EQ(n, fieldN(msg));  // not made into a later message
      EXPECT_EQ(KOVQV_MSG_NOT_DETACHABLE, kovqvMsg_Detach(msg));
      EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(msg));
    }
  }
}
