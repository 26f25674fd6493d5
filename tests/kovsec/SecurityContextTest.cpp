// The security context against our security service in another process, over a
// nats-server of the test's own: settings, synchronous and asynchronous requests, the
// re-probe after a restart, silence, and management.
#include "KovUtil/MMutex.h"
#include "KovUtil/MReferencedTransport.h"
#include "SecurityService.h"
#include "SecurityServiceSupport.h"
#include "kovqv.h"
#include "kovsec/PrivContextProxy.h"
#include "kovsec/PrivContextSettings.h"
#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecCallback.h"
#include "kovsec/kovSecComm.h"
#include "kovsec/kovSecCredential.h"
#include "kovsec/kovSecGroup.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecResource.h"
#include "kovsec/kovSecStatement.h"
#include "support/PooledStringUse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// These objects are reference counted, so Held gives up one reference instead of deleting an
// object that others may still hold.
struct Releaser {
  void operator()(kovSecBaseObject* object) const { kovSecBaseObject::release(object); }
};
template <class T>
using Held = std::unique_ptr<T, Releaser>;

// Uses the steady clock, so a change of system time cannot disturb it. The result is cut to whole
// milliseconds, one reason the time checks below leave some slack.
long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Records every hook: which, with what status, on which thread, and the principal of
// the statement it was handed (taken before the default hook releases it).
class RecordingCallback : public kovSecCallback {
 public:
  // Holds copies only. The statement and management object may be gone after the hook, so the name
  // is kept as text and the object as a yes or no.
  struct Call {
    std::string hook;
    kovSecStatus status;
    std::thread::id thread;
    std::string principal;
    bool management;
  };

  // The flags of the callback given at creation choose the mode of the context; kAsynchronous
  // makes its requests return 32 and report through the hooks.
  explicit RecordingCallback(unsigned int withFlags = 0) { flags = withFlags; }

  // Each hook passes its base version to record(), which takes down the values first and runs the
  // default afterwards.
  void onContextInit() override {
    record("init", [this] { kovSecCallback::onContextInit(); });
  }
  void onAuthenticate() override {
    record("authenticate", [this] { kovSecCallback::onAuthenticate(); });
  }
  void onAuthorize() override {
    record("authorize", [this] { kovSecCallback::onAuthorize(); });
  }
  void onManagement() override {
    record("management", [this] { kovSecCallback::onManagement(); });
  }

  // `n` counts hooks since the callback was made, not since this call, so waitFor(2) returns at
  // once if two have already run. False means the time ran out.
  bool waitFor(size_t n, int milliseconds = 10000) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return m_calls.size() >= n; });
  }
  // Returns a copy taken under the lock, so a test can index it while the dispatcher's thread adds
  // more.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }

 private:
  // The default hook runs under the lock too: a waiting test sees the callback as the
  // hook left it.
  template <class Default>
  void record(const char* hook, Default releaseHeld) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A refusal brings no statement. A std::string cannot be made from null, so a missing
    // statement or name is recorded as an empty principal.
    const char* name = statement != nullptr ? statement->getPrincipalName() : nullptr;
    m_calls.push_back(Call{hook, status, std::this_thread::get_id(), name != nullptr ? name : "",
                           management != nullptr});
    releaseHeld();
    m_changed.notify_all();
  }

  // Guards m_calls, which hooks fill on the dispatcher's thread and the tests read on their own.
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

// The credential's own reference is dropped on return and the principal goes on using it through
// addCredential. The caller has to release the principal.
kovSecPrincipal* userWithPassword(kovSecContext* context, const char* name, const char* password) {
  kovSecPrincipal* principal = context->newkovSecPrincipal(name);
  Held<kovSecPassword> credential(context->newkovSecPassword(password));
  principal->addCredential(credential.get());
  return principal;
}

// The resources of one authorisation, released with the list.
struct Resources {
  // The order of `objects` matters, because the statuses of a request come back in the same order.
  Resources(kovSecContext* context, std::initializer_list<const char*> objects, const char* operation) {
    for (const char* object : objects) list.append(context->newkovSecResource(object, operation));
  }
  ~Resources() {
    for (kovSecResource* resource : list) kovSecBaseObject::release(resource);
  }
  MList<kovSecResource*> list;
};

// Copies the library's list into a vector, so a test can compare order and length in one step.
std::vector<kovSecStatus> statusesOf(const kovSecCallback& callback) {
  std::vector<kovSecStatus> out;
  for (kovSecStatus status : callback.statuses) out.push_back(status);
  return out;
}

// Copies the texts as well as the list, so the result outlives the callback that owned it; the
// directory check below returns it from a local callback.
std::vector<std::string> textsOf(const MList<MBasicString*>& list) {
  std::vector<std::string> out;
  for (MBasicString* text : list) out.push_back(text->c_str());
  return out;
}

class SecurityContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { useNamedDaemons(); }

  // The daemon has to be up before the service, which connects to it by its address.
  void SetUp() override {
    m_nats.reset(new NatsTestServer);
    ASSERT_TRUE(m_nats->ok()) << m_nats->error();
    ASSERT_EQ(KOVQV_OK, kovqv_Open());
    startService(standardData());
  }
  // Goes in the opposite order, so the service stops while its daemon is still there.
  void TearDown() override {
    m_service.reset();
    kovqv_Close();
    m_nats.reset();
  }

  void startService(const std::string& data, std::vector<std::string> extra = {}) {
    // The new process is built before reset() ends the old one. A test that swaps services
    // therefore resets m_service first, or two services would run side by side for a while.
    m_service.reset(new SecurityServiceProcess(m_nats->url(), data, std::move(extra)));
    ASSERT_TRUE(m_service->ok()) << m_service->error();
  }

  // Each call makes a new transport, which the tests pass to a context or session and do not
  // release themselves.
  MReferencedTransport* newTransport() {
    kovqv_status status = -1;
    MReferencedTransport* transport = new MReferencedTransport(&status, nullptr, nullptr, m_nats->url().c_str());
    EXPECT_EQ(KOVQV_OK, status) << kovqv_GetLastErrorDetail();
    return transport;
  }

  // A context over the test's daemon; `status` gets what create returned.
  Held<kovSecContext> connect(kovSecCallback* callback, int timeoutMs, kovSecStatus& status) {
    // Starts as null, so the holder stays empty if create makes nothing.
    kovSecContext* context = nullptr;
    status = kovSecContext::create(context, newTransport(), callback, timeoutMs, PrivContextProxy::mDEFAULT_SUBJECT, 1);
    return Held<kovSecContext>(context);
  }
  // For tests that expect a working context. With no callback the context is synchronous, so
  // create has finished its probe and returns 0.
  Held<kovSecContext> connect(kovSecCallback* callback = nullptr, int timeoutMs = 5000) {
    kovSecStatus status = -1;
    Held<kovSecContext> context = connect(callback, timeoutMs, status);
    EXPECT_EQ(0, status);
    EXPECT_NE(nullptr, context);
    return context;
  }

  // An authentication request as the protocol lays it out.
  static MQvMsgOwner authenticationRequest(const char* password) {
    // Built by hand so that the session tests can send a request without a context or a principal.
    MQvMsgOwner request;
    createQvMsg(request);
    kovqvMsg_AddI32Ex(request.get(), "type", 0, 0);
    kovqvMsg_AddU32Ex(request.get(), "flags", 0, 0);
    kovqvMsg_AddStringEx(request.get(), "name", "alice", 0);
    kovqvMsg_AddStringEx(request.get(), "password", password, 0);
    return request;
  }
  static int32_t resultOf(const kovqvMsg* reply) {
    // -1 differs from the codes the tests expect, so a reply without the field does not pass for a
    // result.
    int32_t code = -1;
    kovqvMsg_GetI32Ex(reply, "resultcode", &code, 0);
    return code;
  }

  // Declared before the service, so it is destroyed after it even when TearDown has not run.
  std::unique_ptr<NatsTestServer> m_nats;
  std::unique_ptr<SecurityServiceProcess> m_service;
};

// ---- settings ---------------------------------------------------------------------------

TEST(SecurityContextSettings, DaemonTimeoutAndSubjectFollowTheSettingsAndTheirDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    const char* daemon;
    int timeoutMs;
    const char* subject;
  };
  const char* fallback = PrivContextProxy::mDEFAULT_SUBJECT;
  // A daemon setting is taken as it stands and beats the host. Otherwise the address is put
  // together: host H and port 7600 give tcp:H:7600, a loopback host is left out to give tcp:7600,
  // and an empty port falls back to 7500. A time-out that is no number, 0 or negative becomes
  // 15000, and an empty subject becomes the default.
  const Case cases[] = {
      {"nothing set", {}, "tcp:7500", 15000, fallback},
      {"loopback name and port", {{"security.host", "localhost"}, {"security.port", "7600"}}, "tcp:7600", 15000, fallback},
      {"loopback address", {{"security.host", "127.0.0.1"}, {"security.port", "7600"}}, "tcp:7600", 15000, fallback},
      {"another host", {{"security.host", "H"}, {"security.port", "7600"}}, "tcp:H:7600", 15000, fallback},
      {"host, empty port", {{"security.host", "H"}, {"security.port", ""}}, "tcp:H:7500", 15000, fallback},
      {"daemon wins", {{"security.daemon", "tcp:9"}, {"security.host", "H"}}, "tcp:9", 15000, fallback},
      {"time-out not a number", {{"security.Timeout", "abc"}}, "tcp:7500", 15000, fallback},
      {"time-out 0", {{"security.Timeout", "0"}}, "tcp:7500", 15000, fallback},
      {"negative time-out", {{"security.Timeout", "-5"}}, "tcp:7500", 15000, fallback},
      {"time-out", {{"security.Timeout", "250"}}, "tcp:7500", 250, fallback},
      {"empty subject", {{"security.Subject", ""}}, "tcp:7500", 15000, fallback},
      {"subject", {{"security.Subject", "a.b.security"}}, "tcp:7500", 15000, "a.b.security"},
  };
  for (const Case& c : cases) {
    Held<kovSecProperties> properties(kovSecContext::newkovSecProperties());
    for (const auto& setting : c.settings) properties->setProperty(setting.first, setting.second);
    const PrivContextSettings settings(properties.get());
    EXPECT_STREQ(c.daemon, settings.daemon().c_str()) << c.name;
    EXPECT_EQ(c.timeoutMs, settings.timeoutMs()) << c.name;
    EXPECT_STREQ(c.subject, settings.subject().c_str()) << c.name;
  }
  // No property object at all is allowed, and the settings without a default then read as null.
  const PrivContextSettings none(nullptr);
  EXPECT_EQ(nullptr, none.service());
  EXPECT_EQ(nullptr, none.network());
}

