// A sink that publishes every trace line as one bus message on a subject, through the
// transport of a bus session of the application: the wire envelope of the bus form
// (without a GUID) around a body holding the line in "^TRACE_MESSAGE^", and the tree
// of a tree line in "traceData". Nothing is buffered or retried.
//
// The session is looked up once, by name, at construction; the application's component
// registry owns both the session and this sink.
#ifndef TRACE_MQVSINK_H
#define TRACE_MQVSINK_H

#include "trace/MSink.h"

class MMarshaller;
class MTree;

class MQvSink : public MSink {
 public:
  static const char* const s_pcClassName;  // "MQvSink"

  // The component's errors pass; a session name that names no bus session raises
  // M_ERR_USAGE_NOT_A_SESSION.
  MQvSink(MApp* app, const MBasicString& sinkName, const MBasicString& sessionName, const MBasicString& subject);
  ~MQvSink() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSink::instanceOf(name); }
  // "Subject = " and the subject.
  MBasicString getDescription() const override;

  // Bus failures raise M_ERR_QV with the bus library's status text.
  void write(const MBasicString& line) override;
  void write(const MBasicString& line, const MTree& tree) override;
  const MBasicString& getSinkName() const override { return m_sinkName; }

  virtual const MBasicString& getSubjectName() const { return m_subject; }
  // The next line goes to the new subject. Not while a line is written.
  virtual void setSubjectName(const MBasicString& subject) { m_subject = subject; }

  static MQvSink* downCast(MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<MQvSink*>(sink) : nullptr;
  }
  static const MQvSink* downCast(const MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<const MQvSink*>(sink) : nullptr;
  }

 private:
  void publish(const MTree& body);

  MBasicString m_sinkName;
  MBasicString m_subject;
  MMarshaller* m_pMarshaller;  // owned; stamps no GUID
  unsigned int m_uiTransport;  // the session's transport, taken at construction
};

#endif
