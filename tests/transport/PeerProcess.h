// This test program started again as a peer process on a bus daemon: a hook that runs
// before main sees `variable` in its environment ("<daemon> <ready file>"), serves on
// the daemon and writes "ready\n" to the file once it listens; it runs until killed.
#ifndef TESTS_TRANSPORT_PEERPROCESS_H
#define TESTS_TRANSPORT_PEERPROCESS_H

#include "support/ServerProcess.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace pubsubtest {

class PeerProcess {
 public:
  PeerProcess(const char* variable, const std::string& daemon) {
    char pattern[] = "/tmp/peer-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    m_folder = pattern;
    m_ready = m_folder + "/ready";
    ChildEnvironment environment("KOVQV_TRANSPORT=");
    std::vector<char*> env;
    for (char* const* entry = environment.get(); *entry != nullptr; ++entry) env.push_back(*entry);
    std::string request = std::string(variable) + "=" + daemon + " " + m_ready;
    env.push_back(&request[0]);
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&m_pid, self, nullptr, nullptr, argv, env.data()) != 0) m_pid = -1;
  }
  ~PeerProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_folder.empty()) {
      std::remove(m_ready.c_str());
      std::remove((m_ready + ".notes").c_str());
      rmdir(m_folder.c_str());
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits for the ready line, up to ten seconds.
  bool ready() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_pid > 0 && readWholeFile(m_ready) != "ready\n") {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_pid > 0;
  }

  // What the peer wrote to the ready file's name + ".notes".
  std::string notes() const { return readWholeFile(m_ready + ".notes"); }

  // In the peer: the daemon and ready file of `variable`; false when not asked.
  static bool asked(const char* variable, std::string& daemon, std::string& ready) {
    const char* args = std::getenv(variable);
    if (args == nullptr) return false;
    const std::string text(args);
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) _exit(2);
    daemon = text.substr(0, blank);
    ready = text.substr(blank + 1);
    return true;
  }
  static void signalReady(const std::string& ready) { std::ofstream(ready) << "ready\n"; }

 private:
  pid_t m_pid = -1;
  std::string m_folder;
  std::string m_ready;
};

// The application's bus on the test's nats-server for one test.
class WithoutInProcessBus {
 public:
  WithoutInProcessBus() {
    const char* old = std::getenv("KOVQV_TRANSPORT");
    if (old != nullptr) m_old = old;
    unsetenv("KOVQV_TRANSPORT");
  }
  ~WithoutInProcessBus() {
    if (!m_old.empty()) setenv("KOVQV_TRANSPORT", m_old.c_str(), 1);
  }
  WithoutInProcessBus(const WithoutInProcessBus&) = delete;
  WithoutInProcessBus& operator=(const WithoutInProcessBus&) = delete;

 private:
  std::string m_old;
};

}  // namespace pubsubtest

#endif
