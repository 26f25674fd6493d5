#include "kovqvDaemon.h"

#include "kovqvRuntime.h"

#include <arpa/inet.h>
#include <dirent.h>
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kovqv_internal {

std::string DaemonAddress::url() const { return "nats://" + host + ":" + std::to_string(port); }
std::string DaemonAddress::text() const { return host + ":" + std::to_string(port); }

namespace {

// Writes port only on success. The five-character cap keeps v at 99999 or less, so it cannot
// overflow: "70000" gets through the loop and fails the range test, while "04222" is accepted as
// 4222.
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

// A ':' is not among the allowed characters, so IPv6 literals are refused.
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
                     " (use \"tcp:PORT\", \"tcp:HOST:PORT\", \"nats://HOST:PORT\", \"ssl:HOST:PORT\", "
                     "\"tls://HOST:PORT\" or \"inproc\")");
  return KOVQV_INVALID_ARG;
}

// "HOST:PORT", "HOST" or ":PORT"; an empty host is this host.
kovqv_status hostPort(const std::string& daemon, const std::string& rest, bool portRequired, DaemonAddress& out) {
  // The last colon splits host from port, so "a:b:4222" gives host "a:b", which validHost then
  // refuses.
  size_t colon = rest.rfind(':');
  std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
  if (out.secure) {
    // The certificate is checked against the name, so there must be one.
    if (host.empty() || colon == std::string::npos) return bad(daemon, "a secure daemon needs a host and a port");
    if (!validHost(host)) return bad(daemon, "the host may hold only letters, digits, '.' and '-'");
    out.tlsHost = host;
  }
  if (colon != std::string::npos) {
    if (!parsePort(rest.substr(colon + 1), out.port)) return bad(daemon, "the port must be a number from 1 to 65535");
  } else if (portRequired) {
    return bad(daemon, "a port is required");
  }
  // With an empty host, out.host keeps the value that parseDaemon's reset gave it.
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
  // Clears what an earlier parse left. After a failure out may be partly filled, for instance with
  // secure set, so use it only on KOVQV_OK. A null or empty daemon yields the defaults.
  out = DaemonAddress();
  std::string d = daemon ? daemon : "";
  if (d.empty()) return KOVQV_OK;
  if (d == "inproc") {
    out.inproc = true;
    return KOVQV_OK;
  }
  if (d.compare(0, 4, "tcp:") == 0) {
    std::string rest = d.substr(4);
    // Without a second colon the text can only be a port: "tcp:4222" works, "tcp:myhost" is
    // reported as a bad port.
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
  if (d.compare(0, 6, "tls://") == 0 || d.compare(0, 4, "ssl:") == 0) {
    out.secure = true;
    return hostPort(d, d.substr(d[0] == 't' ? 6 : 4), true, out);
  }
  return bad(d, "unknown form");
}

// Tells whether a TCP connection to a numeric IPv4 address succeeds within timeoutMs. A host name
// fails inet_pton and gives false; a time-out or an interrupted poll also counts as not listening.
bool isListening(const std::string& host, uint16_t port, int timeoutMs) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return false;
  // Non-blocking, so that connect returns at once and poll, not the kernel's own much longer
  // limit, bounds the wait.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A socket becomes writable when the connection fails as well as when it succeeds; SO_ERROR
    // tells the two apart.
    if (::poll(&p, 1, timeoutMs) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

// Tries each resolved address in turn and returns an empty string as soon as one accepts,
// otherwise the cause for the last one tried. timeoutMs applies per address and not to name
// resolution, so two silent addresses at 500 ms take about a second.
std::string connectionFailureCause(const std::string& host, uint16_t port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) return "the host name \"" + host + "\" cannot be resolved: " + ::gai_strerror(gai);
  std::string cause;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      cause = std::string("no socket: ") + std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, timeoutMs);
        socklen_t len = sizeof err;
        if (ready == 0) {
          err = ETIMEDOUT;
        } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
          err = errno;
        }
      }
    }
    ::close(fd);
    if (err == 0) {
      // Drops the cause left by an address that failed earlier in the list.
      cause.clear();
      break;
    }
    if (err == ECONNREFUSED) {
      cause = "the connection was refused: nothing listens on port " + service;
    } else if (err == ETIMEDOUT) {
      cause = "no answer within " + std::to_string(timeoutMs) + " ms (time-out)";
    } else {
      cause = std::strerror(err);
    }
  }
  ::freeaddrinfo(found);
  return cause;
}

