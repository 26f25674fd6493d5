// yxlisten and yxsend over JMS, as programs, through the broker.

#include "StompBrokerEnvironment.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

ChildEnvironment& toolEnvironment() {
  static ChildEnvironment environment("LD_LIBRARY_PATH=", {std::string("LD_LIBRARY_PATH=") + KOVDLX_LIBRARY_DIR});
  return environment;
}

std::string scratch(const std::string& name) { return testBroker().folder() + "/" + name; }

// yxsend to its end (bounded); its exit status, or -2 when it had to be stopped.
int runSender(const std::vector<std::string>& args) {
  std::vector<std::string> all = {YXSEND_PATH};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = spawnWithOutputIn(all, scratch("yxsend.out"), scratch("yxsend.err"), toolEnvironment().get());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      stopServerProcess(pid);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends until the listener's output holds `text` (a topic subscriber may not be
// subscribed yet when the first goes); whether it did within the bound.
bool sendUntilPrinted(const std::vector<std::string>& sendArgs, const std::string& listenerOut,
                      const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const int status = runSender(sendArgs);
    if (status != 0) {
      ADD_FAILURE() << "yxsend ended with " << status << ": " << readWholeFile(scratch("yxsend.out"));
      return false;
    }
    for (int i = 0; i < 20; ++i) {
      if (readWholeFile(listenerOut).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

TEST(StompTools, YxsendReachesYxlistenOnAQueueAndOnATopic) {
  const std::string url = testBroker().url();
  for (const char* kind : {"-queue", "-topic"}) {
    SCOPED_TRACE(kind);
    const std::string subject = std::string("tools") + kind;
    const std::string out = scratch(std::string("yxlisten") + kind + ".out");
    // "-cm" only names the session, and the bus options change nothing, over JMS.
    pid_t listener = spawnWithOutputIn({YXLISTEN_PATH, subject, kind, "-serverUrl", url, "-cm", "named", "-service",
                                        "7500", "-daemon", "tcp:1"},
                                       out, scratch("yxlisten.err"), toolEnvironment().get());
    ASSERT_GT(listener, 0);
    EXPECT_TRUE(sendUntilPrinted({subject, "hello", kind, "-serverUrl", url}, out, "<data>hello</data>"))
        << readWholeFile(out);
    // The data is always the second argument: an empty one sends empty data.
    EXPECT_TRUE(sendUntilPrinted({subject, "", kind, "-serverUrl", url}, out, "<data></data>")) << readWholeFile(out);
    stopServerProcess(listener);
    const std::string printed = readWholeFile(out);
    EXPECT_NE(std::string::npos, printed.find("   Listening for JMS Message on Subject : " + subject)) << printed;
    EXPECT_NE(std::string::npos, printed.find("wireformat = \"JmsXmlMsg\"")) << printed;
  }
}

TEST(StompTools, WithBothKindsTheLaterWins) {
  const std::string url = testBroker().url();
  const std::string out = scratch("yxlisten-both.out");
  pid_t listener = spawnWithOutputIn({YXLISTEN_PATH, "tools.both", "-queue", "-topic", "-serverUrl", url}, out,
                                     scratch("yxlisten.err"), toolEnvironment().get());
  ASSERT_GT(listener, 0);
  // A topic listener gets nothing sent to the queue of that name.
  EXPECT_EQ(0, runSender({"tools.both", "to the queue", "-topic", "-queue", "-serverUrl", url}));
  EXPECT_TRUE(sendUntilPrinted({"tools.both", "to the topic", "-queue", "-topic", "-serverUrl", url}, out,
                               "<data>to the topic</data>"));
  stopServerProcess(listener);
  EXPECT_EQ(std::string::npos, readWholeFile(out).find("to the queue"));
}

}  // namespace
