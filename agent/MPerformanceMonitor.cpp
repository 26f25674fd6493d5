/*
 * Keeps counters per activity and turns them into throughput and latency figures on demand. One
 * map leads from a name to an id, the other from the id to the counters, and addActivity fills
 * both under the monitor lock. Callers obtain an id, then pass it to addDatum for a message or to
 * start and stop around a request. Reading copies the counters into an MMetricsSummary, where
 * ticks become seconds, so results stay valid after the lock is released.
 */
#include "agent/MPerformanceMonitor.h"

#include "KovUtil/MHeap.h"
#include "app/MComponent.h"
#include "app/MComponentRegistry.h"

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

const int kBuckets = 101;
// POSIX fixes CLOCKS_PER_SEC at one million; dividing clock() ticks by this gives seconds.
const double kTicksPerSecond = 1000000.0;

int32_t ticksNow() { return static_cast<int32_t>(std::clock()); }

// The kind of activity named after a component, from the component's class id.
uint32_t kindOf(MComponentRegistry* registry, const MBasicString& name) {
  const MComponent* component = registry != nullptr ? registry->getComponentByName(name) : nullptr;
  if (component == nullptr) return 0;
  switch (component->getClassID()) {
    case 18:  // RPC server
      return 1;
    case 17:  // RPC client
      return 2;
    case 20:  // subscriber
      return 3;
    case 16:  // publisher
      return 4;
    default:
      return 0;
  }
}

void printThroughput(const MMetricsSummary& summary) {
  std::printf("*** Throughput ***\n");
  std::printf("average kovqvMsg/sec:     %f\n", summary.m_dAvgMessagesPerSecond);
  std::printf("average bytes/sec:     %f\n", summary.m_dAvgBytesPerSecond);
  std::printf("average bytes/kovqvMsg:     %f\n", summary.m_dAvgBytesPerMessage);
  std::printf("max bytes/kovqvMsg:     %u\n", summary.m_uiMaxBytesPerMessage);
  std::printf("kovqvMsg count:     %u\n", summary.m_uiMessageCount);
}

void printLatency(const MMetricsSummary& summary) {
  std::printf("*** RpcServer Latency ***\n");
  std::printf("number of requests:     %d\n", static_cast<int>(summary.m_uiRequestCount));
  std::printf("average sec/req:     %f\n", summary.m_dAvgSecondsPerRequest);
  std::printf("max sec/req:     %f\n", summary.m_dMaxSecondsPerRequest);
}

const char* const kSeparator = "=======================================================";

}  // namespace

MActivityInfo::MActivityInfo()
    : m_uiKind(0),
      m_iStartTicks(0),
      m_iPreviousStartTicks(0),
      m_uiAvgLatencyTicks(0),
      m_iMaxLatencyTicks(0),
      m_iTotalLatencyTicks(0),
      m_uiAvgBytes(0),
      m_uiMaxBytes(0),
      m_uiMessageCount(0),
      m_bStarted(false),
      m_uiRequestCount(0),
      m_uiMismatchCount(0) {}

void MActivityInfo::reset() {
  m_iPreviousStartTicks = m_iStartTicks;
  m_iStartTicks = ticksNow();
  m_uiAvgLatencyTicks = 0;
  m_iTotalLatencyTicks = 0;
  m_uiAvgBytes = 0;
  m_uiMessageCount = 0;
  // Drops a measurement still open: its stop, unless a new start comes first, counts as a mismatch
  // and adds no request to the new interval.
  m_bStarted = false;
  m_uiRequestCount = 0;
  m_uiMismatchCount = 0;
}

MMetricsSummary::MMetricsSummary()
    : m_name("SUMMARY"),
      m_uiKind(0),
      m_uiMessageCount(0),
      m_uiIntervalTicks(0),
      m_dAvgMessagesPerSecond(0),
      m_dAvgBytesPerSecond(0),
      m_dAvgBytesPerMessage(0),
      m_uiMaxBytesPerMessage(0),
      m_uiRequestCount(0),
      m_dAvgSecondsPerRequest(0),
      m_dMaxSecondsPerRequest(0) {}

