// The micro-agent on the bus (in-process transport): its announcements, discovery,
// notifications and stop; replies to calls on the session's path, unregistered names,
// the asynchronous names, the built-in methods, failures reported as advisories, and
// method descriptions read from properties.
#include "AgentTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "agent/MVrekMethod.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekParameter.h"
#include "config/MXmlProperties.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::Msg;
using agenttest::StartedAgentApp;
using testsupport::raisedBy;

// A method whose body is the test's.
class Method : public MVrekMethod {
 public:
  // The description is built with an empty help text, no parameters and no registry, so it goes
  // with the method and reads as an ACTION with a time-out of 10.
  Method(const char* name, std::function<void(const MTree&, MTree&)> body)
      : MVrekMethod(name, "", nullptr, nullptr, "", nullptr, nullptr), m_body(std::move(body)) {}
  void processMethodInvocation(const MTree& input, MTree& output) override {
    // Counted before the body runs, so a call whose body throws counts too.
    ++runs;
    m_body(input, output);
  }
  // Atomic because the call can arrive on the session's dispatcher thread while the test reads the
  // count on its own.
  std::atomic<int> runs{0};

 private:
  std::function<void(const MTree&, MTree&)> m_body;
};

// With the dedicated thread off, built-in and application methods are both answered on the
// session's path. The tests also write the value as "OFF" and "off".
const agenttest::Properties kThreadOff = {{"kovra.dedicatedVrekThread", "Off"}};

// The inbox differs from run to run, so expected texts are put together from the agent's own
// value.
std::string inboxField(const MVrekMicroAgent& agent) {
  return "INBOX=\"" + std::string(agent.getInbox().c_str()) + "\"";
}

TEST(MVrekMicroAgentTest, AnnouncesItselfAnswersDiscoveryAndSaysWhenItStops) {
  StartedAgentApp started(kThreadOff);
  // The console exists before the agents start, as it could not hear announcements sent earlier.
  Console console;
  MVrekMicroAgent* first = started.agent("first");
  MVrekMicroAgent* second = started.agent("second");
  first->sendNotification(M_VREK_NOTIFICATION_INFO, "before start", 3);  // dropped
  first->start();
  second->start();
  first->start();  // already started: nothing
  const std::string firstDiscovery =
      "{APP_NAME=\"first\" " + inboxField(*first) + " UVO_VERSION=\"1.1\" HELP=\"help of first\"}";
  const std::string secondDiscovery =
      "{APP_NAME=\"second\" " + inboxField(*second) + " UVO_VERSION=\"1.1\" HELP=\"help of second\"}";
  EXPECT_EQ((std::vector<std::string>{"_LOCAL._VREK.UVO.START " + firstDiscovery,
                                      "_LOCAL._VREK.UVO.START " + secondDiscovery}),
            console.heard("_LOCAL._VREK.UVO.START"));

  // Every started agent answers a discovery request with its own message.
  char inbox[256];
  // Several agents answer the same request, so the replies are gathered on an inbox of the
  // console's own instead of waiting for a single one.
  ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(console.transport(), inbox, sizeof inbox));
  console.listen(console.transport(), inbox);
  Msg request;
  kovqvMsg_SetSendSubject(request.get(), MVrekMicroAgent::m_szLocalDiscoverySubject);
  kovqvMsg_SetReplySubject(request.get(), inbox);
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(console.transport(), request.get()));
  std::vector<std::string> answers = console.heard(inbox, 1.0);
  // The order in which the agents answer is not fixed. After sorting, "first" comes before
  // "second", as in the expected list.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(
      (std::vector<std::string>{std::string(inbox) + " " + firstDiscovery, std::string(inbox) + " " + secondDiscovery}),
      answers);

  first->sendNotification(M_VREK_NOTIFICATION_WARNING, "careful", 7);
  EXPECT_EQ((std::vector<std::string>{"_LOCAL._VREK.UVO.INFO {TYPE=\"WARNING\" ID:i32=7 TEXT=\"careful\" " +
                                      inboxField(*first) + "}"}),
            console.heard("_LOCAL._VREK.UVO.INFO"));

  // Stopping: the built-in methods go with a notification each, the application's own
  // method is detached silently and stays alive, then the stop message.
  Method own("own", [](const MTree&, MTree&) {});
  // The method lives on the test's stack, so the agent may let go of it when stopping but must not
  // delete it.
  ASSERT_TRUE(first->addMethod(&own));
  first->stop();
  const std::vector<std::string> heard = console.heard("_LOCAL._VREK.UVO.");
  // The prefix matches everything since the start: two START messages, the warning, two
  // notifications for the built-in methods and the STOP, six in all. The checks below therefore
  // begin at index 3.
  ASSERT_EQ(6u, heard.size());
  EXPECT_EQ("_LOCAL._VREK.UVO.INFO {TYPE=\"INFO\" ID:i32=1 TEXT=\"_describeMethods method is no longer registered.\" " +
                inboxField(*first) + "}",
            heard[3]);
  EXPECT_EQ("_LOCAL._VREK.UVO.INFO {TYPE=\"INFO\" ID:i32=1 TEXT=\"_heartbeat method is no longer registered.\" " +
                inboxField(*first) + "}",
            heard[4]);
  EXPECT_EQ("_LOCAL._VREK.UVO.STOP {" + inboxField(*first) + " STOP:bool=1}", heard[5]);
  EXPECT_TRUE(own.getVrekMicroAgents()->empty());
  EXPECT_EQ(nullptr, first->getMethod("own"));
  // A stopped agent answers no calls.
  EXPECT_EQ("<none>", console.call(*first, "own", 1, 0.3));
  second->stop();
}

