// Shared pieces of the bus layer's tests: an open library per test and a message
// with one integer field.
#ifndef KOVQV_TRANSPORT_TEST_SUPPORT_H
#define KOVQV_TRANSPORT_TEST_SUPPORT_H

#include "kovqv.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class OpenBus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KOVQV_OK, kovqv_Open()); }
  void TearDown() override { EXPECT_EQ(KOVQV_OK, kovqv_Close()); }
};

inline kovqvMsg* makeMsg(const char* subject, int32_t n, const char* reply = nullptr) {
  kovqvMsg* m = nullptr;
  if (kovqvMsg_Create(&m) != KOVQV_OK) return nullptr;
  if (subject) kovqvMsg_SetSendSubject(m, subject);
  if (reply) kovqvMsg_SetReplySubject(m, reply);
  kovqvMsg_AddI32Ex(m, "n", n, 0);
  return m;
}

inline int32_t fieldN(const kovqvMsg* m) {
  int32_t v = -1;
  if (!m || kovqvMsg_GetI32Ex(m, "n", &v, 0) != KOVQV_OK) return -1;
  return v;
}

inline kovqv_status sendN(kovqvTransport t, const char* subject, int32_t n) {
  kovqvMsg* m = makeMsg(subject, n);
  kovqv_status s = kovqvTransport_Send(t, m);
  kovqvMsg_Destroy(m);
  return s;
}

// Dispatches the queue until `done` holds or the time is up.
template <class Pred>
bool dispatchUntil(kovqvQueue q, Pred done, double seconds = 5.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    kovqvQueue_TimedDispatch(q, 0.05);
  }
  return true;
}

// Takes down what a test set up: its dispatchers first, so that no callback runs any
// more, then its listeners, then their queues.
inline void destroyAll(std::initializer_list<kovqvDispatcher> dispatchers,
                       std::initializer_list<kovqvEvent> listeners,
                       std::initializer_list<kovqvQueue> queues) {
  for (kovqvDispatcher d : dispatchers) kovqvDispatcher_Destroy(d);
  for (kovqvEvent l : listeners) kovqvEvent_DestroyEx(l, nullptr);
  for (kovqvQueue q : queues) kovqvQueue_DestroyEx(q, nullptr, nullptr);
}

// What a listener received: the "n" field and the subject of each message, in order.
struct Collect {
  std::mutex mu;
  std::vector<int32_t> got;
  std::vector<std::string> subjects;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Collect*>(c);
    const char* s = nullptr;
    kovqvMsg_GetSendSubject(m, &s);
    std::lock_guard<std::mutex> lk(x->mu);
    x->got.push_back(fieldN(m));
    x->subjects.push_back(s ? s : "");
  }
  size_t size() {
    std::lock_guard<std::mutex> lk(mu);
    return got.size();
  }
};

// Starts this test program again with NAME=value in its environment, where a hook of
// the program acts on it before main; -1 when it cannot. With `network`, without
// KOVQV_TRANSPORT, so that the child reaches the network daemon it is given.
inline pid_t spawnSelfWith(const std::string& name, const std::string& value, bool network = false) {
  std::string line = name + "=" + value;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, line.c_str(), name.size() + 1) != 0 &&
        !(network && std::strncmp(*e, "KOVQV_TRANSPORT=", 16) == 0))
      env.push_back(*e);
  env.push_back(line.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

// Waits (polling) until `done` holds or the time is up.
template <class Pred>
bool waitUntil(Pred done, double seconds = 10.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs this test program again with NAME=value in its environment and returns its exit
// code (-1: it did not exit).
inline int runSelfWith(const std::string& name, const std::string& value) {
  pid_t pid = spawnSelfWith(name, value);
  if (pid < 0) return -1;
  int status = -1;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/kovqv-test-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

#endif
