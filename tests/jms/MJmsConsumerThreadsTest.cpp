// A JMS subscriber deleted while a dispatcher on another thread runs its listen time-out.
#include "jms/JmsSubscribeSupport.h"
#include "jms/MJmsConsumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Holds the dispatcher inside the time-out notification until released.
class Blocking : public MEventListener {
 public:
  void onEvent(const MEvent&) override {
    entered = true;
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    returned = true;
  }
  std::atomic<bool> entered{false}, release{false}, returned{false};
};

// The delete waits until the time-out callback under way is over, which then reads
// nothing of the freed subscriber.
TEST(JmsConsumer, DeletedWhileAnotherThreadRunsItsListenTimeOut) {
  jmssub::JmsApp app("JmsConsumer.TimeOutOnAnotherThread", 1, {}, true, true);
  Blocking listener;
  MSubscriber* sub = jmssub::subscriber(app, "quiet", jmssub::endpoint("nothing", 1, 100));
  sub->addListener(&listener);
  std::atomic<bool> stop{false};
  std::thread dispatcher([&] { app.serveUntil([&] { return stop.load(); }, 10000); });
  for (int i = 0; i < 500 && !listener.entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(listener.entered.load());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listener.release = true;
  });
  delete sub;
  EXPECT_TRUE(listener.returned.load());
  stop = true;
  releaser.join();
  dispatcher.join();
}

// A time-out listener may delete its own subscriber: nothing waits for the callback it
// runs in, and nothing freed is read after.
TEST(JmsConsumer, ItsListenTimeOutMayDeleteTheSubscriber) {
  jmssub::JmsApp app("JmsConsumer.TimeOutDeletes", 1, {}, true, true);
  struct Deleting : MEventListener {
    MSubscriber* sub = nullptr;
    std::atomic<bool> done{false};
    void onEvent(const MEvent&) override {
      delete sub;
      done = true;
    }
  } listener;
  listener.sub = jmssub::subscriber(app, "quiet", jmssub::endpoint("nothing", 1, 100));
  listener.sub->addListener(&listener);
  EXPECT_TRUE(app.serveUntil([&] { return listener.done.load(); }, 5000));
  EXPECT_EQ(nullptr, app.components()->getComponentByName("quiet"));
}

}  // namespace
