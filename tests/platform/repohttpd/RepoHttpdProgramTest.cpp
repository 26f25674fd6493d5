// repohttpd as a program: its flags and secrets, a clean stop, the limits every
// connection has, the test controls only when named, and what its requests log shows.
#include "HttpTestSupport.h"
#include "PasswordHash.h"
#include "RepoTestUtil.h"

#include "repo/FileRepoServer.h"
#include "repo/HttpRepoRequests.h"
#include "repo/KovRepoInstanceInfo.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

namespace {

// The exit status of one run; its output and standard error in `errors` when given.
int exitStatus(const std::string& arguments, std::string* errors = nullptr) {
  const std::string err = "/tmp/repohttpd-program-stderr" + std::to_string(getpid());
  // The deployment's secrets are not in the test's environment.
  const int status = std::system(("env -u KOV_STATEMENT_CHECKSUM_KEY -u KOV_PASSWORD_ENCRYPTION_KEY -u "
                                  "KOV_REPO_NETWORK_OBFUSCATION_KEY -u KOV_OBFUSCATION_KEY " +
                                  std::string(REPOHTTPD_PATH) + " " + arguments + " >" + err + " 2>&1")
                                     .c_str());
  if (errors != nullptr) *errors = readWholeFile(err);
  std::remove(err.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback connection to the port; -1 when none is made. Non-blocking ones return at
// once, connected or still connecting.
int connectTo(int port, bool blocking = true) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// The CPU time (user and system) the process has used.
// The processor time of a process's main thread, where repohttpd accepts connections
// (each connection has a thread of its own).
double mainThreadCpuSeconds(pid_t pid) {
  const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A repohttpd the test starts itself, with these flags after its script.
struct ScriptedServer {
  explicit ScriptedServer(const std::vector<std::string>& flags) {
    folder = makeTemporaryFolder("repohttpd-limits");
    std::ofstream(folder + "/script") << "rule\nstatus 200\nbody <?xml version=\"1.0\"?><r/>\n";
    std::vector<std::string> args{REPOHTTPD_PATH, "--listen", "127.0.0.1:0", "--script", folder + "/script"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::string line;
    error = startServerProcess(args, folder + "/stdout", folder + "/stderr", pid, &line);
    if (error.empty()) port = std::atoi(line.c_str() + line.rfind(':') + 1);
  }
  ~ScriptedServer() {
    if (pid > 0) stopServerProcess(pid);
    keepServerLogs(folder, "repohttpd");
    std::system(("rm -rf " + folder).c_str());
  }
  std::string folder, error;
  pid_t pid = -1;
  int port = 0;
};

// One request over a raw socket; what came back before the server closed.
std::string roundTrip(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

}  // namespace

TEST(RepoHttpdProgram, FlagsFollowTheServerConventions) {
  std::string help;
  EXPECT_EQ(0, exitStatus("--help", &help));
  EXPECT_NE(std::string::npos, help.find("Running it safely")) << help;
  EXPECT_EQ(std::string::npos, help.find("src/")) << help;
  EXPECT_EQ(std::string::npos, help.find(".h)")) << help;
  EXPECT_EQ(2, exitStatus("--script /dev/null --idle-timeout 0"));
  EXPECT_EQ(2, exitStatus("--script /dev/null --request-timeout soon"));
  EXPECT_EQ(2, exitStatus("--script /dev/null --max-connections 0"));
  EXPECT_EQ(2, exitStatus("--bogus x"));
  EXPECT_EQ(2, exitStatus("--listen 127.0.0.1:0"));  // no script
  EXPECT_EQ(2, exitStatus("--script /dev/null --listen 10.0.0.1:0"));  // not loopback
  EXPECT_EQ(2, exitStatus("--script /dev/null --cert x"));  // certificate without key
  EXPECT_EQ(1, exitStatus("--script /nonexistent/script"));
  // Serving an instance: the instance, its folder and the users all named, no script; the
  // users file (password hashes) readable by its owner only.
  EXPECT_EQ(2, exitStatus("--instance i --data /tmp"));
  EXPECT_EQ(2, exitStatus("--instance i --users /dev/null"));
  EXPECT_EQ(2, exitStatus("--instance i --data /tmp --users /dev/null --script /dev/null"));
  EXPECT_EQ(2, exitStatus("--instance i --data /tmp --users /dev/null --statement-lifetime 0"));
  char users[] = "/tmp/repohttpd-users-XXXXXX";
  close(mkstemp(users));
  const std::string tests = " --allow-built-in-secrets";
  EXPECT_EQ(1, exitStatus("--instance i --data /nonexistent --users /nonexistent/users" + tests));
  EXPECT_EQ(1, exitStatus("--instance none-such --data /nonexistent --users " + std::string(users) + tests));
  // The secrets it shares with its clients are never the ones in the source.
  std::string errors;
  EXPECT_EQ(1, exitStatus("--instance i --data /tmp --users " + std::string(users), &errors));
  EXPECT_NE(std::string::npos, errors.find("set KOV_STATEMENT_CHECKSUM_KEY in the environment")) << errors;
  EXPECT_NE(std::string::npos, errors.find("set KOV_PASSWORD_ENCRYPTION_KEY in the environment")) << errors;
  EXPECT_EQ(1, exitStatus("--instance i --data /tmp --server-version 5.0.0 --users " + std::string(users), &errors));
  EXPECT_NE(std::string::npos, errors.find("set KOV_REPO_NETWORK_OBFUSCATION_KEY in the environment")) << errors;
  // An entry in the old form (one SHA-256 round over a short salt) still signs in, and the
  // server says at start which file and line to rewrite.
  std::ofstream(users) << "# users\nuser joe 0a1b2c3d " << std::string(64, 'e') << "\n";
  EXPECT_EQ(1, exitStatus("--instance none-such --data /nonexistent --users " + std::string(users) + tests, &errors));
  EXPECT_NE(std::string::npos, errors.find("repohttpd: warning: " + std::string(users) +
                                           " keeps passwords in an old, weak form (line 2)"))
      << errors;
  EXPECT_NE(std::string::npos, errors.find("repohttpd --hash-password")) << errors;
  chmod(users, 0644);
  EXPECT_EQ(1, exitStatus("--instance none-such --data /nonexistent --users " + std::string(users) + tests, &errors));
  EXPECT_NE(std::string::npos, errors.find("must be readable by its owner only")) << errors;
  unlink(users);

  RepoHttpServer bad("rule\nstatus 9\n");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(std::string::npos, bad.error().find("line 2: status must be 100 to 599")) << bad.error();
}

TEST(RepoHttpdProgram, AnswersPostOnlyAndStopsCleanlyWithAConnectionOpen) {
  RepoHttpServer server("rule <silent/>\nsilence\nrule\nstatus 201\nbody <?xml version=\"1.0\"?><r/>\n");
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(0u, roundTrip(server.port(), "GET / HTTP/1.1\r\n\r\n").find("HTTP/1.1 405 "));
  const std::string reply =
      roundTrip(server.port(), "POST /p HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\n<a/>");
  EXPECT_EQ(0u, reply.find("HTTP/1.1 201 "));
  EXPECT_NE(std::string::npos, reply.find("\r\nContent-Length: 25\r\n"));
  EXPECT_EQ(reply.size() - 29, reply.find("\r\n\r\n<?xml version=\"1.0\"?><r/>")) << reply;
  EXPECT_EQ("POST /p text/plain 4\n<a/>\n", server.requests());

  std::thread silent([&] { roundTrip(server.port(), "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n<silent/>"); });
  const auto begin = std::chrono::steady_clock::now();
  while (server.requests().find("<silent/>") == std::string::npos &&
         std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(0, server.stop());
  silent.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

TEST(RepoHttpdProgram, IdleConnectionsTimeOutAndAFullDescriptorTableMakesItWaitNotSpin) {
  // The test holds 1,100 connections open: it needs the descriptors.
  rlimit own{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &own));
  ASSERT_GE(own.rlim_max, 1300u) << "the test needs 1,300 descriptors";
  rlimit raised = own;
  raised.rlim_cur = raised.rlim_max;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
  // The server's own work for 1,100 connections varies with how their threads are
  // scheduled and can come close to the bound; a failing accept in a loop stays over it
  // every time. A run over the bound is made again, twice at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ScriptedServer server({"--idle-timeout", "1", "--request-timeout", "5"});
    ASSERT_TRUE(server.error.empty()) << server.error << readWholeFile(server.folder + "/stderr");
    // The server runs out of descriptors long before the connections end.
    rlimit low{256, 256};
    ASSERT_EQ(0, prlimit(server.pid, RLIMIT_NOFILE, &low, nullptr));

    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
      const int fd = connectTo(server.port, false);
      ASSERT_GE(fd, 0) << i;
      idle.push_back(fd);
    }
    const double cpuBefore = mainThreadCpuSeconds(server.pid);
    const auto begin = std::chrono::steady_clock::now();
    const int fd = connectTo(server.port);
    ASSERT_GE(fd, 0);
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<a/>";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    std::string reply;
    char buffer[4096];
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(90)) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 1000) <= 0) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = mainThreadCpuSeconds(server.pid) - cpuBefore;
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 ")) << reply << readWholeFile(server.folder + "/stderr");
    // Waiting for descriptors costs the accepting thread next to nothing: a loop on a
    // failing accept would take a whole core there. The connections' own threads are not
    // counted: with 1,100 of them on a loaded machine they alone can take more than a core.
    if (cpu >= 0.6 * wall && attempt < 2) {
      for (int socket : idle) close(socket);
      continue;
    }
    EXPECT_LT(cpu, 0.6 * wall) << cpu << " s of CPU in " << wall << " s";
    // The idle ones queued before it were closed by the server to make room (all but
    // those accepted with it, at most the descriptors the server has).
    size_t closed = 0;
    for (int socket : idle) {
      pollfd wait{socket, POLLIN, 0};
      if (poll(&wait, 1, 0) == 1 && recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) == 0) ++closed;
      close(socket);
    }
    EXPECT_GE(closed, 1100u - 256u);
    break;
  }
  setrlimit(RLIMIT_NOFILE, &own);
}

