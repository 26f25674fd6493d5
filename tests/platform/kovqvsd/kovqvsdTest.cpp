// Secure daemons through the secure-daemon library, against nats-servers with TLS and
// authorisation on free loopback ports, with certificates this program makes with the
// openssl tool. The library and the bus library are used as a program uses them: the
// shared libraries, through their C interfaces.
#include "kovqvsd.h"

#include "platform/kovqv/kovqvNatsTestServer.h"
#include "platform/kovqv/kovqvTransportTestSupport.h"
#include "support/SecureDaemonMaterial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace securedaemontest;

std::string daemonAt(const char* form, int port) { return std::string(form) + "localhost:" + std::to_string(port); }

// Logs in as a way named by text: "user", "token", "text", "p12", "rogue" or "none".
kovqv_status logIn(const std::string& way) {
  const Material& m = material();
  if (way == "user") return kovqvSecureDaemon_SetUserNameWithPassword(kUser, kPassword);
  // A token travels as the password of an empty user name.
  if (way == "token") return kovqvSecureDaemon_SetUserNameWithPassword("", kToken);
  if (way == "text") return kovqvSecureDaemon_SetUserCertWithKey(readAll(m.path("client.txt")).c_str(), kKeyPassword);
  if (way == "rogue") return kovqvSecureDaemon_SetUserCertWithKey(readAll(m.path("rogue.txt")).c_str(), "");
  if (way == "p12") {
    // Binary data goes with its length, since a NUL byte inside it would end a C string early. The
    // named string keeps the bytes alive for the call.
    std::string bytes = readAll(m.path("client.p12"));
    return kovqvSecureDaemon_SetUserCertWithKeyBin(bytes.data(), static_cast<unsigned int>(bytes.size()),
                                                   kP12Password);
  }
  // "none" makes no call at all, so a login set earlier stays in force. A misspelt way gives
  // KOVQV_INVALID_ARG, which makes the caller's check fail instead of letting the test go on
  // without a login.
  return way == "none" ? kovqv_status{KOVQV_OK} : kovqv_status{KOVQV_INVALID_ARG};
}

kovqv_status pin(const std::string& daemon, const std::string& certificateFile) {
  return kovqvSecureDaemon_SetDaemonCert(daemon.c_str(), readAll(material().path(certificateFile)).c_str());
}

// A sending child process: started by re-running this test program with
// KOVQVSD_TEST_SENDER="<way> <daemon> <subject>"; it pins the test's authority for the
// daemon, logs in, sends one message and exits with 0, or with the step that failed.
int runSenderIfAsked() {
  // Without the variable this returns and the tests run as usual. With it, each path ends in
  // _exit, so the child never gets as far as running tests.
  const char* senderArgs = std::getenv("KOVQVSD_TEST_SENDER");
  if (!senderArgs) return 0;
  char way[32], daemon[256], subject[256];
  // The widths are one less than the buffers, which leaves room for the NUL. Fields are split at
  // white space: "user ssl:localhost:7501 secure.news" fills all three, while an empty way would
  // shift the others and end in exit code 2.
  if (std::sscanf(senderArgs, "%31s %255s %255s", way, daemon, subject) != 3) _exit(2);
  if (kovqv_Open() != KOVQV_OK) _exit(3);
  if (pin(daemon, "ca.pem") != KOVQV_OK || logIn(way) != KOVQV_OK) _exit(4);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "secure", nullptr, daemon) != KOVQV_OK) _exit(5);
  if (sendN(t, subject, 42) != KOVQV_OK) _exit(6);
  if (kovqv_Close() != KOVQV_OK) _exit(7);
  _exit(0);
}
// Initialising this constant is what runs the hook before main, so it has to stay at namespace
// scope even though nothing reads its value.
const int senderHook = runSenderIfAsked();

// Standard error of this process (and of the children it starts meanwhile) into a file.
class StderrCapture {
 public:
  // The counter gives each capture a file of its own: stderr.1, then stderr.2.
  StderrCapture() : path_(material().dir + "/stderr." + std::to_string(++count_)) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The copy that dup2 makes on descriptor 2 stays open across exec, which is how the output of
    // spawned children lands in the file too.
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    // Reading ends the capture: what is written to standard error afterwards goes to the original
    // place again and is not part of the text.
    restore();
    return readAll(path_);
  }

 private:
  void restore() {
    // Both text() and the destructor come through here. The -1 set at the end turns the second
    // call into a no-op, so the saved descriptor is not closed twice.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
  static inline int count_ = 0;
};

