// A sink that hands every trace line to a monitoring micro-agent as a notification,
// typed by the role that produced the line: "errorRole" ERROR (ID 2), "warnRole"
// WARNING (ID 1), any other role INFO (ID 0). The agent drops lines until it has been
// started. The agent is not owned and must outlive the sink.
#ifndef TRACE_MVREKSINK_H
#define TRACE_MVREKSINK_H

#include "trace/MSink.h"

class MTree;
// The micro-agent lies above the trace layer; the sink only holds and calls it.
class MVrekMicroAgent;
enum MVrekNotificationType : int;

class MVrekSink : public MSink {
 public:
  static const char* const s_pcClassName;  // "MVrekSink"

  // The agent is the component of that name whose class name is "MVrekMicroAgent";
  // none raises M_ERR_USAGE_NOT_A_VREK_MICRO_AGENT. The component's errors pass.
  MVrekSink(MApp* app, const MBasicString& sinkName, const MBasicString& microAgentName);
  MVrekSink(MApp* app, const MBasicString& sinkName, const MVrekMicroAgent& agent);
  ~MVrekSink() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSink::instanceOf(name); }
  // "MicroAgentName = " and the agent's name.
  MBasicString getDescription() const override;

  // As from "infoRole".
  void write(const MBasicString& line) override;
  void write(const MBasicString& line, const MTree& tree) override;
  // The agent's bus failures pass.
  virtual void write(const MBasicString& line, const MBasicString& role);
  // The text is the line directly followed by the tree's text form.
  virtual void write(const MBasicString& line, const MTree& tree, const MBasicString& role);
  const MBasicString& getSinkName() const override { return m_sinkName; }

  static MVrekNotificationType convertRoleToVrekNotificationType(const MBasicString& role);

  static MVrekSink* downCast(MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<MVrekSink*>(sink) : nullptr;
  }
  static const MVrekSink* downCast(const MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<const MVrekSink*>(sink) : nullptr;
  }

 private:
  const MVrekMicroAgent* m_pAgent;  // not owned
  MApp* m_pApp;               // not owned; cleared by the destructor
  MBasicString m_sinkName;
  int m_notificationIds[3];   // by notification type: 0, 1, 2
};

#endif
