#include "kovqvDaemon.h"
#include "kovqvNatsTestServer.h"
#include "kovqvTransportTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kovqv_internal;

namespace {

// What a server on 127.0.0.1:port answers a client that logs in with `token` (none
// when empty): "PONG" when admitted, the server's error line otherwise.
std::string handshake(int port, const std::string& token) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (fd >= 0) close(fd);
    return "no connection";
  }
  std::string login = "CONNECT {\"verbose\":false";
  if (!token.empty()) login += ",\"auth_token\":\"" + token + "\"";
  login += "}\r\nPING\r\n";
  ssize_t w = write(fd, login.data(), login.size());
  std::string in;
  char buf[512];
  while (w > 0 && in.find("PONG") == std::string::npos && in.find("-ERR") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t err = in.find("-ERR");
  if (err != std::string::npos) return in.substr(err, in.find('\r', err) - err);
  return in.find("PONG") != std::string::npos ? "PONG" : "no answer";
}

// Another local user: this test program re-run with KOVQV_TEST_OTHER_USER="<port>
// <secret file>", which becomes user and group 65534 before main and exits 0 when it
// can neither read the secret nor log in to the daemon.
int runOtherUserIfAsked() {
  const char* args = std::getenv("KOVQV_TEST_OTHER_USER");
  if (!args) return 0;
  int port = 0;
  char secretFile[512];
  if (std::sscanf(args, "%d %511s", &port, secretFile) != 2) _exit(10);
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(11);
  int fd = open(secretFile, O_RDONLY);
  if (fd >= 0) _exit(12);
  if (handshake(port, "") == "PONG") _exit(13);
  _exit(0);
}
const int otherUserHook = runOtherUserIfAsked();

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool isPrivateRegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600;
}

}  // namespace

TEST(KovqvDaemon, AddressTable) {
  struct Row {
    const char* daemon;
    kovqv_status status;
    bool inproc = false;
    const char* host = "";
    int port = 0;
    bool local = false;
    bool explicitNats = false;
  } rows[] = {
      {nullptr, KOVQV_OK, false, "127.0.0.1", 7500, true, false},
      {"", KOVQV_OK, false, "127.0.0.1", 7500, true, false},
      {"inproc", KOVQV_OK, true, "127.0.0.1", 7500, true, false},
      {"tcp:7474", KOVQV_OK, false, "127.0.0.1", 7474, true, false},
      {"tcp:bus-host.example:7500", KOVQV_OK, false, "bus-host.example", 7500, false, false},
      {"tcp:localhost:7600", KOVQV_OK, false, "127.0.0.1", 7600, true, false},
      {"nats://10.1.2.3:4222", KOVQV_OK, false, "10.1.2.3", 4222, false, true},
      {"nats://10.1.2.3", KOVQV_OK, false, "10.1.2.3", 7500, false, true},
      {"nats:host1:7000", KOVQV_OK, false, "host1", 7000, false, false},
      {"tcp:", KOVQV_INVALID_ARG},
      {"tcp:0", KOVQV_INVALID_ARG},
      {"tcp:65536", KOVQV_INVALID_ARG},
      {"tcp:75x0", KOVQV_INVALID_ARG},
      {"tcp:+7500", KOVQV_INVALID_ARG},
      {"tcp:host;rm -rf /:7500", KOVQV_INVALID_ARG},
      {"tcp:-oops:7500", KOVQV_INVALID_ARG},
      {"nats://host:", KOVQV_INVALID_ARG},
      {"udp:7500", KOVQV_INVALID_ARG},
  };
  for (const Row& r : rows) {
    DaemonAddress a;
    const char* name = r.daemon ? r.daemon : "(null)";
    ASSERT_EQ(r.status, parseDaemon(r.daemon, a)) << name;
    if (r.status != KOVQV_OK) {
      EXPECT_NE(std::string(), kovqv_GetLastErrorDetail()) << name;
      continue;
    }
    EXPECT_EQ(r.inproc, a.inproc) << name;
    if (r.inproc) continue;
    EXPECT_EQ(r.host, a.host) << name;
    EXPECT_EQ(r.port, a.port) << name;
    EXPECT_EQ(r.local, a.local) << name;
    EXPECT_EQ(r.explicitNats, a.explicitNats) << name;
  }
}