void expectNoSecret(const std::string& where, const std::string& text) {
  // EXPECT and not ASSERT, so one run names each secret that was found, not just the first.
  for (const char* secret : kSecrets) EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " in " << where;
}

using SecureDaemon = OpenBusWithMaterial;

// The server belongs to the returned pointer, so callers hold it for as long as they need the
// daemon, and check ok() before they use its port.
std::unique_ptr<NatsTestServer> serverWith(const std::string& conf) {
  return std::make_unique<NatsTestServer>(std::vector<std::string>{"-c", material().path(conf)});
}

}  // namespace

TEST_F(SecureDaemon, AdmittedLoginsExchangeAMessageAcrossProcesses) {
  struct Case {
    const char* way;
    const char* conf;
    const char* listenForm;
    const char* sendForm;
  } cases[] = {
      {"user", "users.conf", "tls://", "ssl:"},
      {"token", "token.conf", "ssl:", "tls://"},
      {"text", "verify.conf", "tls://", "tls://"},
      {"p12", "verify.conf", "ssl:", "ssl:"},
  };
  // Declared outside the loop so that one file gathers the output of all four cases, their sending
  // children included.
  StderrCapture err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    auto server = serverWith(c.conf);
    ASSERT_TRUE(server->ok()) << server->error();
    std::string listenAt = daemonAt(c.listenForm, server->port());
    // The pin comes before the transport, because the daemon's certificate is checked while the
    // transport is being created.
    ASSERT_EQ(KOVQV_OK, pin(listenAt, "ca.pem"));
    ASSERT_EQ(KOVQV_OK, logIn(c.way));
    kovqvTransport t = 0;
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "secure", nullptr, listenAt.c_str())) << kovqv_GetLastErrorDetail();
    kovqvQueue q = 0;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
    Collect got;
    kovqvEvent l = 0;
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Collect::cb, t, "secure.news", &got));
    std::string args = std::string(c.way) + " " + daemonAt(c.sendForm, server->port()) + " secure.news";
    // Blocks until the child has exited; 0 means each of its steps worked, another code names the
    // step that failed. The listener already exists by then, so the message can wait in the queue
    // until the dispatch below.
    EXPECT_EQ(0, runSelfWith("KOVQVSD_TEST_SENDER", args));
    EXPECT_TRUE(dispatchUntil(q, [&] { return got.size() == 1; }));
    // The size test keeps got[0] from being read when nothing arrived; -1 then fails against 42.
    // No lock is needed, as callbacks run only on this thread, inside dispatchUntil.
    EXPECT_EQ(42, got.size() == 1 ? got.got[0] : -1);
    EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
    EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
  }
  expectNoSecret("standard error", err.text());
}

TEST_F(SecureDaemon, RefusedLoginsFailWithTheNotPermittedStatus) {
  struct Case {
    const char* what;
    const char* conf;
    // Held as a function so that the login happens inside the loop, after the library was
    // reopened, and not while the table is being built.
    std::function<kovqv_status()> login;
  } cases[] = {
      {"wrong password", "users.conf", [] { return kovqvSecureDaemon_SetUserNameWithPassword(kUser, "pw-wrong"); }},
      {"unknown user", "users.conf", [] { return kovqvSecureDaemon_SetUserNameWithPassword("mallory", kPassword); }},
      {"no login", "users.conf", [] { return logIn("none"); }},
      {"wrong token", "token.conf", [] { return kovqvSecureDaemon_SetUserNameWithPassword("", "tok-wrong"); }},
      {"password where a token is asked", "token.conf", [] { return logIn("user"); }},
      {"certificate of an unknown authority", "verify.conf", [] { return logIn("rogue"); }},
      {"no certificate", "verify.conf", [] { return logIn("token"); }},
  };
  StderrCapture err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The credentials of the case before alone: the final close drops them.
    ASSERT_EQ(KOVQV_OK, kovqv_Close());
    // Balances the close above, so that the library is open again for this case.
    ASSERT_EQ(KOVQV_OK, kovqv_Open());
    auto server = serverWith(c.conf);
    ASSERT_TRUE(server->ok()) << server->error();
    std::string daemon = daemonAt("ssl:", server->port());
    ASSERT_EQ(KOVQV_OK, pin(daemon, "ca.pem"));
    ASSERT_EQ(KOVQV_OK, c.login());
    kovqvTransport t = 0;
    kovqv_status s = kovqvTransport_Create(&t, "secure", nullptr, daemon.c_str());
    // Copied at once, before a later library call can replace the text.
    std::string detail = kovqv_GetLastErrorDetail();
    EXPECT_EQ(KOVQV_NOT_PERMITTED, s) << detail;
    EXPECT_STREQ("Not permitted", kovqvStatus_GetText(s));
    // The detail has to name the daemon that refused, for example "localhost:" followed by its
    // port.
    EXPECT_NE(std::string::npos, detail.find("localhost:" + std::to_string(server->port()))) << detail;
    expectNoSecret("the error detail", detail);
  }
  expectNoSecret("standard error", err.text());
}

