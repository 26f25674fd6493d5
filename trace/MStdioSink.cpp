/*
 * Prints trace lines on a stdio stream that the caller supplies and that the sink does not close
 * when destroyed. Both write overloads pass put two parts, the second ending the line, and put
 * prints them together and flushes.
 */
#include "trace/MStdioSink.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "message/MTree.h"

const char* const MStdioSink::s_pcClassName = "MStdioSink";

MStdioSink::MStdioSink(MApp* app, FILE* stream, const MBasicString& name) : MSink(app, name), m_pStream(stream) {}

MStdioSink::MStdioSink(MComponentRegistry* registry, FILE* stream, const MBasicString& name)
    : MSink(registry, name), m_pStream(stream) {}

MStdioSink::~MStdioSink() { leaveFacades(); }

void MStdioSink::write(const MBasicString& line) { put(line.c_str(), "\n"); }

void MStdioSink::write(const MBasicString& line, const MTree& tree) {
  MBasicString text = tree.toString();
  text += "\n";
  put(line.c_str(), text.c_str());
}

void MStdioSink::put(const char* first, const char* second) {
  // One output call per line, so that sinks of other facades sharing the stream never
  // split it.
  if (m_pStream == nullptr || fprintf(m_pStream, "%s%s", first, second) < 0) {
    // Also reached for a null stream, which the constructors accept without complaint.
    M_THROW_FROM("S/MStdioSink", M_ERR_TRACE_SINK_FILE_WRITE_ERROR, "");
  }
  fflush(m_pStream);
}
