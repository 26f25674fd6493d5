// Two adapter programs in two processes, a bus session each on one daemon: a message
// sent by one reaches the listener on the other's session queue through start(1).
#include "AppRepository.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs a receiver and a sender on `daemon`; the receiver's output and exit status.
void exchange(const std::string& daemon, ChildEnvironment& environment, const std::string& folder) {
  const std::string repository = apptest::defaultRepository().locator();
  const std::string subject = "orders.feed." + std::to_string(getpid());
  pid_t receiver = -1;
  const std::string receiverOut = folder + "/receiver.out";
  std::string why = startServerProcess({BUS_PEER_PATH, "receive", repository, daemon, subject}, receiverOut,
                                       folder + "/receiver.err", receiver, nullptr, environment.get());
  ASSERT_EQ("", why) << readWholeFile(folder + "/receiver.err");
  pid_t sender = -1;
  std::vector<std::string> senderArgs = {BUS_PEER_PATH, "send", repository, daemon, subject};
  std::vector<char*> argv;
  for (std::string& arg : senderArgs) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  ASSERT_EQ(0, posix_spawn(&sender, argv[0], nullptr, nullptr, argv.data(), environment.get()));
  int status = -1;
  // The sender gives up after 10 s; the receiver ends with the first message.
  const pid_t ended = waitpid(receiver, &status, 0);
  kill(sender, SIGTERM);
  int senderStatus = 0;
  waitpid(sender, &senderStatus, 0);
  ASSERT_EQ(receiver, ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << readWholeFile(receiverOut) << readWholeFile(folder + "/receiver.err");
  EXPECT_NE(std::string::npos, readWholeFile(receiverOut).find("got hello\n")) << readWholeFile(receiverOut);
}

TEST(TwoProcessBus, MessageCrossesOnADaemonTheTestStarted) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string folder = makeTemporaryFolder("bus-peers");
  ASSERT_FALSE(folder.empty());
  ChildEnvironment environment("KOVQV_TRANSPORT=", {"KOVQV_NO_AUTOSTART=1"});
  exchange(server.url(), environment, folder);
  std::system(("rm -rf " + folder).c_str());
}

TEST(TwoProcessBus, MessageCrossesOnADaemonTheLayerStarts) {
  const std::string folder = makeTemporaryFolder("bus-peers");
  ASSERT_FALSE(folder.empty());
  const int port = freeLoopbackPort();
  ChildEnvironment environment("KOVQV_TRANSPORT=", {"XDG_RUNTIME_DIR=" + folder, "KOVQV_DAEMON_START_WAIT_MS=30000"});
  exchange("tcp:" + std::to_string(port), environment, folder);
  // The daemon the layer started outlives both programs: stopped here by its pid.
  EXPECT_GT(killDaemonStartedOnDemand(folder, port), 0);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