// Starts from the zeroed default because Calculate leaves the averages alone when there were no
// messages or no requests.
MMetricsSummary::MMetricsSummary(const MActivityInfo& activity) : MMetricsSummary() {
  m_name = activity.m_name;
  m_uiKind = activity.m_uiKind;
  Calculate(activity);
}

void MMetricsSummary::Calculate(const MActivityInfo& activity) {
  m_name = activity.m_name;
  m_uiKind = activity.m_uiKind;
  m_uiMessageCount = activity.m_uiMessageCount;
  if (activity.m_iPreviousStartTicks != 0 && activity.m_iPreviousStartTicks > activity.m_iStartTicks) {
    m_uiIntervalTicks = static_cast<uint32_t>(activity.m_iPreviousStartTicks - activity.m_iStartTicks);
  } else {
    m_uiIntervalTicks = static_cast<uint32_t>(ticksNow() - activity.m_iStartTicks);
  }
  // Without messages or elapsed ticks the rates stay as they were, which also avoids a division by
  // zero. 500 messages averaging 40 bytes in 2,000,000 ticks give 250 messages and 10,000 bytes
  // per second.
  if (m_uiMessageCount != 0 && m_uiIntervalTicks > 0) {
    m_dAvgMessagesPerSecond = static_cast<double>(m_uiMessageCount) * kTicksPerSecond / m_uiIntervalTicks;
    m_dAvgBytesPerMessage = activity.m_uiAvgBytes;
    m_dAvgBytesPerSecond = m_dAvgBytesPerMessage * m_dAvgMessagesPerSecond;
    m_uiMaxBytesPerMessage = activity.m_uiMaxBytes;
  }
  m_uiRequestCount = activity.m_uiRequestCount;
  // Without requests both latency figures keep their former values. An average of 1,500 ticks
  // becomes 0.0015 seconds.
  if (m_uiRequestCount != 0) {
    m_dAvgSecondsPerRequest = static_cast<int32_t>(activity.m_uiAvgLatencyTicks) / kTicksPerSecond;
    m_dMaxSecondsPerRequest = activity.m_iMaxLatencyTicks / kTicksPerSecond;
  }
}

// Merges by weighted mean, with the old counts as weights, so each count may be replaced only
// after the averages that use it. Name and kind stay those of this summary.
void MMetricsSummary::Accumulate(const MMetricsSummary& other) {
  const uint32_t n = m_uiMessageCount + other.m_uiMessageCount;
  if (n != 0) {
    // 10 messages at 5 per second and 30 at 1 per second give (50 + 30) / 40 = 2 per second.
    m_dAvgMessagesPerSecond = (static_cast<double>(m_uiMessageCount) * m_dAvgMessagesPerSecond +
                               static_cast<double>(other.m_uiMessageCount) * other.m_dAvgMessagesPerSecond) /
                              n;
    m_dAvgBytesPerMessage = (static_cast<double>(m_uiMessageCount) * m_dAvgBytesPerMessage +
                             static_cast<double>(other.m_uiMessageCount) * other.m_dAvgBytesPerMessage) /
                            n;
    m_dAvgBytesPerSecond = m_dAvgMessagesPerSecond * m_dAvgBytesPerMessage;
    if (other.m_uiMaxBytesPerMessage > m_uiMaxBytesPerMessage) m_uiMaxBytesPerMessage = other.m_uiMaxBytesPerMessage;
    m_uiMessageCount = n;
    if (other.m_uiIntervalTicks > m_uiIntervalTicks) m_uiIntervalTicks = other.m_uiIntervalTicks;
  }
  const uint32_t r = m_uiRequestCount + other.m_uiRequestCount;
  if (r != 0) {
    m_dAvgSecondsPerRequest = (static_cast<double>(m_uiRequestCount) * m_dAvgSecondsPerRequest +
                               static_cast<double>(other.m_uiRequestCount) * other.m_dAvgSecondsPerRequest) /
                              r;
    if (other.m_dMaxSecondsPerRequest > m_dMaxSecondsPerRequest) m_dMaxSecondsPerRequest = other.m_dMaxSecondsPerRequest;
  }
  m_uiRequestCount = r;
}