TEST(MVrekMicroAgentTest, RepliesCarryTheMethodsResults) {
  StartedAgentApp started(kThreadOff);
  Console console;
  MVrekMicroAgent* agent = started.agent("agent");
  agent->start();
  Method nothing("nothing", [](const MTree&, MTree&) {});
  // Plain values are gathered into a single RETURNS, under their own names and in the order they
  // were appended.
  Method scalars("scalars", [](const MTree&, MTree& out) {
    out.append("a", 1);
    out.append("b", "two");
    out.append("c", 3.5);
  });
  // An output that holds a message becomes a RETURNS of its own, its name "row" dropped. The plain
  // value after it then also gets a RETURNS of its own, again without its name "tail".
  Method table("table", [](const MTree&, MTree& out) {
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("x", 1);
    out.append("row", row);
    out.append("tail", "t");
  });
  // What was appended before the exception still travels: the reply has the row, ERROR set to true
  // and the exception's description as ERROR_MSG.
  Method failing("failing", [](const MTree&, MTree& out) {
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("x", 1);
    out.append("row", row);
    throw MException("C-1", "errorRole", "Test", "it broke", "f", 1);
  });
  std::string echoed;
  Method echo("echo", [&echoed](const MTree& in, MTree&) {
    MBasicString value;
    echoed = const_cast<MTree&>(in).get("p", value) ? value.c_str() : "<absent>";
  });
  for (Method* method : {&nothing, &scalars, &table, &failing, &echo}) ASSERT_TRUE(agent->addMethod(method));

  const struct {
    const char* name;
    // The calls below give no context, and the console then sends 42, which each reply has to
    // bring back.
    const char* reply;
  } cases[] = {
      {"nothing", "{ERROR:bool=0 CONTEXT:i32=42}"},
      {"scalars", "{ERROR:bool=0 RETURNS={a:i32=1 b=\"two\" c:f64=3.5} CONTEXT:i32=42}"},
      {"table", "{ERROR:bool=0 RETURNS={x:i32=1} RETURNS=\"t\" CONTEXT:i32=42}"},
      {"failing", "{ERROR_MSG=\"it broke\" ERROR:bool=1 RETURNS={x:i32=1} CONTEXT:i32=42}"},
      // Never runs anything, whatever is registered under the name.
      {"_stopAsyncMethod", "{ERROR:bool=0 CONTEXT:i32=42}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply, console.call(*agent, c.name));
  }
  Method stopAsync("_stopAsyncMethod", [](const MTree&, MTree&) {});
  ASSERT_TRUE(agent->addMethod(&stopAsync));
  // A negative context comes back unchanged too, and the count below shows that the method
  // registered under this name did not run.
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=-5}", console.call(*agent, "_stopAsyncMethod", -5));
  EXPECT_EQ(0, stopAsync.runs.load());

  // "_startAsyncMethod" runs the method "METHOD" names, with the whole arguments.
  Msg inner;
  // "METHOD" holds only the name of the method to run. Its arguments are the outer ones, so "echo"
  // finds "p" beside "METHOD" and not inside it.
  inner.str("NAME", "echo");
  Msg arguments;
  arguments.msg("METHOD", inner).str("p", "value");
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=42}", console.call(*agent, "_startAsyncMethod", arguments));
  // Read after the reply has arrived, when the body on the other thread is done writing.
  EXPECT_EQ("value", echoed);
  // Off: the session's path answers the built-in methods itself.
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=42}", console.call(*agent, "_heartbeat"));
  agent->stop();
}

