// The standard methods that report run-time figures.
//
//   "getPerformanceMetrics" ("Endpoint Name", "Reset") throughput of one endpoint, or of
//                           every activity followed by "TOTAL_RECEIVED" and "TOTAL_SENT"
//   "getServerLatency"      ("Server Name") request latency of one activity, or of every
//                           activity followed by "TOTAL_SERVERS"
//   "getQvQueueInfo"        ("Session Name") event count and priority of each bus
//                           session's queue
//   "reviewLedger"          ("Session Name", "Subject") per certified session and subject,
//                           what was sent and what each registered listener confirmed
//
// The two figure methods exist only when the performance monitor was on as the methods
// were registered. Both clear the one monitor they read: "getServerLatency" always, and
// "getPerformanceMetrics" unless "Reset" is given and is not exactly "true".
#ifndef AGENT_MVREKSTANDARDMETRICSMETHODS_H
#define AGENT_MVREKSTANDARDMETRICSMETHODS_H

#include "agent/MVrekStandardMethod.h"

#include <exception>

class MMetricsSummary;
typedef struct __kovqvMsg __kovqvMsg;

class MVrekStandardMethod_getPerformanceMetrics : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getPerformanceMetrics(const MApp* app, MVrekMicroAgent& agent);
  // A name (blanks around it ignored) that is no endpoint's activity gives no rows.
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // Appends the row of one summary.
  virtual void InsertRow(const MMetricsSummary& summary, MTree& output) const;
};

class MVrekStandardMethod_getServerLatency : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getServerLatency(const MApp* app, MVrekMicroAgent& agent);
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // Appends the row of one summary.
  virtual void InsertRow(const MMetricsSummary& summary, MTree& output) const;
};

class MVrekStandardMethod_getQvQueueInfo : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getQvQueueInfo(const MApp* app, MVrekMicroAgent& agent);
  // An unknown session name gives no rows; a figure the bus cannot report reads -1.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekStandardMethod_reviewLedger : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_reviewLedger(const MApp* app, MVrekMicroAgent& agent);
  // With a session name, that certified session ("No such cm session: " and the name
  // when it is none); without, every certified session. An empty subject reviews every
  // subject. "Line" counts the rows of the call from 1.
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // The rows of one ledger entry: one per listener, or one without listener. An entry
  // that cannot be read, or one outside a review, gives none.
  virtual void processReviewEvent(const MBasicString& subject, __kovqvMsg* entry);
  // Reviews the ledger of one certified session into `output`; the integer is unused.
  void reviewLedger(const MQvSession* session, const MBasicString& subject, int, MTree& output);

 private:
  friend void* MKovqvcmReviewCallback(unsigned int transport, const char* subject, __kovqvMsg* entry,
                                      void* closure);

  MBasicString m_sessionName;  // the session under review
  MTree* m_outTree;            // the call's output while a review runs; not owned
  int m_index;                 // rows of the call so far
  std::exception_ptr m_failure;  // what stopped a review, raised once it has returned
};

// The ledger review's callback: the rows of one entry from the closure's method.
void* MKovqvcmReviewCallback(unsigned int transport, const char* subject, __kovqvMsg* entry, void* closure);

#endif