TEST_F(SecurityContextTest, ContextFromSettingsReachesTheServiceThroughTheLoopbackHostAndPort) {
  Held<kovSecProperties> properties(kovSecContext::newkovSecProperties());
  // The loopback name leads to an address of the form tcp:PORT, here with the port of the test's
  // own daemon.
  properties->setProperty("security.host", "localhost");
  properties->setProperty("security.port", std::to_string(m_nats->port()).c_str());
  // Unusable on purpose: the time-out must fall back to 15000 and the empty subject below to the
  // default one, where the service listens.
  properties->setProperty("security.Timeout", "abc");
  properties->setProperty("security.Subject", "");
  kovSecCallback callback;
  kovSecContext* raw = nullptr;
  ASSERT_EQ(0, kovSecContext::create(raw, properties.get(), &callback));
  Held<kovSecContext> context(raw);
  // The cast relies on create having made a PrivContextProxy, the type that owns the session.
  kovSecRequestReplySession* session = static_cast<PrivContextProxy*>(raw)->getSession();
  ASSERT_NE(nullptr, session);
  EXPECT_EQ(15000, session->getTimeout());
  EXPECT_DOUBLE_EQ(15.0, session->getTimeoutSeconds());
  // The probe on the default subject found the service on tcp:PORT.
  EXPECT_EQ(0, session->getStatus());
  Held<kovSecPrincipal> alice(userWithPassword(raw, "alice", "wonderland"));
  kovSecCallback result;
  // Shows that the context can carry a request too, beyond the probe having found an inbox.
  EXPECT_EQ(2, alice->authenticate(&result, nullptr, 0));
}

// ---- synchronous requests -------------------------------------------------------------------

TEST_F(SecurityContextTest, AuthenticationGivesTheStatementOrTheRefusal) {
  Held<kovSecContext> context = connect();
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback callback;
  // 2 is the answer for an accepted user and 3 the one for a refused user; the call returns the
  // same value it leaves in the callback.
  ASSERT_EQ(2, alice->authenticate(&callback, nullptr, 0));
  EXPECT_EQ(2, callback.status);
  ASSERT_NE(nullptr, callback.statement);
  EXPECT_STREQ("alice", callback.statement->getPrincipalName());
  EXPECT_EQ(kovSecAuthenticationType, callback.statement->type());
  // The statement stays in the callback; the principal does not keep it.
  EXPECT_FALSE(alice->hasAuthenticationStatement());

  // A wrong password, an unknown name and an empty password get the same 3, so the status does not
  // tell which of them was wrong.
  const struct {
    const char* name;
    const char* password;
  } refused[] = {{"alice", "wrong"}, {"nobody", "wonderland"}, {"alice", ""}};
  for (const auto& user : refused) {
    Held<kovSecPrincipal> principal(userWithPassword(context.get(), user.name, user.password));
    kovSecCallback refusal;
    EXPECT_EQ(3, principal->authenticate(&refusal, nullptr, 0)) << user.name << "/" << user.password;
    EXPECT_EQ(nullptr, refusal.statement);
  }
  // Without a credential nothing is sent.
  Held<kovSecPrincipal> bare(context->newkovSecPrincipal("alice"));
  kovSecCallback nothing;
  // 1 and not 3: the request failed before the service could give a verdict.
  EXPECT_EQ(1, bare->authenticate(&nothing, nullptr, 0));
}

TEST_F(SecurityContextTest, AStatementAuthorisesPerResourceAlongTheHierarchy) {
  Held<kovSecContext> context = connect();
  // With "/" as delimiter a resource without rules of its own takes those of its nearest parent
  // that has some.
  context->setHierarchyDelimiters("/");
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback login;
  ASSERT_EQ(2, alice->authenticate(&login, nullptr, 0));

  // Holds the statement from the login in place of a password, which is enough to authorise.
  Held<kovSecPrincipal> holder(context->newkovSecPrincipal("alice", login.statement));
  kovSecCallback again;
  // A principal holding only a statement cannot authenticate.
  EXPECT_EQ(1, holder->authenticate(&again, nullptr, 0));

  Resources resources(context.get(), {"/repo/a/b", "/repo/private/x", "/other"}, "read");
  kovSecCallback callback;
  // 0 says that the request was answered. The verdict on each resource is in the callback's
  // statuses, in the order of the list.
  ASSERT_EQ(0, holder->authorize(resources.list, &callback, nullptr, 0, nullptr));
  // /repo/a/b inherits from /repo, which lets alice in. /repo/private/x stops at /repo/private,
  // which does not, although /repo lies above it. /other has no parent with rules and is refused.
  EXPECT_EQ((std::vector<kovSecStatus>{0, 3, 3}), statusesOf(callback));

  // The same callback again: the statuses answer the new request only.
  Held<kovSecPrincipal> bob(userWithPassword(context.get(), "bob", "builder"));
  ASSERT_EQ(0, bob->authorize(resources.list, &callback, nullptr, 0, nullptr));
  // Three values and not six: the statuses of the first request were cleared. Bob's verdicts are
  // the other way round below /repo.
  EXPECT_EQ((std::vector<kovSecStatus>{3, 0, 3}), statusesOf(callback));

  // Without delimiters nothing is inherited.
  context->setHierarchyDelimiters("");
  // The same request as before with only the delimiters changed, so the refusal of /repo/private/x
  // comes from the lost inheritance.
  ASSERT_EQ(0, bob->authorize(resources.list, &callback, nullptr, 0, nullptr));
  EXPECT_EQ((std::vector<kovSecStatus>{3, 3, 3}), statusesOf(callback));

  // A wrong password is refused as a whole.
  Held<kovSecPrincipal> impostor(userWithPassword(context.get(), "bob", "guess"));
  // The user fails before the resources are looked at, so the call itself returns 3 instead of 0
  // with a list of refusals.
  EXPECT_EQ(3, impostor->authorize(resources.list, &callback, nullptr, 0, nullptr));
  Held<kovSecPrincipal> nobody(context->newkovSecPrincipal("bob"));
  // With neither password nor statement there is nothing to send, which is a failure and not a
  // refusal.
  EXPECT_EQ(1, nobody->authorize(resources.list, &callback, nullptr, 0, nullptr));
}

