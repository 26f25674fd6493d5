// An adapter whose JMS session, subscriber and trace sink come from its configuration,
// and the command-line tools in processes of their own, meeting on a broker the test
// starts: the tools' listener gets the adapter's trace lines, and the tools' sender
// reaches the adapter's subscriber.
#include "AppRepository.h"
#include "config/ComponentReaderSupport.h"
#include "support/ServerProcess.h"
#include "support/StompTestBroker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Reads the whole file again every 50 ms until the text shows up, because another process is still
// writing it. The steady clock keeps the limit independent of changes to the wall clock. On a
// timeout the answer is false and nothing is raised, so the caller decides how to report it; with
// 0 seconds the file is not read at all.
bool waitFor(const std::string& file, const std::string& text, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (readWholeFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(TwoProcessJms, TraceLinesReachTheListenerAndTheSenderReachesTheConfiguredSubscriber) {
  const std::string folder = makeTemporaryFolder("jms-peers");
  ASSERT_FALSE(folder.empty());
  StompTestBroker broker(folder + "/broker");
  const std::string started = broker.start();
  ASSERT_EQ("", started);

  // The adapter program sets only its name, repository and configuration URL itself, so the
  // session, subscriber and sink below must carry the names it looks for, such as "inbound".
  readertest::Config config;
  config.set("startup/hasStdMicroAgent", "false").set("startup/hasClassMicroAgent", "false");
  config.set("startup/startComponent|0/name", "inbound").set("startup/startComponent|0/state", "active");
  const std::string session = "deployment/sessions/messaging/jmsSession|0/";
  config.set(session + "name", "/peer/jms").set(session + "providerUrl", broker.url());
  config.set(session + "connFactoryType", "1");
  const std::string subscriber = "deployment/consumers/jmsSubscriber|0/";
  config.set(subscriber + "name", "inbound").set(subscriber + "session/name", "/peer/jms");
  config.set(subscriber + "destination", "orders.in").set(subscriber + "deliveryMode", "1");
  const std::string sink = "reporting/networkSink|0/";
  config.set(sink + "name", "jmsTrace").set(sink + "subject", "trace.out");
  // The program traces both of its lines under "infoRole", so this row is what carries them to the
  // sink's destination.
  config.set(sink + "session/name", "/peer/jms").set(sink + "infoRole", "true");
  apptest::LocalRepository repository;
  repository.addConfiguration("/kovra/private/adapter/jmspeer", "JmsPeer", config.build());

  ChildEnvironment environment("LD_LIBRARY_PATH=", {std::string("LD_LIBRARY_PATH=") + KOVDLX_LIBRARY_DIR,
                                                    "KOVQV_TRANSPORT=inproc"});
  pid_t adapter = -1;
  const std::string adapterOut = folder + "/adapter.out";
  // An empty answer means the process was started; any other text is the reason it was not,
  // printed with both output files.
  ASSERT_EQ("", startServerProcess({JMS_PEER_PATH, repository.locator(), "jmspeer"}, adapterOut,
                                   folder + "/adapter.err", adapter, nullptr, environment.get()))
      << readWholeFile(adapterOut) << readWholeFile(folder + "/adapter.err");

  // The sink's destination is a queue: the line traced before the listener came waits there.
  const std::string listenerOut = folder + "/yxlisten.out";
  pid_t listener = spawnWithOutputIn({YXLISTEN_PATH, "trace.out", "-queue", "-serverUrl", broker.url()}, listenerOut,
                                     folder + "/yxlisten.err", environment.get());
  ASSERT_GT(listener, 0);
  EXPECT_TRUE(waitFor(listenerOut, "traceMessage=", 20)) << readWholeFile(listenerOut);
  EXPECT_NE(std::string::npos, readWholeFile(listenerOut).find("adapter ready")) << readWholeFile(listenerOut);

  pid_t sender = spawnWithOutputIn({YXSEND_PATH, "orders.in", "hello adapter", "-queue", "-serverUrl", broker.url()},
                                   folder + "/yxsend.out", folder + "/yxsend.err", environment.get());
  ASSERT_GT(sender, 0);
  int senderStatus = -1;
  // This waits without a limit for the sender to end by itself; its exit status shows whether the
  // send worked.
  waitpid(sender, &senderStatus, 0);
  EXPECT_TRUE(WIFEXITED(senderStatus) && WEXITSTATUS(senderStatus) == 0) << readWholeFile(folder + "/yxsend.out");

  // The adapter ends with the first message, which it traced on its way out.
  int adapterStatus = -1;
  // With WNOHANG, waitpid answers 0 while the adapter still runs and its pid once it has ended.
  // Polling this way lets a hanging adapter fail the test after 20 s instead of blocking it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(adapter, &adapterStatus, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After a timeout the status is still -1, which WIFEXITED does not take for a normal exit, so
  // the next check fails as it should.
  if (std::chrono::steady_clock::now() >= end) stopServerProcess(adapter);
  EXPECT_TRUE(WIFEXITED(adapterStatus) && WEXITSTATUS(adapterStatus) == 0)
      << adapterStatus << readWholeFile(adapterOut) << readWholeFile(folder + "/adapter.err");
  // The text sent was "hello adapter"; the adapter sees it inside a data element, in its output as
  // well as in the trace line.
  EXPECT_NE(std::string::npos, readWholeFile(adapterOut).find("got <data>hello adapter</data>"))
      << readWholeFile(adapterOut);
  // The adapter traces this line just before it stops, so its arrival shows that stopping did not
  // lose the last line.
  EXPECT_TRUE(waitFor(listenerOut, "received <data>hello adapter</data>", 20)) << readWholeFile(listenerOut);
  stopServerProcess(listener);
  broker.stop();
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
