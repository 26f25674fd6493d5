// yxlisten and yxsend as programs, each run a child process: bad command lines end with
// their status and texts, two processes exchange messages over a bus daemon (one the
// bus layer starts on demand), a send whose daemon goes before the final flush fails,
// and the install command's exchange step runs against a daemon of the test's own.
#include "ToolArgs.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tooltest::words;

// A folder of the test's own, removed with it.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/yxtools-XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~TempFolder() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
  std::string path;
};

// The tests run on the in-process bus; the programs name their own daemon.
const char kInProcess[] = "KOVQV_TRANSPORT=";

pid_t spawn(std::vector<std::string> args, const std::string& out, const std::string& err,
            ChildEnvironment& environment) {
  return spawnWithOutputIn(std::move(args), out, err, environment.get());
}

struct Finished {
  int status = -2;  // the exit status; -1 killed by a signal, -2 still running at the limit
  std::string out;
  std::string err;
};

// Runs a program to its end; one that is still running at the limit is killed.
Finished runToEnd(std::vector<std::string> args, ChildEnvironment& environment, const std::string& folder,
                  int limitMs = 60000) {
  const std::string out = folder + "/run.out";
  const std::string err = folder + "/run.err";
  Finished finished;
  pid_t pid = spawn(std::move(args), out, err, environment);
  if (pid <= 0) return finished;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      stopServerProcess(pid);
      finished.out = readWholeFile(out);
      finished.err = readWholeFile(err);
      return finished;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished.out = readWholeFile(out);
  finished.err = readWholeFile(err);
  return finished;
}

// A running yxlisten; stopped by its pid when it goes.
class Listener {
 public:
  Listener(const std::string& line, ChildEnvironment& environment, const std::string& folder)
      : m_out(folder + "/yxlisten.out"), m_err(folder + "/yxlisten.err") {
    std::vector<std::string> args = words(line);
    args.insert(args.begin(), YXLISTEN_PATH);
    m_pid = spawn(args, m_out, m_err, environment);
  }
  ~Listener() {
    if (m_pid > 0) stopServerProcess(m_pid);
  }
  bool running() const { return m_pid > 0 && kill(m_pid, 0) == 0; }
  std::string output() const { return readWholeFile(m_out); }
  std::string errors() const { return readWholeFile(m_err); }
  // What it printed after its banner (which ends with the first empty line).
  std::string received() const {
    const std::string all = output();
    const size_t end = all.find("\n\n");
    return end == std::string::npos ? std::string() : all.substr(end + 2);
  }

 private:
  std::string m_out;
  std::string m_err;
  pid_t m_pid = -1;
};

