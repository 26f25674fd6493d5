#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

int exitStatus(const std::string& arguments) {
  const int status = std::system((std::string(REPOHTTPD_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One request over a raw socket; what came back before the server closed.
std::string exchange(int port, const std::string& request) {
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
  EXPECT_EQ(0, exitStatus("--help"));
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
  EXPECT_EQ(1, exitStatus("--instance i --data /nonexistent --users /nonexistent/users"));
  EXPECT_EQ(1, exitStatus("--instance none-such --data /nonexistent --users " + std::string(users)));
  chmod(users, 0644);
  EXPECT_EQ(1, exitStatus("--instance none-such --data /nonexistent --users " + std::string(users)));
  unlink(users);

  RepoHttpServer bad("rule\nstatus 9\n");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(std::string::npos, bad.error().find("line 2: status must be 100 to 599")) << bad.error();
}

TEST(RepoHttpdProgram, AnswersPostOnlyAndStopsCleanlyWithAConnectionOpen) {
  RepoHttpServer server("rule <silent/>\nsilence\nrule\nstatus 201\nbody <?xml version=\"1.0\"?><r/>\n");
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(0u, exchange(server.port(), "GET / HTTP/1.1\r\n\r\n").find("HTTP/1.1 405 "));
  const std::string reply =
      exchange(server.port(), "POST /p HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\n<a/>");
  EXPECT_EQ(0u, reply.find("HTTP/1.1 201 "));
  EXPECT_NE(std::string::npos, reply.find("\r\nContent-Length: 25\r\n"));
  EXPECT_EQ(reply.size() - 29, reply.find("\r\n\r\n<?xml version=\"1.0\"?><r/>")) << reply;
  EXPECT_EQ("POST /p text/plain 4\n<a/>\n", server.requests());

  std::thread silent([&] { exchange(server.port(), "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n<silent/>"); });
  const auto begin = std::chrono::steady_clock::now();
  while (server.requests().find("<silent/>") == std::string::npos &&
         std::chrono::steady_clock::now() - begin < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(0, server.stop());
  silent.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}
