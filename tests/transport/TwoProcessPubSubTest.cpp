// Two adapter programs, a publisher in one and a subscriber in the other, each with its
// own application and bus session on one daemon: the record sent as typed data arrives
// as a data event that rebuilds an equal record, in both wire formats over the bus.
#include "app/AppRepository.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The peers reach the daemon they are given: without the tests' in-process setting.
const char* const kInProcess = "KOVQV_TRANSPORT=";

// The receiver's first line after "ready", or why there is none.
std::string exchange(const std::string& daemon, ChildEnvironment& environment, const std::string& folder,
                     const std::string& format) {
  const std::string repository = apptest::defaultRepository().locator();
  const std::string subject = "orders.f" + format + "." + std::to_string(getpid());
  const std::string out = folder + "/receiver-" + format + ".out";
  const std::string err = folder + "/receiver-" + format + ".err";
  pid_t receiver = -1;
  const std::string why = startServerProcess({PUBSUB_PEER_PATH, "receive", repository, daemon, subject, format}, out,
                                             err, receiver, nullptr, environment.get());
  if (!why.empty()) return why + ": " + readWholeFile(err);
  std::vector<std::string> senderArgs = {PUBSUB_PEER_PATH, "send", repository, daemon, subject, format};
  std::vector<char*> argv;
  for (std::string& arg : senderArgs) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t sender = -1;
  if (posix_spawn(&sender, argv[0], nullptr, nullptr, argv.data(), environment.get()) != 0) {
    stopServerProcess(receiver);
    return "no sender";
  }
  // The sender gives up after 10 s; the receiver ends with the first message.
  int status = -1;
  waitpid(receiver, &status, 0);
  kill(sender, SIGTERM);
  int senderStatus = 0;
  waitpid(sender, &senderStatus, 0);
  const std::string text = readWholeFile(out);
  const std::string::size_type newline = text.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) {
    return "receiver status " + std::to_string(status) + ": " + text + readWholeFile(err);
  }
  const std::string rest = text.substr(newline + 1);
  return rest.substr(0, rest.find('\n'));
}

TEST(TwoProcessPubSub, ARecordCrossesInBothBusFormatsOnADaemonTheTestStarted) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string folder = makeTemporaryFolder("pubsub-peers");
  ASSERT_FALSE(folder.empty());
  ChildEnvironment environment(kInProcess, {"KOVQV_NO_AUTOSTART=1"});
  EXPECT_EQ("MQvDataEvent format 2 equal", exchange(server.url(), environment, folder, "2"));
  EXPECT_EQ("MQvDataEvent format 4 equal", exchange(server.url(), environment, folder, "4"));
  std::system(("rm -rf " + folder).c_str());
}

TEST(TwoProcessPubSub, ARecordCrossesOnADaemonTheLayerStarts) {
  const std::string folder = makeTemporaryFolder("pubsub-peers");
  ASSERT_FALSE(folder.empty());
  const int port = freeLoopbackPort();
  ChildEnvironment environment(kInProcess, {"XDG_RUNTIME_DIR=" + folder, "KOVQV_DAEMON_START_WAIT_MS=30000"});
  EXPECT_EQ("MQvDataEvent format 2 equal", exchange("tcp:" + std::to_string(port), environment, folder, "2"));
  // The daemon the layer started outlives both programs: stopped here by its pid.
  EXPECT_GT(killDaemonStartedOnDemand(folder, port), 0);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
