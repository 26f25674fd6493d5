#include "kovqvDaemon.h"
#include "kovqvNatsTestServer.h"
#include "kovqvTransportTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace kovqv_internal;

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
  EXPECT_NE(std::string::npos, detail.find("127.0.0.1:" + std::to_string(port))) << detail;
  EXPECT_NE(std::string::npos, detail.find("nats-server")) << detail;
  EXPECT_NE(std::string::npos, detail.find("KOVQV_NO_AUTOSTART")) << detail;
  EXPECT_STREQ("Bus daemon unreachable", kovqvStatus_GetText(KOVQV_DAEMON_UNREACHABLE));

  // A remote host is never started on demand.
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
// one daemon is started on loopback, and all of them reach it.
TEST_F(KovqvDaemonBus, LocalDaemonStartedOnDemandOnce) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  ScopedEnv runtimeDir("XDG_RUNTIME_DIR", tmp.path.c_str());
  ScopedEnv transport("KOVQV_TRANSPORT", nullptr);
  ScopedEnv start("KOVQV_NO_AUTOSTART", nullptr);
  int port = freeLoopbackPort();
  std::string daemon = "tcp:" + std::to_string(port);

  constexpr int kStarters = 3;
  kovqvTransport ts[kStarters] = {};
  kovqv_status st[kStarters] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarters; ++i)
    threads.emplace_back([&, i] { st[i] = kovqvTransport_Create(&ts[i], "auto", nullptr, daemon.c_str()); });
  for (auto& t : threads) t.join();
  std::string why;
  std::string pidFile = daemonPidFile(daemonFolder(why), static_cast<uint16_t>(port));
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0) << pidFile;
  // Stops the daemon by its pid also when an assertion below ends the test early.
  struct Stopper {
    pid_t pid;
    ~Stopper() {
      if (pid <= 0) return;
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  } stopper{pid};
  for (int i = 0; i < kStarters; ++i) ASSERT_EQ(KOVQV_OK, st[i]) << i;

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
  for (auto t : ts) kovqvTransport_Destroy(t);

  // The started daemon outlives its transports; the test stops it by its recorded pid.
  EXPECT_TRUE(acceptsOn(port));
  stopper.pid = 0;
  ASSERT_EQ(0, kill(pid, SIGTERM));
  int status = 0;
  waitpid(pid, &status, 0);  // it is this process's child
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (acceptsOn(port) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acceptsOn(port));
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
