// A sink that writes each line to an open standard I/O stream (standard output or
// standard error as the trace configuration gives it). The stream stays the caller's:
// the sink flushes it after every line but never closes it.
#ifndef TRACE_MSTDIOSINK_H
#define TRACE_MSTDIOSINK_H

#include "trace/MSink.h"

#include <cstdio>

class MStdioSink : public MSink {
 public:
  static const char* const s_pcClassName;  // "MStdioSink"

  MStdioSink(MApp* app, FILE* stream, const MBasicString& name);
  MStdioSink(MComponentRegistry* registry, FILE* stream, const MBasicString& name);
  ~MStdioSink() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSink::instanceOf(name); }
  MBasicString getDescription() const override { return MBasicString("Sink Type: StdioSink."); }

  // The line and a line end in one output call, then a flush; a failed write raises
  // M_ERR_TRACE_SINK_FILE_WRITE_ERROR and the line is lost.
  void write(const MBasicString& line) override;
  // The line, directly followed by the tree's text form and a line end.
  void write(const MBasicString& line, const MTree& tree) override;

  static MStdioSink* downCast(MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<MStdioSink*>(sink) : nullptr;
  }
  static const MStdioSink* downCast(const MSink* sink) {
    return sink != nullptr && sink->instanceOf(s_pcClassName) ? static_cast<const MStdioSink*>(sink) : nullptr;
  }

 private:
  void put(const char* first, const char* second);

  FILE* m_pStream;  // not owned
};

#endif
