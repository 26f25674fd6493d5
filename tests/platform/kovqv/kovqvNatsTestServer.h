// A nats-server of the test's own on 127.0.0.1 and a free port, stopped by its pid.
// A missing nats-server fails the test that needs it.
#ifndef KOVQV_NATS_TEST_SERVER_H
#define KOVQV_NATS_TEST_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

inline int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  socklen_t len = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(sa.sin_port);
}

inline bool acceptsOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

class NatsTestServer {
 public:
  // Starts the server; check ok() (and fail) afterwards.
  NatsTestServer() : port_(freeLoopbackPort()) { start(); }
  // With further arguments after the address and port, such as "-c" and a configuration
  // file (whose own address and port these override).
  explicit NatsTestServer(std::vector<std::string> extraArgs) : port_(freeLoopbackPort()), extra_(std::move(extraArgs)) {
    start();
  }
  ~NatsTestServer() { stop(SIGTERM); }
  NatsTestServer(const NatsTestServer&) = delete;
  NatsTestServer& operator=(const NatsTestServer&) = delete;

  // Ends the server by the signal (SIGKILL for a crash) and reaps it.
  void stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  // Starts it again on the same port.
  bool restart() {
    stop(SIGTERM);
    error_.clear();
    start();
    return ok();
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

 private:
  void start() {
    std::string p = std::to_string(port_);
    std::vector<const char*> argv = {"nats-server", "-a", "127.0.0.1", "-p", p.c_str()};
    for (const std::string& a : extra_) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
    int rc = posix_spawnp(&pid_, "nats-server", &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      error_ = "cannot start nats-server (is it installed?)";
      return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!acceptsOn(port_)) {
      if (std::chrono::steady_clock::now() > end) {
        error_ = "nats-server did not listen on port " + p;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid_ = -1;
  int port_ = -1;
  std::vector<std::string> extra_;
  std::string error_;
};

#endif
