// The standard-stream sink: what it writes, how a failing stream is reported, and that
// the stream stays the caller's.
#include "trace/MStdioSink.h"

#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "trace/MTrace.h"
#include "trace/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using testsupport::raisedBy;

// Everything written to the file so far, read through a second descriptor, so that
// only what the sink flushed is seen.
std::string contentsOf(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

class StdioSinkFile : public ::testing::Test {
 protected:
  StdioSinkFile() {
    char name[] = "/tmp/stdiosinkXXXXXX";
    const int fd = mkstemp(name);
    path = name;
    stream = fdopen(fd, "w");
  }
  ~StdioSinkFile() override {
    if (stream != nullptr) fclose(stream);
    unlink(path.c_str());
  }
  std::string path;
  FILE* stream = nullptr;
  MComponentRegistry registry;
};

TEST_F(StdioSinkFile, WritesTheLineAndALineEndAndFlushesAtOnce) {
  MStdioSink* sink = new MStdioSink(&registry, stream, "out");
  sink->write("abc");
  EXPECT_EQ("abc\n", contentsOf(path));
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("n", 1);
  sink->write("stamp ", tree);
  EXPECT_EQ(std::string("abc\nstamp ") + tree.toString().c_str() + "\n", contentsOf(path));
  EXPECT_EQ(MBasicString("Sink Type: StdioSink."), sink->getDescription());
  // Deleting the sink leaves the stream open for its owner.
  delete sink;
  EXPECT_GE(fprintf(stream, "after"), 0);
  EXPECT_EQ(0, fflush(stream));
  EXPECT_EQ(std::string("abc\nstamp ") + tree.toString().c_str() + "\nafter", contentsOf(path));
}

TEST_F(StdioSinkFile, AStreamThatCannotBeWrittenRaisesTheSinkWriteError) {
  FILE* readOnly = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, readOnly);
  MStdioSink* sink = new MStdioSink(&registry, readOnly, "ro");
  for (int i = 0; i < 2; ++i) {  // nothing is kept from the failed line
    const MException raised = raisedBy([&] { sink->write("abc"); });
    EXPECT_TRUE(raised.isCode(M_ERR_TRACE_SINK_FILE_WRITE_ERROR));
    EXPECT_EQ(MBasicString("Error when writing to the sink file"), raised.getDescription(0));
    EXPECT_NE(std::string::npos, std::string(raised.getDescription(1).c_str()).find("File = S/MStdioSink"));
  }
  EXPECT_TRUE(raisedBy([&] { sink->write("abc", MTree(M_YXQV_MESSAGE_FORMAT)); })
                  .isCode(M_ERR_TRACE_SINK_FILE_WRITE_ERROR));
  MStdioSink* noStream = new MStdioSink(&registry, nullptr, "none");
  EXPECT_TRUE(raisedBy([&] { noStream->write("abc"); }).isCode(M_ERR_TRACE_SINK_FILE_WRITE_ERROR));

  // Through the facade the failure goes to standard error and the good sink is served.
  MStdioSink* good = new MStdioSink(&registry, stream, "good");
  MTrace trace("t");
  trace.addMapping("infoRole", *sink);
  trace.addMapping("infoRole", *good);
  testing::internal::CaptureStderr();
  trace.info(MBasicString("line"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("Code = YXSDKC-0120"));
  const std::string written = contentsOf(path);
  EXPECT_EQ("line\n", written.substr(written.size() - 5));
  delete sink;
  fclose(readOnly);
}

TEST_F(StdioSinkFile, ClassChecksAndDuplicateNames) {
  MStdioSink* sink = new MStdioSink(&registry, stream, "out");
  tracetest::RecordingSink* other = new tracetest::RecordingSink(&registry, "rec");
  EXPECT_TRUE(sink->instanceOf(MStdioSink::s_pcClassName));
  EXPECT_TRUE(sink->instanceOf(MSink::s_pcClassName));
  EXPECT_FALSE(sink->instanceOf(MComponent::s_pcClassName));
  EXPECT_FALSE(sink->instanceOf("MStdioSink"));  // the constant itself, not its text
  EXPECT_EQ(sink, MStdioSink::downCast(static_cast<MSink*>(sink)));
  EXPECT_EQ(nullptr, MStdioSink::downCast(static_cast<MSink*>(other)));
  EXPECT_EQ(other, MSink::downCast(static_cast<MComponent*>(other)));
  EXPECT_EQ(nullptr, MSink::downCast(static_cast<MComponent*>(nullptr)));
  EXPECT_EQ(MBasicString("out"), sink->getSinkName());
  EXPECT_TRUE(raisedBy([&] { MStdioSink again(&registry, stream, "out"); }).isCode(M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT));
}

}  // namespace
