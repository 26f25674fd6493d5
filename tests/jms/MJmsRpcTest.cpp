// RPC over JMS: a client invokes one-way, synchronously and asynchronously, an RPC server
// on a JMS destination answers, and the reply inboxes of asynchronous calls come and go.
#include "JmsSubscribeSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MDataEvent.h"
#include "jms/MJmsConnection.h"
#include "support/RaisedBy.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MTransformationPlugin.h"
#include "transport/RpcSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using jmssub::JmsApp;
using jmssub::Keeper;
using jmssub::str;
using testsupport::raisedBy;

// The request of `operation` as a format-3 tree, as a JMS client sends it.
MTree jmsRequest(MClassRegistry& registry, const char* operation, int a = 0, int b = 0) {
  MInstance request(&registry, (std::string("/shop/^request^Calc^") + operation).c_str());
  if (std::string(operation) == "add") {
    request.set("a", MInteger(a));
    request.set("b", MInteger(b));
  }
  if (std::string(operation) == "note") request.set("text", MStringData(MBasicString("noted")));
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  request.serialize(tree, M_XMLJMS_MESSAGE_FORMAT, nullptr);
  return tree;
}

// A started application with the operations, a server "calc" serving "add" and "note"
// on "calc.rpc" and a client of it; `threaded` polls the session from a thread of its
// own, for the calls that block the test's thread.
class Rpc {
 public:
  Rpc(const std::string& broker, MJmsConnFactoryType type, bool threaded)
      : app(broker, type, {}, true, threaded), registry(app.app().getClassRegistry()) {
    rpctest::defineOperations(*registry);
    server = new MRpcServer(app.components(), "calc", jmssub::endpoint("calc.rpc"), 1);
    add.reset(new rpctest::AddImpl(&app.app(), "calc"));
    note.reset(new rpctest::NoteImpl(&app.app(), "calc"));
    client = new MRpcClient(app.components(), "client", jmssub::endpoint("calc.rpc"), 0);
    if (threaded) {
      m_poller = std::thread([this] {
        while (!m_stop) app.impl()->processEvent(20);
      });
    }
  }
  ~Rpc() {
    m_stop = true;
    if (m_poller.joinable()) m_poller.join();
  }
  MComponent* inbox(int n) {
    return app.components()->getComponentByName(("_Inbox." + std::to_string(n) + "^client").c_str());
  }

  JmsApp app;
  MClassRegistry* registry;
  MRpcServer* server = nullptr;  // the registry's
  MRpcClient* client = nullptr;  // the registry's
  std::unique_ptr<rpctest::AddImpl> add;
  std::unique_ptr<rpctest::NoteImpl> note;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_poller;
};

TEST(JmsRpc, ASynchronousCallGetsTheServersReplyOnQueuesAndTopicsAndATimeOutRaises) {
  for (MJmsConnFactoryType type : {1, 2}) {
    SCOPED_TRACE(type == 1 ? "queue session" : "topic session");
    Rpc rpc("JmsRpc.Sync" + std::to_string(type), type, true);
    EXPECT_EQ(2, rpc.client->getTransportType());
    const int receivedBefore = rpc.app.components()->getTotalNumMessagesReceived();

    MTree reply(M_XMLJMS_MESSAGE_FORMAT);
    rpc.client->syncInvoke(jmsRequest(*rpc.registry, "add", 2, 3), reply, 3000);
    const MInstance result(rpc.registry, reply, nullptr);
    EXPECT_EQ(rpctest::kAddReply, str(result.getFullName()));
    EXPECT_EQ("5", rpctest::textOf(result, "^returnValue^"));

    // Nobody answers "silent": the call times out, counted as a request without reply.
    const MException timeout = raisedBy([&] { rpc.client->syncInvoke(jmsRequest(*rpc.registry, "silent"), reply, 200); });
    EXPECT_EQ("YXSDKC-0136", str(timeout.getErrorCode()));
    EXPECT_EQ("Rpc invocation timeout", str(timeout.getDescription(0)));
    EXPECT_NE(std::string::npos, str(rpc.client->getDescription()).find("nonvalidating, #req/rep:2/1"))
        << str(rpc.client->getDescription());

    // One-way: no reply expected.
    rpc.client->onewayInvoke(jmsRequest(*rpc.registry, "note"));
    ASSERT_TRUE(rpc.app.serveUntil([&] { return rpc.note->notes.size() == 1; }, 3000));
    EXPECT_EQ("noted", rpc.note->notes[0]);
    EXPECT_NE(std::string::npos, str(rpc.client->getDescription()).find("#req/rep:3/1"));

    // Every request counts at the server and in the registry's total, as does the
    // client's one reply.
    EXPECT_EQ(3, rpc.server->getNumMessagesReceived());
    EXPECT_EQ(receivedBefore + 3 + 1, rpc.app.components()->getTotalNumMessagesReceived());
    EXPECT_EQ(1, rpc.add->calls);
  }
}