TEST_F(SecurityContextTest, StatementsTheServiceCannotTrustAreRefused) {
  // Statements of a service whose statements expire at once.
  m_service.reset();
  // With a lifetime of 0 the login still succeeds, and the statement is refused only when it is
  // used.
  startService(standardData(), {"--statement-lifetime", "0"});
  Held<kovSecContext> context = connect();
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback login;
  ASSERT_EQ(2, alice->authenticate(&login, nullptr, 0));
  Resources resources(context.get(), {"/repo"}, "read");
  kovSecCallback callback;
  Held<kovSecPrincipal> expired(context->newkovSecPrincipal("alice", login.statement));
  EXPECT_EQ(3, expired->authorize(resources.list, &callback, nullptr, 0, nullptr));

  // A statement whose data were changed no longer matches its checksum.
  m_service.reset();
  startService(standardData());
  // The restarted service has a new inbox, so the test probes again with a new context and makes
  // alice again from it.
  context = connect();
  alice.reset(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback fresh;
  ASSERT_EQ(2, alice->authenticate(&fresh, nullptr, 0));
  // Takes the exact length first, so the whole statement fits into the buffer.
  std::vector<unsigned char> bytes(fresh.statement->length());
  unsigned int size = static_cast<unsigned int>(bytes.size());
  ASSERT_EQ(0, fresh.statement->toBuffer(bytes.data(), size));
  // One flipped bit leaves the length as it was, so the statement can still be decoded.
  bytes[bytes.size() - 20] ^= 0x01;
  Held<kovSecStatement> changed(context->newkovSecStatement(bytes.data(), static_cast<int>(bytes.size())));
  // Decoding must succeed here; otherwise the refusal below would say nothing about the service's
  // own check.
  ASSERT_NE(nullptr, changed);
  Held<kovSecPrincipal> forger(
      context->newkovSecPrincipal("alice", dynamic_cast<kovSecAuthenticationStatement*>(changed.get())));
  EXPECT_EQ(3, forger->authorize(resources.list, &callback, nullptr, 0, nullptr));
  // Nor does a good statement speak for another principal.
  Held<kovSecPrincipal> bob(context->newkovSecPrincipal("bob", fresh.statement));
  // The statement is intact and still valid, but it names alice, so the name of the principal must
  // be compared with it.
  EXPECT_EQ(3, bob->authorize(resources.list, &callback, nullptr, 0, nullptr));
}

TEST_F(SecurityContextTest, HttpSessionValidationSendsItsPairs) {
  Held<kovSecContext> context = connect();
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  char id[] = "JSESSIONID", known[] = "abc123", unknown[] = "zzz", user[] = "user", name[] = "alice";
  // The array carries no count; a pair of nulls marks its end and must be there.
  char* matching[][2] = {{id, known}, {user, name}, {nullptr, nullptr}};
  char* stale[][2] = {{id, unknown}, {nullptr, nullptr}};
  kovSecCallback callback;
  // Starts with a non-null pointer and a length of 9, so the checks below prove that the call
  // resets both.
  void* out = &callback;
  unsigned int outLength = 9;
  EXPECT_EQ(0, alice->validateHTTPSession(matching, &callback, &out, &outLength));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0u, outLength);
  // An unknown session id is refused with 3, and null is accepted for the two output arguments.
  EXPECT_EQ(3, alice->validateHTTPSession(stale, &callback, nullptr, nullptr));
}

TEST_F(SecurityContextTest, WhatTheProxyDoesNotSupport) {
  Held<kovSecContext> context = connect();
  // A principal made from a token is not available, so the result is null and there is nothing to
  // release.
  EXPECT_EQ(nullptr, context->newkovSecPrincipal("alice", "token", 5));
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback callback;
  // 8 is the status for a request the proxy does not support, as distinct from the 1 of a failed
  // one.
  EXPECT_EQ(8, alice->validate(&callback, nullptr, 0, nullptr, nullptr));
  PrivCapabilities capabilities;
  // Set to a value other than 0, so the clearing can be seen.
  capabilities.capabilities = 7;
  static_cast<PrivContextProxy*>(context.get())->describeCapabilities(capabilities);
  EXPECT_EQ(0u, capabilities.capabilities);
}

// ---- no service, restarts and silence -----------------------------------------------------

TEST_F(SecurityContextTest, WithoutAServiceTheContextIsMadeAndItsRequestsFail) {
  m_service.reset();
  kovSecCallback callback;
  kovSecStatus status = -1;
  // The short time-out keeps the unanswered probe brief.
  Held<kovSecContext> context = connect(&callback, 200, status);
  // An unanswered probe does not make create fail, so a caller cannot take this 0 as proof that a
  // service is there.
  EXPECT_EQ(0, status);
  ASSERT_NE(nullptr, context);
  EXPECT_EQ(0, callback.status);
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback result;
  // 1 and not the 10 of a time-out, the same answer a session gives to send() while it has no
  // inbox.
  EXPECT_EQ(1, alice->authenticate(&result, nullptr, 0));
}