using KovqvDaemonBus = OpenBus;

TEST_F(KovqvDaemonBus, UnreachableDaemonFailsWithItsOwnStatusAndADetail) {
  ScopedEnv transport("KOVQV_TRANSPORT", nullptr);
  ScopedEnv noStart("KOVQV_NO_AUTOSTART", "1");
  int port = freeLoopbackPort();
  std::string daemon = "tcp:" + std::to_string(port);
  kovqvTransport t = 0;
  EXPECT_EQ(KOVQV_DAEMON_UNREACHABLE, kovqvTransport_Create(&t, nullptr, nullptr, daemon.c_str()));
  std::string detail = kovqv_GetLastErrorDetail();
  EXPECT_NE(std::string::npos,
            detail.find("127.0.0.1:" + std::to_string(port) + ": the connection was refused: nothing listens on port " +
                        std::to_string(port)))
      << detail;
  EXPECT_NE(std::string::npos, detail.find("nats-server")) << detail;
  EXPECT_NE(std::string::npos, detail.find("KOVQV_NO_AUTOSTART")) << detail;
  EXPECT_STREQ("Bus daemon unreachable", kovqvStatus_GetText(KOVQV_DAEMON_UNREACHABLE));

  // A remote host is never started on demand; one whose name is not known says so.
  EXPECT_EQ(KOVQV_DAEMON_UNREACHABLE, kovqvTransport_Create(&t, nullptr, nullptr, "tcp:nosuchhost.invalid:7500"));
  detail = kovqv_GetLastErrorDetail();
  EXPECT_NE(std::string::npos,
            detail.find("nosuchhost.invalid:7500: the host name \"nosuchhost.invalid\" cannot be resolved"))
      << detail;
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvTransport_Create(&t, nullptr, nullptr, "tcp:bad host:1"));
  // Under KOVQV_TRANSPORT=inproc the same address needs no daemon at all.
  ScopedEnv inproc("KOVQV_TRANSPORT", "inproc");
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Create(&t, nullptr, nullptr, daemon.c_str()));
  EXPECT_STREQ("", kovqv_GetLastErrorDetail());
}

TEST(KovqvDaemon, FolderMustBePrivate) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", tmp.path.c_str());
  std::string why;
  std::string folder = daemonFolder(why);
  ASSERT_FALSE(folder.empty()) << why;
  struct stat st {};
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  chmod(folder.c_str(), 0755);
  EXPECT_TRUE(daemonFolder(why).empty());
  EXPECT_NE(std::string::npos, why.find("0700")) << why;
}