TEST_F(SecureDaemon, ADaemonIsJoinedOnlyWhenItsCertificateVerifies) {
  // Two daemons with certificates from different authorities: ca.pem verifies the one on
  // token.conf but not the one on other.conf.
  auto other = serverWith("other.conf");
  auto own = serverWith("token.conf");
  ASSERT_TRUE(other->ok() && own->ok());
  ASSERT_EQ(KOVQV_OK, logIn("token"));
  struct Case {
    const char* what;
    std::string daemon;
    const char* pinned;        // null: none
    const char* systemTrust;   // the file OpenSSL takes the system's trusted certificates from
    kovqv_status expected;
  } cases[] = {
      // Pins are kept per daemon until the final close: the unpinned cases come first.
      {"not pinned, and no system authority signed it", daemonAt("ssl:", own->port()), nullptr,
       "/nonexistent/trust.pem", KOVQV_NOT_PERMITTED},
      {"not pinned, signed by a system authority", daemonAt("ssl:", own->port()), nullptr, "ca.pem", KOVQV_OK},
      {"signed by an authority other than the pinned one", daemonAt("tls://", other->port()), "ca.pem", nullptr,
       KOVQV_NOT_PERMITTED},
      {"pinned the other daemon's authority", daemonAt("tls://", own->port()), "ca2.pem", nullptr, KOVQV_NOT_PERMITTED},
      {"pinned, but named by an address its certificate does not carry",
       "tls://127.0.0.1:" + std::to_string(own->port()), "ca.pem", nullptr, KOVQV_NOT_PERMITTED},
      {"pinned, the daemon's own authority", daemonAt("tls://", own->port()), "ca.pem", nullptr, KOVQV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A name without a leading slash is a file of the test material, so "ca.pem" becomes its full
    // path there; "/nonexistent/trust.pem" is taken as it stands.
    std::string trust = c.systemTrust && c.systemTrust[0] != '/' ? material().path(c.systemTrust)
                                                                  : std::string(c.systemTrust ? c.systemTrust : "");
    // Cases with a pin get a trust file that does not exist, so a successful join can only come
    // from the pin and not from a certificate the machine happens to trust.
    ScopedEnv systemTrust("SSL_CERT_FILE", c.systemTrust ? trust.c_str() : "/nonexistent/trust.pem");
    if (c.pinned) {
      ASSERT_EQ(KOVQV_OK, pin(c.daemon, c.pinned));
    }
    kovqvTransport t = 0;
    kovqv_status s = kovqvTransport_Create(&t, "secure", nullptr, c.daemon.c_str());
    EXPECT_EQ(c.expected, s) << kovqv_GetLastErrorDetail();
    // A refused create leaves no transport to destroy.
    if (s == KOVQV_OK) {
      EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
    }
  }
}

TEST_F(SecureDaemon, DataTheLibraryCannotUseGivesAStatus) {
  const Material& m = material();
  std::string text = readAll(m.path("client.txt"));
  std::string p12 = readAll(m.path("client.p12"));
  std::string ca = readAll(m.path("ca.pem"));
  std::string keyOnly = readAll(m.path("client.key"));
  // The client's certificate followed by the rogue's key: each is readable alone, so only a
  // comparison of the two can turn the pair down.
  std::string otherKey = readAll(m.path("client.pem")) + readAll(m.path("rogue.key"));
  struct Case {
    const char* what;
    // The functions refer to the strings above, which outlive the table. In the cut-short case
    // they pass the first 100 bytes of p12, and in the empty case a length of 0 with a valid
    // pointer, so the length alone makes the difference.
    std::function<kovqv_status()> call;
  } cases[] = {
      {"a key the password does not open", [&] { return kovqvSecureDaemon_SetUserCertWithKey(text.c_str(), "nope"); }},
      {"a key without its password", [&] { return kovqvSecureDaemon_SetUserCertWithKey(text.c_str(), ""); }},
      {"a certificate without a key", [&] { return kovqvSecureDaemon_SetUserCertWithKey(ca.c_str(), ""); }},
      {"a key without a certificate", [&] { return kovqvSecureDaemon_SetUserCertWithKey(keyOnly.c_str(), ""); }},
      {"a key of another certificate", [&] { return kovqvSecureDaemon_SetUserCertWithKey(otherKey.c_str(), ""); }},
      {"PKCS#12 the password does not open",
       [&] { return kovqvSecureDaemon_SetUserCertWithKeyBin(p12.data(), static_cast<unsigned>(p12.size()), "nope"); }},
      {"PKCS#12 cut short",
       [&] { return kovqvSecureDaemon_SetUserCertWithKeyBin(p12.data(), 100, kP12Password); }},
      {"no PKCS#12 bytes", [&] { return kovqvSecureDaemon_SetUserCertWithKeyBin(p12.data(), 0, kP12Password); }},
      {"text as PKCS#12",
       [&] { return kovqvSecureDaemon_SetUserCertWithKeyBin(text.data(), static_cast<unsigned>(text.size()), ""); }},
      {"no password", [&] { return kovqvSecureDaemon_SetUserNameWithPassword(kUser, nullptr); }},
      {"a daemon certificate that is none", [&] { return kovqvSecureDaemon_SetDaemonCert("ssl:localhost:7501", "x"); }},
      {"a daemon certificate for a plain daemon",
       [&] { return kovqvSecureDaemon_SetDaemonCert("tcp:localhost:7501", ca.c_str()); }},
      {"a secure daemon without a host", [&] { return kovqvSecureDaemon_SetDaemonCert("ssl:7501", ca.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Any failure status will do here; what matters is that a detail comes with it and that it
    // repeats no secret.
    EXPECT_NE(KOVQV_OK, c.call());
    std::string detail = kovqv_GetLastErrorDetail();
    EXPECT_FALSE(detail.empty());
    expectNoSecret("the error detail", detail);
  }
}

TEST_F(SecureDaemon, ASecureDaemonIsNeverStartedOnDemand) {
  int port = freeLoopbackPort();
  // Automatic starting must not be switched off here, or the refusal could come from this variable
  // instead of from the address being secure.
  ScopedEnv autostart("KOVQV_NO_AUTOSTART", nullptr);
  ASSERT_EQ(KOVQV_OK, logIn("token"));
  kovqvTransport t = 0;
  std::string daemon = daemonAt("ssl:", port);
  EXPECT_EQ(KOVQV_DAEMON_UNREACHABLE, kovqvTransport_Create(&t, "secure", nullptr, daemon.c_str()));
  EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("never started on demand"));
  // The status alone would not show a daemon that was started all the same, so the port is tried
  // as well.
  EXPECT_FALSE(acceptsOn(port));
}

TEST_F(SecureDaemon, TheLoginIsKeptForReconnects) {
  // A short wait between attempts, so that the link can return well within the 10 seconds allowed
  // below.
  ScopedEnv wait("KOVQV_RECONNECT_WAIT_MS", "50");
  auto server = serverWith("token.conf");
  ASSERT_TRUE(server->ok());
  std::string daemon = daemonAt("tls://", server->port());
  ASSERT_EQ(KOVQV_OK, pin(daemon, "ca.pem"));
  ASSERT_EQ(KOVQV_OK, logIn("token"));
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "secure", nullptr, daemon.c_str())) << kovqv_GetLastErrorDetail();
  // Replaced after the transport was made: the transport keeps what it was made with.
  ASSERT_EQ(KOVQV_OK, kovqvSecureDaemon_SetUserNameWithPassword("", "tok-replaced"));
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  Collect got;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Collect::cb, t, "after.restart", &got));
  // The transport knows only the address it was made with, so the server has to return on the same
  // port. It asks for its token again, and the replaced one would be refused; a message that
  // arrives therefore shows that the first login was used.
  ASSERT_TRUE(server->restart());
  // Sent once the link is back; until then sends may be buffered or lost with the server.
  EXPECT_TRUE(dispatchUntil(q, [&] {
    // Runs once per round of dispatchUntil, which is about 200 tries in 10 seconds if each
    // dispatch waits its full 0.05. Several may arrive, hence the test for more than 0 and not for
    // exactly 1.
    sendN(t, "after.restart", 1);
    return got.size() > 0;
  }, 10.0));
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