// Runs yxsend with the line again and again until the listener has printed `text` after
// its banner; whether it did within the limit.
bool sendUntilReceived(Listener& listener, const std::string& line, const std::string& text,
                       ChildEnvironment& environment, const std::string& folder, int limitMs = 30000) {
  std::vector<std::string> args = words(line);
  args.insert(args.begin(), YXSEND_PATH);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end && listener.running()) {
    const Finished sent = runToEnd(args, environment, folder);
    if (sent.status != 0) {
      ADD_FAILURE() << "yxsend " << line << " ended with " << sent.status << ": " << sent.out << sent.err;
      return false;
    }
    for (int i = 0; i < 20; ++i) {
      if (listener.received().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return listener.received().find(text) != std::string::npos;
}

const char kListenerUsage[] =
    "usage: yxlisten <subject> -service <service> -network <network> -daemon <daemon>  -novalidate -noprettyprint\n"
    "e.g.,\n"
    "\tyxlisten \">\" -service 7500 -daemon tcp:7500 -cm mycmsession -novalidate\n"
    "\tyxlisten \">\"\n"
    "\n"
    "usage: yxlisten <subject> \n"
    "[\n"
    " \t\t[-service <service> -network <network> -daemon <daemon> -cm <sessionname> ]\n"
    " \t\t| [ [ -queue | -topic ]\n"
    " \t\t    [-serverUrl <JMS serverUrl> -connUsername <JMS connection user name>\n"
    " \t\t\t -connPassword < JMS connection Password ]]\n"
    " \t\t-novalidate -noprettyprint]\n"
    "e.g.,\n"
    "\tyxlisten \">\" -service 7500 -daemon tcp:7500 -cm mycmsession -novalidate\n"
    "\tyxlisten \">\"\n"
    "\tyxsend \"MY.SUBJECT\" -topic -serverUrl tcp://localhost:7222\n"
    "\tyxsend \"MY.SUBJECT\" -topic\n"
    "\tyxsend \"MY.SUBJECT\" -queue\n"
    "\n";

const char kSenderUsage[] =
    "usage: yxsend <subject> <data> \n"
    "[\n"
    " \t\t[-service <service> -network <network> -daemon <daemon>]\n"
    " \t\t| [ [ -queue | -topic ]\n"
    " \t\t    [-serverUrl <JMS serverUrl> -connUsername <JMS connection user name>\n"
    " \t\t\t -connPassword < JMS connection Password ]]\n"
    " \t\t-novalidate]\n"
    "e.g.,\n"
    "\tyxsend \"MY.SUBJECT\" \"some message\" -service 7500 -daemon tcp:7500 -novalidate\n"
    "\tyxsend \"MY.SUBJECT\" \"some message\" -topic -serverUrl tcp://localhost:7222\n"
    "\tyxsend \"MY.SUBJECT\" \"some message\" -topic\n"
    "\tyxsend \"MY.SUBJECT\" \"some message\" -queue\n"
    "\tyxsend \"MY.SUBJECT\" \"some message\"\n"
    "\n";

TEST(ToolPrograms, BadCommandLinesEndWithTheirStatusAndTextAndNeverHang) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string unreachable = "tcp:" + std::to_string(freeLoopbackPort());
  const std::string noBroker = "tcp://127.0.0.1:" + std::to_string(freeLoopbackPort());
  const struct {
    const char* tool;
    std::string line;
    int status;
    std::string stdoutHas;  // "" : standard output stays empty
    std::string stderrIs;
  } cases[] = {
      {YXLISTEN_PATH, "", 255, "", kListenerUsage},
      {YXSEND_PATH, "", 255, "", kSenderUsage},
      // The error names the daemon's address and why it cannot be reached.
      {YXLISTEN_PATH, "S -daemon " + unreachable, 1,
       "\nmain() : Code = YXSDKC-0073, Category = KovQvComm, Severity = errorRole, Description = QV Error: "
       "Failed to create transport for session: session qvsession : Bus daemon unreachable : cannot reach the "
       "bus daemon at 127.0.0.1:" + unreachable.substr(4) + ": the connection was refused: nothing listens on port " +
           unreachable.substr(4),
       ""},
      {YXSEND_PATH, "S text -daemon " + unreachable, 1,
       "Bus daemon unreachable : cannot reach the bus daemon at 127.0.0.1:" + unreachable.substr(4) +
           ": the connection was refused",
       ""},
      {YXSEND_PATH, "S text -daemon tcp:nosuchhost.invalid:7500", 1,
       "Bus daemon unreachable : cannot reach the bus daemon at nosuchhost.invalid:7500: the host name "
       "\"nosuchhost.invalid\" cannot be resolved",
       ""},
      {YXLISTEN_PATH, "a..b -daemon inproc", 1, "Invalid subject, File = ", ""},
      {YXSEND_PATH, "a.>.b text -daemon inproc", 1, "Invalid subject, File = ", ""},
      // No JMS broker listens there.
      {YXLISTEN_PATH, "S -topic -serverUrl " + noBroker, 1, "\nmain() : Code = YXSDKC-0151, ", ""},
      {YXSEND_PATH, "S text -queue -serverUrl " + noBroker, 1, "Failed to connect on 127.0.0.1:", ""},
  };
  ChildEnvironment environment(kInProcess,
                               {"KOVQV_NO_AUTOSTART=1", std::string("LD_LIBRARY_PATH=") + KOVDLX_LIBRARY_DIR});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.line);
    std::vector<std::string> args = words(c.line);
    args.insert(args.begin(), c.tool);
    const Finished finished = runToEnd(args, environment, folder.path);
    EXPECT_EQ(c.status, finished.status) << finished.out << finished.err;
    if (c.stdoutHas.empty()) {
      EXPECT_EQ("", finished.out);
    } else {
      EXPECT_NE(std::string::npos, finished.out.find(c.stdoutHas)) << finished.out;
    }
    EXPECT_EQ(c.stderrIs, finished.err);
  }
}