// Several threads create transports on this host's daemon at once, where none runs:
// one daemon is started on loopback, and all of them reach it. Links planted where its
// pid file and log go are replaced, not followed. It admits only programs that present
// this user's secret, which is in a private file and its configuration but not on its
// command line; another user can neither read the secret nor log in. Killed, it is
// reaped rather than left a zombie.
TEST_F(KovqvDaemonBus, LocalDaemonStartedOnDemandOnce) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", tmp.path.c_str());
  ScopedEnv transport("KOVQV_TRANSPORT", nullptr);
  ScopedEnv start("KOVQV_NO_AUTOSTART", nullptr);
  ScopedEnv wait("KOVQV_DAEMON_START_WAIT_MS", "30000");  // slow sanitizer builds
  int port = freeLoopbackPort();
  std::string daemon = "tcp:" + std::to_string(port);
  std::string why;
  std::string folder = daemonFolder(why);
  ASSERT_FALSE(folder.empty()) << why;
  std::string pidFile = daemonPidFile(folder, static_cast<uint16_t>(port));
  std::string logFile = folder + "/daemon-" + std::to_string(port) + ".log";
  std::string victim = tmp.path + "/victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(0, symlink(victim.c_str(), pidFile.c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), logFile.c_str()));

  constexpr int kStarters = 3;
  kovqvTransport ts[kStarters] = {};
  kovqv_status st[kStarters] = {};
  std::string details[kStarters];
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarters; ++i)
    threads.emplace_back([&, i] {
      st[i] = kovqvTransport_Create(&ts[i], "auto", nullptr, daemon.c_str());
      details[i] = kovqv_GetLastErrorDetail();
    });
  for (auto& t : threads) t.join();
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0) << pidFile;
  // Stops the daemon by its pid also when an assertion below ends the test early.
  struct Stopper {
    pid_t pid;
    ~Stopper() {
      if (pid > 0) kill(pid, SIGKILL);
    }
  } stopper{pid};
  for (int i = 0; i < kStarters; ++i) ASSERT_EQ(KOVQV_OK, st[i]) << i << ": " << details[i];

  EXPECT_EQ("keep", fileText(victim));
  EXPECT_TRUE(isPrivateRegularFile(pidFile));
  EXPECT_TRUE(isPrivateRegularFile(logFile));
  std::string secretFile = daemonSecretFile(folder);
  ASSERT_TRUE(isPrivateRegularFile(secretFile));
  std::string secret = fileText(secretFile);
  ASSERT_EQ(64u, secret.size());
  std::string cmdline = fileText("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_FALSE(cmdline.empty());
  EXPECT_EQ(std::string::npos, cmdline.find(secret)) << cmdline;
  std::string conf = folder + "/daemon-" + std::to_string(port) + ".conf";
  EXPECT_TRUE(isPrivateRegularFile(conf));
  EXPECT_NE(std::string::npos, fileText(conf).find(secret));

  EXPECT_EQ("PONG", handshake(port, secret));
  EXPECT_NE("PONG", handshake(port, ""));
  EXPECT_NE("PONG", handshake(port, std::string(64, '0')));
  DaemonAddress addr;
  ASSERT_EQ(KOVQV_OK, parseDaemon(daemon.c_str(), addr));
  EXPECT_EQ(secret, ownDaemonSecret(addr));
  if (getuid() == 0) {
    EXPECT_EQ(0, runSelfWith("KOVQV_TEST_OTHER_USER", std::to_string(port) + " " + secretFile));
  }
  {
    // A program without the secret (its private folder is another) is refused, and
    // told why, rather than waiting for a daemon that is already there.
    TempDir elsewhere;
    ScopedEnv otherFolder("XDG_RUNTIME_DIR", elsewhere.path.c_str());
    kovqvTransport t = 0;
    EXPECT_EQ(KOVQV_NOT_PERMITTED, kovqvTransport_Create(&t, nullptr, nullptr, daemon.c_str()));
    EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("refused")) << kovqv_GetLastErrorDetail();
  }

  struct Got {
    std::atomic<int> n{0};
  } got;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, KOVQV_DEFAULT_QUEUE,
                                                [](kovqvEvent, kovqvMsg*, void* c) { static_cast<Got*>(c)->n++; },
                                                ts[0], "auto.x", &got));
  for (int i = 1; i < kStarters; ++i) ASSERT_EQ(KOVQV_OK, sendN(ts[i], "auto.x", i));
  EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return got.n == kStarters - 1; }));
  kovqvEvent_DestroyEx(l, nullptr);
  for (auto t : ts) EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));

  // The started daemon outlives its transports. Killed, it is reaped by the process
  // that started it: a zombie would still answer kill(pid, 0).
  EXPECT_TRUE(acceptsOn(port));
  stopper.pid = 0;
  ASSERT_EQ(0, kill(pid, SIGKILL));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(-1, kill(pid, 0));
  EXPECT_EQ(ESRCH, errno);
  EXPECT_FALSE(acceptsOn(port));
}

