// Two threads polling one JMS session: each message reaches a listener exactly once, and
// the counts of library consumers stay right (also under ThreadSanitizer).
#include "JmsSubscribeSupport.h"
#include "app/MDataEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Called from both polling threads. The mutex guards the set of bodies, and a body that is already
// in the set counts as a duplicate, which works because the test sends each body only once. The
// duplicate count is atomic because it is read without the mutex.
class Collecting : public MEventListener {
 public:
  void onEvent(const MEvent& event) override {
    const std::string body = jmssub::bodyOf(MTree::downCast(MDataEvent::downCast(&event)->getData()));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bodies.insert(body).second) ++duplicates;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodies.size();
  }
  std::atomic<int> duplicates{0};

 private:
  std::mutex m_mutex;
  std::set<std::string> m_bodies;
};

TEST(JmsSessionThreads, TwoPollingThreadsDeliverEachMessageOnce) {
  jmssub::JmsApp app("JmsSessionThreads.Poll", 1, {}, true, true);
  Collecting listener;
  jmssub::subscriber(app, "a", jmssub::endpoint("qa"))->addListener(&listener);
  jmssub::subscriber(app, "b", jmssub::endpoint("qb"))->addListener(&listener);
  const int perQueue = 100;
  {
    // The scope ends the sender before the polling threads start, so from then on they alone use
    // the session.
    jmssub::Sender sender(app);
    for (int i = 0; i < perQueue; ++i) {
      sender.send("qa", "<a" + std::to_string(i) + "/>");
      sender.send("qb", "<b" + std::to_string(i) + "/>");
    }
  }
  std::vector<std::thread> pollers;
  for (int t = 0; t < 2; ++t) {
    pollers.emplace_back([&] {
      // The limit of 1000 passes ends a thread even if a message is lost, so the test then fails
      // on the count below instead of hanging.
      for (int i = 0; i < 1000 && listener.size() < 2u * perQueue; ++i) app.session->nextEvent(20);
    });
  }
  for (std::thread& poller : pollers) poller.join();
  // The set holds distinct bodies only: 200 of them and no duplicate together mean exactly one
  // delivery each.
  EXPECT_EQ(2u * perQueue, listener.size());
  EXPECT_EQ(0, listener.duplicates.load());
}

}  // namespace