TEST(ToolPrograms, OddOptionsAreReadAsTheWalkSaysAndTheProgramsGoOn) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const struct {
    const char* tool;
    const char* line;
    int status;  // -2: still listening when stopped
    std::vector<std::string> stdoutHas;
  } cases[] = {
      // A value refused because it looks like an option is taken as that option; a
      // missing value at the end keeps the default; unknown options go unread.
      {YXSEND_PATH, "S text -service -novalidate -noprettyprint -bogus -cm", 0,
       {"   CM = ON, session = \"N/A\"\n=============================== \n\n"}},
      {YXSEND_PATH, "S text -daemon", 0, {"   CM = OFF, session = \"N/A\"\n"}},
      {YXLISTEN_PATH, "S -service -novalidate -bogus -noprettyprint -daemon", -2,
       {"   Validation = OFF\n", "   Pretty Print = OFF\n"}},
  };
  // The default daemon is the in-process one here.
  ChildEnvironment environment(kInProcess, {"KOVQV_TRANSPORT=inproc"});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.line);
    std::vector<std::string> args = words(c.line);
    args.insert(args.begin(), c.tool);
    const Finished finished = runToEnd(args, environment, folder.path, 3000);
    EXPECT_EQ(c.status, finished.status) << finished.out << finished.err;
    for (const std::string& text : c.stdoutHas) EXPECT_NE(std::string::npos, finished.out.find(text)) << finished.out;
    EXPECT_EQ(std::string::npos, finished.out.find("main() : ")) << finished.out;
    EXPECT_EQ("", finished.err);
  }
}

// The daemon the bus layer started for a run: its pid, from the pid file in the
// private folder under `runtimeFolder`.
pid_t startedDaemon(const std::string& runtimeFolder, int port) {
  pid_t daemon = 0;
  std::ifstream(runtimeFolder + "/kovqv-" + std::to_string(getuid()) + "/daemon-" + std::to_string(port) + ".pid") >>
      daemon;
  return daemon;
}