// A server on a local address that the layer did not start is used as it is, and is
// never shown the secret.
TEST_F(KovqvDaemonBus, ServerTheLayerDidNotStartIsUsedWithoutTheSecret) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", tmp.path.c_str());
  ScopedEnv transport("KOVQV_TRANSPORT", nullptr);
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  std::string why;
  std::string folder = daemonFolder(why);
  ASSERT_FALSE(folder.empty()) << why;
  std::ofstream(daemonSecretFile(folder)) << std::string(64, 'a');
  ASSERT_EQ(0, chmod(daemonSecretFile(folder).c_str(), 0600));
  // Even a pid file naming this very process does not make the server ours.
  std::ofstream(daemonPidFile(folder, static_cast<uint16_t>(server.port()))) << getpid() << "\n";
  ASSERT_EQ(0, chmod(daemonPidFile(folder, static_cast<uint16_t>(server.port())).c_str(), 0600));
  std::string daemon = "tcp:" + std::to_string(server.port());
  DaemonAddress addr;
  ASSERT_EQ(KOVQV_OK, parseDaemon(daemon.c_str(), addr));
  EXPECT_EQ("", ownDaemonSecret(addr));
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, nullptr, nullptr, daemon.c_str())) << kovqv_GetLastErrorDetail();
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
}

// A daemon program that starts but never listens: the transport fails, and the
// process it started is not left running (nor unreaped) behind that failure.
TEST_F(KovqvDaemonBus, DaemonThatNeverListensIsNotLeftBehind) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  std::string bin = tmp.path + "/bin";
  ASSERT_EQ(0, mkdir(bin.c_str(), 0700));
  std::string pidFile = tmp.path + "/stand-in.pid";
  {
    std::ofstream script(bin + "/nats-server");
    script << "#!/bin/sh\necho $$ > '" << pidFile << "'\nexec sleep 60\n";
  }
  ASSERT_EQ(0, chmod((bin + "/nats-server").c_str(), 0700));
  ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", tmp.path.c_str());
  ScopedEnv transport("KOVQV_TRANSPORT", nullptr);
  ScopedEnv start("KOVQV_NO_AUTOSTART", nullptr);
  ScopedEnv wait("KOVQV_DAEMON_START_WAIT_MS", "1500");
  std::string daemon = "tcp:" + std::to_string(freeLoopbackPort());

  kovqvTransport t = 0;
  EXPECT_EQ(KOVQV_DAEMON_UNREACHABLE, kovqvTransport_Create(&t, nullptr, nullptr, daemon.c_str()));
  EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("did not start listening"))
      << kovqv_GetLastErrorDetail();
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0) << pidFile;
  bool gone = kill(pid, 0) != 0;
  if (!gone) {  // stop it by its pid all the same
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(gone);
}

namespace {

// A loopback listener that takes no connection off its queue: once the queue is full,
// the system drops further connection requests, which then wait in vain.
struct FullListener {
  FullListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return;
    }
    port = ntohs(sa.sin_port);
    for (int i = 0; i < 4; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(client);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullListener() {
    for (int client : fillers) close(client);
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  uint16_t port = 0;
  std::vector<int> fillers;
};

}  // namespace

TEST(KovqvDaemon, AFailedConnectionIsToldByItsCause) {
  FullListener full;
  ASSERT_NE(0, full.port);
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const int refusedPort = freeLoopbackPort();
  const struct {
    const char* what;
    std::string host;
    uint16_t port;
    std::string cause;  // "" : a connection can be made
  } cases[] = {
      {"nothing listens", "127.0.0.1", static_cast<uint16_t>(refusedPort),
       "the connection was refused: nothing listens on port " + std::to_string(refusedPort)},
      {"unknown host", "nosuchhost.invalid", 7500,
       "the host name \"nosuchhost.invalid\" cannot be resolved"},
      {"no answer", "127.0.0.1", full.port, "no answer within 300 ms (time-out)"},
      {"a server there", "127.0.0.1", static_cast<uint16_t>(server.port()), ""},
  };
  for (const auto& c : cases) {
    const std::string cause = connectionFailureCause(c.host, c.port, 300);
    if (c.cause.empty()) {
      EXPECT_EQ("", cause) << c.what;
    } else {
      EXPECT_EQ(0u, cause.find(c.cause)) << c.what << ": " << cause;
    }
  }
}