TEST_F(SecurityContextTest, ARequestFindsARestartedServiceAndSilenceEndsInATimeOut) {
  const int timeoutMs = 300;
  // Uses the session directly, because its inbox and re-probe counter are not visible through a
  // request of the context.
  kovSecRequestReplySession session(nullptr, timeoutMs, PrivContextProxy::mDEFAULT_SUBJECT, newTransport(), 1, 1);
  ASSERT_EQ(0, session.getStatus());
  // Copied, since the session replaces its inbox when it probes again.
  const std::string firstInbox = session.getServiceInbox().c_str();
  const MQvMsgOwner request = authenticationRequest("wonderland");
  ASSERT_EQ(0, session.send(request.get()));
  EXPECT_EQ(2, resultOf(session.getReply()));

  // A new process on a new inbox: the request times out once, the re-probe finds the
  // service and the resend is answered.
  ASSERT_TRUE(m_service->restart()) << m_service->error();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(0, session.send(request.get()));
  // The wait shows that the first attempt really went to the dead inbox and ran out its 300 ms
  // before the session looked for a new one; 10 ms are allowed for rounding.
  EXPECT_GE(msSince(start), timeoutMs - 10);
  EXPECT_EQ(2, resultOf(session.getReply()));
  EXPECT_NE(firstInbox, session.getServiceInbox().c_str());
  // Back at 0 after the success, so the next silent inbox can be probed for again.
  EXPECT_EQ(0, session.getReprobeCounter());

  // Silent: the request and the re-probe both time out.
  m_service->setSilent(true);
  start = Clock::now();
  // 10 is the time-out. The resend does not happen, as the re-probe brought no answer.
  EXPECT_EQ(10, session.send(request.get()));
  // Two time-outs, give or take the timer's grain.
  EXPECT_GE(msSince(start), 2 * timeoutMs - 20);
  EXPECT_EQ(0, session.getReprobeCounter());

  // The service answers again; nothing of the failed request is left behind.
  m_service->setSilent(false);
  // Silence did not change the inbox, so this request is answered without a restart of the
  // session.
  EXPECT_EQ(0, session.send(request.get()));
  EXPECT_EQ(2, resultOf(session.getReply()));
}

TEST_F(SecurityContextTest, ASynchronousProbeWithoutAnswerFailsTheSession) {
  m_service->setSilent(true);
  kovSecRequestReplySession session(nullptr, 200, PrivContextProxy::mDEFAULT_SUBJECT, newTransport(), 1, 1);
  // A synchronous session reports the missing answer as 1, whereas an asynchronous one hands 10 to
  // its hook.
  EXPECT_EQ(1, session.getStatus());
  EXPECT_EQ(0u, session.getServiceInbox().length());
  // A request before any probe succeeded has nowhere to go.
  const MQvMsgOwner request = authenticationRequest("wonderland");
  EXPECT_EQ(1, session.send(request.get()));
  // onData takes the inbox name found by a probe: an empty one is refused with 1, another is
  // stored and gives 0.
  EXPECT_EQ(1, session.onData(""));
  EXPECT_EQ(0, session.onData("an.inbox"));
  EXPECT_STREQ("an.inbox", session.getServiceInbox().c_str());
}

// ---- asynchronous requests ----------------------------------------------------------------------

TEST_F(SecurityContextTest, AsynchronousRequestsReportThroughHooksOnTheDispatcherThread) {
  RecordingCallback callback(PrivContextProxy::kAsynchronous);
  kovSecStatus status = -1;
  Held<kovSecContext> context = connect(&callback, 5000, status);
  // 32 means that the probe is under way. The context exists already, but its outcome comes with
  // the init hook.
  ASSERT_EQ(32, status);
  // Waits for the probe before the first request, as a context without an inbox cannot send one.
  // The hooks are then recorded in order: init, authenticate, authorize.
  ASSERT_TRUE(callback.waitFor(1));
  EXPECT_EQ("init", callback.calls()[0].hook);
  EXPECT_EQ(0, callback.calls()[0].status);

  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  ASSERT_EQ(32, alice->authenticate(&callback, nullptr, 0));
  ASSERT_TRUE(callback.waitFor(2));
  const RecordingCallback::Call call = callback.calls()[1];
  EXPECT_EQ("authenticate", call.hook);
  EXPECT_EQ(2, call.status);
  EXPECT_EQ("alice", call.principal);
  // The hook runs on another thread than the one that asked, so code in a hook has to guard what
  // it shares with the caller.
  EXPECT_NE(std::this_thread::get_id(), call.thread);

  // Without a callback an asynchronous context cannot report.
  EXPECT_EQ(7, alice->authenticate(nullptr, nullptr, 0));
  EXPECT_EQ(7, context->getManagement(nullptr, alice.get(), nullptr));

  Resources resources(context.get(), {"/repo"}, "read");
  ASSERT_EQ(32, alice->authorize(resources.list, &callback, nullptr, 0, nullptr));
  ASSERT_TRUE(callback.waitFor(3));
  EXPECT_EQ("authorize", callback.calls()[2].hook);
  // As in the synchronous case, 0 says the request was answered; the verdicts are separate.
  EXPECT_EQ(0, callback.calls()[2].status);
}

TEST_F(SecurityContextTest, ASilentServiceEndsAnAsynchronousRequestOnceWithATimeOut) {
  const int timeoutMs = 250;
  RecordingCallback callback(PrivContextProxy::kAsynchronous);
  kovSecStatus status = -1;
  Held<kovSecContext> context = connect(&callback, timeoutMs, status);
  ASSERT_EQ(32, status);
  // The probe must be answered before the service goes silent, or the time-out would hit the probe
  // and not the request.
  ASSERT_TRUE(callback.waitFor(1));
  m_service->setSilent(true);

  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  // Has no asynchronous flag, yet it is served asynchronously at the end. The mode belongs to the
  // context and was fixed by the callback given at its creation.
  RecordingCallback other;
  ASSERT_EQ(32, alice->authenticate(&callback, nullptr, 0));
  // One request at a time per context.
  Held<kovSecPrincipal> bob(userWithPassword(context.get(), "bob", "builder"));
  // 11 means that the context is busy. The request is turned away and not queued, so `other` gets
  // no hook for it.
  EXPECT_EQ(11, bob->authenticate(&other, nullptr, 0));
  ASSERT_TRUE(callback.waitFor(2));
  EXPECT_EQ("authenticate", callback.calls()[1].hook);
  EXPECT_EQ(10, callback.calls()[1].status);
  // No second outcome comes later, and the context is free again.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * timeoutMs));
  EXPECT_EQ(2u, callback.calls().size());
  EXPECT_TRUE(other.calls().empty());
  m_service->setSilent(false);
  // The outcome goes to the callback passed with the request, not to the one the context was made
  // with.
  ASSERT_EQ(32, bob->authenticate(&other, nullptr, 0));
  ASSERT_TRUE(other.waitFor(1));
  EXPECT_EQ(2, other.calls()[0].status);
}

