// Dispatcher threads over a started multi-threaded application: the bookkeeping that
// takes a served session's queue out of the application's queue group, delivery on the
// dispatcher's thread, and the stop of an application that dispatchers serve.
#include "AppTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MMutex.h"
#include "app/MDispatcher.h"
#include "app/runtime/MSDKAppImpl.h"
#include "app/MTimer.h"
#include "data/MStringDataImpl.h"
#include "support/RaisedBy.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using apptest::TestApp;
using testsupport::raisedBy;

class MultiThreadedApp {
 public:
  MultiThreadedApp() : m_savedStrategy(MMutex::s_uiLockingStrategy) {
    apptest::fillValid(m_properties);
    m_properties.setMultiThreaded(true);
    m_app.reset(new TestApp(&m_properties));
    m_app->start(0);
  }
  ~MultiThreadedApp() {
    m_app->stop();  // off the count of started applications
    m_app.reset();
    MMutex::s_uiLockingStrategy = m_savedStrategy;
    MSDImpl_Latin1::UpdateThreadingStrategy();
  }
  TestApp& app() { return *m_app; }
  MSDKAppImpl& body() { return *MSDKAppImpl::downCast(m_app->getAppImpl()); }

 private:
  unsigned int m_savedStrategy;
  MAppProperties m_properties;
  std::unique_ptr<TestApp> m_app;
};

class Counter : public MEventListener {
 public:
  void onEvent(const MEvent&) override {
    thread = std::this_thread::get_id();
    ++count;
  }
  std::atomic<int> count{0};
  std::atomic<std::thread::id> thread{};
};

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(DispatcherThreads, SessionDispatchersTakeItsQueueOutOfTheGroup) {
  MultiThreadedApp started;
  TestApp& app = started.app();
  MSDKAppImpl& body = started.body();
  MQvSession* session = new MQvSession(&app, "feed", "", "", "inproc");
  MTimer timer(&app, "tick", session, 10ul, 1, 1);
  Counter counter;
  timer.addListener(&counter);
  {
    MDispatcher whole(&app);
    EXPECT_FALSE(body.isDispatched(*session));  // the whole application serves no one session
  }
  std::unique_ptr<MDispatcher> first(new MDispatcher(&app, session));
  EXPECT_EQ(1, session->getDispatcherCount());
  EXPECT_TRUE(body.isDispatched(*session));
  EXPECT_TRUE(waitFor([&] { return counter.count >= 3; }));
  EXPECT_NE(std::this_thread::get_id(), counter.thread.load());
  std::unique_ptr<MDispatcher> second(new MDispatcher(&app, session, 1024 * 1024));
  EXPECT_EQ(2, session->getDispatcherCount());
  first.reset();  // joined; the other still serves
  EXPECT_EQ(1, session->getDispatcherCount());
  EXPECT_TRUE(body.isDispatched(*session));
  second.reset();
  EXPECT_EQ(0, session->getDispatcherCount());
  EXPECT_FALSE(body.isDispatched(*session));
  // Back in the group: the main loop delivers the timer again, on this thread.
  const int before = counter.count;
  for (int i = 0; i < 40 && counter.count < before + 2; ++i) app.nextEvent(50);
  EXPECT_GE(counter.count, before + 2);
  EXPECT_EQ(std::this_thread::get_id(), counter.thread.load());
  timer.deactivate();
  delete session;
}

TEST(DispatcherThreads, RefusalsAndIdleDispatchers) {
  MultiThreadedApp started;
  TestApp& app = started.app();
  EXPECT_TRUE(raisedBy([] { MDispatcher none(nullptr); }).isCode(M_ERR_DATA_BAD_VALUE));
  const MException refused = raisedBy([&] { MDispatcher tiny(&app, 1ul); });
  EXPECT_TRUE(refused.isCode(M_ERR_DISPATCHER));
  EXPECT_EQ(MBasicString("Error in Dispatcher Cannot set stack size for thread, system error was: 22"),
            refused.getDescription(0));
  started.body().removeDispatcher(nullptr, nullptr);  // none registered: nothing
  app.stop();
  EXPECT_EQ(6, app.getState());
  MDispatcher idle(&app);  // stopped: no thread, no registration
  EXPECT_FALSE(app.nextEvent(0));
}

TEST(DispatcherThreads, StoppingWithDispatchersShutsDownAfterTheLastUnregisters) {
  MultiThreadedApp started;
  TestApp& app = started.app();
  MTimer timer(&app, "tick", 5ul, 1, 1);
  Counter counter;
  timer.addListener(&counter);
  std::unique_ptr<MDispatcher> a(new MDispatcher(&app));
  std::unique_ptr<MDispatcher> b(new MDispatcher(&app));
  EXPECT_TRUE(waitFor([&] { return counter.count >= 5; }));
  app.stop();  // asks the dispatchers to stop; nobody has shut down yet
  EXPECT_EQ(5, app.getState());
  EXPECT_EQ(0, app.terminations);
  EXPECT_FALSE(app.nextEvent(0));  // a step while they are registered: no shutdown
  a.reset();
  b.reset();
  EXPECT_EQ(5, app.getState());
  app.nextEvent(0);  // the first step after the last one unregistered
  EXPECT_EQ(6, app.getState());
  EXPECT_EQ(1, app.terminations);
}

