// A subscriber served by a dispatcher thread while a publisher sends from the test's
// thread: every message arrives once, and the reply publishers its events make come and
// go in the shared component registry meanwhile.
#include "PubSubSupport.h"
#include "app/MDataEvent.h"
#include "app/MDispatcher.h"
#include "message/MTree.h"
#include "transport/MProducer.h"
#include "transport/MPublisher.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
