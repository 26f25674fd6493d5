// A subscriber served by a dispatcher thread while a publisher sends from the test's
// thread: every message arrives once, and the reply publishers its events make come and
// go in the shared component registry meanwhile.
#include "PubSubSupport.h"
#include "app/MDataEvent.h"
#include "app/MDispatcher.h"
#include "message/MTree.h"
#include "transport/MEndpointSpec.h"
#include "transport/MProducer.h"
#include "transport/MPublisher.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using pubsubtest::BusApp;

class Rebuilding : public MEventListener {
 public:
  explicit Rebuilding(MClassRegistry* registry) : m_pRegistry(registry) {}
  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    if (data == nullptr || data->getReplySender() == nullptr) return;
    const MInstance expected = ordertest::makeOrder(*m_pRegistry, 4);
    MInstance order(m_pRegistry, *data->getData(), nullptr);
    if (order.isEqual(&expected)) ++equal;
  }
  std::atomic<int> equal{0};

 private:
  MClassRegistry* m_pRegistry;
};

TEST(PubSubThreads, ASubscriberOnADispatcherThreadGetsEveryMessageOfAPublisherOnAnother) {
  BusApp bus("inproc", true);
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "threads.orders", 0, 1);
  Rebuilding listener(bus.registry);
  subscriber->addListener(&listener);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "threads.orders", 0);
  publisher->getProducer()->setReplyDestinationName("threads.replies");
  const MInstance order = ordertest::makeOrder(*bus.registry, 4);
  const int count = 200;
  {
    MDispatcher dispatcher(&bus.app(), bus.session);
    for (int i = 0; i < count; ++i) publisher->send(order);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listener.equal < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(count, listener.equal.load());
  EXPECT_EQ(count, subscriber->getNumMessagesReceived());
  EXPECT_EQ(count, publisher->getNumMessagesPublished());
}

// Holds the dispatcher thread in the listener until released; an action may run first.
class Holding : public MEventListener {
 public:
  void onEvent(const MEvent&) override {
    if (action) action();
    running = true;
    for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++heard;
  }
  std::function<void()> action;
  std::atomic<bool> running{false};
  std::atomic<bool> released{false};
  std::atomic<int> heard{0};
};

bool waitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 400 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag.load();
}

// A subscriber deleted on another thread while the dispatcher is inside its listener:
// the deletion waits for the listener, with and without a listen time-out timer.
TEST(PubSubThreads, DeletingASubscriberWaitsForTheListenerInProgress) {
  for (int timeout : {0, 60000}) {
    SCOPED_TRACE(timeout);
    BusApp bus("inproc", true);
    MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "threads.held", 0, 1);
    if (timeout != 0) {
      subscriber->deactivate();
      subscriber->getEndpointSpec()->setTimeout(timeout);
      subscriber->activate();
    }
    Holding listener;
    subscriber->addListener(&listener);
    MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "threads.held", 0);
    MDispatcher dispatcher(&bus.app(), bus.session);
    publisher->send(ordertest::makeOrder(*bus.registry, 1));
    ASSERT_TRUE(waitFor(listener.running));
    std::atomic<bool> gone{false};
    std::thread deleter([&] {
      delete subscriber;
      gone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(gone.load());
    listener.released = true;
    deleter.join();
    EXPECT_EQ(1, listener.heard.load());
  }
}

// A subscriber deactivated from inside its own listener does not wait for itself.
TEST(PubSubThreads, DeactivatingASubscriberInsideItsListenerReturns) {
  BusApp bus("inproc", true);
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "threads.self", 0, 1);
  Holding listener;
  listener.released = true;
  listener.action = [subscriber] { subscriber->deactivate(); };
  subscriber->addListener(&listener);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "threads.self", 0);
  {
    MDispatcher dispatcher(&bus.app(), bus.session);
    publisher->send(ordertest::makeOrder(*bus.registry, 1));
    ASSERT_TRUE(waitFor(listener.running));
  }
  EXPECT_EQ(1, listener.heard.load());
  delete subscriber;
}

}  // namespace