// Returns the folder's path, or an empty string with the reason in why.
std::string daemonFolder(std::string& why) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR would make the folder depend on the current directory, so it is
  // ignored. The uid in the name below keeps users apart in the shared /tmp.
  std::string base = (xdg && xdg[0] == '/') ? xdg : "/tmp";
  std::string dir = base + "/kovqv-" + std::to_string(::getuid());
  // An existing folder is no error here; the checks below decide whether it can be used.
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

// One secret serves the user's daemons on all ports, whereas pid files are kept per port.
std::string daemonSecretFile(const std::string& folder) { return folder + "/secret"; }

// The override must be a whole positive number: "250" waits 250 ms, while "5s", "0" or an unset
// variable gives the default of ten seconds.
std::chrono::milliseconds daemonStartWait() {
  const char* v = std::getenv("KOVQV_DAEMON_START_WAIT_MS");
  if (v && *v) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (!*end && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(10);
}

namespace {

// Reads a small file of this user's from the private folder, never through a link
// and never one that others may read or write.
bool readPrivateFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor rather than the path, so the file examined is the very one read
  // below.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
            st.st_size < 4096;
  out.clear();
  char buf[512];
  ssize_t n;
  while (ok && (n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return ok;
}

// Replaces a file of the private folder: written to a new file and renamed over the
// old name, so a link planted there is replaced rather than followed.
bool writePrivateFile(const std::string& path, const std::string& text, std::string& why) {
  // The pid keeps processes from sharing a temporary name. A leftover from an earlier process with
  // the same pid is unlinked first, since O_EXCL would fail on it.
  std::string tmp = path + ".new." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  // A short write counts as failure. The rename comes only after a complete write and close, so
  // readers see either the old file or the whole new one.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// This user's secret, made on first use: 32 random bytes as hex.
bool userSecret(const std::string& folder, std::string& secret, std::string& why) {
  std::string path = daemonSecretFile(folder);
  // A missing, refused or wrongly sized file is replaced by a fresh secret.
  if (readPrivateFile(path, secret) && secret.size() == 64) return true;
  unsigned char raw[32];
  size_t got = 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n;
    while (got < sizeof raw && (n = ::read(fd, raw + got, sizeof raw - got)) > 0) got += static_cast<size_t>(n);
    ::close(fd);
  }
  if (got != sizeof raw) {
    why = "cannot read random bytes for the daemon's secret";
    return false;
  }
  static const char hex[] = "0123456789abcdef";
  secret.clear();
  for (unsigned char c : raw) {
    // High half first: byte 0xA7 becomes "a7", so 32 bytes give the 64 characters checked for.
    secret.push_back(hex[c >> 4]);
    secret.push_back(hex[c & 15]);
  }
  // Two starters of this user racing here write the same kind of file; the second
  // rename wins, and both read back what is there.
  if (!writePrivateFile(path, secret, why)) return false;
  return readPrivateFile(path, secret) && secret.size() == 64;
}

// The inode of the socket listening on 127.0.0.1:port (or all addresses), from the
// kernel's table; 0 when none.
unsigned long listenerInode(uint16_t port) {
  FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return 0;
  char line[512];
  char want[8];
  // The table shows ports as four hex digits: 4222 becomes ":107E".
  std::snprintf(want, sizeof want, ":%04X", port);
  unsigned long inode = 0;
  while (!inode && std::fgets(line, sizeof line, f)) {
    char local[64], remote[64], state[8];
    unsigned long ino = 0;
    unsigned uid = 0;
    // The header line does not yield five matching fields and is skipped here.
    if (std::sscanf(line, " %*s %63s %63s %7s %*s %*s %*s %u %*s %lu", local, remote, state, &uid, &ino) != 5)
      continue;
    std::string l = local;
    if (std::strcmp(state, "0A") != 0 || l.size() != 13 || l.compare(8, 5, want) != 0) continue;
    if (l.compare(0, 8, "0100007F") == 0 || l.compare(0, 8, "00000000") == 0) inode = ino;
  }
  std::fclose(f);
  return inode;
}

// Whether process pid holds the socket with that inode.
bool processHoldsSocket(pid_t pid, unsigned long inode) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  std::string want = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[64];
    ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    // readlinkat adds no terminator, hence the byte kept free in the buffer.
    target[n] = '\0';
    if (want == target) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Returns 0 when there is no usable record. The number may be stale, its process gone or the pid
// reused, so it proves nothing without the socket check in ownDaemonSecret.
pid_t recordedPid(const std::string& folder, uint16_t port) {
  std::string text;
  if (!readPrivateFile(daemonPidFile(folder, port), text)) return 0;
  char* end = nullptr;
  long pid = std::strtol(text.c_str(), &end, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

// Returns the secret only when the recorded process itself holds the listening socket; a stale pid
// file or another program on the port gives an empty string.
std::string ownDaemonSecret(const DaemonAddress& addr) {
  if (!addr.local || addr.host != "127.0.0.1") return {};
  std::string why;
  std::string folder = daemonFolder(why);
  if (folder.empty()) return {};
  pid_t pid = recordedPid(folder, addr.port);
  unsigned long inode = pid ? listenerInode(addr.port) : 0;
  if (!inode || !processHoldsSocket(pid, inode)) return {};
  std::string secret;
  if (!readPrivateFile(daemonSecretFile(folder), secret) || secret.size() != 64) return {};
  return secret;
}

// True means that something accepts connections on the port, whether started here or found
// running; on false, why holds the reason.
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
  // Waits while another starter is at work on this port; a signal merely restarts the wait.
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Closing the descriptor releases the lock on every return path. The lock file itself stays for
  // the next starter.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lockFd};

  // Whoever held the lock before us may have started it already.
  if (isListening(addr.host, addr.port, 500)) return true;

  std::string secret;
  if (!userSecret(folder, secret, why)) return false;
  std::string port = std::to_string(addr.port);
  // The pid path must equal what daemonPidFile builds, because ownDaemonSecret finds the record
  // through that function.
  std::string pidFile = stem + ".pid", logFile = stem + ".log", confFile = stem + ".conf";
  // The secret goes in the configuration file, not on the command line.
  if (!writePrivateFile(confFile,
                        "listen: \"127.0.0.1:" + port + "\"\nauthorization {\n  token: \"" + secret + "\"\n}\n", why))
    return false;
  // The log is opened here, never through a link, and handed over as the daemon's
  // standard error, where it logs.
  const int logFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  int logFd = ::open(logFile.c_str(), logFlags, 0600);
  // ELOOP means the log's name is a symbolic link. unlink removes the link, not its target, and
  // the open is tried once more.
  if (logFd < 0 && errno == ELOOP && ::unlink(logFile.c_str()) == 0) logFd = ::open(logFile.c_str(), logFlags, 0600);
  if (logFd < 0) {
    why = "cannot open " + logFile + ": " + std::strerror(errno);
    return false;
  }
  // An argument list, never a shell: nothing in the address can become a command.
  const char* argv[] = {"nats-server", "-c", confFile.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // These actions run in the order added, so the closing of descriptors from 3 up must come last:
  // logFd is normally among them. The copies made by dup2 lose close-on-exec and survive as 1 and
  // 2.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, logFd, 1);
  posix_spawn_file_actions_adddup2(&fa, logFd, 2);
  // The daemon outlives us and must not hold our sockets, pipes or lock open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // Blocked and ignored signals pass through exec. Without this reset, a caller that blocks
  // SIGTERM would start a daemon that does not get the SIGTERM sent below.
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
  // Returns the error number instead of setting errno, so rc is what gets examined.
  int rc = ::posix_spawnp(&pid, "nats-server", &fa, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(logFd);
  if (rc != 0) {
    why = rc == ENOENT ? std::string("the nats-server program is not installed (install it, e.g. apt-get install nats-server)")
                       : std::string("cannot start nats-server: ") + std::strerror(rc);
    return false;
  }
  // Recorded before the wait, so the pid is in place by the time this function reports success. If
  // writing fails, the loop is skipped and the new process is stopped below.
  bool recorded = writePrivateFile(pidFile, std::to_string(pid) + "\n", why);
  auto until = std::chrono::steady_clock::now() + daemonStartWait();
  while (recorded && std::chrono::steady_clock::now() < until) {
    if (isListening(addr.host, addr.port, 200)) {
      // It is our child while we run: whenever it ends, this thread reaps it.
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return true;
    }
    int status = 0;
    // The child has ended and is reaped by this call, so there is nothing left to kill.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      why = "nats-server exited at once; see " + logFile;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reported as a failure, so not left behind either: a daemon nobody knows is running
  // (and a child nobody reaps).
  ::kill(pid, SIGTERM);
  // Two seconds to end after SIGTERM, then SIGKILL; the blocking waitpid after it collects the
  // child.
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
  // When the pid could not be recorded, why already holds writePrivateFile's reason and is kept.
  if (recorded) why = "nats-server did not start listening in time; see " + logFile;
  return false;
}

}  // namespace kovqv_internal