TEST_F(SecurityContextTest, AnAsynchronousProbeWithoutAnswerReportsTheTimeOut) {
  m_service->setSilent(true);
  RecordingCallback callback(PrivContextProxy::kAsynchronous);
  kovSecStatus status = -1;
  Held<kovSecContext> context = connect(&callback, 150, status);
  ASSERT_EQ(32, status);
  ASSERT_TRUE(callback.waitFor(1));
  // The init hook is called for a failed probe as well, so its status has to be read before the
  // context is used.
  EXPECT_EQ(10, callback.calls()[0].status);
  // A first probe that fails is not counted as a re-probe.
  EXPECT_EQ(0, static_cast<PrivContextProxy*>(context.get())->getSession()->getReprobeCounter());
}

// Counts the outcomes a session reports; its reply hook can be made to linger.
struct CountingReceiver : kovSecDSRRSAsyncCallback {
  void onInit() override { ++inits; }
  void onReply() override {
    // Counted on entry, with `finished` counted on the way out. A test that sees replies at 1 and
    // finished at 0 knows the hook is still running.
    ++replies;
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    ++finished;
  }
  std::atomic<int> inits{0};
  std::atomic<int> replies{0};
  std::atomic<int> finished{0};
  // Not atomic, so it has to be set while no session can call the hook.
  int lingerMs = 0;
};

