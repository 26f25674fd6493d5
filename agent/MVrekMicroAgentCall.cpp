// The handling of one message on a micro-agent's inbox or discovery subject, on either
// path: the session's queue (processMethodCall through VrekDataCallback) and the
// administration queue of the dedicated thread (VrekAdminEventsCallback).
#include "agent/MVrekMicroAgent.h"

#include "KovUtil/MQvMsgOwner.h"
#include "agent/MVrekBuiltinMethods.h"
#include "agent/MVrekBusError.h"
#include "agent/MVrekMethod.h"
#include "agent/MVrekSettings.h"
#include "app/MApp.h"
#include "kovqv.h"
#include "message/MNode.h"
#include "message/MTree.h"
#include "trace/MAdvisory.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

const char* const kModule = "S/MVrekMicroAgent";
const char* const kHeartbeat = "_heartbeat";
const char* const kDescribeMethods = "_describeMethods";
const char* const kStartAsync = "_startAsyncMethod";
const char* const kStopAsync = "_stopAsyncMethod";

bool isAdministrationMethod(const MBasicString& name) { return name == kHeartbeat || name == kDescribeMethods; }

// A format-2 tree over a copy of `message`, under `name`.
std::unique_ptr<MTree> treeOver(const char* name, kovqvMsg* message) {
  std::unique_ptr<MTree> tree(new MTree(M_YXQV_MESSAGE_FORMAT));
  tree->use_kovqvMsg(name, message, 1);
  return tree;
}

// The advisory for a message the agent could not handle. Nothing leaves it: it runs
// where an exception would reach the bus library.
void reportBadMessage(const MVrekMicroAgent& agent, kovqvMsg* message) noexcept {
  try {
    MAdvisory* advisory = agent.getApp() != nullptr ? agent.getApp()->getAdvisory() : nullptr;
    if (advisory == nullptr) return;
    const MBasicString text = "Message :  " + treeOver("VREKMSG", message)->toString() + "MicroAgent : " +
                              agent.getName();
    advisory->send("BADMSGFORMAT", "ERROR", "VREK", text, MAdvisory::s_sProcessTransport);
  } catch (const MException& error) {
    std::fprintf(stderr, "%s\n", error.getDescription(1).c_str());
  } catch (...) {
    std::fprintf(stderr, "micro-agent %s: the report of a bad message failed\n", agent.getName().c_str());
  }
}

}  // namespace

// Steps shared by both paths; a friend of the agent.
class MVrekCall {
 public:
  MVrekCall(MVrekMicroAgent& agent, kovqvMsg* message) : m_agent(agent), m_message(message) {}

  // The call's "ARGUMENTS" (required) and "NAME" (missing: the empty name).
  void readCall() {
    vrekCheck(kovqvMsg_GetMsgEx(m_message, "ARGUMENTS", &m_arguments, 0), kModule);
    const char* name = nullptr;
    if (kovqvMsg_GetStringEx(m_message, "NAME", &name, 0) == KOVQV_OK && name != nullptr) m_name = name;
  }
  const MBasicString& name() const { return m_name; }

  // The name "_startAsyncMethod" calls: "METHOD" and its "NAME", both required.
  void takeInnerName() {
    kovqvMsg* method = nullptr;
    vrekCheck(kovqvMsg_GetMsgEx(m_arguments, "METHOD", &method, 0), kModule);
    const char* inner = nullptr;
    vrekCheck(kovqvMsg_GetStringEx(method, "NAME", &inner, 0), kModule);
    m_name = inner != nullptr ? inner : "";
  }

  void makeInput() { m_input = treeOver("ARGUMENTS", m_arguments); }

  // Looks the method up, runs it (unless `runNothing`) and answers.
  void answer(bool runNothing) {
    if (!m_input) makeInput();
    std::unique_lock<std::recursive_mutex> registry(m_agent.m_registryMutex);
    MVrekMethod** found = m_agent.m_pMethods->get(m_name);
    MVrekMethod* method = found != nullptr ? *found : nullptr;
    MQvMsgOwner reply = vrekNewMsg(kModule);
    if (method == nullptr && !runNothing) {
      registry.unlock();
      unregistered(reply);
      return;
    }
    // The built-in methods run under the registry lock, so that stop cannot delete one
    // while it answers on the dedicated thread. Every other method runs without it: it
    // may take its time, or stop the application (which waits for the dedicated thread).
    const bool builtIn = dynamic_cast<MVrekMethod_describeMethods*>(method) != nullptr ||
                         dynamic_cast<MVrekMethod_heartbeat*>(method) != nullptr;
    if (!builtIn) registry.unlock();
    MTree output(M_YXQV_MESSAGE_FORMAT);
    bool failed = false;
    if (!runNothing) {
      try {
        method->processMethodInvocation(*m_input, output);
      } catch (const MException& error) {
        failed = true;
        vrekCheck(kovqvMsg_AddStringEx(reply.get(), "ERROR_MSG", error.getDescription(0).c_str(), 0), kModule);
      }
    }
    if (registry.owns_lock()) registry.unlock();
    vrekCheck(kovqvMsg_AddBoolEx(reply.get(), "ERROR", failed ? 1 : 0, 0), kModule);
    addResults(reply.get(), output);
    send(reply);
  }

