// Throughput and latency statistics per named activity (as a rule one endpoint) of one
// application, kept by the component registry. Time is the process's processor time in
// clock() ticks, 1,000,000 per second.
//
// While monitoring is off every recording and reading operation is inert (ids 0, empty
// results); creating activities and switching monitoring work always. The monitor lock
// is taken again by the operations that call each other, so it is recursive whenever
// it locks.
#ifndef AGENT_MPERFORMANCEMONITOR_H
#define AGENT_MPERFORMANCEMONITOR_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MMutex.h"

#include <cstdint>

class MComponentRegistry;

// The statistics of one activity.
class MActivityInfo {
 public:
  MActivityInfo();
  // A new measuring interval: counts and averages go to 0; the two maxima stay.
  void reset();

  MBasicString m_name;
  uint32_t m_uiKind;  // 1 RPC server, 2 RPC client, 3 subscriber, 4 publisher, 0 other
  int32_t m_iStartTicks;
  int32_t m_iPreviousStartTicks;
  uint32_t m_uiAvgLatencyTicks;
  int32_t m_iMaxLatencyTicks;
  int32_t m_iTotalLatencyTicks;
  uint32_t m_uiAvgBytes;
  uint32_t m_uiMaxBytes;
  uint32_t m_uiMessageCount;
  bool m_bStarted;
  uint32_t m_uiRequestCount;
  uint32_t m_uiMismatchCount;
};

// Metrics computed from one activity or accumulated over several.
class MMetricsSummary {
 public:
  MMetricsSummary();  // named "SUMMARY", all figures 0
  explicit MMetricsSummary(const MActivityInfo& activity);

  void Calculate(const MActivityInfo& activity);
  // This summary becomes the total of itself and `other`.
  void Accumulate(const MMetricsSummary& other);
  bool operator==(const MMetricsSummary& other) const;

  MBasicString m_name;
  uint32_t m_uiKind;
  uint32_t m_uiMessageCount;
  uint32_t m_uiIntervalTicks;
  double m_dAvgMessagesPerSecond;
  double m_dAvgBytesPerSecond;
  double m_dAvgBytesPerMessage;
  uint32_t m_uiMaxBytesPerMessage;
  uint32_t m_uiRequestCount;
  double m_dAvgSecondsPerRequest;
  double m_dMaxSecondsPerRequest;
};

class MPerformanceMonitor {
 public:
  explicit MPerformanceMonitor(MComponentRegistry* registry);
  virtual ~MPerformanceMonitor();

  void setMonitoring(unsigned char on);
  bool isActive() const { return m_bMonitoring; }

  // The activity's id, creating it when the name is new; 0 while off.
  unsigned int getActivityID(const MBasicString& name);
  // The activity named by the parent's name followed directly by `suffix`.
  unsigned int getSubActivityID(unsigned int parentId, const MBasicString& suffix);
  // A new activity whatever the switch; it does not look for an existing one.
  unsigned int createActivity(const MBasicString& name);
  // The removed activity's name, empty when the id names none.
  MBasicString destroyActivity(unsigned int id);

  int32_t start(unsigned int id);
  // The measured duration in seconds since `startTicks` (what start returned).
  double stop(unsigned int id, long startTicks);
  void abort(unsigned int id);
  void addDatum(unsigned int id, unsigned int bytes);
  void reset(unsigned int id);
  void reset();

  MMetricsSummary getMetrics(const MBasicString& name);
  MList<MMetricsSummary> getMetricsSummary();
  MActivityInfo* getActInfo(unsigned int id);
  MActivityInfo* getActInfo(const MBasicString& name);
  void PrintContents();

 private:
  MPerformanceMonitor(const MPerformanceMonitor&) = delete;
  // The id of a new activity, or with `reuse` of the one already of that name.
  unsigned int addActivity(const MBasicString& name, bool reuse);
  MPerformanceMonitor& operator=(const MPerformanceMonitor&) = delete;

  MComponentRegistry* m_pRegistry;  // not owned
  MMutex* m_pMutex;                 // owned
  bool m_bMonitoring;
  unsigned int m_uiCounter;
  MMap<unsigned int, MActivityInfo*>* m_pActivities;  // owned, with the activities
  MMap<MBasicString, unsigned int>* m_pIds;           // owned
};

#endif