namespace {

// A plain "daemon" that records every byte a client sends it and answers just enough of
// the protocol for a connection to come up.
class RecordingDaemon {
 public:
  RecordingDaemon() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one and getsockname reads it back. If a step
    // fails, port_ stays -1 and no thread starts, which the test checks before it connects.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return;
    port_ = ntohs(sa.sin_port);
    // Started last, once the socket is listening and port_ is set.
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingDaemon() {
    // The order matters: the thread sees the flag after at most one 50 ms poll, and the listening
    // socket is closed only after the join, when nothing polls it any more.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::string received() {
    std::lock_guard<std::mutex> lk(mu_);
    return received_;
  }

 private:
  void serve() {
    // fds and pending run in parallel: slot 0 is the listening socket, and slot i holds a
    // connection and its unanswered bytes.
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    std::vector<std::string> pending(1);
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      // Goes by index because accepting a client appends to fds and may move its storage. The new
      // entry has no revents yet, so it is passed over until the next poll.
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        if (i == 0) {
          int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) continue;
          // The greeting asks for neither TLS nor a login, as a plain daemon would. The write
          // leaves out the array's closing NUL.
          const char info[] = "INFO {\"server_id\":\"rec\",\"version\":\"2.9.10\",\"proto\":1,\"max_payload\":1048576}\r\n";
          (void)!write(c, info, sizeof info - 1);
          fds.push_back({c, POLLIN, 0});
          pending.emplace_back();
          continue;
        }
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          // poll ignores a negative descriptor, so the slot can stay and the indexes of the other
          // connections do not shift.
          fds[i].fd = -1;
          continue;
        }
        {
          // Only received_ is shared with the test's thread; pending belongs to this one and needs
          // no lock.
          std::lock_guard<std::mutex> lk(mu_);
          received_.append(buf, static_cast<size_t>(n));
        }
        pending[i].append(buf, static_cast<size_t>(n));
        // Bytes are kept until a whole PING is there, so one split over two reads, "PI" and then
        // "NG\r\n", is still answered. Erasing up to at + 6 also drops what came before it, such
        // as the CONNECT line; received_ still has everything.
        for (size_t at; (at = pending[i].find("PING\r\n")) != std::string::npos;) {
          pending[i].erase(0, at + 6);
          (void)!write(fds[i].fd, "PONG\r\n", 6);
        }
      }
    }
    // Starts at 1 because the destructor closes the listening socket.
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].fd >= 0) close(fds[i].fd);
  }

  int fd_ = -1;
  int port_ = -1;
  // Set by the destructor's thread while serve() reads it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string received_;
};

}  // namespace