TEST(RepoHttpdProgram, ARequestTricklingInEndsAtItsDeadline) {
  const struct {
    const char* name;
    std::vector<std::string> flags;
    std::string start;  // sent before the trickle
  } rows[] = {
      {"plain", {}, ""},
      // Under TLS the trickle fills one handshake record of 16 KB: a single read of the
      // server's TLS layer that takes many receives.
      {"TLS",
       {"--cert", std::string(REPO_TEST_CERTS) + "/server.pem", "--key", std::string(REPO_TEST_CERTS) + "/server.key"},
       std::string("\x16\x03\x01\x40\x00", 5)},
  };
  for (const auto& row : rows) {
    std::vector<std::string> flags{"--idle-timeout", "1", "--request-timeout", "2"};
    flags.insert(flags.end(), row.flags.begin(), row.flags.end());
    ScriptedServer server(flags);
    ASSERT_TRUE(server.error.empty()) << row.name << ": " << server.error;
    const int fd = connectTo(server.port);
    ASSERT_GE(fd, 0);
    const auto begin = std::chrono::steady_clock::now();
    bool open = send(fd, row.start.data(), row.start.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(row.start.size());
    // A byte every 300 ms: never idle for a second, but the head never ends.
    while (open && std::chrono::steady_clock::now() - begin < std::chrono::seconds(20)) {
      open = send(fd, "X", 1, MSG_NOSIGNAL) == 1;
      pollfd wait{fd, POLLIN, 0};
      char byte = 0;
      if (poll(&wait, 1, 300) == 1 && recv(fd, &byte, 1, 0) <= 0) open = false;
    }
    close(fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_FALSE(open) << row.name;
    EXPECT_GE(seconds, 1.5) << row.name;
    EXPECT_LT(seconds, 10.0) << row.name;
  }
}

TEST(RepoHttpdProgram, ConnectionsBeyondTheCapWaitForOneToEnd) {
  ScriptedServer server({"--idle-timeout", "2", "--max-connections", "2"});
  ASSERT_TRUE(server.error.empty()) << server.error;
  const int first = connectTo(server.port), second = connectTo(server.port);
  ASSERT_TRUE(first >= 0 && second >= 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both taken, silent
  const auto begin = std::chrono::steady_clock::now();
  const std::string reply = roundTrip(server.port, "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n<a/>");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(0u, reply.find("HTTP/1.1 200 ")) << reply;
  // Answered once a silent one was closed at its idle limit.
  EXPECT_GE(seconds, 1.2);
  close(first);
  close(second);
}

TEST(RepoHttpdProgram, ControlsExistOnlyAsTestSwitchesAndTheLogHidesSecrets) {
  TempFolder folder("repohttpd-controls");
  {
    FileRepoServer created(folder.path.c_str(), "inst", Server::BIN);
    KovRepoInstanceInfo info;
    created.initInstanceInfo(info);
    created.write();
  }
  const std::string users = folder.path + "/users";
  std::ofstream(users) << "user joe " << PasswordHash::make("s3cret&", PasswordHash::kMinimumIterations) << "\n";
  chmod(users.c_str(), 0600);
  // A log left readable by others is made the owner's alone.
  const std::string log = folder.path + "/requests";
  std::ofstream(log) << "";
  chmod(log.c_str(), 0644);
  pid_t pid = -1;
  std::string line;
  const std::string error = startServerProcess(
      {REPOHTTPD_PATH, "--listen", "127.0.0.1:0", "--instance", "inst", "--data", folder.path, "--users", users,
       "--requests-log", log, "--allow-built-in-secrets"},
      folder.path + "/stdout", folder.path + "/stderr", pid, &line);
  ASSERT_TRUE(error.empty()) << error << readWholeFile(folder.path + "/stderr");
  const int port = std::atoi(line.c_str() + line.rfind(':') + 1);

  // Without --test-switches there is no /control.
  EXPECT_EQ(0u, roundTrip(port, "POST /control HTTP/1.1\r\nContent-Length: 7\r\n\r\nsilence").find("HTTP/1.1 404 "));
  // A login, the password in its encrypted form, gets a statement.
  HttpRepoRequests requests("inst");
  requests.setVersion("5.1.0");
  const std::string login = str(requests.getAuthStatementReq("joe", "s3cret&", 1));
  ASSERT_NE(std::string::npos, login.find("<mdp>#!"));
  const std::string reply = roundTrip(port, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(login.size()) +
                                               "\r\n\r\n" + login);
  ASSERT_NE(std::string::npos, reply.find("<a>")) << reply;
  const std::string statement = reply.substr(reply.find("<a>") + 3, reply.find("</a>") - reply.find("<a>") - 3);
  // A read with that statement.
  const std::string read = str(requests.getBasicReq(1, "", nullptr, 2));
  const std::string withStatement =
      read.substr(0, read.find("</Request>")) + "<auth>" + statement + "</auth></Request>";
  EXPECT_EQ(0u, roundTrip(port, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(withStatement.size()) +
                                   "\r\n\r\n" + withStatement)
                    .find("HTTP/1.1 200 "));
  EXPECT_EQ(0, stopServerProcess(pid));

  struct stat info{};
  ASSERT_EQ(0, stat(log.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  const std::string logged = readWholeFile(log);
  EXPECT_NE(std::string::npos, logged.find("<mdp>encrypted</mdp>")) << logged;
  EXPECT_NE(std::string::npos, logged.find("<auth>#")) << logged;
  for (const std::string& secret : {std::string("#!"), std::string("s3cret"), statement}) {
    EXPECT_EQ(std::string::npos, logged.find(secret)) << secret << " in " << logged;
  }
  const std::string errors = readWholeFile(folder.path + "/stderr");
  EXPECT_EQ(std::string::npos, errors.find("s3cret")) << errors;
  keepServerLogs(folder.path, "repohttpd");
}
