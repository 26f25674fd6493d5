/*
 * Answers calls for throughput, latency, queue and ledger figures by turning each result into
 * table rows. The two figure methods fetch the monitor anew on each call, write its summaries and
 * then reset it. The ledger review goes through the bus library instead: `reviewLedger` puts the
 * output tree and session name into member fields, the library calls `MKovqvcmReviewCallback` for
 * the entries, and that passes each one to `processReviewEvent`. Those fields serve one review at
 * a time, so reviews on the same object must not overlap.
 */
#include "agent/MVrekStandardMetricsMethods.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "kovqv.h"
#include "kovqvcm.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "transport/MQvSession.h"

#include <cstdio>
#include <cstring>

namespace {

// The kind decides which total an activity enters: 1 and 3 count as received, 2 and 4 as sent, and
// 1 alone counts towards "TOTAL_SERVERS". The values must agree with those the monitor stores in
// `m_uiKind`.
const unsigned int kRpcServer = 1;
const unsigned int kRpcClient = 2;
const unsigned int kSubscriber = 3;
const unsigned int kPublisher = 4;

MBasicString unsignedText(unsigned int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return text;
}

// Three decimals, so 0.0004 reads "0.000". The largest double has 309 digits before the point,
// which fits the buffer with room to spare.
MBasicString realText(double value) {
  char text[512];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// A missing registry and a missing monitor raise the same exception, so callers may dereference
// the result unchecked.
MPerformanceMonitor* monitorOf(const MApp* app) {
  const MComponentRegistry* registry = app->getComponentRegistry();
  MPerformanceMonitor* monitor = registry != nullptr ? registry->getPerfMon() : nullptr;
  if (monitor == nullptr) throw MException("No performance monitor in MApp!");
  return monitor;
}

// The row of one named activity, cleared afterwards when `clear` says so; an activity
// of kind 0 (unknown, no endpoint, or monitoring off) gives none. The name counts as
// given even when it is only blanks.
template <class Method>
void oneActivity(const Method& method, MPerformanceMonitor& monitor, const MBasicString& name, bool clear,
                 MTree& output) {
  const MBasicString stripped = MStrUtil::stripWhiteSpaces(name);
  const MMetricsSummary summary = monitor.getMetrics(stripped);
  // Leaves before the reset, so a name without an activity clears nothing.
  if (summary.m_uiKind == 0) return;
  method.InsertRow(summary, output);
  // Passes the id of this one activity, whereas the full listings call reset() without one.
  if (clear) monitor.reset(monitor.getActivityID(stripped));
}

}  // namespace

// ---- getPerformanceMetrics ----

MVrekStandardMethod_getPerformanceMetrics::MVrekStandardMethod_getPerformanceMetrics(const MApp* app,
                                                                                     MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getPerformanceMetrics", agent) {}

void MVrekStandardMethod_getPerformanceMetrics::InsertRow(const MMetricsSummary& summary, MTree& output) const {
  MTree row(M_YXQV_MESSAGE_FORMAT);
  row.append("Activity Name", summary.m_name);
  row.append("Number of Messages", unsignedText(summary.m_uiMessageCount));
  row.append("Average Messages per Sec", realText(summary.m_dAvgMessagesPerSecond));
  row.append("Average Bytes per Sec", realText(summary.m_dAvgBytesPerSecond));
  row.append("Average Bytes per Message", realText(summary.m_dAvgBytesPerMessage));
  row.append("Max Bytes per Message", unsignedText(summary.m_uiMaxBytesPerMessage));
  // Ticks are divided as microseconds, and by a floating-point constant so that the fraction
  // survives: 2500000 ticks read "2.500".
  row.append("Measurement Interval in Sec", realText(summary.m_uiIntervalTicks / 1000000.0));
  output.append(row);
}

void MVrekStandardMethod_getPerformanceMetrics::processMethodInvocation(const MTree& input, MTree& output) {
  MPerformanceMonitor& monitor = *monitorOf(m_app);
  const MBasicString name = argument(input, "Endpoint Name");
  const MBasicString reset = argument(input, "Reset");
  const bool clear = reset.empty() || reset == "true";
  if (!name.empty()) {
    oneActivity(*this, monitor, name, clear, output);
    return;
  }
  MMetricsSummary received;
  received.m_name = "TOTAL_RECEIVED";
  MMetricsSummary sent;
  sent.m_name = "TOTAL_SENT";
  // An activity of any other kind still gets its row but enters neither total. With no activities
  // at all, the answer is just the two total rows.
  for (const MMetricsSummary& summary : monitor.getMetricsSummary()) {
    if (summary.m_uiKind == kRpcServer || summary.m_uiKind == kSubscriber) received.Accumulate(summary);
    if (summary.m_uiKind == kRpcClient || summary.m_uiKind == kPublisher) sent.Accumulate(summary);
    InsertRow(summary, output);
  }
  InsertRow(received, output);
  InsertRow(sent, output);
  // Comes after the last row, so an exception while the rows are built leaves the figures in place
  // for another call.
  if (clear) monitor.reset();
}

// ---- getServerLatency ----

MVrekStandardMethod_getServerLatency::MVrekStandardMethod_getServerLatency(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getServerLatency", agent) {}

void MVrekStandardMethod_getServerLatency::InsertRow(const MMetricsSummary& summary, MTree& output) const {
  MTree row(M_YXQV_MESSAGE_FORMAT);
  row.append(M_VREK_PARAMETER_SERVER_NAME, summary.m_name);
  row.append(M_VREK_PARAMETER_NUM_REQ, unsignedText(summary.m_uiRequestCount));
  row.append(M_VREK_PARAMETER_AVG_SEC_PER_REQ, realText(summary.m_dAvgSecondsPerRequest));
  row.append(M_VREK_PARAMETER_MAX_SEC_PER_REQ, realText(summary.m_dMaxSecondsPerRequest));
  output.append(row);
}

void MVrekStandardMethod_getServerLatency::processMethodInvocation(const MTree& input, MTree& output) {
  MPerformanceMonitor& monitor = *monitorOf(m_app);
  const MBasicString name = argument(input, M_VREK_PARAMETER_SERVER_NAME);
  if (!name.empty()) {
    // There is no "Reset" argument here, so the activity is cleared on every read, and a later
    // "getPerformanceMetrics" for it starts from the cleared record.
    oneActivity(*this, monitor, name, true, output);
    return;
  }
  MMetricsSummary servers;
  servers.m_name = "TOTAL_SERVERS";
  for (const MMetricsSummary& summary : monitor.getMetricsSummary()) {
    // Only this total is limited to servers; the rows cover every activity the monitor lists,
    // whatever its kind.
    if (summary.m_uiKind == kRpcServer) servers.Accumulate(summary);
    InsertRow(summary, output);
  }
  InsertRow(servers, output);
  monitor.reset();
}

// ---- getQvQueueInfo ----

MVrekStandardMethod_getQvQueueInfo::MVrekStandardMethod_getQvQueueInfo(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getQvQueueInfo", agent) {}

void MVrekStandardMethod_getQvQueueInfo::processMethodInvocation(const MTree& input, MTree& output) {
  for (MQvSession* session : busSessions(argument(input, "Session Name"))) {
    unsigned int count = 0;
    unsigned int priority = 0;
    // The two queries fail independently, so a row may show a valid size beside a priority of -1.
    const bool counted = kovqvQueue_GetCount(session->getKovqvQueue(), &count) == KOVQV_OK;
    const bool prioritised = kovqvQueue_GetPriority(session->getKovqvQueue(), &priority) == KOVQV_OK;
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("Session Name", session->getSessionName());
    row.append("Session Type", sessionType(*session));
    row.append("KovqvQueue Size", counted ? static_cast<int>(count) : -1);
    row.append("KovqvQueue Priority", prioritised ? static_cast<int>(priority) : -1);
    output.append(row);
  }
}

// ---- reviewLedger ----

MVrekStandardMethod_reviewLedger::MVrekStandardMethod_reviewLedger(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "reviewLedger", agent), m_outTree(nullptr), m_index(0) {}

void MVrekStandardMethod_reviewLedger::processMethodInvocation(const MTree& input, MTree& output) {
  const MBasicString sessionName = argument(input, "Session Name");
  MBasicString subject = argument(input, "Subject");
  if (subject.empty()) subject = ">";
  m_index = 0;
  if (!sessionName.empty()) {
    const MQvSession* session = MQvSession::downCast(m_app->getComponentByName(sessionName));
    // A component that is not a session and a session of another protocol, M_QVCMQ included, get
    // the same error.
    if (session == nullptr || session->getCommProtocol() != M_QVCM) {
      throw MException("No such cm session: " + sessionName);
    }
    reviewLedger(session, subject, 0, output);
    return;
  }
  for (const MQvSession* session : busSessions("")) {
    // Without a name, sessions of other protocols are passed over instead of raising the error
    // above.
    if (session->getCommProtocol() == M_QVCM) reviewLedger(session, subject, 0, output);
  }
}

void MVrekStandardMethod_reviewLedger::reviewLedger(const MQvSession* session, const MBasicString& subject, int,
                                                    MTree& output) {
  m_outTree = &output;
  const kovqvcmTransport transport = session->getKovqvcmTransport();
  if (transport == 0) throw MException("cm Transport not found: " + session->getSessionName());
  m_sessionName = session->getSessionName();
  m_failure = nullptr;
  // `this` travels as the closure and comes back to the callback, which runs while this call is in
  // progress; the output and session name must therefore be set beforehand.
  const kovqv_status status = kovqvcmTransport_ReviewLedger(transport, &MKovqvcmReviewCallback, subject.c_str(), this);
  // The tree belongs to the caller, so the pointer is dropped as soon as the review is over;
  // `processReviewEvent` ignores entries that arrive without it.
  m_outTree = nullptr;
  // Looked at before the status, because an exception caught in the callback says more than the
  // status of a review it cut short. The member is emptied before rethrowing so that the method
  // does not hold on to the exception.
  if (m_failure) {
    std::exception_ptr failure = m_failure;
    m_failure = nullptr;
    std::rethrow_exception(failure);
  }
  if (status != KOVQV_OK) {
    MRaiseQvStatus(status, MBasicString(), "MVrekStandardMethod", __LINE__, MRaiseJoin::Direct);
  }
}

void MVrekStandardMethod_reviewLedger::processReviewEvent(const MBasicString& subject, __kovqvMsg* entry) {
  // Rows exist only for a review in progress.
  if (m_outTree == nullptr || entry == nullptr) return;
  uint64_t lastSent = 0;
  uint32_t totalMessages = 0;
  uint32_t totalSize = 0;
  // All three figures are required: if one cannot be read, the entry is left out without an error
  // and the review goes on.
  if (kovqvMsg_GetU64Ex(entry, "seqno_last_sent", &lastSent, 0) != KOVQV_OK ||
      kovqvMsg_GetU32Ex(entry, "total_msgs", &totalMessages, 0) != KOVQV_OK ||
      kovqvMsg_GetU32Ex(entry, "total_size", &totalSize, 0) != KOVQV_OK) {
    return;
  }
  uint32_t fields = 0;
  if (kovqvMsg_GetNumFields(entry, &fields) != KOVQV_OK || fields == 0) return;
  // The column is a 32-bit integer, so only the low half of the sequence number is kept:
  // 4294967301 becomes 5.
  const int32_t sent = static_cast<int32_t>(static_cast<uint32_t>(lastSent));
  auto appendRow = [&](const MBasicString& listener, int32_t confirmed, int32_t unacknowledged) {
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("Session Name", m_sessionName);
    row.append("Subject", subject);
    row.append("Last Sent Message", static_cast<int>(sent));
    row.append("Total Messages", static_cast<int>(totalMessages));
    row.append("Total Size", static_cast<int>(totalSize));
    row.append("Listener Session Name", listener);
    row.append("Last Confirmed", static_cast<int>(confirmed));
    row.append("Unacknowledged Messages", static_cast<int>(unacknowledged));
    row.append("Line", ++m_index);
    m_outTree->append(row);
  };
  bool listed = false;
  // Several fields can carry the name "listener", so the entry is walked by index; a lookup by
  // name would not tell them apart.
  for (uint32_t i = 0; i < fields; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(entry, &field, i) != KOVQV_OK) continue;
    // The type is checked before `field.data.msg` is read as a nested message.
    if (field.name == nullptr || std::strcmp(field.name, "listener") != 0 || field.type != KOVQVMSG_MSG) continue;
    const char* name = nullptr;
    uint64_t lastConfirmed = 0;
    // A listener lacking its name or confirmed number is skipped; if that happens to all of them,
    // the entry ends in the row without listener.
    if (kovqvMsg_GetStringEx(field.data.msg, "name", &name, 0) != KOVQV_OK ||
        kovqvMsg_GetU64Ex(field.data.msg, "last_confirmed", &lastConfirmed, 0) != KOVQV_OK) {
      continue;
    }
    const int32_t confirmed = static_cast<int32_t>(static_cast<uint32_t>(lastConfirmed));
    // Subtracting as unsigned keeps the difference right across the 32-bit cut: 4294967301 sent
    // and 4294967290 confirmed are held as 5 and -6, and the result is 11.
    appendRow(name != nullptr ? name : "", confirmed,
              static_cast<int32_t>(static_cast<uint32_t>(sent) - static_cast<uint32_t>(confirmed)));
    listed = true;
  }
  // Keeps an entry without a usable listener visible; -1 sets "nothing confirmed" apart from a
  // confirmed number of 0.
  if (!listed) appendRow("", -1, 0);
}

void* MKovqvcmReviewCallback(unsigned int, const char* subject, __kovqvMsg* entry, void* closure) {
  MVrekStandardMethod_reviewLedger* method = static_cast<MVrekStandardMethod_reviewLedger*>(closure);
  // Nothing may leave into the bus library: a failure ends the review and is raised
  // once it has returned.
  try {
    method->processReviewEvent(subject != nullptr ? subject : "", entry);
    return nullptr;
  } catch (...) {
    method->m_failure = std::current_exception();
    // The non-null return ends the review, while the null above lets it go on to the next entry.
    // `reviewLedger` finds the stored exception afterwards.
    return method;
  }
}
