// The application object and its two bodies: construction, states, the start prologue,
// the count of started applications and the bus library, the banner, and the tables the
// application owns.
#include "app/MApp.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MGUID.h"
#include "agent/MHostInfo.h"
#include "app/MAdapterServiceInfo.h"
#include "app/MAppImpl.h"
#include "app/runtime/MDefaultAppImpl.h"
#include "app/runtime/MSDKAppImpl.h"
#include "app/runtime/MThinAppImpl.h"
#include "tests/app/AppTestSupport.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using apptest::Args;
using apptest::TestApp;
using apptest::busOpen;
using apptest::fillValid;
using testsupport::raisedBy;

// Copies the text into a standard string, so the tests can search it for a part of the message.
std::string description(const MException& e) { return e.getDescription(0).c_str(); }

// Follows the full body through its life: 1 after construction, 3 while the initialisation hook
// runs, 4 once started and 6 after the stop. The hook records the state because 3 is over by the
// time start returns.
TEST(MAppTest, DefaultBodyRunsOneToFourAndFiveToSixAndStartsAgainAfterStop) {
  MAppProperties properties;
  fillValid(properties);
  TestApp app(&properties);
  ASSERT_NE(nullptr, MDefaultAppImpl::downCast(app.getAppImpl()));
  EXPECT_EQ(1, app.getState());
  EXPECT_FALSE(app.isValid());
  app.stop();  // before start: nothing
  EXPECT_EQ(1, app.getState());

  int stateInHook = 0;
  app.onInit = [&](TestApp& self) {
    stateInHook = self.getState();
    self.stop();  // state 3: nothing
  };
  app.start(0);
  EXPECT_EQ(3, stateInHook);
  EXPECT_EQ(4, app.getState());
  EXPECT_TRUE(app.isValid());
  EXPECT_EQ(1, MSDKAppImpl::getStartedAppCount());

  // A second start in state 4 is refused with an exception and leaves the running application as
  // it was.
  const MException again = raisedBy([&] { app.start(0); });
  EXPECT_TRUE(again.isCode(M_ERR_USAGE_DEPRECATED));
  EXPECT_NE(std::string::npos, description(again).find("MDefaultAppImpl::setCommandLine(...)"));
  EXPECT_EQ(4, app.getState());

  app.stop();
  EXPECT_EQ(6, app.getState());
  EXPECT_EQ(1, app.terminations);
  EXPECT_EQ(0, MSDKAppImpl::getStartedAppCount());
  // In state 6 another stop does nothing, so the termination hook runs once per successful start.
  app.stop();
  EXPECT_EQ(1, app.terminations);

  app.onInit = nullptr;
  // State 6 does not end the object's life: a new start runs the initialisation hook again and
  // returns in state 4.
  app.start(2);  // only 1 asks for the loop
  EXPECT_EQ(4, app.getState());
  EXPECT_EQ(2, app.initializations);
  app.stop();
  EXPECT_EQ(6, app.getState());
}

TEST(MAppTest, AFailingHookLeavesStateThreeAndTheApplicationOffTheCount) {
  MAppProperties properties;
  fillValid(properties);
  TestApp app(&properties);
  // The exception leaves start unchanged, so the caller sees the hook's own text. The application
  // is not counted as started.
  app.onInit = [](TestApp&) { throw MException("YXSDKC-0101", "hook failed"); };
  EXPECT_EQ(MBasicString("hook failed"), raisedBy([&] { app.start(0); }).getDescription(0));
  EXPECT_EQ(3, app.getState());
  EXPECT_EQ(0, MSDKAppImpl::getStartedAppCount());
  // Stop ignores state 3, so a hook that fails halfway cannot rely on the termination hook to
  // release what it had acquired.
  app.stop();
  EXPECT_EQ(0, app.terminations);
}