TEST(ToolPrograms, TwoProcessesExchangeEveryFormOverTheDaemonTheBusLayerStarts) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const int port = freeLoopbackPort();
  const std::string daemon = " -daemon tcp:" + std::to_string(port);
  ChildEnvironment environment(kInProcess, {"XDG_RUNTIME_DIR=" + folder.path, "KOVQV_DAEMON_START_WAIT_MS=30000"});
  const std::string tree = "data = \n  { \n    {data, M_STRING, \"hello\" } }\n\n";
  const struct {
    const char* name;
    const char* listenerFlags;
    const char* senderFlags;
    std::string expected;
  } cases[] = {
      {"bus data form", "", "", "Subject = \"SUBJ\"\nwireformat = \"YxQvMsg\"\n" + tree},
      {"XML data form", "-qvxml", "-qvxml",
       "Subject = \"SUBJ\"\nwireformat = \"YxQvXmlMsg\"\ndata = \n  { M_TREE, \"<data>hello</data>\" }\n\n"},
      {"no validation", "-novalidate", "-novalidate", "Subject = \"SUBJ\"\nwireformat = \"QvMsg\"\n" + tree},
      {"unvalidated to a validating listener", "", "-novalidate",
       "Subject = \"Exception Event!\"\nwireformat = \"QvMsg\"\n"
       "Exception Description is: Unpacking error: Failed to get Packing Type: Not found\n" +
           tree},
      {"certified", "-cm yxtools-listener", "-cm yxtools-sender",
       "Subject = \"SUBJ\"\nwireformat = \"YxQvMsg\"\n" + tree},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(std::string("SUBJ") + daemon + " " + c.listenerFlags, environment, folder.path);
    EXPECT_TRUE(sendUntilReceived(listener, std::string("SUBJ hello") + daemon + " " + c.senderFlags, "hello",
                                  environment, folder.path))
        << listener.output() << listener.errors();
    // Resent messages may follow the first; each prints the same lines.
    EXPECT_EQ(0u, listener.received().rfind(c.expected, 0)) << listener.received();
  }
  // The daemon outlives the programs: stopped here by its pid.
  const pid_t started = startedDaemon(folder.path, port);
  EXPECT_GT(started, 0);
  if (started > 0) kill(started, SIGKILL);
}

TEST(ToolPrograms, TwentySendsInARowAllReachASubscribedListenerInOrder) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  ChildEnvironment environment(kInProcess, {"KOVQV_NO_AUTOSTART=1"});
  const std::string daemon = " -daemon " + server.url();
  Listener listener("RUNS" + daemon + " -noprettyprint", environment, folder.path);
  ASSERT_TRUE(sendUntilReceived(listener, "RUNS ready" + daemon, "\"ready\"", environment, folder.path))
      << listener.output() << listener.errors();
  std::string expected;
  for (int i = 1; i <= 20; ++i) {
    const std::string text = "run-" + std::to_string(i);
    const Finished sent = runToEnd({YXSEND_PATH, "RUNS", text, "-daemon", server.url()}, environment, folder.path);
    ASSERT_EQ(0, sent.status) << sent.out << sent.err;
    expected += "Subject = \"RUNS\"\nwireformat = \"YxQvMsg\"\n data = { {data, M_STRING, \"" + text + "\" } }\n\n";
  }
  // Each send returned only once its message had left its process: nothing is waited
  // for here but the listener's printing.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (listener.received().find("\"run-20\"") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string received = listener.received();
  // Skip the messages that made sure the listener was subscribed.
  const size_t first =
      received.find("Subject = \"RUNS\"\nwireformat = \"YxQvMsg\"\n data = { {data, M_STRING, \"run-1\"");
  ASSERT_NE(std::string::npos, first) << received;
  EXPECT_EQ(expected, received.substr(first));
}

