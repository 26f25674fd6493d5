// A JMS consumer whose connection fails under it: receives raise nothing, and the
// application hears of it by one "RECEIVE_FAILED" advisory per run of failures (CTest
// puts the test build of the JMS client library, which can break a connection, on the
// search path).
#include "JmsSubscribeSupport.h"
#include "trace/AdvisoryTestSupport.h"

#include "jms/MJmsConnection.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fails the connection under its users, leaving its handle to its owner.
void breakConnection(MJmsSession* session) {
  void* library = dlopen("libkovdlx64.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library);
  using Break = kovdlx_status (*)(__kovdlxConnection*);
  auto breakIt = reinterpret_cast<Break>(dlsym(library, "kovdlxTest_BreakConnection"));
  ASSERT_NE(nullptr, breakIt) << "the test build of the library is not on the search path";
  EXPECT_EQ(KOVDLX_OK, breakIt(session->getJmsSessionImpl()->getJmsConnection()->getJmsConnection()));
  dlclose(library);
}

TEST(JmsReceiveFailure, OneAdvisoryPerRunOfFailuresAndAGoodReceiveRearmsIt) {
  jmssub::JmsApp app("JmsReceiveFailure.Broken");
  advisorytest::RawListener advisories(KOVQV_PROCESS_TRANSPORT, "_SDK.TestApp.inst.>");
  ASSERT_TRUE(advisories.ok());
  jmssub::Keeper keeper;
  jmssub::subscriber(app, "sub", jmssub::endpoint("orders"))->addListener(&keeper);
  breakConnection(app.session);

  // Many failing receives in a row: one advisory.
  app.serveFor(300);
  advisories.await(1);
  advisories.await(2, 0.3);
  ASSERT_EQ(1u, advisories.received.size());
  const advisorytest::RawMessage& first = advisories.received[0];
  EXPECT_EQ("_SDK.TestApp.inst.ERROR.JMS.RECEIVE_FAILED", first.subject);
  const std::string text = first.text("ADV_MSG");
  EXPECT_EQ(0u, text.find("Consumer receive failed. JMS Error: ")) << text;
  EXPECT_NE(std::string::npos, text.find(", SessionName: jms, Destination: orders")) << text;
  EXPECT_TRUE(keeper.types.empty());

  // A working consumer in between: each of its receives (timed out, not failed) lets
  // the next failure report again.
  new MJmsSession(&app.app(), "jms2", jmssub::memSpec("JmsReceiveFailure.Good"));
  MJmsEndpointSpec good = jmssub::endpoint("orders");
  good.setSessionName("jms2");
  jmssub::subscriber(app, "good", good)->addListener(&keeper);
  app.serveFor(300);
  advisories.await(3, 1.0);
  EXPECT_GE(advisories.received.size(), 3u);
}

}  // namespace