TEST(JmsRpc, AsynchronousCallsGetNumberedInboxesThatGoOnceAnsweredOrLongAfterTheirTimeOut) {
  Rpc rpc("JmsRpc.Async", 1, false);
  Keeper answered;
  rpc.client->asyncInvoke(jmsRequest(*rpc.registry, "add", 20, 22), &answered, 3000);
  ASSERT_NE(nullptr, rpc.inbox(1));
  ASSERT_TRUE(rpc.app.serveUntil([&] { return !answered.events.empty(); }));
  ASSERT_EQ(std::vector<std::string>{"MJmsDataEvent"}, answered.types);
  const MInstance result(rpc.registry, *MTree::downCast(MDataEvent::downCast(answered.events[0].get())->getData()),
                         nullptr);
  EXPECT_EQ("42", rpctest::textOf(result, "^returnValue^"));
  EXPECT_TRUE(rpc.app.serveUntil([&] { return rpc.inbox(1) == nullptr; }));
  EXPECT_NE(std::string::npos, str(rpc.client->getDescription()).find("#req/rep:1/1"));

  // No reply: one time-out event; the inbox stays a while (4 x 1 s), then goes.
  Keeper expired;
  rpc.client->asyncInvoke(jmsRequest(*rpc.registry, "silent"), &expired, 100);
  ASSERT_NE(nullptr, rpc.inbox(2));
  ASSERT_TRUE(rpc.app.serveUntil([&] { return !expired.types.empty(); }));
  rpc.app.serveFor(1000);
  EXPECT_EQ(std::vector<std::string>{"MTimeoutEvent"}, expired.types);
  EXPECT_NE(nullptr, rpc.inbox(2));
  EXPECT_TRUE(rpc.app.serveUntil([&] { return rpc.inbox(2) == nullptr; }, 6000));
  EXPECT_EQ(1u, answered.types.size());
}

// The listener of an asynchronous call may delete the reply inbox that delivers to it.
TEST(JmsRpc, AListenerMayDeleteTheReplyInboxItsReplyCameBy) {
  Rpc rpc("JmsRpc.DeletingInbox", 1, false);
  Keeper answered;
  answered.keep = false;
  answered.during = [&](const MEvent&) { delete rpc.inbox(1); };
  rpc.client->asyncInvoke(jmsRequest(*rpc.registry, "add", 1, 2), &answered, 3000);
  ASSERT_NE(nullptr, rpc.inbox(1));
  ASSERT_TRUE(rpc.app.serveUntil([&] { return !answered.types.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"MJmsDataEvent"}, answered.types);
  EXPECT_EQ(nullptr, rpc.inbox(1));
  // The session goes on serving: a second call is answered through an inbox of its own.
  Keeper second;
  rpc.client->asyncInvoke(jmsRequest(*rpc.registry, "add", 3, 4), &second, 3000);
  ASSERT_TRUE(rpc.app.serveUntil([&] { return !second.events.empty(); }));
  const MInstance result(rpc.registry, *MTree::downCast(MDataEvent::downCast(second.events[0].get())->getData()),
                         nullptr);
  EXPECT_EQ("7", rpctest::textOf(result, "^returnValue^"));
  EXPECT_TRUE(rpc.app.serveUntil([&] { return rpc.inbox(2) == nullptr; }));
}

// Fails the session's connection while a request is on its way out.
class BreakingPlugin : public MTransformationPlugin {
 public:
  BreakingPlugin(MApp* app, MJmsSession* session) : MTransformationPlugin(app, "breaking", "breaking"), m_session(session) {}
  bool transformOutbound(const MBasicString&, MTree&) override {
    void* library = dlopen("libkovdlx64.so", RTLD_NOW | RTLD_NOLOAD);
    using Break = kovdlx_status (*)(__kovdlxConnection*);
    auto breakIt = reinterpret_cast<Break>(dlsym(library, "kovdlxTest_BreakConnection"));
    if (breakIt != nullptr) broke = breakIt(m_session->getJmsSessionImpl()->getJmsConnection()->getJmsConnection()) == 0;
    dlclose(library);
    return true;
  }
  bool transformInbound(const MBasicString&, MTree&) override { return true; }
  bool broke = false;

 private:
  MJmsSession* m_session;
};

TEST(JmsRpcFailure, AnAsynchronousCallThatCannotBeSentLeavesItsInboxToTheSessionWithoutATimeOut) {
  Rpc rpc("JmsRpcFailure.Async", 1, false);
  BreakingPlugin* plugin = new BreakingPlugin(&rpc.app.app(), rpc.app.session);
  MBasicString name("breaking");
  rpc.app.components()->addTransformationPlugin(name);
  Keeper listener;
  const MException failed =
      raisedBy([&] { rpc.client->asyncInvoke(jmsRequest(*rpc.registry, "add", 1, 2), &listener, 200); });
  ASSERT_TRUE(plugin->broke) << "the test build of the library is not on the search path";
  EXPECT_EQ("YXSDKC-0151", str(failed.getErrorCode()));
  EXPECT_NE(nullptr, rpc.inbox(1));
  EXPECT_TRUE(rpc.app.serveUntil([&] { return rpc.inbox(1) == nullptr; }, 2000));
  rpc.app.serveFor(400);
  EXPECT_TRUE(listener.types.empty());
  EXPECT_NE(std::string::npos, str(rpc.client->getDescription()).find("#req/rep:0/0"));
}

}  // namespace
