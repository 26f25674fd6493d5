// Threads tracing at once on one facade under the multi-threaded locking strategy:
// every line arrives whole, none interleaved with another.
#include "KovUtil/MMutex.h"
#include "app/MComponentRegistry.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"
#include "trace/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lets threads trace through one MTrace and checks what reached its sinks. Each test sets the
// process-wide locking strategy to 1 before it builds any object, and restores the earlier value
// after the inner block has destroyed them. The first test counts and compares complete lines in a
// temporary file and a recorder; the second creates and deletes sinks while another thread keeps
// tracing.
TEST(TraceThreads, LinesOfConcurrentCallsArriveWholeAndOnce) {
  const unsigned previous = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  {
    tracetest::FixedTime time("UTC0", 2026, 12, 6, 8, 5, 9, 7);
    // Day and milliseconds are padded: 6 shows as a space and 6, and 7 as 007.
    const std::string stamp = "2026 Dec  6 08:05:09:007 GMT +0 ";
    MComponentRegistry registry;
    MTrace trace("t");
    FILE* file = tmpfile();
    ASSERT_NE(nullptr, file);
    MStdioSink* stdio = new MStdioSink(&registry, file, "file");
    tracetest::RecordingSink* recorder = new tracetest::RecordingSink(&registry, "rec");
    trace.addMapping("infoRole", *stdio);
    trace.addMapping("infoRole", *recorder);
    // The file takes both roles and the recorder only infoRole, so of 800 lines the recorder must
    // hold 400.
    trace.addMapping("errorRole", *stdio);

    const int kThreads = 4;
    const int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&trace, t] {
        // Long enough that a torn write would show; each thread writes its own letter.
        const std::string body(300, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          // Even rounds take the formatting call and odd ones a ready string, yet the text is the
          // same: thread 2 writes "2 " and 300 times c.
          if (i % 2 == 0) {
            trace.info("%d %s", t, body.c_str());
          } else {
            trace.error(MBasicString((std::to_string(t) + " " + body).c_str()));
          }
        }
      });
    }
    // Mapping changes and statistics meanwhile.
    unsigned long total = 0, fresh = 0;
    for (int i = 0; i < 50; ++i) {
      // No thread traces warnRole, so these changes disturb the sink tables without altering the
      // expected counts.
      trace.addMapping("warnRole", *recorder);
      trace.removeMapping("warnRole", "rec");
      trace.getErrorStatistics(total, fresh);
    }
    for (std::thread& thread : threads) thread.join();

    rewind(file);
    std::map<int, int> perThread;
    // A whole line has 335 characters: 32 of stamp, 2 of thread number and space, 300 letters and
    // the newline.
    char line[1024];
    int lines = 0;
    while (fgets(line, sizeof line, file) != nullptr) {
      ++lines;
      const std::string text(line);
      ASSERT_EQ('\n', text.back());
      ASSERT_EQ(stamp, text.substr(0, stamp.size()));
      const std::string body = text.substr(stamp.size(), text.size() - stamp.size() - 1);
      const int t = body[0] - '0';
      ASSERT_EQ(std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t)), body);
      ++perThread[t];
    }
    EXPECT_EQ(kThreads * kLines, lines);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kLines, perThread[t]);
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines / 2), recorder->lines.size());
    trace.getErrorStatistics(total, fresh);
    EXPECT_EQ(static_cast<unsigned long>(kThreads * kLines / 2), total);
    fclose(file);
    delete stdio;
  }
  MMutex::s_uiLockingStrategy = previous;
}

TEST(TraceThreads, SinksDeletedWhileAnotherThreadTracesAreNeverCalledAfterwards) {
  const unsigned previous = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  {
    MComponentRegistry registry;
    MTrace trace("t");
    FILE* file = tmpfile();
    ASSERT_NE(nullptr, file);
    std::atomic<bool> done{false};
    std::thread tracer([&] {
      while (!done.load()) trace.info("%s", "line");
    });
    for (int i = 0; i < 300; ++i) {
      MStdioSink* sink = new MStdioSink(&registry, file, "short-lived");
      trace.addMapping("infoRole", *sink);
      // Mapped under two roles, so the delete has to take the sink out of both while the tracer
      // may be writing.
      trace.addMapping("warnRole", *sink);
      delete sink;
    }
    done = true;
    // The tracer must have ended before the file it writes to is closed.
    tracer.join();
    EXPECT_FALSE(trace.isRoleActive("infoRole"));
    EXPECT_EQ(nullptr, trace.getSinkByName("short-lived"));
    fclose(file);
  }
  MMutex::s_uiLockingStrategy = previous;
}

}  // namespace
