// A trace sink that publishes every trace line as one JMS text message on a destination,
// through a producer on a JMS session of the application: the body "traceMessage=" and
// the line, followed by ";traceData=" and a tree's text body for a line with a tree.
// Messages go out with reliable delivery in the envelope of the XML form over JMS.
//
// The session is looked up once, by name, at construction and must outlive the sink;
// the application's component registry owns both, and deletes JMS sinks before sessions.
// No lock of its own: the trace facade calls it under its trace mutex.
#ifndef JMS_MJMSSINK_H
#define JMS_MJMSSINK_H

#include "trace/MSink.h"
#include "transport/MJmsEndpointSpec.h"

#include <memory>

class MException;
class MJmsProducer;
class MJmsSession;
class MTree;

class MJmsSink : public MSink {
 public:
  static const char* const s_pcClassName;  // "MJmsSink"

  // A session name that names no JMS session raises M_ERR_USAGE_NOT_A_SESSION and leaves
  // the sink name free. A producer that cannot be built leaves a sink whose writes raise
  // that construction error.
  MJmsSink(MApp* app, const MBasicString& sinkName, const MBasicString& sessionName,
           const MBasicString& destinationName);
  ~MJmsSink() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSink::instanceOf(name); }
  // "Destination name = " and the destination given at construction.
  MBasicString getDescription() const override;

  // A failed send raises M_ERR_JMS: "networkSink ", the sink name, ": " and the cause.
  void write(const MBasicString& line) override;
  // Only a tree of the XML form over JMS: any other raises
  // M_ERR_TRACE_SINK_FILE_WRITE_ERROR and sends nothing. The tree itself is not sent.
  void write(const MBasicString& line, const MTree& tree) override;
  // Sends the tree as it is.
  void write(const MTree& tree);
  const MBasicString& getSinkName() const override { return m_sinkName; }

  // The destination given at construction, also after setDestinationName.
  virtual const MBasicString& getDestinationName() const { return m_destinationName; }
  // Later messages go to the new destination; a name the producer refuses is dropped.
  virtual void setDestinationName(const MBasicString& name);

  static MJmsSink* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MJmsSink*>(component) : nullptr;
  }
  static const MJmsSink* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MJmsSink*>(component)
                                                                        : nullptr;
  }
  static MJmsSink* downCast(MSink* sink) { return downCast(static_cast<MComponent*>(sink)); }
  static const MJmsSink* downCast(const MSink* sink) { return downCast(static_cast<const MComponent*>(sink)); }

 private:
  void writeBody(const MBasicString& body);

  MBasicString m_sinkName;
  MBasicString m_destinationName;
  MJmsSession* m_pSession;  // not owned
  // Declared before the producer, which refers to it for its whole life.
  MJmsEndpointSpec m_spec;
  std::unique_ptr<MJmsProducer> m_pProducer;
  // Why there is no producer; null while there is one.
  std::unique_ptr<MException> m_pConstructionError;
};

#endif