// Polls every 2 ms for up to ten seconds. It returns false on a time-out, which the callers turn
// into a failed test.
template <class Pred>
bool eventually(Pred pred) {
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(SecurityContextTest, NoHookReachesADestroyedSession) {
  const MQvMsgOwner request = authenticationRequest("wonderland");
  // Outlives both sessions that report to it, and its counters run on from the first to the
  // second.
  CountingReceiver receiver;
  std::unique_ptr<kovSecRequestReplySession> session(
      new kovSecRequestReplySession(&receiver, 200, PrivContextProxy::mDEFAULT_SUBJECT, newTransport(), 0, 1));
  EXPECT_EQ(32, session->getFirstProbeStatus());
  ASSERT_TRUE(eventually([&] { return receiver.inits == 1; }));
  EXPECT_EQ(0, receiver.status);

  // A request in flight when the session goes: its listener and timer go with it.
  m_service->setSilent(true);
  // The service is silent, so this request is certain to be pending when the session is destroyed.
  ASSERT_EQ(32, session->send(request.get()));
  EXPECT_EQ(11, session->send(request.get()));
  session.reset();
  // More than three of the session's 200 ms time-outs, so a timer left behind would have fired by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(0, receiver.replies);

  // A hook running when the session goes is waited for.
  m_service->setSilent(false);
  // Set between the two sessions, when no hook can be reading it.
  receiver.lingerMs = 300;
  session.reset(new kovSecRequestReplySession(&receiver, 2000, PrivContextProxy::mDEFAULT_SUBJECT, newTransport(), 0, 1));
  ASSERT_TRUE(eventually([&] { return receiver.inits == 2; }));
  ASSERT_EQ(32, session->send(request.get()));
  // The hook has been entered and now sleeps for 300 ms, so the session is destroyed in the middle
  // of it.
  ASSERT_TRUE(eventually([&] { return receiver.replies == 1; }));
  session.reset();
  // Already 1 without waiting, so the destructor did not return before the hook had ended.
  EXPECT_EQ(1, receiver.finished);
}

// ---- management ---------------------------------------------------------------------------------

TEST_F(SecurityContextTest, ManagementOfAccessControlListsUsersAndPolicyInstances) {
  Held<kovSecContext> context = connect();
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback init;
  ASSERT_EQ(0, context->getManagement(&init, alice.get(), nullptr));
  ASSERT_NE(nullptr, init.management);
  // Borrowed from `init`, which holds the reference, so `init` has to live as long as this pointer
  // is used.
  kovSecManagement* management = init.management;

  // The service answered "setACLFromParentNOOP" 0.
  Held<kovSecResource> resource(context->newkovSecResource("/repo/new", "write"));
  kovSecCallback callback;
  // The management object remembers that answer, and with 0 it treats the call as unsupported.
  EXPECT_EQ(8, management->setACLFromParent(nullptr, resource.get(), &callback));

  Held<kovSecACL> acl(new kovSecACL());
  // The members are handed to the list and not released here. Bob comes before alice so that a
  // sorted reply would be noticed.
  for (const char* name : {"bob", "alice"}) acl->principals.append(context->newkovSecPrincipal(name));
  for (const char* name : {"editors", "admins"}) acl->groups.append(context->newkovSecGroup(name));
  ASSERT_EQ(0, management->setACL(nullptr, resource.get(), acl.get(), &callback));
  kovSecCallback got;
  ASSERT_EQ(0, management->getACL(nullptr, resource.get(), 0, &got));
  ASSERT_NE(nullptr, got.acl);
  std::vector<std::string> members;
  for (kovSecPrincipal* member : got.acl->principals) members.push_back(std::string("p:") + member->getName());
  for (kovSecGroup* member : got.acl->groups) members.push_back(std::string("g:") + member->getName());
  // Principals and groups come back separately, each in the order they were sent.
  EXPECT_EQ((std::vector<std::string>{"p:bob", "p:alice", "g:editors", "g:admins"}), members);

  kovSecCallback users;
  ASSERT_EQ(0, management->getAllUsers(nullptr, &users));
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), textsOf(users.names));
  kovSecCallback resources;
  // The first two resources come from the standard data; /repo/new exists since the setACL call
  // above.
  ASSERT_EQ(0, management->getAllResources(nullptr, &resources));
  ASSERT_NE(nullptr, resources.sessionInfo);
  EXPECT_EQ((std::vector<std::string>{"/repo", "/repo/private", "/repo/new"}),
            textsOf(resources.sessionInfo->sessionVariables));
  kovSecCallback variables;
  ASSERT_EQ(0, management->getHTTPSessionVars(&variables));
  ASSERT_NE(nullptr, variables.sessionInfo);
  EXPECT_EQ((std::vector<std::string>{"JSESSIONID", "user"}), textsOf(variables.sessionInfo->sessionVariables));

  // Resources renamed and deleted below a hierarchy.
  management->setHierarchical(1);
  context->setHierarchyDelimiters("/");
  char instance[] = "repoA";
  EXPECT_EQ(0, management->renameResource(instance, "/repo/private", "/repo/secret", 1, &callback));
  EXPECT_EQ(0, management->deleteResource(instance, "/repo/new", 0, &callback));
  // The first delete removed it, so the second is refused with 3 and not passed over in silence.
  EXPECT_EQ(3, management->deleteResource(instance, "/repo/new", 0, &callback));
  kovSecCallback after;
  ASSERT_EQ(0, management->getAllResources(nullptr, &after));
  EXPECT_EQ((std::vector<std::string>{"/repo", "/repo/secret"}), textsOf(after.sessionInfo->sessionVariables));

  // Policy instances: the user directory and the old and new names reach the service.
  const auto directories = [&] {
    kovSecCallback dirs;
    EXPECT_EQ(0, management->getAllUserDirs(nullptr, &dirs));
    return textsOf(dirs.names);
  };
  EXPECT_EQ((std::vector<std::string>{"ldap", "files"}), directories());
  EXPECT_EQ(0, management->initSecurityPolicyInstance("repoB", "people", 0));
  // "people" was unknown before, so it can only have come with the new policy instance.
  EXPECT_EQ((std::vector<std::string>{"ldap", "files", "people"}), directories());
  EXPECT_EQ(0, management->renameSecurityPolicyInstance("repoB", "repoC"));
  // repoB is now called repoC, so the old name is refused. This shows that both names arrived and
  // in the right order.
  EXPECT_EQ(3, management->renameSecurityPolicyInstance("repoB", "repoD"));
  EXPECT_EQ(0, management->deleteSecurityPolicyInstance("repoC"));
  EXPECT_EQ(3, management->deleteSecurityPolicyInstance("repoC"));
  // "people" goes when its only policy instance is deleted.
  EXPECT_EQ((std::vector<std::string>{"ldap", "files"}), directories());

  // Refused credentials end the management object at "init".
  Held<kovSecPrincipal> impostor(userWithPassword(context.get(), "alice", "guess"));
  kovSecCallback refused;
  EXPECT_EQ(3, context->getManagement(&refused, impostor.get(), nullptr));
  // No management object is handed out, so a caller has to check the status before using the
  // pointer.
  EXPECT_EQ(nullptr, refused.management);
}

TEST_F(SecurityContextTest, SetACLFromParentIsANoOpWhenTheServiceSaysSo) {
  m_service.reset();
  // With 1 in its data the service declares the request a no-op, and setACLFromParent then gives 0
  // where it gave 8 above.
  startService(standardData(1));
  Held<kovSecContext> context = connect();
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  kovSecCallback init;
  ASSERT_EQ(0, context->getManagement(&init, alice.get(), nullptr));
  ASSERT_NE(nullptr, init.management);
  Held<kovSecResource> resource(context->newkovSecResource("/repo/x", "read"));
  kovSecCallback callback;
  EXPECT_EQ(0, init.management->setACLFromParent(nullptr, resource.get(), &callback));
}

// Management objects outlive the hook only when the hook keeps them.
class KeepingCallback : public RecordingCallback {
 public:
  explicit KeepingCallback(unsigned int withFlags) : RecordingCallback(withFlags) {}
  ~KeepingCallback() override { kovSecBaseObject::release(kept); }
  void onManagement() override {
    // Keeps only the first object. Taking another would lose the pointer to the first and with it
    // the reference to release.
    if (management != nullptr && kept == nullptr) {
      kept = management;
      // The extra reference has to be taken before the base hook runs, because the default hook
      // lets go of the callback's own one.
      kept->reference();
    }
    RecordingCallback::onManagement();
  }
  kovSecManagement* kept = nullptr;
};