bool MMetricsSummary::operator==(const MMetricsSummary& other) const {
  return m_name == other.m_name && m_uiKind == other.m_uiKind && m_uiMessageCount == other.m_uiMessageCount &&
         m_uiIntervalTicks == other.m_uiIntervalTicks && m_dAvgMessagesPerSecond == other.m_dAvgMessagesPerSecond &&
         m_dAvgBytesPerSecond == other.m_dAvgBytesPerSecond && m_dAvgBytesPerMessage == other.m_dAvgBytesPerMessage &&
         m_uiMaxBytesPerMessage == other.m_uiMaxBytesPerMessage && m_uiRequestCount == other.m_uiRequestCount &&
         m_dAvgSecondsPerRequest == other.m_dAvgSecondsPerRequest &&
         m_dMaxSecondsPerRequest == other.m_dMaxSecondsPerRequest;
}

MPerformanceMonitor::MPerformanceMonitor(MComponentRegistry* registry)
    : m_pRegistry(registry),
      m_pMutex(nullptr),
      m_bMonitoring(false),
      m_uiCounter(77),
      m_pActivities(nullptr),
      m_pIds(nullptr) {
  // The first two allocations stay in local owners until the last one has succeeded, because the
  // destructor does not run for a constructor that throws. The releases that follow cannot fail.
  std::unique_ptr<MMutex> mutex(MHeapNew<MMutex>());
  std::unique_ptr<MMap<unsigned int, MActivityInfo*>> activities(
      MHeapNew<MMap<unsigned int, MActivityInfo*>>(kBuckets));
  m_pIds = MHeapNew<MMap<MBasicString, unsigned int>>(kBuckets);
  m_pActivities = activities.release();
  m_pMutex = mutex.release();
}

MPerformanceMonitor::~MPerformanceMonitor() {
  {
    // The inner block ends the guard before the mutex is deleted; otherwise the guard would unlock
    // a mutex that no longer exists. The map holds plain pointers, so the activities are deleted
    // one by one first.
    MScopedWriteLockGuard guard(*m_pMutex);
    for (auto it = m_pActivities->begin(); it != m_pActivities->end(); ++it) delete *it->second();
    delete m_pActivities;
    delete m_pIds;
  }
  delete m_pMutex;
}

void MPerformanceMonitor::setMonitoring(unsigned char on) {
  MScopedWriteLockGuard guard(*m_pMutex);
  m_bMonitoring = on != 0;
}

unsigned int MPerformanceMonitor::createActivity(const MBasicString& name) { return addActivity(name, false); }

unsigned int MPerformanceMonitor::addActivity(const MBasicString& name, bool reuse) {
  // Looked up before the monitor lock: the registry's lock comes first where both are
  // held (a component leaving the registry destroys its activity).
  const uint32_t kind = kindOf(m_pRegistry, name);
  MScopedWriteLockGuard guard(*m_pMutex);
  // Search and insertion share one hold of the lock, so two threads asking for the same new name
  // get the same id.
  if (reuse) {
    const unsigned int* known = m_pIds->get(name);
    if (known != nullptr) return *known;
  }
  std::unique_ptr<MActivityInfo> activity(MHeapNew<MActivityInfo>());
  activity->m_name = name;
  activity->m_uiKind = kind;
  activity->m_iStartTicks = ticksNow();
  // Ids start at 78, as the counter starts at 77, which leaves 0 free to mean no activity. The
  // counter moves on only after both maps took the entry.
  const unsigned int id = m_uiCounter + 1;
  m_pActivities->put(id, activity.get(), 1);
  try {
    m_pIds->put(name, id, 1);
  } catch (...) {
    // The entry must go before the exception leaves, because the local owner then deletes the
    // activity and the entry would dangle.
    m_pActivities->remove(id);
    throw;
  }
  activity.release();
  m_uiCounter = id;
  return id;
}

