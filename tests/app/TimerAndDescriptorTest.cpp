// Timers and descriptor watches over a started application: they deliver through the
// event loop (or the session queue they ride on), with their one reused event.
#include "AppTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MDispatcher.h"
#include "app/MIODescriptorSource.h"
#include "app/MTimer.h"
#include "support/RaisedBy.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using apptest::TestApp;
using testsupport::raisedBy;

class Started {
 public:
  Started() {
    apptest::fillValid(m_properties);
    m_app.reset(new TestApp(&m_properties));
    m_app->start(0);
  }
  ~Started() { m_app->stop(); }  // off the count of started applications
  TestApp& app() { return *m_app; }

 private:
  MAppProperties m_properties;
  std::unique_ptr<TestApp> m_app;
};

class Recorder : public MEventListener {
 public:
  void onEvent(const MEvent& event) override {
    ++count;
    last = &event;
    if (then) then(event);
  }
  int count = 0;
  const MEvent* last = nullptr;
  std::function<void(const MEvent&)> then;
};

// Steps the loop until `done` or two seconds pass.
bool stepUntil(TestApp& app, const std::function<bool()>& done) {
  for (int i = 0; i < 40 && !done(); ++i) app.nextEvent(50);
  return done();
}

TEST(Timer, RefusalsLeaveNothingRegistered) {
  Started started;
  TestApp& app = started.app();
  MQvSession* session = new MQvSession(&app, "feed", "", "", "inproc");
  struct Case {
    std::function<void()> build;
    const char* code;
    const char* description;
  };
  const Case cases[] = {
      {[&] { new MTimer(&app, "t", 0ul, 1, 0); }, M_ERR_TIMER_BAD_INTERVAL,
       "The timer interval value cannot be less than 1"},
      {[&] { new MTimer(&app, "t", static_cast<const MQvSession*>(nullptr), 10ul, 1, 0); },
       M_ERR_USAGE_NULL_PARAMETER, "NULL parameter passed: pQvSession"},
      {[&] { new MTimer(&app, "t", MBasicString("nosuch"), 10ul, 1, 0); }, M_ERR_USAGE_NOT_A_SESSION,
       "The session name given does not refer to a session component: nosuch"},
      {[&] { new MTimer(&app, "t", MBasicString("other"), 10ul, 1, 0); }, M_ERR_USAGE_NOT_A_SESSION,
       "The session name given does not refer to a session component: other"},
      {[&] { new MIODescriptorSource(&app, "t", MBasicString("nosuch"), 0, M_IO_READ); }, M_ERR_USAGE_NOT_A_SESSION,
       "The session name given does not refer to a session component: nosuch"},
  };
  MTimer* other = new MTimer(&app, "other", 10ul, 1, 0);  // a component, not a session
  for (const Case& c : cases) {
    const MException raised = raisedBy(c.build);
    EXPECT_TRUE(raised.isCode(c.code)) << raised.toString().c_str();
    EXPECT_EQ(MBasicString(c.description), raised.getDescription(0));
    EXPECT_EQ(nullptr, app.getComponentByName("t"));
  }
  MTimer timer(&app, "t", 1ul, 1, 0);
  EXPECT_TRUE(raisedBy([&] { timer.setTimerInterval(0); }).isCode(M_ERR_TIMER_BAD_INTERVAL));
  EXPECT_EQ(MBasicString("interval:1, repeating, inactive"), timer.getDescription());
  delete other;
  delete session;
}

TEST(Timer, RepeatingAndOneShotFiringsThroughTheLoop) {
  Started started;
  TestApp& app = started.app();
  MTimer repeating(&app, "repeat", 5000ul, 1, 1);
  EXPECT_EQ(21u, repeating.getClassID());
  EXPECT_EQ(MBasicString("interval:5000, repeating, inactive"), repeating.getDescription());
  Recorder first;
  EXPECT_TRUE(repeating.addListener(&first));  // activates with the first listener
  EXPECT_EQ(MBasicString("interval:5000, repeating, active"), repeating.getDescription());
  EXPECT_FALSE(repeating.addListener(&first));
  repeating.setTimerInterval(20);
  EXPECT_TRUE(stepUntil(app, [&] { return first.count >= 3; }));
  EXPECT_EQ(&repeating, first.last->getSource());
  EXPECT_NE(nullptr, MTimerEvent::downCast(first.last));
  repeating.deactivate();
  repeating.deactivate();  // inactive: nothing

  MQvSession* session = new MQvSession(&app, "feed", "", "", "inproc");
  MTimer once(&app, "once", MBasicString("feed"), 250ul, 0, 0);
  EXPECT_EQ(MBasicString("feed"), once.getSessionName());
  EXPECT_EQ(MBasicString(""), repeating.getSessionName());
  Recorder onceListener;
  MBasicString seenInside;
  onceListener.then = [&](const MEvent&) { seenInside = once.getDescription(); };
  once.addListener(&onceListener);
  EXPECT_EQ(MBasicString("interval:250, non-repeating, inactive"), once.getDescription());  // built with 0
  once.activate();
  once.activate();  // active: nothing
  EXPECT_TRUE(stepUntil(app, [&] { return onceListener.count == 1; }));
  EXPECT_EQ(MBasicString("interval:250, non-repeating, inactive"), seenInside);
  app.nextEvent(400);
  EXPECT_EQ(1, onceListener.count);  // fired once
  once.activate();
  EXPECT_TRUE(stepUntil(app, [&] { return onceListener.count == 2; }));
  delete session;
}