TEST_F(SecureDaemon, APlainDaemonNeverReceivesTheCredentials) {
  ScopedEnv autostart("KOVQV_NO_AUTOSTART", "1");
  RecordingDaemon plain;
  ASSERT_GT(plain.port(), 0);
  // The same address and port as the "ssl:" daemon pinned below. Only the scheme tells them apart,
  // so the library must decide by that whether the login may be sent.
  std::string daemon = "tcp:127.0.0.1:" + std::to_string(plain.port());
  StderrCapture err;
  for (const char* way : {"user", "token", "text", "p12"}) {
    SCOPED_TRACE(way);
    ASSERT_EQ(KOVQV_OK, logIn(way));
    ASSERT_EQ(KOVQV_OK, pin("ssl:127.0.0.1:" + std::to_string(plain.port()), "ca.pem"));
    kovqvTransport t = 0;
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "plain", nullptr, daemon.c_str())) << kovqv_GetLastErrorDetail();
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
  }
  std::string wire = plain.received();
  // Without this, an empty recording would pass all the checks for absent text that follow.
  EXPECT_NE(std::string::npos, wire.find("CONNECT")) << "the client did connect";
  expectNoSecret("what the plain daemon received", wire);
  // The field names are looked for as well, since a login field with an empty or altered value
  // would not match any of the secrets.
  for (const char* field : {"\"user\"", "\"pass\"", "\"auth_token\"", "CERTIFICATE"})
    EXPECT_EQ(std::string::npos, wire.find(field)) << field;
  expectNoSecret("standard error", err.text());
}