// Bodies whose start fails in one named step, over an application that owns them.
template <class Body>
class FailingBody : public Body {
 public:
  // The body is built before its application exists, so it gets null here and the real pointer
  // later through belongTo.
  FailingBody(const MAppProperties* properties, std::string step) : Body(properties, nullptr), m_step(step) {}
  // These overrides replace the real steps and do nothing when another step was chosen, so the
  // start reaches the chosen failure without the work of the steps before it.
  void InitializeQV() override { failIf("qv"); }
  void InitializeTrace() override { failIf("trace"); }
  void setTrackingInfoPrefix() override { failIf("tracking"); }
  // The application owning the body exists only after the body: the readers of the
  // configuration build their components for it.
  void belongTo(MApp* app) { this->m_pApp = app; }

 private:
  // Uses the step name as the exception's description, which lets the test confirm that the start
  // failed where it was meant to.
  void failIf(const char* step) {
    if (m_step == step) throw MException("YXSDKC-0101", step);
  }
  std::string m_step;
};

class BodyApp : public MApp {
 public:
  // Takes a finished body instead of properties, which is how a test can put its own body under an
  // application.
  explicit BodyApp(MAppImpl* body) : MApp(body) {}
  void onInitialization() override {}
  void onTermination() override {}
};

TEST(MAppTest, AStartThatFailsLateShowsTheBannerAndLeavesTheCount) {
  const struct {
    bool thin;
    const char* step;
    bool banner;
    int state;
  } cases[] = {
      {false, "qv", false, 1},
      {false, "trace", true, 2},
      {false, "tracking", true, 2},
      {true, "qv", true, 0},  // the thin counter had not moved yet
      {true, "tracking", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.thin ? "thin " : "default ") + c.step);
    MAppProperties properties;
    fillValid(properties);
    // Just one of the two pointers is set in each case. They keep their full type because belongTo
    // is declared in FailingBody and cannot be called through MAppImpl.
    FailingBody<MThinAppImpl>* thinBody = c.thin ? new FailingBody<MThinAppImpl>(&properties, c.step) : nullptr;
    FailingBody<MDefaultAppImpl>* defaultBody =
        c.thin ? nullptr : new FailingBody<MDefaultAppImpl>(&properties, c.step);
    // Both branches need the cast, because the conditional operator finds no common type for two
    // unrelated template classes.
    BodyApp app(c.thin ? static_cast<MAppImpl*>(thinBody) : static_cast<MAppImpl*>(defaultBody));
    if (thinBody != nullptr) thinBody->belongTo(&app);
    if (defaultBody != nullptr) defaultBody->belongTo(&app);
    // The banner goes to standard output. Since raisedBy catches the exception, the capture is
    // always closed again before the checks.
    testing::internal::CaptureStdout();
    const MException raised = raisedBy([&] { app.start(0); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(MBasicString(c.step), raised.getDescription(0));
    EXPECT_EQ(c.banner, printed.find("Application:  TestApp") != std::string::npos) << printed;
    // The state shows how far each start came. The full body fails in "qv" while still in state 1,
    // before the banner; the thin body has already printed its banner there but is still at 0.
    EXPECT_EQ(c.state, app.getState());
    // A failure after the start has begun must leave the process-wide count as it was, or the
    // count would never return to zero.
    EXPECT_EQ(0, MSDKAppImpl::getStartedAppCount());
  }
}

TEST(MAppTest, ThinBodyKeepsItsOwnCounter) {
  MAppProperties properties;
  fillValid(properties);
  // Type 1 selects the thin body; the tests that leave the type alone get the full one.
  properties.setAppType(1);
  {
    TestApp app(&properties);
    // The cast goes down one level at a time, from the general body to the SDK body and then to
    // the thin one.
    ASSERT_NE(nullptr, MThinAppImpl::downCast(MSDKAppImpl::downCast(app.getAppImpl())));
    EXPECT_EQ(nullptr, MDefaultAppImpl::downCast(app.getAppImpl()));
    EXPECT_EQ(0, app.getState());
    app.stop();  // never initialised: 5 and no hook
    EXPECT_EQ(5, app.getState());
    EXPECT_EQ(0, app.terminations);
  }
  TestApp app(&properties);
  // For the full body 1 asks for the event loop; here the call returns and the test goes on in
  // state 4.
  app.start(1);
  EXPECT_EQ(4, app.getState());
  // isValid stays false although the thin counter says 4, so it cannot be used to ask whether a
  // thin application is running.
  EXPECT_FALSE(app.isValid());
  EXPECT_EQ(nullptr, app.getStartUp());
  EXPECT_EQ(MBasicString(""), app.getRepoURL());
  // Unlike the full body, a thin one accepts a second start and runs the hook again. It is still
  // counted once, so the single stop below brings the count back to 0.
  app.start(0);  // the full body's state stays 1
  EXPECT_EQ(2, app.initializations);
  EXPECT_EQ(1, MSDKAppImpl::getStartedAppCount());
  app.stop();
  EXPECT_EQ(6, app.getState());
  EXPECT_EQ(1, app.terminations);
  EXPECT_EQ(0, MSDKAppImpl::getStartedAppCount());
}

TEST(MAppTest, AStoppedThinApplicationRunsNoShutdownFromTheEventLoop) {
  MAppProperties properties;
  fillValid(properties);
  properties.setAppType(1);
  TestApp app(&properties);
  app.stop();  // never initialised: 5 and no hook
  // The event loop must not mistake state 5 for a shutdown still to be done: it returns false and
  // runs no termination hook.
  EXPECT_FALSE(app.nextEvent(10));
  EXPECT_EQ(5, app.getState());
  EXPECT_EQ(0, app.terminations);
}

TEST(MAppTest, ConstructionRefusesInvalidPropertiesAndTheBodilessType) {
  MAppProperties properties;
  // The version is missing, which is what makes these properties invalid.
  properties.setAppName("x");
  properties.set(MAppProperties::PASSWORD, "hidden");
  std::unique_ptr<TestApp> app;
  const MException invalid = raisedBy([&] { app.reset(new TestApp(&properties)); });
  EXPECT_TRUE(invalid.isCode(M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR));
  // The message quotes the properties in their text form, so the masking done there is what keeps
  // the password out of the exception.
  EXPECT_NE(std::string::npos, description(invalid).find("MAppProperties not valid :" +
                                                         std::string(properties.toString().c_str())));
  EXPECT_EQ(std::string::npos, description(invalid).find("hidden"));

  fillValid(properties);
  // The properties are valid now, so the refusal comes from type 2 alone, which has no body.
  properties.setAppType(2);
  EXPECT_TRUE(raisedBy([&] { app.reset(new TestApp(&properties)); }).isCode(M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR));
  EXPECT_EQ(nullptr, app);
}

// A configuration URL without a leading slash is put under "/kovra/private/adapter/", while an
// absolute one is kept. The instance id is the last part of that URL unless the property names
// one, and a command-line option wins over both. With "-system:configurl /x/y" the URL is "/x/y"
// and the id "y". An option without a value changes nothing.
TEST(MAppTest, ConfigurationUrlAndInstanceIdDefaults) {
  const struct {
    const char* configUrl;
    const char* instanceProperty;  // null: not set
    std::vector<const char*> extraArgs;
    const char* expectedUrl;
    const char* expectedInstance;
    const char* startError = nullptr;  // null: the start succeeds
  } cases[] = {
      {"inst", nullptr, {}, "/kovra/private/adapter/inst", "inst"},
      {"/a/b/c", nullptr, {}, "/a/b/c", "c"},
      // The folder itself holds no document element: the start fails reading it.
      {"", nullptr, {}, "/kovra/private/adapter/", "", M_ERR_CONFIG_MISSING_DOC_NAME_TAG},
      {"inst", "fromProperty", {}, "/kovra/private/adapter/inst", "fromProperty"},
      {"inst", "fromProperty", {"-system:instanceid", "fromOption"}, "/kovra/private/adapter/inst", "fromOption"},
      {"inst", nullptr, {"-system:configurl", "/x/y"}, "/x/y", "y"},
      {"inst", nullptr, {"-system:instanceid"}, "/kovra/private/adapter/inst", "inst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configUrl);
    MAppProperties properties;
    fillValid(properties, c.configUrl);
    if (c.instanceProperty != nullptr) properties.set(MAppProperties::INSTANCEID, c.instanceProperty);
    std::vector<std::string> texts = {"prog"};
    for (const char* extra : c.extraArgs) texts.push_back(extra);
    std::vector<char*> argv;
    // Pointers are taken after the last text has been added, because a growing vector may move its
    // strings and leave earlier pointers dangling.
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    // The command line has to be in place before the application is built from the properties. The
    // closing null is not counted.
    properties.setCommandLine(static_cast<long>(texts.size()), argv.data());
    TestApp app(&properties);
    if (c.startError != nullptr) {
      // The failing start still prints its banner, which is captured and thrown away to keep the
      // test output readable.
      testing::internal::CaptureStdout();
      EXPECT_TRUE(raisedBy([&] { app.start(0); }).isCode(c.startError));
      testing::internal::GetCapturedStdout();
    } else {
      app.start(0);
    }
    // The URL and the id are settled before the configuration is read, so they are checked even
    // where the start failed.
    EXPECT_EQ(MBasicString(c.expectedUrl), app.getConfigURL());
    EXPECT_EQ(MBasicString(c.expectedInstance), app.getInstanceId());
    app.stop();
  }
}

TEST(MAppTest, BannerLayoutOncePerBody) {
  MAppProperties properties;
  fillValid(properties, "/cfg/inst");
  properties.setRepoURL("repo.dat");
  TestApp app(&properties);
  testing::internal::CaptureStdout();
  app.printBanner();
  // The second call must print nothing, since the expected text below holds a single banner.
  app.printBanner();
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string stars(58, '*');
  const std::string expected = "\n\n" + stars +
                               "\nApplication:  TestApp"
                               "\n    RepoURL:  repo.dat"
                               "\n  ConfigURL:  /cfg/inst"
                               "\n    Version:  1.2.3"
                               "\nInformation:  Test adapter\n" +
                               std::string(58, '-') + "\n  Developed with KOVRA Linkwright 5.4.1.18" +
                               "\n  Copyright (c) KOVRA. All rights reserved." +
                               "\n  Use is subject to the terms of the KOVRA licence agreement.\n" + stars + "\n\n";
  EXPECT_EQ(expected, printed);

  for (const char* show : {"false", "False"}) {
    SCOPED_TRACE(show);
    MAppProperties other;
    fillValid(other);
    other.set(MAppProperties::SHOWBANNER, show);
    TestApp shown(&other);
    testing::internal::CaptureStdout();
    shown.printBanner();
    // The comparison with "false" is exact: "False" does not hide the banner.
    EXPECT_EQ(std::string(show) == "false", testing::internal::GetCapturedStdout().empty());
  }
}

TEST(MAppTest, BusLibraryClosesWhenNoStartedApplicationIsLeft) {
  // The bus state belongs to the process, so the test makes sense only if earlier tests left the
  // library closed.
  ASSERT_FALSE(busOpen());
  MAppProperties properties;
  fillValid(properties);
  {
    // Constructing an application is enough to open the bus; no start is needed.
    auto first = std::make_unique<TestApp>(&properties);
    EXPECT_TRUE(busOpen());
    first->start(0);
    {
      // Destroying this second body must not close the library while the first application is
      // still counted as started.
      TestApp second(&properties);  // destroyed while the first is started
    }
    EXPECT_TRUE(busOpen());
    first->stop();
    EXPECT_TRUE(busOpen());  // the first body still holds it
  }
  EXPECT_FALSE(busOpen());
}

TEST(MAppTest, AFailedStartDoesNotKeepTheBusOpen) {
  ASSERT_FALSE(busOpen());
  MAppProperties properties;
  fillValid(properties);
  // "xml" is not a known message format, so the first start fails on its command line before the
  // hook is reached.
  Args args{"prog", "-system:messageformat", "xml"};
  properties.setCommandLine(args.argc(), args.argv());
  {
    TestApp app(&properties);
    EXPECT_TRUE(raisedBy([&] { app.start(0); }).isCode(M_ERR_USAGE_INVALID_COMMANDLINE));
    // This second application gets past the command line in its own way and fails in the hook
    // instead, so an early and a late failure are covered together. Neither is ever stopped.
    TestApp other(&properties);
    other.onInit = [](TestApp&) { throw MException("YXSDKC-0101", "no"); };
    raisedBy([&] { other.start(0); });
  }
  EXPECT_FALSE(busOpen());
}

TEST(MAppDeathTest, DestroyingAStartedApplicationLeavesTheBusOpen) {
  // In this style the child runs the test program afresh instead of continuing from a fork, which
  // matters when threads may be running.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Destroying a started application leaves the bus open and the count at 1 for the rest of the
  // process. The body therefore runs in a child process, where this cannot disturb other tests.
  // The exit code is 0 only if both conditions hold.
  EXPECT_EXIT(
      {
        MAppProperties properties;
        fillValid(properties);
        auto app = std::make_unique<TestApp>(&properties);
        app->start(0);
        app.reset();
        std::exit(busOpen() && MSDKAppImpl::getStartedAppCount() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MAppTest, TheApplicationOwnsItsTablesAndHandsOutCopies) {
  MAppProperties properties;
  fillValid(properties, "/a/b/inst");
  TestApp app(&properties);

  // The getter returns a copy. Renaming the copy leaves the application's own rows alone until
  // setHostInfo stores it back.
  MHostInfo host = app.getHostInfo();
  MList<hostData*>* rows = host.getHostInfoList();
  ASSERT_EQ(3u, rows->size());
  EXPECT_EQ(MBasicString("TestApp"), (*rows)[0]->m_value);
  EXPECT_EQ(MBasicString("Application Instance"), (*rows)[1]->m_name);
  // No instance id was set, so the row shows the last part of "/a/b/inst".
  EXPECT_EQ(MBasicString("inst"), (*rows)[1]->m_value);
  MBasicString renamed("renamed");
  host.setAppName(renamed);
  EXPECT_EQ(MBasicString("TestApp"), (*app.getHostInfo().getHostInfoList())[0]->m_value);
  app.setHostInfo(host);
  EXPECT_EQ(MBasicString("renamed"), (*app.getHostInfo().getHostInfoList())[0]->m_value);

  MAdapterServiceInfo services = app.getAdapterServiceInfo();
  services.Set("quote", "QuotePublisher", "/schemas/Quote");
  MBasicString endpoint;
  MList<MBasicString> schemas;
  EXPECT_FALSE(app.getAdapterServiceInfo().Get("quote", endpoint, schemas));
  app.setAdapterServiceInfo(services);
  // The application took its own copy in the call above, so this later change must not show up in
  // it.
  services.Set("quote", "Other", "x");
  ASSERT_TRUE(app.getAdapterServiceInfo().Get("quote", endpoint, schemas));
  EXPECT_EQ(MBasicString("QuotePublisher"), endpoint);

  // The secure-daemon login data stays the caller's.
  EXPECT_EQ(nullptr, app.getQvSslSpec());

  // Each new identifier belongs to the caller, who has to delete it.
  std::unique_ptr<MGUID> guid(app.newGUID());
  EXPECT_NE(nullptr, guid);
  EXPECT_NE(nullptr, app.getXsdRegistry());
}

TEST(MAppTest, ClassChecksCompareTheConstants) {
  MAppProperties properties;
  fillValid(properties);
  TestApp app(&properties);
  MAppImpl* body = app.getAppImpl();
  EXPECT_STREQ("MDefaultAppImpl", body->getClassName());
  // The check also succeeds for the base classes, provided it is given their own name constants.
  EXPECT_TRUE(body->instanceOf(MSDKAppImpl::s_pcClassName));
  EXPECT_TRUE(body->instanceOf(MAppImpl::s_pcClassName));
  // The text alone is not the class: the address is compared.
  const std::string copy = "MDefaultAppImpl";
  // A separate string with equal characters fails, so callers must pass the class constant and
  // never a name built at run time.
  EXPECT_FALSE(body->instanceOf(copy.c_str()));
  EXPECT_EQ(&app, MApp::downCast(&app));
  EXPECT_EQ(nullptr, MApp::downCast(static_cast<MApp*>(nullptr)));
  EXPECT_EQ(nullptr, MThinAppImpl::downCast(MSDKAppImpl::downCast(body)));
}

}  // namespace
