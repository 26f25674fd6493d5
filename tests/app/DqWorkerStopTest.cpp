// Distributed-queue workers in processes of their own, each stopped from a timer's
// listener once the records were shared out: start(1) returns, the application is
// deleted and the program ends, and every one of them ends cleanly.
#include "AppRepository.h"
#include "kovqvcm.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs pairs of worker processes against a test server and checks that both exit with status 0
// after sharing 30 messages. Each run creates its own sender, queue and subject, starts the
// workers, sends the messages, waits for both processes and only then counts the "got" lines in
// their output. The number of runs comes from DQ_WORKER_RUNS; an unset, non-numeric, zero or
// negative value gives 3.
int runCount() {
  const char* v = std::getenv("DQ_WORKER_RUNS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 3;
}

// Turns a waitpid status into text for a failure message: a worker killed by signal 11 gives
// "signal 11", one that returned 2 gives "exit 2".
std::string describe(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// Counts finished lines only, since the newline is part of the match: "got\ngot\n" matches at 0
// and 4 and gives 2, while a last "got" cut off before its newline is not counted.
size_t gotLines(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("got\n"); at != std::string::npos; at = text.find("got\n", at + 1)) ++n;
  return n;
}

TEST(DqWorkerStop, TwoWorkersSharingCertifiedRecordsEndCleanlyWhenStoppedFromATimer) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string folder = makeTemporaryFolder("dq-workers");
  ASSERT_FALSE(folder.empty());
  ChildEnvironment environment("KOVQV_TRANSPORT=", {"KOVQV_NO_AUTOSTART=1"});
  const std::string repository = apptest::defaultRepository().locator();
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "", nullptr, server.url().c_str()));
  int clean = 0;
  const int runs = runCount();
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string queue = "jobs" + std::to_string(run);
    const std::string subject = "dq.records." + std::to_string(run);
    kovqvcmTransport sender = 0;
    ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Create(&sender, t, ("SRC" + std::to_string(run)).c_str(), 0, nullptr, 0,
                                                nullptr));
    // The queue name is added as a listener before any worker process exists and before the first
    // send.
    ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, queue.c_str(), subject.c_str()));
    std::vector<pid_t> workers;
    for (int w = 0; w < 2; ++w) {
      const std::string base = folder + "/w" + std::to_string(w);
      workers.push_back(spawnWithOutputIn({DQ_WORKER_PATH, repository, server.url(), queue, subject, "1200"},
                                          base + ".out", base + ".err", environment.get()));
      ASSERT_GT(workers.back(), 0);
    }
    // The workers give no sign of being ready, so this pause is their time to start before the
    // first message.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (int n = 0; n < 30; ++n) {
      kovqvMsg* m = nullptr;
      kovqvMsg_Create(&m);
      kovqvMsg_SetSendSubject(m, subject.c_str());
      kovqvMsg_AddI32Ex(m, "n", n, 0);
      EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Send(sender, m));
      kovqvMsg_Destroy(m);
    }
    size_t got = 0;
    for (int w = 0; w < 2; ++w) {
      int status = 0;
      // Waiting for the exit first means the output files read below are no longer being written
      // by this worker.
      ASSERT_EQ(workers[w], waitpid(workers[w], &status, 0));
      const std::string base = folder + "/w" + std::to_string(w);
      got += gotLines(readWholeFile(base + ".out"));
      const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      EXPECT_TRUE(ok) << "worker " << w << ": " << describe(status) << "\n"
                      << readWholeFile(base + ".out") << readWholeFile(base + ".err");
      clean += ok ? 1 : 0;
    }
    // The sum covers both workers, however the messages were split, and a message reported twice
    // does not fail the test.
    EXPECT_GE(got, 30u);
    kovqvcmTransport_Destroy(sender);
  }
  std::printf("%d of %d worker stops clean\n", clean, 2 * runs);
  kovqvTransport_Destroy(t);
  kovqv_Close();
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