// A relay on 127.0.0.1 between the programs and the test's daemon. It passes every byte
// both ways, one connection at a time, until a program writes `cutOn` (a subject it
// publishes on; empty: never): those bytes are held back, the daemon is stopped by its
// pid and the relay stops listening, so the program's final flush finds no daemon.
class CuttingRelay {
 public:
  CuttingRelay(NatsTestServer& server, std::string cutOn) : m_server(server), m_cutOn(std::move(cutOn)) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 4) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~CuttingRelay() {
    m_done = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) close(m_listener);
  }
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  bool ok() const { return m_port > 0; }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(m_port); }
  bool cut() const { return m_cut; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  void serve() {
    while (!m_done && !m_cut) {
      pollfd waiting{m_listener, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int program = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (program < 0) continue;
      const int daemon = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = loopback(m_server.port());
      if (daemon >= 0 && connect(daemon, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        pass(program, daemon);
      if (daemon >= 0) close(daemon);
      close(program);
    }
    if (m_cut) {
      close(m_listener);
      m_listener = -1;
    }
  }

  // Until either side closes, the relay is told to end, or the program writes `cutOn`.
  void pass(int program, int daemon) {
    std::string seen;  // the program's bytes, for a subject split over two reads
    char buffer[16384];
    while (!m_done) {
      pollfd ends[2] = {{program, POLLIN, 0}, {daemon, POLLIN, 0}};
      if (poll(ends, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (ends[i].revents == 0) continue;
        const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
        if (got <= 0) return;
        if (i == 0) {
          seen.append(buffer, static_cast<size_t>(got));
          if (!m_cutOn.empty() && seen.find(m_cutOn) != std::string::npos) {
            m_server.stop(SIGKILL);
            m_cut = true;
            return;
          }
        }
        if (write(ends[1 - i].fd, buffer, static_cast<size_t>(got)) != got) return;
      }
    }
  }

  NatsTestServer& m_server;
  const std::string m_cutOn;
  int m_listener = -1;
  int m_port = -1;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_cut{false};
  std::thread m_thread;
};

TEST(ToolPrograms, SendFailsWhenItsDaemonGoesBeforeTheFinalFlush) {
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  ChildEnvironment environment(kInProcess, {"KOVQV_NO_AUTOSTART=1"});
  const struct {
    const char* name;
    const char* cutOn;
    int status;
    std::vector<std::string> stdoutHas;
  } cases[] = {
      {"the daemon stays", "", 0, {"   Sending Qv Message on Subject : LOST.AT.FLUSH\n"}},
      // The message never reached the daemon: the run must not end as if it had.
      {"the daemon goes",
       "LOST.AT.FLUSH",
       1,
       {"\nmain() : Code = YXSDKC-0073, ", "Failed to close QV transport: session qvsession : Bus daemon unreachable",
        "may not have reached the bus daemon"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NatsTestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    CuttingRelay relay(server, c.cutOn);
    ASSERT_TRUE(relay.ok());
    const Finished sent =
        runToEnd({YXSEND_PATH, "LOST.AT.FLUSH", "hello", "-daemon", relay.url()}, environment, folder.path);
    EXPECT_EQ(c.cutOn[0] != '\0', relay.cut());
    EXPECT_EQ(c.status, sent.status) << sent.out << sent.err;
    for (const std::string& text : c.stdoutHas) EXPECT_NE(std::string::npos, sent.out.find(text)) << sent.out;
    if (c.status == 0) {
      EXPECT_EQ(std::string::npos, sent.out.find("main() : ")) << sent.out;
    }
    EXPECT_EQ("", sent.err);
  }
}

TEST(ExchangeStep, ShowsTheMessageOnEachRunAndFailsWithTheListenersOutput) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string tools = std::string(YXLISTEN_PATH).substr(0, std::string(YXLISTEN_PATH).rfind('/'));
  ChildEnvironment environment(kInProcess, {"KOVQV_NO_AUTOSTART=1"});
  // Run again at once, the daemon still running, it works the same.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const Finished finished = runToEnd({"/bin/bash", EXCHANGE_SCRIPT, tools, server.url()}, environment, folder.path);
    EXPECT_EQ(0, finished.status) << finished.out << finished.err;
    EXPECT_EQ(0u, finished.out.rfind("yxlisten received on zephrin.exchange.", 0)) << finished.out;
    EXPECT_NE(std::string::npos, finished.out.find("wireformat = \"YxQvMsg\"\n")) << finished.out;
    EXPECT_NE(std::string::npos, finished.out.find("{data, M_STRING, \"hello-from-yxsend-")) << finished.out;
  }
  server.stop(SIGTERM);
  const Finished failed = runToEnd({"/bin/bash", EXCHANGE_SCRIPT, tools, server.url()}, environment, folder.path);
  EXPECT_EQ(1, failed.status) << failed.out << failed.err;
  EXPECT_NE(std::string::npos, failed.err.find("yxlisten ended before anything arrived; it printed:\n")) << failed.err;
  EXPECT_NE(std::string::npos, failed.err.find("main() : Code = YXSDKC-0073, ")) << failed.err;
}

}  // namespace