unsigned int MPerformanceMonitor::getActivityID(const MBasicString& name) {
  if (!m_bMonitoring) return 0;
  return addActivity(name, true);
}

unsigned int MPerformanceMonitor::getSubActivityID(unsigned int parentId, const MBasicString& suffix) {
  if (!m_bMonitoring) return 0;
  MBasicString name;
  {
    // Covers only the reading of the parent's name: the lock is released before addActivity, which
    // must ask the registry before it takes the monitor lock. A parent "orders" with the suffix
    // ".in" leads to "orders.in".
    MScopedWriteLockGuard guard(*m_pMutex);
    const MActivityInfo* parent = getActInfo(parentId);
    if (parent == nullptr) return 0;
    name = parent->m_name + suffix;
  }
  return addActivity(name, true);
}

MBasicString MPerformanceMonitor::destroyActivity(unsigned int id) {
  if (!m_bMonitoring) return MBasicString();
  MScopedWriteLockGuard guard(*m_pMutex);
  MActivityInfo** activity = m_pActivities->get(id);
  if (activity == nullptr) return MBasicString();
  MBasicString name;
  bool named = false;
  // The map leads only from name to id, so the id is searched entry by entry. The name is copied
  // and the loop left before the removal, so no iterator is used on a changed map.
  for (auto it = m_pIds->begin(); it != m_pIds->end(); ++it) {
    if (*it->second() == id) {
      name = it->first();
      named = true;
      break;
    }
  }
  if (named) m_pIds->remove(name);
  // The pointer leads into the map's own slot, so the object is deleted through it before the
  // entry is removed.
  delete *activity;
  m_pActivities->remove(id);
  return name;
}

// The activity notes only that a measurement is open; the caller keeps the returned ticks and
// hands them to stop. A second start before a stop counts as a mismatch but still returns fresh
// ticks.
int32_t MPerformanceMonitor::start(unsigned int id) {
  if (!m_bMonitoring) return 0;
  MScopedWriteLockGuard guard(*m_pMutex);
  MActivityInfo* activity = getActInfo(id);
  if (activity == nullptr) return 0;
  if (activity->m_bStarted) {
    ++activity->m_uiMismatchCount;
  } else {
    activity->m_bStarted = true;
  }
  return ticksNow();
}

double MPerformanceMonitor::stop(unsigned int id, long startTicks) {
  if (!m_bMonitoring) return 0;
  MScopedWriteLockGuard guard(*m_pMutex);
  MActivityInfo* activity = getActInfo(id);
  if (activity == nullptr) return 0;
  // A stop without an open start is only counted and leaves the averages alone. When two calls
  // overlap on one activity, the first stop closes the measurement and the second lands here.
  if (!activity->m_bStarted) {
    ++activity->m_uiMismatchCount;
    return 0;
  }
  const int32_t elapsed = static_cast<int32_t>(ticksNow() - static_cast<int32_t>(startTicks));
  const uint32_t n = activity->m_uiRequestCount;
  // Running mean in whole ticks, fraction dropped: an average of 200 over 3 requests and a new 600
  // give (600 + 600) / 4 = 300. It needs the old count, hence the increment further down.
  activity->m_uiAvgLatencyTicks = (activity->m_uiAvgLatencyTicks * n + static_cast<uint32_t>(elapsed)) / (n + 1);
  if (elapsed > activity->m_iMaxLatencyTicks) activity->m_iMaxLatencyTicks = elapsed;
  activity->m_iTotalLatencyTicks += elapsed;
  activity->m_bStarted = false;
  ++activity->m_uiRequestCount;
  return elapsed / kTicksPerSecond;
}