// A call the session's dispatcher is answering when the agent is stopped, or deleted
// without a stop, on another thread: that waits for the call, which still answers.
TEST(MVrekMicroAgentTest, StopAndDeleteWaitForTheCallInProgress) {
  // The agent is deleted in both rounds; the second leaves out the stop, so the deletion has to do
  // the waiting itself.
  for (bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stop, then delete" : "delete alone");
    StartedAgentApp started(kThreadOff);
    Console console;
    MVrekMicroAgent* agent = started.agent("agent");
    agent->start();
    std::atomic<bool> running{false};
    std::atomic<bool> released{false};
    Method slow("slow", [&](const MTree&, MTree&) {
      running = true;
      // Gives up after 1000 times 5 ms, about 5 s, so that a failing test cannot hang for good.
      for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(agent->addMethod(&slow));
    char inbox[256];
    ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(console.transport(), inbox, sizeof inbox));
    console.listen(console.transport(), inbox);
    Msg call;
    call.str("NAME", "slow").msg("ARGUMENTS", Msg()).i32("CONTEXT", 3);
    kovqvMsg_SetSendSubject(call.get(), agent->getInbox().c_str());
    kovqvMsg_SetReplySubject(call.get(), inbox);
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(console.transport(), call.get()));
    // Waits up to 2 s until the method is really running. Ending the agent earlier could overtake
    // the call, and then there would be nothing to wait for.
    for (int i = 0; i < 400 && !running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(running.load());

    std::atomic<bool> gone{false};
    // The ending runs on a thread of its own because it must block while the method runs, and this
    // thread has to release that method.
    std::thread ender([&] {
      if (stopFirst) agent->stop();
      delete agent;
      gone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // An expectation and not an assertion: returning from the test here would destroy a thread not
    // yet joined, which ends the whole process.
    EXPECT_FALSE(gone.load());
    // Released before the join, or the join would last until the method gives up by itself.
    released = true;
    ender.join();
    // The reply was sent although the agent was already being ended, and exactly once.
    EXPECT_EQ((std::vector<std::string>{std::string(inbox) + " {ERROR:bool=0 CONTEXT:i32=3}"}),
              console.heard(inbox, 0.5));
    // The method outlives the agent and must not keep a pointer to it.
    EXPECT_TRUE(slow.getVrekMicroAgents()->empty());
  }
}

TEST(MVrekMicroAgentTest, UnregisteredNamesAndUnreadableCallsAreReported) {
  StartedAgentApp started(kThreadOff);
  Console console;
  MVrekMicroAgent* agent = started.agent("agent");
  agent->start();
  std::atomic<bool> ran{false};
  Method registered("registered", [&ran](const MTree&, MTree&) { ran = true; });
  ASSERT_TRUE(agent->addMethod(&registered));
  // Throws something other than an MException, to show that the agent catches foreign exceptions
  // as well.
  Method wild("wild", [](const MTree&, MTree&) { throw std::runtime_error("not the kit's"); });
  ASSERT_TRUE(agent->addMethod(&wild));

  // No "NAME" is the empty name; a missing method named by "_startAsyncMethod" too.
  Msg noName;
  noName.msg("ARGUMENTS", Msg()).i32("CONTEXT", 1);
  // No reply is expected, so the wait is cut to 0.3 s to keep the test short.
  EXPECT_EQ("<none>", console.request(agent->getInbox().c_str(), noName, 0.3));
  Msg inner;
  inner.str("NAME", "absent");
  Msg arguments;
  arguments.msg("METHOD", inner);
  EXPECT_EQ("<none>", console.call(*agent, "_startAsyncMethod", arguments, 2, 0.3));
  // An unregistered name gives an ERROR notification with ID 0 that ends in the name looked for.
  // For the empty name the text ends in a space, and for "_startAsyncMethod" it is the inner name,
  // "absent".
  EXPECT_EQ((std::vector<std::string>{
                "_LOCAL._VREK.UVO.INFO {TYPE=\"ERROR\" ID:i32=0 TEXT=\"Call to unregistered method \" " +
                    inboxField(*agent) + "}",
                "_LOCAL._VREK.UVO.INFO {TYPE=\"ERROR\" ID:i32=0 TEXT=\"Call to unregistered method absent\" " +
                    inboxField(*agent) + "}"}),
            console.heard("_LOCAL._VREK.UVO.INFO"));
  // Each of the two calls also raises an advisory, on a subject that holds the application's name
  // and instance. It shows the call as it came in, so the second has the outer name
  // "_startAsyncMethod" and not "absent".
  const std::vector<std::string> missing = console.heard("_SDK.TestApp.inst.WARN.VREK.MISSING_METHOD");
  ASSERT_EQ(2u, missing.size());
  EXPECT_NE(std::string::npos, missing[0].find("ARGUMENTS={} CONTEXT:i32=1")) << missing[0];
  EXPECT_NE(std::string::npos, missing[1].find("NAME=\"_startAsyncMethod\"")) << missing[1];

  // Unreadable calls: the method runs, nobody is answered, one advisory each.
  Msg noContext;
  noContext.str("NAME", "registered").msg("ARGUMENTS", Msg());
  EXPECT_EQ("<none>", console.request(agent->getInbox().c_str(), noContext, 0.3));
  // The context is needed only for the reply, so its absence shows after the method has run.
  EXPECT_TRUE(ran.load());
  Msg noArguments;
  noArguments.str("NAME", "registered").i32("CONTEXT", 3);
  EXPECT_EQ("<none>", console.request(agent->getInbox().c_str(), noArguments, 0.3));
  // Empty arguments have no "METHOD", so there is no name to start.
  EXPECT_EQ("<none>", console.call(*agent, "_startAsyncMethod", Msg(), 4, 0.3));
  // An exception that is not the kit's does not reach the bus library either.
  EXPECT_EQ("<none>", console.call(*agent, "wild", 5, 0.3));
  const std::vector<std::string> bad = console.heard("_SDK.TestApp.inst.ERROR.VREK.BADMSGFORMAT");
  // One for each of the calls above: no context, no arguments, no "METHOD", and the foreign
  // exception.
  ASSERT_EQ(4u, bad.size());
  for (const std::string& advisory : bad) {
    // Only the beginning and the end of the text are checked, as what stands between them varies
    // with the call.
    const std::size_t start = advisory.find("ADV_MSG=\"Message :  ");
    const std::size_t end = advisory.find("MicroAgent : agent\"");
    EXPECT_NE(std::string::npos, start) << advisory;
    EXPECT_NE(std::string::npos, end) << advisory;
  }
  agent->stop();
}

TEST(MVrekMicroAgentTest, TheNamedAgentAnswersUnregisteredNamesAndListsItsKeptDescriptions) {
  // The property names one agent of the application. The two agents below are set up alike, so
  // each difference in their answers comes from this name.
  StartedAgentApp started({{"kovra.dedicatedVrekThread", "OFF"}, {"kovra.vrek.microagent.name", "named"}});
  Console console;
  MVrekMicroAgent* named = started.agent("named");
  MVrekMicroAgent* plain = started.agent("plain");
  MClassRegistry* registry = started.app().getClassRegistry();
  for (MVrekMicroAgent* agent : {named, plain}) {
    // Each agent gets a description of its own, registered and so deleted by the registry. No
    // method stands behind it, which makes "configured" a name that is described but cannot be
    // called.
    auto* kept = new MVrekMethodDescription("configured", registry, nullptr, "kept", nullptr, nullptr, "");
    ASSERT_TRUE(agent->addMethodDescription(*kept));
    // Replaces the time-out in the answers below for "_describeMethods" and the kept description,
    // although the latter was added before this line. The application's own method keeps its 10.
    agent->setVrekMethodTimeout(3000);
    agent->start();
  }
  Method own("own", [](const MTree&, MTree&) {});
  ASSERT_TRUE(named->addMethod(&own));
  ASSERT_TRUE(plain->addMethod(&own));

  // The named agent answers with an error, the name following the text without a space. The other
  // agent below sends no reply at all.
  EXPECT_EQ("{ERROR:bool=1 ERROR_MSG=\"Method not availableconfigured\" CONTEXT:i32=9}",
            console.call(*named, "configured", 9));
  EXPECT_EQ("<none>", console.call(*plain, "configured", 9, 0.3));
  const std::string describeSelf =
      "RETURNS={NAME=\"_describeMethods\" HELP=\"\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=3000}";
  const std::string describeOwn = "RETURNS={NAME=\"own\" HELP=\"\" TYPE=\"ACTION\" TIMEOUT:i32=10}";
  // The order is the built-in method, the kept descriptions, then the registered methods.
  // "_heartbeat" is not listed, and the plain agent leaves out the description it keeps.
  EXPECT_EQ("{ERROR:bool=0 " + describeSelf +
                " RETURNS={NAME=\"configured\" HELP=\"kept\" TYPE=\"ACTION\" TIMEOUT:i32=3000} " + describeOwn +
                " CONTEXT:i32=42}",
            console.call(*named, "_describeMethods"));
  EXPECT_EQ("{ERROR:bool=0 " + describeSelf + " " + describeOwn + " CONTEXT:i32=42}",
            console.call(*plain, "_describeMethods"));
  // The method stays registered with the other agent; only this agent lets go of it and says so.
  named->removeMethod(&own);
  named->removeMethod(&own);  // no longer mapped: nothing
  // The text given is compared with the start of the subject and the message together. One match
  // shows that the second removal sent nothing.
  EXPECT_EQ(1u, console.heard("_LOCAL._VREK.UVO.INFO {TYPE=\"INFO\" ID:i32=1 TEXT=\"own").size());
  named->stop();
  plain->stop();
}

TEST(MVrekMicroAgentTest, RegistryRefusesClashes) {
  StartedAgentApp started(kThreadOff);
  MVrekMicroAgent* agent = started.agent("agent");
  Method own("m", [](const MTree&, MTree&) {});
  Method same("m", [](const MTree&, MTree&) {});
  EXPECT_TRUE(agent->addMethod(&own));
  EXPECT_FALSE(agent->addMethod(&own));
  // Another object with the same name is refused as well, and so it is as a standard method on the
  // next line: one name serves both kinds. The first method stays in place.
  EXPECT_FALSE(agent->addMethod(&same));
  EXPECT_FALSE(agent->addStandardMethod(&same));
  EXPECT_EQ(1u, agent->getRegisteredMethods()->size());
  // Empty because the built-in methods are added only when the agent starts.
  EXPECT_TRUE(agent->getStandardMethods()->empty());
  EXPECT_EQ(&own, agent->getMethod("m"));
  // A description may carry a standard method's name, not a registered one's.
  agent->start();
  MVrekMethodDescription heartbeat("_heartbeat", nullptr, nullptr, "", nullptr, nullptr, "");
  MVrekMethodDescription clash("m", nullptr, nullptr, "", nullptr, nullptr, "");
  EXPECT_TRUE(agent->addMethodDescription(heartbeat));
  EXPECT_FALSE(agent->addMethodDescription(clash));
  agent->removeMethodDescription("_heartbeat");
  agent->stop();
  // An agent left started goes with the application, after its class registry (which
  // deleted the built-in methods' descriptions).
  started.agent("left started")->start();
  // A stopped agent is still a whole object, and the cast back from the base class gives the same
  // pointer.
  EXPECT_EQ(MVrekMicroAgent::downCast(static_cast<MComponent*>(agent)), agent);
  EXPECT_STREQ(
      "YXSDKC-0079",
      raisedBy([&] { new MVrekMicroAgent(&started.app(), "x", "", nullptr, nullptr, ""); }).getErrorCode().c_str());
}

// ---- Method descriptions from an XML properties document ----

const char* const kDocument =
    "<?xml version=\"1.0\"?>"
    "<Doc>"
    " <vrek microAgentName=\"other\"><method name=\"notMine\" help=\"\"/></vrek>"
    " <vrek microAgentName=\"COM.KOVRA.ADAPTER\">"
    "  <method name=\"getThings\" help=\"Things.\" index=\"Thing\">"
    "   <inputParameter name=\"Filter\" type=\"string\" help=\"what\" valueChoices=\"a, b\"/>"
    "   <inputParameter help=\"a gap\" type=\"string\"/>"
    "   <inputParameter name=\"Hidden\" type=\"string\"/>"
    "   <outputParameter name=\"Thing\" type=\"String\"/>"
    "   <outputParameter name=\"Count\" type=\"Integer\"/>"
    "  </method>"
    "  <method name=\"stopIt\" help=\"stop\"/>"
    "  <method help=\"the list ended before me\"/>"
    "  <method name=\"unread\" help=\"\"/>"
    " </vrek>"
    "</Doc>";

// Parses the text from memory, with its length passed along.
std::unique_ptr<MXmlProperties> document(const std::string& text) {
  return std::unique_ptr<MXmlProperties>(new MXmlProperties(text.c_str(), static_cast<unsigned>(text.size()), 0));
}

TEST(MVrekMicroAgentPropertiesTest, StartReadsTheAgentsElementUntilTheFirstGap) {
  // The agent needs to be the named one here, as only that agent lists descriptions that have no
  // method behind them.
  StartedAgentApp started({{"kovra.dedicatedVrekThread", "off"}, {"kovra.vrek.microagent.name", "anyName"}});
  Console console;
  std::unique_ptr<MXmlProperties> properties = document(kDocument);
  // No element is called "anyName". The one with the standard name COM.KOVRA.ADAPTER is used,
  // while the one for "other" is passed over.
  MVrekMicroAgent* agent = started.agent("anyName", properties.get(), "Doc");
  agent->start();
  // Reading a list ends at the first element without a name. The second input parameter has none,
  // so "Hidden" is not read, and the third method has none, so "unread" is missing. The outputs
  // are a list of their own and are read in full. 10000 is the time-out when nothing sets one.
  EXPECT_EQ(
      "{ERROR:bool=0 RETURNS={NAME=\"_describeMethods\" HELP=\"\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=10000} "
      "RETURNS={NAME=\"getThings\" HELP=\"Things.\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=10000 ARGUMENTS={"
      "PARAMETER_DESCRIPTOR={NAME=\"Filter\" SAMPLE_VALUE=\"KOVRA\" VALUE_CHOICES={=\"a\" =\"b\"} HELP=\"what\"}} "
      "RETURNS={PARAMETER_DESCRIPTOR={NAME=\"Thing\" SAMPLE_VALUE=\"KOVRA\"} "
      "PARAMETER_DESCRIPTOR={NAME=\"Count\" SAMPLE_VALUE:i32=10}} INDEX=\"Thing\"} "
      "RETURNS={NAME=\"stopIt\" HELP=\"stop\" TYPE=\"ACTION\" TIMEOUT:i32=10000} CONTEXT:i32=42}",
      console.call(*agent, "_describeMethods"));
  agent->stop();
}

TEST(MVrekMicroAgentPropertiesTest, ElementsMatchByNameOrTheStandardNameOrTheApplicationName) {
  StartedAgentApp started(kThreadOff);
  const struct {
    // An element is chosen by the agent's own name or by the standard name. One without
    // microAgentName counts as the application's, so "TestApp" finds it. When none fits, reading
    // fails, as it does when two methods in the element share a name.
    const char* agentName;
    const char* text;
    const char* method;  // the one description the agent then knows, or the error code
  } cases[] = {
      {"mine", "<D><vrek microAgentName=\"x\"/><vrek microAgentName=\"mine\"><method name=\"m1\"/></vrek></D>", "m1"},
      {"any", "<D><vrek microAgentName=\"COM.KOVRA.ADAPTER\"><method name=\"m2\"/></vrek></D>", "m2"},
      {"TestApp", "<D><vrek><method name=\"m3\"/></vrek></D>", "m3"},
      {"lost", "<D><vrek microAgentName=\"x\"><method name=\"m4\"/></vrek></D>", "YXSDKC-0113"},
      {"twice", "<D><vrek microAgentName=\"twice\"><method name=\"m\"/><method name=\"m\"/></vrek></D>", "YXSDKC-0060"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agentName);
    std::unique_ptr<MXmlProperties> properties = document(c.text);
    MVrekMicroAgent* agent = started.agent(c.agentName, properties.get(), "D");
    // The codes begin with Y and the method names with m, so the first letter tells which outcome
    // the case expects.
    if (c.method[0] == 'Y') {
      const MException error = raisedBy([&] { agent->useVrekMicroAgentProperties(); });
      EXPECT_STREQ(c.method, error.getErrorCode().c_str());
      EXPECT_STREQ("S/MVrekMicroAgent", error.getFileName().c_str());
    } else {
      // "help" may be left out, as it is in these documents; the name alone is enough for a
      // description.
      EXPECT_TRUE(agent->useVrekMicroAgentProperties());
      EXPECT_NE(nullptr, agent->getMethodDescription(c.method));
    }
    // Deleted in each round before the properties it was given go out of scope.
    delete agent;
  }
}

TEST(MVrekMicroAgentPropertiesTest, ParameterTypesAndTheirRefusals) {
  StartedAgentApp started(kThreadOff);
  // The five elements are counted from zero: two good ones, one without a type, one with a type in
  // a spelling that is refused, and one without a name.
  std::unique_ptr<MXmlProperties> properties = document(
      "<D><p name=\"a\" type=\"boolean\"/><p name=\"b\" type=\"Real\" legalValueChoices=\"1.5\"/>"
      "<p name=\"c\"/><p name=\"d\" type=\"STRING\"/><p type=\"string\"/></D>");
  MVrekMicroAgent* agent = started.agent("agent", properties.get(), "D");
  // A path without an index means the first element. The parameter belongs to the caller, hence
  // the unique_ptr.
  std::unique_ptr<MVrekParameter> a(agent->extractParameterDescription("D/p"));
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(M_BOOLEAN, a->getDataType());
  // "Real" is accepted beside the "boolean" in small letters above, so a capital first letter is
  // allowed.
  std::unique_ptr<MVrekParameter> b(agent->extractParameterDescription("D/p|1"));
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(M_REAL, b->getDataType());
  EXPECT_TRUE(b->hasLegalChoices());
  // A parameter with a name must have a type. The error gives the full path of the missing
  // attribute, index included.
  const MException noType = raisedBy([&] { agent->extractParameterDescription("D/p|2"); });
  EXPECT_STREQ("YXSDKC-0052", noType.getErrorCode().c_str());
  EXPECT_STREQ("The configuration does not specify the mandatory attribute: D/p|2/type",
               noType.getDescription(0).c_str());
  // A type written all in capitals is not accepted. The text lists the types that are, ending in
  // "real", and then the value found.
  const MException badType = raisedBy([&] { agent->extractParameterDescription("D/p|3"); });
  EXPECT_STREQ("YXSDKC-0061", badType.getErrorCode().c_str());
  EXPECT_NE(std::string::npos, std::string(badType.getDescription(0).c_str()).find("\"real\" STRING"));
  // A missing name is no error but gives null, which is how reading a list knows that it has
  // ended. The same holds for methods on the next line.
  EXPECT_EQ(nullptr, agent->extractParameterDescription("D/p|4"));
  EXPECT_EQ(nullptr, agent->extractMethodDescription("D/p|4"));
}

}  // namespace
