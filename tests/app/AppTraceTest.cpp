// The application's trace facade: made at start-up under the application and instance
// names, replaced by an adapter's own, and let go by the body; the tracking prefix
// under the same names.
#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "app/runtime/MSDKAppImpl.h"
#include "message/MTrackingInfo.h"
#include "support/RaisedBy.h"
#include "tests/app/AppTestSupport.h"
#include "trace/MSink.h"
#include "trace/MTrace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class LastLine : public MSink {
 public:
  LastLine(MApp* app, const char* name) : MSink(app, name) {}
  LastLine(MComponentRegistry* registry, const char* name) : MSink(registry, name) {}
  MBasicString getDescription() const override { return "last line"; }
  void write(const MBasicString& line) override { last = line.c_str(); }
  void write(const MBasicString& line, const MTree&) override { last = line.c_str(); }
  std::string last;
};

TEST(AppTrace, StartMakesTheTraceTheBodyOwnsAndAnAdaptersTraceStaysTheAdapters) {
  MAppProperties properties;
  apptest::fillValid(properties, "/a/b/c");
  apptest::TestApp app(&properties);
  EXPECT_EQ(nullptr, app.getTrace());
  app.start(0);
  MTrace* own = app.getTrace();
  ASSERT_NE(nullptr, own);
  LastLine* sink = new LastLine(&app, "last");
  own->addMapping("infoRole", *sink);
  own->debug(MBasicString("infoRole"), "up", nullptr, nullptr);
  EXPECT_NE(std::string::npos, sink->last.find(" TestApp.c Info [Application] YXSDKC-0000 up  "));

  EXPECT_TRUE(testsupport::raisedBy([&] { app.setTrace(nullptr); }).isCode(M_ERR_USAGE_NULL_PARAMETER));
  MTrace adapters("mine");
  app.setTrace(&adapters);  // the body's own trace goes, and lets go of the sink
  EXPECT_EQ(&adapters, app.getTrace());
  app.setTrace(&adapters);
  MSDKAppImpl* body = MSDKAppImpl::downCast(app.getAppImpl());
  ASSERT_NE(nullptr, body);
  EXPECT_TRUE(body->detachTrace());
  EXPECT_EQ(&adapters, app.getTrace());
  app.stop();
}

TEST(AppTrace, DetachDeletesTheBodysOwnTrace) {
  MAppProperties properties;
  apptest::fillValid(properties);
  apptest::TestApp app(&properties);
  app.start(0);
  MSDKAppImpl* body = MSDKAppImpl::downCast(app.getAppImpl());
  ASSERT_NE(nullptr, body);
  EXPECT_TRUE(body->detachTrace());
  EXPECT_EQ(nullptr, app.getTrace());
  app.stop();
}

// The name a trace stamps on its lines.
std::string stampedName(MTrace& trace) {
  MComponentRegistry registry;
  LastLine sink(&registry, "stamp");
  trace.addMapping("infoRole", sink);
  trace.debug(MBasicString("infoRole"), "x", nullptr, nullptr);
  trace.removeMapping("infoRole", "stamp");
  const std::string::size_type end = sink.last.find(" Info ");
  const std::string::size_type begin = sink.last.rfind(' ', end - 1);
  return end == std::string::npos || begin == std::string::npos ? sink.last : sink.last.substr(begin + 1, end - begin - 1);
}

TEST(AppTrace, TheTraceAndTheTrackingPrefixNameTheApplicationAndItsInstance) {
  const MBasicString before = MTrackingInfo::getTrackingInfoPrefix();
  {
    // Started with an instance id of its own.
    MAppProperties properties;
    apptest::fillValid(properties);
    properties.set(MAppProperties::INSTANCEID, "inst1");
    apptest::TestApp app(&properties);
    app.start(0);
    ASSERT_NE(nullptr, app.getTrace());
    EXPECT_EQ("TestApp.inst1", stampedName(*app.getTrace()));
    EXPECT_EQ(MBasicString("TestApp.inst1"), MTrackingInfo::getTrackingInfoPrefix());
    app.stop();
  }
  {
    // The steps of a body whose instance id is still empty: the trace falls back on the
    // configuration's last segment, the prefix does not.
    MAppProperties properties;
    apptest::fillValid(properties, "/kovra/private/adapter/inst2");
    apptest::TestApp app(&properties);
    MSDKAppImpl* body = MSDKAppImpl::downCast(app.getAppImpl());
    ASSERT_NE(nullptr, body);
    body->InitializeTrace();
    body->setTrackingInfoPrefix();
    ASSERT_NE(nullptr, app.getTrace());
    EXPECT_EQ("TestApp.inst2", stampedName(*app.getTrace()));
    EXPECT_EQ(MBasicString("TestApp."), MTrackingInfo::getTrackingInfoPrefix());
  }
  MTrackingInfo::setTrackingInfoPrefix(before);
}

}  // namespace