TEST(Timer, ListenerErrorLeavesTheStepAndTheLoopStaysUsable) {
  Started started;
  TestApp& app = started.app();
  MTimer timer(&app, "t", 10ul, 1, 1);
  Recorder listener;
  int raise = 1;
  listener.then = [&](const MEvent&) {
    if (raise == 1) M_THROW(M_ERR_TIMER_BAD_INTERVAL, "from a listener");
    if (raise == 2) throw 42;
  };
  timer.addListener(&listener);
  const MException raised = raisedBy([&] { stepUntil(app, [] { return false; }); });
  EXPECT_EQ(MBasicString("The timer interval value cannot be less than 1 from a listener"), raised.getDescription(0));
  raise = 2;  // anything else is written out and dropped
  const int before = listener.count;
  EXPECT_TRUE(stepUntil(app, [&] { return listener.count >= before + 2; }));
  raise = 0;
  EXPECT_TRUE(stepUntil(app, [&] { return listener.count >= before + 4; }));
}

// Deletes the source `make` builds on the queue of session "feed" on another thread
// while a dispatcher is inside its listener: the deletion waits for the listener.
void expectDeletionWaitsForTheListenerInProgress(const std::function<MEventSource*(TestApp&)>& make) {
  Started started;
  TestApp& app = started.app();
  MQvSession* session = new MQvSession(&app, "feed", "", "", "inproc");
  MEventSource* source = make(app);
  std::atomic<bool> running{false};
  std::atomic<bool> released{false};
  std::atomic<int> ended{0};
  MBasicString type;
  Recorder listener;
  listener.then = [&](const MEvent& event) {
    running = true;
    for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    type = event.getType();  // the event is the source's: still there
    ++ended;
  };
  source->addListener(&listener);
  {
    MDispatcher dispatcher(&app, session);
    for (int i = 0; i < 400 && !running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(running.load());
    std::atomic<bool> deleting{false};
    std::atomic<bool> gone{false};
    std::thread deleter([&] {
      deleting = true;
      delete source;
      gone = true;
    });
    // The listener is released once the deletion has begun (a thread may start late):
    // released earlier, it ends a firing that nothing waits for, and the source, still
    // there, fires again.
    for (int i = 0; i < 2000 && !deleting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(gone.load());
    released = true;
    deleter.join();
    EXPECT_EQ(1, ended.load());
    EXPECT_FALSE(type.empty());
  }
  delete session;
}

// A one-shot timer has ended its bus timer in its own firing, before its listeners run:
// the deletion finds nothing to destroy and must still wait for them.
TEST(Timer, DeletingATimerWaitsForTheListenerInProgress) {
  for (const unsigned char repeating : {1, 0}) {
    SCOPED_TRACE(repeating != 0 ? "repeating" : "one-shot");
    expectDeletionWaitsForTheListenerInProgress(
        [repeating](TestApp& app) { return new MTimer(&app, "held", MBasicString("feed"), 5ul, repeating, 1); });
  }
}

TEST(DescriptorSource, PipeReadinessReachesTheListenersThroughTheLoop) {
  Started started;
  TestApp& app = started.app();
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  MIODescriptorSource source(&app, "pipe", fds[0], M_IO_READ);
  EXPECT_EQ(fds[0], source.getDescriptor());
  EXPECT_EQ(MBasicString(""), source.getSessionName());
  EXPECT_FALSE(app.nextEvent(50));  // nothing to read yet
  Recorder listener;
  listener.then = [&](const MEvent& event) {
    const MIOEvent* io = MIOEvent::downCast(&event);
    ASSERT_NE(nullptr, io);
    EXPECT_EQ(fds[0], io->getDescriptor());
    char byte;
    EXPECT_EQ(1, read(io->getDescriptor(), &byte, 1));
  };
  source.addListener(&listener);
  ASSERT_EQ(1, write(fds[1], "x", 1));
  EXPECT_TRUE(stepUntil(app, [&] { return listener.count == 1; }));
  EXPECT_FALSE(app.nextEvent(50));  // drained: level-triggered watch is quiet
  EXPECT_EQ(1, listener.count);
  close(fds[1]);
  close(fds[0]);
}

// Deleting a timer inside its own firing waits for nothing of its own (a one-shot
// firing counts itself in the timer's drain) and ends the walk there.
TEST(Timer, AListenerDeletesItsOwnTimer) {
  Started started;
  TestApp& app = started.app();
  for (const unsigned char repeating : {1, 0}) {
    SCOPED_TRACE(repeating != 0 ? "repeating" : "one-shot");
    MTimer* timer = new MTimer(&app, "self", 5ul, repeating, 1);
    Recorder first, second;
    first.then = [&](const MEvent&) {
      delete timer;
      timer = nullptr;
    };
    timer->addListener(&first);
    timer->addListener(&second);
    EXPECT_TRUE(stepUntil(app, [&] { return timer == nullptr; }));
    app.nextEvent(50);
    EXPECT_EQ(1, first.count);
    EXPECT_EQ(0, second.count);
    EXPECT_EQ(nullptr, app.getComponentByName("self"));
  }
}

// The same for a descriptor watch, with a pipe kept readable.
TEST(DescriptorSource, DeletingASourceWaitsForTheListenerInProgress) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(1, write(fds[1], "x", 1));
  expectDeletionWaitsForTheListenerInProgress([&](TestApp& app) {
    return new MIODescriptorSource(&app, "held", MBasicString("feed"), fds[0], M_IO_READ);
  });
  close(fds[1]);
  close(fds[0]);
}

}  // namespace