TEST(DispatcherThreads, ALoopOnTheMainThreadEndsWhenDispatchersHaveLeft) {
  MultiThreadedApp started;
  TestApp& app = started.app();
  MTimer timer(&app, "tick", 5ul, 1, 1);
  Counter counter;
  timer.addListener(&counter);
  MDispatcher whole(&app);
  std::thread stopper([&] {
    waitFor([&] { return counter.count >= 5; });
    app.stop();
  });
  MSDKAppImpl::downCast(app.getAppImpl())->startEventLoop();
  stopper.join();
  EXPECT_EQ(6, app.getState());
  EXPECT_EQ(1, app.terminations);
}

// One-shot timers deleted on this thread around the time a dispatcher fires them:
// before the firing, while its listener runs, or after it has ended its bus timer. The
// deletion and the firing's own ending of the bus timer never both destroy it, nor
// wait for one another, and no listener outlives its timer.
TEST(DispatcherThreads, OneShotTimersDeletedWhileTheyFire) {
  MultiThreadedApp started;
  TestApp& app = started.app();
  MQvSession* session = new MQvSession(&app, "feed", "", "", "inproc");
  class Reader : public MEventListener {
   public:
    void onEvent(const MEvent& event) override {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!event.getType().empty()) ++count;  // the timer's event: still there
    }
    std::atomic<int> count{0};
  } reader;
  constexpr int kRounds = 150;
  {
    MDispatcher dispatcher(&app, session);
    for (int round = 0; round < kRounds; ++round) {
      MTimer* timer = new MTimer(&app, "once", MBasicString("feed"), 1ul, 0, 1);
      timer->addListener(&reader);
      std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 10)));
      delete timer;
    }
  }
  EXPECT_GT(reader.count.load(), 0);
  EXPECT_LE(reader.count.load(), kRounds);
  EXPECT_EQ(nullptr, app.getComponentByName("once"));
  delete session;
}

// Two dispatchers deliver two firings of one repeating timer at once: the first
// firing's listener is still running when the second's deletes the timer or gives it a
// new interval (and so a new event). Either waits for the first firing to end; neither
// firing waits for the other when both only deactivate the timer from their listeners.
TEST(DispatcherThreads, ARepeatingTimerDeletedInOneFiringWhileAnotherRuns) {
  MultiThreadedApp started;
  TestApp& app = started.app();
  MQvSession* session = new MQvSession(&app, "feed", "", "", "inproc");
  enum Second { kDeletes, kChangesTheInterval, kDeactivates };
  for (const Second second : {kDeletes, kChangesTheInterval, kDeactivates}) {
    SCOPED_TRACE(second == kDeletes ? "the second firing deletes"
                 : second == kChangesTheInterval ? "the second firing changes the interval"
                                                 : "both firings deactivate");
    MTimer* timer = new MTimer(&app, "twice", MBasicString("feed"), 2ul, 1, 1);
    std::atomic<int> entered{0};
    std::atomic<bool> secondIn{false};
    std::atomic<bool> secondDone{false};
    std::atomic<bool> doneWhileFirstRan{false};
    std::atomic<bool> secondReturned{false};
    std::atomic<int> ended{0};
    class Walker : public MEventListener {
     public:
      explicit Walker(std::function<void(const MEvent&)> step) : m_step(std::move(step)) {}
      void onEvent(const MEvent& event) override { m_step(event); }

     private:
      std::function<void(const MEvent&)> m_step;
    } walker([&](const MEvent& event) {
      const int firing = ++entered;
      if (firing == 1) {
        // Held until the other dispatcher is inside the second firing, then a while
        // longer: a deletion or a new event there that does not wait frees the event
        // under us.
        waitFor([&] { return secondIn.load(); });
        if (second != kDeactivates) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (secondDone) doneWhileFirstRan = true;
        } else {
          // A deactivation that waited for this firing would never return while we wait.
          secondReturned = waitFor([&] { return secondDone.load(); });
          timer->deactivate();
        }
        if (!event.getType().empty()) ++ended;
      } else if (firing == 2) {
        secondIn = true;
        if (second == kDeletes) {
          delete timer;
        } else if (second == kChangesTheInterval) {
          timer->setTimerInterval(600000ul);
        } else {
          timer->deactivate();
        }
        secondDone = true;
        ++ended;
      }
    });
    timer->addListener(&walker);
    {
      MDispatcher first(&app, session);
      MDispatcher other(&app, session);
      EXPECT_TRUE(waitFor([&] { return ended.load() == 2; }));
    }
    EXPECT_FALSE(doneWhileFirstRan.load());
    EXPECT_EQ(2, entered.load());
    EXPECT_TRUE(secondDone.load());
    if (second == kDeactivates) {
      EXPECT_TRUE(secondReturned.load());
      EXPECT_EQ(MBasicString("interval:2, repeating, inactive"), timer->getDescription());
    } else if (second == kChangesTheInterval) {
      EXPECT_EQ(MBasicString("interval:600000, repeating, active"), timer->getDescription());
    }
    if (second != kDeletes) delete timer;
    EXPECT_EQ(nullptr, app.getComponentByName("twice"));
  }
  delete session;
}

}  // namespace