 private:
  void unregistered(MQvMsgOwner& reply) {
    if (vrekIsNamedAgent(m_agent.getApp(), m_agent.getName())) {
      vrekCheck(kovqvMsg_AddBoolEx(reply.get(), "ERROR", 1, 0), kModule);
      vrekCheck(kovqvMsg_AddStringEx(reply.get(), "ERROR_MSG", ("Method not available" + m_name).c_str(), 0),
                kModule);
      send(reply);
      return;
    }
    reply.reset();
    m_agent.sendNotification(M_VREK_NOTIFICATION_ERROR, "Call to unregistered method " + m_name, 0);
    MAdvisory* advisory = m_agent.getApp() != nullptr ? m_agent.getApp()->getAdvisory() : nullptr;
    if (advisory != nullptr) {
      advisory->send("MISSING_METHOD", "WARN", "VREK", *treeOver("VREKMSG", m_message),
                     MAdvisory::s_sProcessTransport);
    }
  }

  // A table (its first field a nested message) gives one "RETURNS" per field; any
  // other output one "RETURNS" holding the whole output.
  static void addResults(kovqvMsg* reply, MTree& output) {
    std::unique_ptr<MTreeEnumerator> fields(output.newEnumerator());
    MNode* first = fields->next();
    if (first == nullptr) return;
    if (first->getType() != M_TREE) {
      vrekCheck(kovqvMsg_AddMsgEx(reply, "RETURNS", output.to_kovqvMsg(), 0), kModule);
      return;
    }
    for (MNode* field = first; field != nullptr; field = fields->next()) {
      const kovqvMsgField* record = field->get_kovqvMsgField();
      if (record == nullptr) continue;
      kovqvMsgField renamed = *record;
      renamed.name = "RETURNS";
      vrekCheck(kovqvMsg_AddField(reply, &renamed), kModule);
    }
  }

  void send(MQvMsgOwner& reply) {
    int32_t context = 0;
    vrekCheck(kovqvMsg_GetI32Ex(m_message, "CONTEXT", &context, 0), kModule);
    vrekCheck(kovqvMsg_AddI32Ex(reply.get(), "CONTEXT", context, 0), kModule);
    const char* replySubject = nullptr;
    vrekCheck(kovqvMsg_GetReplySubject(m_message, &replySubject), kModule);
    vrekCheck(kovqvMsg_SetSendSubject(reply.get(), replySubject), kModule);
    vrekCheck(kovqvTransport_Send(m_agent.m_transport, reply.get()), kModule);
    vrekCheck(reply.reset(), kModule);
  }

  MVrekMicroAgent& m_agent;
  kovqvMsg* m_message;
  kovqvMsg* m_arguments = nullptr;  // a view into the call
  MBasicString m_name;
  std::unique_ptr<MTree> m_input;
};

void MVrekMicroAgent::processMethodCall(unsigned int listenerEvent, __kovqvMsg* message) {
  const char* subject = nullptr;
  const kovqv_status found = kovqvEvent_GetListenerSubject(listenerEvent, &subject);
  // A call a dispatcher had taken as stop destroyed the listener: the agent no longer
  // answers, and the message is not a bad one.
  if (found == KOVQV_INVALID_EVENT) return;
  vrekCheck(found, kModule);
  if (subject == nullptr) return;
  if (std::strcmp(subject, m_szLocalDiscoverySubject) == 0) {
    MQvMsgOwner discovery = MQvMsgOwner::adopt(discoveryMessageReply());
    const char* replySubject = nullptr;
    vrekCheck(kovqvMsg_GetReplySubject(message, &replySubject), kModule);
    send(discovery.get(), replySubject);
    return;
  }
  if (m_sInbox != subject) return;
  MVrekCall call(*this, message);
  call.readCall();
  const bool stopAsync = call.name() == kStopAsync;
  if (isAdministrationMethod(call.name()) && vrekDedicatedThreadInUse(m_pApp)) return;
  if (call.name() == kStartAsync) call.takeInnerName();
  call.answer(stopAsync);
}

void VrekDataCallback(unsigned int listenerEvent, __kovqvMsg* message, void* closure) {
  MVrekMicroAgent* agent = static_cast<MVrekMicroAgent*>(closure);
  const MVrekMicroAgent::CallbackScope scope(agent);
  try {
    agent->processMethodCall(listenerEvent, message);
  } catch (...) {
    reportBadMessage(*agent, message);
  }
}

void VrekAdminEventsCallback(unsigned int, __kovqvMsg* message, void* closure) {
  MVrekMicroAgent* agent = static_cast<MVrekMicroAgent*>(closure);
  const MVrekMicroAgent::CallbackScope scope(agent);
  try {
    MVrekCall call(*agent, message);
    call.readCall();
    call.makeInput();
    if (!isAdministrationMethod(call.name())) return;
    call.answer(false);
  } catch (...) {
    reportBadMessage(*agent, message);
  }
}
