// The performance monitor: activities and their ids, recording while on and nothing
// while off, the metrics, their accumulation and the printed report.
#include "agent/MPerformanceMonitor.h"

#include "app/MComponent.h"
#include "app/MComponentRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A component standing for an endpoint of the given class id.
class Endpoint : public MComponent {
 public:
  // The base constructor gets the registry and the name, and the class id is set afterwards.
  // Nothing else ties an endpoint to the monitor, so a test finds it again only through its name.
  Endpoint(MComponentRegistry* registry, const char* name, unsigned int classId) : MComponent(registry, name) {
    setClassID(classId);
  }
};

TEST(PerformanceMonitor, OffMeansInertAndOnHandsOutIdsFrom78) {
  MComponentRegistry registry;
  MPerformanceMonitor& monitor = *registry.getPerfMon();
  // Id 0 means "no activity": it is the answer while monitoring is off, and again below for an
  // unknown parent.
  EXPECT_EQ(0u, monitor.getActivityID("a"));
  EXPECT_EQ(0, monitor.start(78));
  EXPECT_EQ(0.0, monitor.stop(78, 0));
  EXPECT_TRUE(monitor.getMetricsSummary().empty());
  EXPECT_EQ(nullptr, monitor.getActInfo("a"));

  monitor.setMonitoring(1);
  // Ids count up from 78. Asking for a known name again gives back its id and does not use up a
  // number.
  EXPECT_EQ(78u, monitor.getActivityID("a"));
  EXPECT_EQ(79u, monitor.getActivityID("b"));
  EXPECT_EQ(78u, monitor.getActivityID("a"));
  // A sub-activity is an activity of its own, named by the parent's name plus the suffix: 78 is
  // "a", so "-x" makes "a-x". It draws from the same counter, hence 80 after 78 and 79.
  EXPECT_EQ(80u, monitor.getSubActivityID(78, "-x"));
  EXPECT_EQ(80u, monitor.getSubActivityID(78, "-x"));
  EXPECT_EQ(0u, monitor.getSubActivityID(999, "-x"));
  ASSERT_NE(nullptr, monitor.getActInfo("a-x"));
  // One summary per activity: "a", "b" and "a-x".
  EXPECT_EQ(3u, monitor.getMetricsSummary().size());

  // Destroying hands back the name of the removed activity. A second call finds nothing under 79
  // and returns an empty name.
  EXPECT_EQ(MBasicString("b"), monitor.destroyActivity(79));
  EXPECT_EQ(MBasicString(), monitor.destroyActivity(79));
  EXPECT_EQ(2u, monitor.getMetricsSummary().size());
  // Ids are never reused.
  EXPECT_EQ(81u, monitor.getActivityID("b"));
}

TEST(PerformanceMonitor, KindsComeFromTheComponentOfTheSameName) {
  MComponentRegistry registry;
  Endpoint server(&registry, "server", 18), client(&registry, "client", 17), subscriber(&registry, "sub", 20),
      publisher(&registry, "pub", 16), other(&registry, "other", 19);
  MPerformanceMonitor& monitor = *registry.getPerfMon();
  monitor.setMonitoring(1);
  const struct {
    const char* name;
    // Kind 0 covers two cases: a component whose class id has no kind of its own (19), and a name
    // that belongs to no component at all ("nobody").
    unsigned int kind;
  } cases[] = {{"server", 1}, {"client", 2}, {"sub", 3}, {"pub", 4}, {"other", 0}, {"nobody", 0}};
  for (const auto& c : cases) {
    monitor.getActivityID(c.name);
    EXPECT_EQ(c.kind, monitor.getActInfo(c.name)->m_uiKind) << c.name;
  }
}

TEST(PerformanceMonitor, RecordsSizesAndRequestsAndResetKeepsTheMaxima) {
  MComponentRegistry registry;
  MPerformanceMonitor& monitor = *registry.getPerfMon();
  monitor.setMonitoring(1);
  const unsigned int id = monitor.getActivityID("ep");
  monitor.addDatum(id, 100);
  monitor.addDatum(id, 201);
  // A reference to the live record, not a snapshot. The expectations below read it again after
  // each call, so it has to stay in place through stop, reset and switching off.
  const MActivityInfo& info = *monitor.getActInfo(id);
  // The average is a whole number, rounded down: (100 + 201) / 2 = 150.5 is reported as 150.
  EXPECT_EQ(150u, info.m_uiAvgBytes);
  EXPECT_EQ(201u, info.m_uiMaxBytes);
  EXPECT_EQ(2u, info.m_uiMessageCount);

  const long first = monitor.start(id);
  // A second start while the first is still open counts as a mismatch.
  monitor.start(id);
  EXPECT_EQ(1u, info.m_uiMismatchCount);
  // The start tick passed in is moved back by 500000, so the request seems to have lasted at least
  // that long without any sleeping. A tick is a microsecond here, which makes the result at least
  // 0.5 seconds. The clock also runs on between the calls, so only a lower bound can be checked.
  EXPECT_GE(monitor.stop(id, first - 500000), 0.5);
  EXPECT_EQ(1u, info.m_uiRequestCount);
  EXPECT_GE(info.m_iMaxLatencyTicks, 500000);
  EXPECT_EQ(0.0, monitor.stop(id, first));  // nothing open
  EXPECT_EQ(2u, info.m_uiMismatchCount);

  // Reset clears the counts but leaves the largest message size and the longest latency standing.
  monitor.reset(id);
  EXPECT_EQ(0u, info.m_uiMessageCount);
  EXPECT_EQ(0u, info.m_uiRequestCount);
  EXPECT_EQ(0u, info.m_uiMismatchCount);
  EXPECT_EQ(201u, info.m_uiMaxBytes);
  EXPECT_GE(info.m_iMaxLatencyTicks, 500000);

  // Switched off again: the activity stays, recording does nothing.
  monitor.setMonitoring(0);
  monitor.addDatum(id, 5);
  EXPECT_EQ(0u, info.m_uiMessageCount);
}

