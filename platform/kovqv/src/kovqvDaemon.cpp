#include "kovqvDaemon.h"

#include "kovqvRuntime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kovqv_internal {

std::string DaemonAddress::url() const { return "nats://" + host + ":" + std::to_string(port); }
std::string DaemonAddress::text() const { return host + ":" + std::to_string(port); }

namespace {

bool parsePort(const std::string& s, uint16_t& port) {
  if (s.empty() || s.size() > 5) return false;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

bool validHost(const std::string& h) {
  if (h.empty() || h.size() > 253 || h.front() == '-' || h.front() == '.') return false;
  for (char c : h)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  return true;
}

bool isLoopbackName(const std::string& h) { return h == "127.0.0.1" || h == "localhost"; }

kovqv_status bad(const std::string& daemon, const char* why) {
  setLastErrorDetail("bad bus daemon address \"" + daemon + "\": " + why +
                     " (use \"tcp:PORT\", \"tcp:HOST:PORT\", \"nats://HOST:PORT\" or \"inproc\")");
  return KOVQV_INVALID_ARG;
}

// "HOST:PORT", "HOST" or ":PORT"; an empty host is this host.
kovqv_status hostPort(const std::string& daemon, const std::string& rest, bool portRequired, DaemonAddress& out) {
  size_t colon = rest.rfind(':');
  std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
  if (colon != std::string::npos) {
    if (!parsePort(rest.substr(colon + 1), out.port)) return bad(daemon, "the port must be a number from 1 to 65535");
  } else if (portRequired) {
    return bad(daemon, "a port is required");
  }
  if (!host.empty()) {
    if (!validHost(host)) return bad(daemon, "the host may hold only letters, digits, '.' and '-'");
    out.host = host;
  }
  out.local = isLoopbackName(out.host);
  if (out.host == "localhost") out.host = "127.0.0.1";
  return KOVQV_OK;
}

}  // namespace

kovqv_status parseDaemon(const char* daemon, DaemonAddress& out) {
  out = DaemonAddress();
  std::string d = daemon ? daemon : "";
  if (d.empty()) return KOVQV_OK;
  if (d == "inproc") {
    out.inproc = true;
    return KOVQV_OK;
  }
  if (d.compare(0, 4, "tcp:") == 0) {
    std::string rest = d.substr(4);
    if (rest.find(':') == std::string::npos) {  // tcp:PORT is this host's daemon
      if (!parsePort(rest, out.port)) return bad(d, "the port must be a number from 1 to 65535");
      return KOVQV_OK;
    }
    return hostPort(d, rest, true, out);
  }
  if (d.compare(0, 7, "nats://") == 0) {
    out.explicitNats = true;
    return hostPort(d, d.substr(7), false, out);
  }
  if (d.compare(0, 5, "nats:") == 0) return hostPort(d, d.substr(5), true, out);
  return bad(d, "unknown form");
}

bool isListening(const std::string& host, uint16_t port, int timeoutMs) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

std::string daemonFolder(std::string& why) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string base = (xdg && xdg[0] == '/') ? xdg : "/tmp";
  std::string dir = base + "/kovqv-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot create " + dir + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  // lstat: a link planted in a shared /tmp must not lead us elsewhere.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    why = dir + " is not a private folder of this user (mode 0700); remove it";
    return {};
  }
  return dir;
}

std::string daemonPidFile(const std::string& folder, uint16_t port) {
  return folder + "/daemon-" + std::to_string(port) + ".pid";
}

bool startLocalDaemon(const DaemonAddress& addr, std::string& why) {
  const char* no = std::getenv("KOVQV_NO_AUTOSTART");
  if (no && std::strcmp(no, "1") == 0) {
    why = "starting it on demand is turned off (KOVQV_NO_AUTOSTART=1)";
    return false;
  }
  if (!addr.local || addr.host != "127.0.0.1") {
    why = "it is not on this host, so it is not started on demand";
    return false;
  }
  std::string folder = daemonFolder(why);
  if (folder.empty()) return false;
  std::string stem = folder + "/daemon-" + std::to_string(addr.port);
  int lockFd = ::open((stem + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    why = "cannot open " + stem + ".lock: " + std::strerror(errno);
    return false;
  }
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lockFd};

  // Whoever held the lock before us may have started it already.
  if (isListening(addr.host, addr.port, 500)) return true;

  std::string port = std::to_string(addr.port);
  std::string pidFile = stem + ".pid", logFile = stem + ".log";
  // An argument list, never a shell: nothing in the address can become a command.
  const char* argv[] = {"nats-server", "-a", "127.0.0.1", "-p", port.c_str(), "-P", pidFile.c_str(),
                        "-l", logFile.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The daemon outlives us and must not hold our sockets, pipes or lock open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, def;
  sigemptyset(&none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &def);
  // Its own session: a Ctrl-C meant for the program that started it leaves the
  // host's bus running.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "nats-server", &fa, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    why = rc == ENOENT ? std::string("the nats-server program is not installed (install it, e.g. apt-get install nats-server)")
                       : std::string("cannot start nats-server: ") + std::strerror(rc);
    return false;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (isListening(addr.host, addr.port, 200)) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      why = "nats-server exited at once; see " + logFile;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reported as a failure, so not left behind either: a daemon nobody knows is running
  // (and a child nobody reaps).
  ::kill(pid, SIGTERM);
  auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= grace) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  why = "nats-server did not start listening in time; see " + logFile;
  return false;
}

}  // namespace kovqv_internal
