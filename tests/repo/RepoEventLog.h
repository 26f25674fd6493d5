// What the tests of repository clients share to watch them: a node listener that keeps
// every event it hears as "kind:name", a wait for something another thread does, and the
// lines of a growing record that are new since the last look.
#ifndef TESTS_REPO_REPOEVENTLOG_H
#define TESTS_REPO_REPOEVENTLOG_H

#include "repo/KovRepoEvent.h"
#include "repo/KovRepoNode.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls done every 10 ms for up to five seconds; whether it came true.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class NoticeLog : public KovRepoListener {
 public:
  void onRepoEvent(const KovRepoEvent& event) override {
    const MGlobalName& shown = event.getNode() != nullptr ? event.getNode()->getName() : event.getMissingName();
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::to_string(static_cast<int>(event.getType())) + ":" + shown.getPath().c_str());
  }
  // The events once there are count of them, or after five seconds.
  std::vector<std::string> waitFor(size_t count) {
    eventually([&] { return now().size() >= count; });
    return now();
  }
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }

 private:
  std::mutex lock;
  std::vector<std::string> events;
};

// The lines of a record that only grows, new since the last call.
class NewLines {
 public:
  std::vector<std::string> operator()(const std::vector<std::string>& all) {
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }

 private:
  size_t seen = 0;
};

#endif