TEST(PerformanceMonitor, MetricsCalculationAndAccumulation) {
  MComponentRegistry registry;
  MPerformanceMonitor& monitor = *registry.getPerfMon();
  monitor.setMonitoring(1);
  // An unknown name yields a summary equal to a default-built one, whose name is "SUMMARY".
  EXPECT_TRUE(monitor.getMetrics("none") == MMetricsSummary());
  EXPECT_EQ(MBasicString("SUMMARY"), monitor.getMetrics("none").m_name);

  // The activity is filled in by hand, so the clock plays no part and the results can be compared
  // exactly.
  MActivityInfo activity;
  activity.m_name = "ep";
  activity.m_uiMessageCount = 10000;
  activity.m_uiAvgBytes = 20;
  activity.m_uiMaxBytes = 30;
  activity.m_iStartTicks = 1000;
  activity.m_iPreviousStartTicks = 2001000;  // a closed interval of 2,000,000 ticks
  activity.m_uiRequestCount = 2;
  activity.m_uiAvgLatencyTicks = 250000;
  activity.m_iMaxLatencyTicks = 400000;
  const MMetricsSummary summary(activity);
  // 2001000 - 1000 = 2,000,000 ticks, or 2 seconds. So 10000 messages give 5000 per second, and at
  // 20 bytes each 100000 bytes per second. Latencies turn into seconds the same way: 250000 ticks
  // are 0.25.
  EXPECT_EQ(2000000u, summary.m_uiIntervalTicks);
  EXPECT_DOUBLE_EQ(5000.0, summary.m_dAvgMessagesPerSecond);
  EXPECT_DOUBLE_EQ(20.0, summary.m_dAvgBytesPerMessage);
  EXPECT_DOUBLE_EQ(100000.0, summary.m_dAvgBytesPerSecond);
  EXPECT_EQ(30u, summary.m_uiMaxBytesPerMessage);
  EXPECT_DOUBLE_EQ(0.25, summary.m_dAvgSecondsPerRequest);
  EXPECT_DOUBLE_EQ(0.4, summary.m_dMaxSecondsPerRequest);

  MMetricsSummary total;
  total.m_uiMessageCount = 1;
  total.m_dAvgMessagesPerSecond = 10;
  total.m_uiRequestCount = 1;
  total.m_dMaxSecondsPerRequest = 0.1;
  MMetricsSummary other;
  other.m_uiMessageCount = 3;
  other.m_dAvgMessagesPerSecond = 20;
  other.m_uiRequestCount = 1;
  other.m_dMaxSecondsPerRequest = 0.3;
  total.Accumulate(other);
  EXPECT_EQ(4u, total.m_uiMessageCount);
  // Averages are weighted by message count: (1 * 10 + 3 * 20) / 4 = 17.5, where a plain mean would
  // give 15. The maximum is the larger of the two, not a sum.
  EXPECT_DOUBLE_EQ(17.5, total.m_dAvgMessagesPerSecond);
  EXPECT_EQ(2u, total.m_uiRequestCount);
  EXPECT_DOUBLE_EQ(0.3, total.m_dMaxSecondsPerRequest);
}

TEST(PerformanceMonitor, TheReportPrintsLatencyOnlyForServersAndUnknownKinds) {
  MComponentRegistry registry;
  Endpoint server(&registry, "server", 18), publisher(&registry, "pub", 16);
  MPerformanceMonitor& monitor = *registry.getPerfMon();
  testing::internal::CaptureStdout();
  monitor.PrintContents();  // off: nothing
  EXPECT_EQ("", testing::internal::GetCapturedStdout());

  monitor.setMonitoring(1);
  // Requested first, so "pub" gets id 78 and "server" 79, the numbers searched for below.
  monitor.getActivityID("pub");
  monitor.getActivityID("server");
  testing::internal::CaptureStdout();
  monitor.PrintContents();
  const std::string report = testing::internal::GetCapturedStdout();
  const size_t pub = report.find("Activity name:     <pub>\nID:     78\n*** Throughput ***\n");
  const size_t srv = report.find("Activity name:     <server>\nID:     79\n");
  const size_t totals = report.find("SDK TOTALS\n*** Throughput ***\naverage kovqvMsg/sec:     0.000000\n");
  ASSERT_NE(std::string::npos, pub) << report;
  ASSERT_NE(std::string::npos, srv) << report;
  ASSERT_NE(std::string::npos, totals) << report;
  const std::string latency = "*** RpcServer Latency ***\nnumber of requests:     0\naverage sec/req:     0.000000\n"
                              "max sec/req:     0.000000\n";
  // Cut at the next rule of equals signs, so the latency section of a later block cannot be taken
  // for one of the publisher's.
  const std::string pubBlock = report.substr(pub, report.find("=====", pub) - pub);
  EXPECT_EQ(std::string::npos, pubBlock.find("RpcServer")) << pubBlock;
  EXPECT_NE(std::string::npos, report.find(latency, srv));
  // The totals block closes the report and carries a latency section too, with no text after it.
  EXPECT_EQ(latency, report.substr(report.size() - latency.size()));
  EXPECT_EQ(0u, report.find(std::string(55, '=') + "\n"));
}

}  // namespace
