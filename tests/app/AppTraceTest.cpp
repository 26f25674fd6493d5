// The application's trace facade: made at start-up under the application and instance
// names, replaced by an adapter's own, and let go by the body.
#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "app/MSDKAppImpl.h"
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

}  // namespace