void MPerformanceMonitor::abort(unsigned int /*id*/) {
  if (!m_bMonitoring) return;
  MScopedWriteLockGuard guard(*m_pMutex);
}

void MPerformanceMonitor::addDatum(unsigned int id, unsigned int bytes) {
  if (!m_bMonitoring) return;
  MScopedWriteLockGuard guard(*m_pMutex);
  MActivityInfo* activity = getActInfo(id);
  if (activity == nullptr) return;
  const uint32_t c = activity->m_uiMessageCount;
  // The same running mean for bytes: an average of 100 over 2 messages and a new 250 give 450 / 3
  // = 150.
  activity->m_uiAvgBytes = (activity->m_uiAvgBytes * c + bytes) / (c + 1);
  if (bytes > activity->m_uiMaxBytes) activity->m_uiMaxBytes = bytes;
  ++activity->m_uiMessageCount;
}

void MPerformanceMonitor::reset(unsigned int id) {
  if (!m_bMonitoring) return;
  MScopedWriteLockGuard guard(*m_pMutex);
  MActivityInfo* activity = getActInfo(id);
  if (activity != nullptr) activity->reset();
}

void MPerformanceMonitor::reset() {
  if (!m_bMonitoring) return;
  MScopedWriteLockGuard guard(*m_pMutex);
  for (auto it = m_pActivities->begin(); it != m_pActivities->end(); ++it) (*it->second())->reset();
}

MMetricsSummary MPerformanceMonitor::getMetrics(const MBasicString& name) {
  if (!m_bMonitoring) return MMetricsSummary(MActivityInfo());
  MScopedWriteLockGuard guard(*m_pMutex);
  const MActivityInfo* activity = getActInfo(name);
  return activity != nullptr ? MMetricsSummary(*activity) : MMetricsSummary();
}

MList<MMetricsSummary> MPerformanceMonitor::getMetricsSummary() {
  MList<MMetricsSummary> summaries;
  if (!m_bMonitoring) return summaries;
  MScopedWriteLockGuard guard(*m_pMutex);
  for (auto it = m_pActivities->begin(); it != m_pActivities->end(); ++it) {
    summaries.append(MMetricsSummary(**it->second()));
  }
  return summaries;
}

// The object stays owned by the monitor and is gone after destroyActivity. The guard here ends at
// the return, so the methods above hold the lock themselves from lookup to last use.
MActivityInfo* MPerformanceMonitor::getActInfo(unsigned int id) {
  MScopedWriteLockGuard guard(*m_pMutex);
  MActivityInfo** activity = m_pActivities->get(id);
  return activity != nullptr ? *activity : nullptr;
}

MActivityInfo* MPerformanceMonitor::getActInfo(const MBasicString& name) {
  MScopedWriteLockGuard guard(*m_pMutex);
  const unsigned int* id = m_pIds->get(name);
  return id != nullptr ? getActInfo(*id) : nullptr;
}

void MPerformanceMonitor::PrintContents() {
  if (!m_bMonitoring) return;
  // Held for the whole report, so that activities and totals show one state; recording calls wait
  // until the printing is done.
  MScopedWriteLockGuard guard(*m_pMutex);
  MMetricsSummary total;
  for (auto it = m_pActivities->begin(); it != m_pActivities->end(); ++it) {
    const MMetricsSummary summary(**it->second());
    total.Accumulate(summary);
    std::printf("%s\n", kSeparator);
    std::printf("Activity name:     <%s>\n", summary.m_name.c_str());
    std::printf("ID:     %u\n", it->first());
    printThroughput(summary);
    if (summary.m_uiKind == 1 || summary.m_uiKind == 0) printLatency(summary);
  }
  std::printf("%s\n", kSeparator);
  std::printf("SDK TOTALS\n");
  printThroughput(total);
  printLatency(total);
  std::fflush(stdout);
}