TEST_F(SecurityContextTest, AsynchronousManagementReportsThroughOnManagement) {
  m_service.reset();
  startService(standardData(1));
  KeepingCallback callback(PrivContextProxy::kAsynchronous);
  kovSecStatus status = -1;
  Held<kovSecContext> context = connect(&callback, 5000, status);
  // The init hook must have run before management is requested, since that request needs the
  // service's inbox.
  ASSERT_TRUE(callback.waitFor(1));
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  ASSERT_EQ(32, context->getManagement(&callback, alice.get(), nullptr));
  ASSERT_TRUE(callback.waitFor(2));
  EXPECT_EQ("management", callback.calls()[1].hook);
  EXPECT_EQ(0, callback.calls()[1].status);
  EXPECT_TRUE(callback.calls()[1].management);
  // Still usable after the hook, thanks to the reference taken in onManagement.
  ASSERT_NE(nullptr, callback.kept);

  // The no-op needs no service: its hook runs before the call returns.
  Held<kovSecResource> resource(context->newkovSecResource("/repo/x", "read"));
  EXPECT_EQ(32, callback.kept->setACLFromParent(nullptr, resource.get(), &callback));
  // Checked without waiting, since the hook has run on this thread by now. It must therefore not
  // need a lock that the caller holds.
  ASSERT_EQ(3u, callback.calls().size());
  EXPECT_EQ(0, callback.calls()[2].status);
  // The rule about a missing callback holds for the no-op too, even though no reply has to be
  // delivered later.
  EXPECT_EQ(7, callback.kept->setACLFromParent(nullptr, resource.get(), nullptr));

  // Session validation reports through onAuthorize.
  char id[] = "JSESSIONID", known[] = "abc123";
  char* pairs[][2] = {{id, known}, {nullptr, nullptr}};
  // Only the pairs and the callback are given; the result reaches the callback as a status, with
  // no output arguments needed.
  ASSERT_EQ(32, alice->validateHTTPSession(pairs, &callback, nullptr, nullptr));
  ASSERT_TRUE(callback.waitFor(4));
  EXPECT_EQ("authorize", callback.calls()[3].hook);
  EXPECT_EQ(0, callback.calls()[3].status);
}

// An application that keeps the default locking strategy and asks asynchronously: the
// replies are decoded on the session's dispatcher while its own thread goes on with
// pooled strings.
TEST_F(SecurityContextTest, AsynchronousRepliesShareNoUnlockedPoolWithTheCallersThread) {
  // The test is about this default. With another locking strategy left over from elsewhere it
  // would pass without proving anything.
  ASSERT_EQ(0u, MMutex::s_uiLockingStrategy);
  KeepingCallback callback(PrivContextProxy::kAsynchronous);
  kovSecStatus status = -1;
  Held<kovSecContext> context = connect(&callback, 5000, status);
  ASSERT_EQ(32, status);
  // Waits by using pooled strings on this thread, so that the two threads work at the same time. A
  // plain sleep would leave the dispatcher alone with the pool.
  const auto answered = [&](size_t n) {
    return testsupport::usePooledStringsUntil([&] { return callback.calls().size() >= n; });
  };
  ASSERT_TRUE(answered(1));
  Held<kovSecPrincipal> alice(userWithPassword(context.get(), "alice", "wonderland"));
  ASSERT_EQ(32, context->getManagement(&callback, alice.get(), nullptr));
  ASSERT_TRUE(answered(2));
  ASSERT_NE(nullptr, callback.kept);
  for (int round = 0; round < 3; ++round) {
    // Each round adds two hooks, one for the user list and one for the login. With two on record
    // at the start, the first round waits for the third and then the fourth.
    const size_t before = callback.calls().size();
    ASSERT_EQ(32, callback.kept->getAllUsers(nullptr, &callback));
    ASSERT_TRUE(answered(before + 1)) << round;
    // The user list is a management request, so it reports through that hook even though no
    // management object is created.
    EXPECT_EQ("management", callback.calls().back().hook);
    EXPECT_EQ(0, callback.calls().back().status);
    ASSERT_EQ(32, alice->authenticate(&callback, nullptr, 0));
    ASSERT_TRUE(answered(before + 2)) << round;
    // The name was decoded on the dispatcher's thread; damaged pool memory could show up here as
    // wrong text.
    EXPECT_EQ("alice", callback.calls().back().principal);
  }
}

// ---- the local context ------------------------------------------------------------------------------

TEST(SecurityLocalContext, MakesStatementsFromBytesAndSendsNothing) {
  kovSecContext* raw = nullptr;
  // Made without settings, transport or callback, so the context has no session and can only work
  // on data it is given.
  ASSERT_EQ(0, kovSecContext::create(raw));
  Held<kovSecContext> context(raw);
  PrivContextProxy* proxy = static_cast<PrivContextProxy*>(raw);
  EXPECT_TRUE(proxy->isLocal());
  EXPECT_EQ(nullptr, proxy->getSession());

  // Used in this process as a plain source of statement bytes; no daemon or service process is
  // involved.
  SecurityService service(SecurityData(), 60);
  const std::vector<unsigned char> bytes = service.issueStatement("carol", 1000);
  Held<kovSecStatement> statement(context->newkovSecStatement(bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_NE(nullptr, statement);
  kovSecAuthenticationStatement* authentication = dynamic_cast<kovSecAuthenticationStatement*>(statement.get());
  ASSERT_NE(nullptr, authentication);
  EXPECT_STREQ("carol", authentication->getPrincipalName());
  // 0 means the checksum matches, which the context can establish without asking the service.
  EXPECT_EQ(0, dynamic_cast<kovSecSignedStatement*>(statement.get())->verify());

  Held<kovSecPrincipal> carol(userWithPassword(raw, "carol", "secret"));
  kovSecCallback callback;
  // 5 is the answer of a local context to a request that would have to be sent, even with valid
  // credentials and a callback.
  EXPECT_EQ(5, carol->authenticate(&callback, nullptr, 0));
  EXPECT_EQ(5, context->getManagement(&callback, carol.get(), nullptr));
}

}  // namespace
