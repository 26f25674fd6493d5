// The dedicated micro-agent thread: "_heartbeat" and "_describeMethods" answered once
// each while the application's dispatching is blocked, the end of the thread after a
// stop request, a thread started later serving the new queues, and agents deleted
// while the thread runs.
#include "AgentTestSupport.h"
#include "agent/MVrekMethod.h"
#include "message/MTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using agenttest::Console;
using agenttest::Msg;
using agenttest::StartedAgentApp;

// A listener on the session's queue that holds the dispatching until released.
class Blocker {
 public:
  Blocker(MQvSession* session, const char* subject) {
    kovqvEvent_CreateListener(&m_event, session->getKovqvQueue(), &Blocker::onMessage, session->getKovqvTransport(),
                              subject, this);
  }
  ~Blocker() {
    release();
    kovqvEvent_DestroyEx(m_event, nullptr);
  }
  void release() { m_released = true; }
  bool waitBlocking() {
    for (int i = 0; i < 200 && !m_blocking; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_blocking;
  }

 private:
  static void onMessage(kovqvEvent, kovqvMsg*, void* closure) {
    Blocker* self = static_cast<Blocker*>(closure);
    self->m_blocking = true;
    for (int i = 0; i < 1000 && !self->m_released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kovqvEvent m_event = 0;
  std::atomic<bool> m_blocking{false};
  std::atomic<bool> m_released{false};
};

// The replies that arrive on a fresh inbox of the console for one call.
std::vector<std::string> repliesTo(Console& console, const MVrekMicroAgent& agent, const char* name) {
  char inbox[256];
  kovqvTransport_CreateInbox(console.transport(), inbox, sizeof inbox);
  console.listen(console.transport(), inbox);
  Msg call;
  call.str("NAME", name).msg("ARGUMENTS", Msg()).i32("CONTEXT", 8);
  kovqvMsg_SetSendSubject(call.get(), agent.getInbox().c_str());
  kovqvMsg_SetReplySubject(call.get(), inbox);
  kovqvTransport_Send(console.transport(), call.get());
  return console.heard(inbox, 0.6);
}

TEST(VrekAdminThread, AnswersTheBuiltInMethodsWhileTheSessionIsBlocked) {
  StartedAgentApp started;
  Console console;
  MVrekMicroAgent* agent = started.agent("agent");
  agent->start();
  dispatchVrekEvents();
  EXPECT_FALSE(isVrekThreadStopped());
  Blocker blocker(started.session(), "block.here");
  Msg nothing;
  kovqvMsg_SetSendSubject(nothing.get(), "block.here");
  kovqvTransport_Send(console.transport(), nothing.get());
  ASSERT_TRUE(blocker.waitBlocking());
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=42}", console.call(*agent, "_heartbeat", 42, 2.0));
  EXPECT_EQ(
      "{ERROR:bool=0 RETURNS={NAME=\"_describeMethods\" HELP=\"\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=10000} "
      "CONTEXT:i32=42}",
      console.call(*agent, "_describeMethods", 42, 2.0));
  blocker.release();
  // Both listeners of the inbox get every call; only one path answers each name.
  for (const char* name : {"_heartbeat", "_describeMethods"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(1u, repliesTo(console, *agent, name).size());
  }
  // "_startAsyncMethod" naming "_heartbeat" is the session's path to answer.
  Msg inner;
  inner.str("NAME", "_heartbeat");
  Msg arguments;
  arguments.msg("METHOD", inner);
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=6}", console.call(*agent, "_startAsyncMethod", arguments, 6, 2.0));
  shutDownVrekThread();
  EXPECT_TRUE(isVrekThreadStopped());  // it has ended when the call returns
  // The queue went with the thread, and the session's path leaves the two names to it.
  EXPECT_EQ("<none>", console.call(*agent, "_heartbeat", 1, 0.3));
  agent->stop();

  // A thread started after the stop request serves the queues of agents started now.
  MVrekMicroAgent* later = started.agent("later");
  later->start();
  dispatchVrekEvents();
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=5}", console.call(*later, "_heartbeat", 5, 2.0));
  later->stop();
  shutDownVrekThread();
}

// An agent started while no dedicated thread runs leaves its application's queue to a
// thread started later; once that application has ended, a thread started for the next
// one must still serve the next one's agents.
TEST(VrekAdminThread, AQueueOfAnEndedApplicationStopsNoLaterThread) {
  {
    StartedAgentApp earlier;
    earlier.agent("early")->start();
  }
  StartedAgentApp started;
  MVrekMicroAgent* agent = started.agent("agent");
  agent->start();
  dispatchVrekEvents();
  Blocker blocker(started.session(), "block.here");
  Console console;
  Msg nothing;
  kovqvMsg_SetSendSubject(nothing.get(), "block.here");
  kovqvTransport_Send(console.transport(), nothing.get());
  ASSERT_TRUE(blocker.waitBlocking());
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=3}", console.call(*agent, "_heartbeat", 3, 2.0));
  EXPECT_FALSE(isVrekThreadStopped());
  blocker.release();
  agent->stop();
  shutDownVrekThread();
}

TEST(VrekAdminThread, ThreadWithoutQueuesEndsAtOnceAndOffMakesNoQueue) {
  StartedAgentApp started(agenttest::Properties{{"kovra.dedicatedVrekThread", "off"}});
  MVrekMicroAgent* agent = started.agent("agent");
  agent->start();
  dispatchVrekEvents();
  for (int i = 0; i < 200 && !isVrekThreadStopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(isVrekThreadStopped());
  Console console;
  EXPECT_EQ(1u, repliesTo(console, *agent, "_heartbeat").size());
  agent->stop();
  shutDownVrekThread();
}

TEST(VrekAdminThread, AgentsDeletedWhileTheThreadAnswersThem) {
  StartedAgentApp started;
  Console console;
  for (int round = 0; round < 5; ++round) {
    MVrekMicroAgent* agent = started.agent(("agent" + std::to_string(round)).c_str());
    agent->start();
    // Once the application has a queue: a thread started without any ends at once.
    dispatchVrekEvents();
    ASSERT_FALSE(isVrekThreadStopped());
    const std::string inbox = agent->getInbox().c_str();
    std::atomic<bool> done{false};
    std::thread caller([&] {
      kovqvTransport transport = 0;
      kovqvTransport_Create(&transport, "", "", "");
      while (!done) {
        Msg call;
        call.str("NAME", "_describeMethods").msg("ARGUMENTS", Msg()).i32("CONTEXT", 1);
        kovqvMsg_SetSendSubject(call.get(), inbox.c_str());
        kovqvMsg* reply = nullptr;
        if (kovqvTransport_SendRequest(transport, call.get(), &reply, 0.05) == KOVQV_OK) kovqvMsg_Destroy(reply);
      }
      kovqvTransport_Destroy(transport);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    agent->stop();
    delete agent;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    caller.join();
  }
  shutDownVrekThread();
}

}  // namespace
