// The bus discoverer against a canned server on the in-process bus: the descriptions it
// makes of discovery replies, the requests it sends, the outcomes of management replies,
// the checks made before anything is sent, and the request helpers for statements and
// permission lists.
#include "RepoBusSupport.h"
#include "RepoTestUtil.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecStatement.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/PermissionInfo.h"
#include "repo/Remote.h"
#include "repo/RemoteDiscoverer.h"
#include "repo/heartbeatNotifyThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// Passed to the constructor by discoverer(), whereas kServerSubject is not, so the tests that
// listen on kServerSubject also pin the subject the discoverer picks for itself.
const char kInstanceSubject[] = "com.kovra.repo.instance_discovery.request";
const char kServerSubject[] = "com.kovra.repo.server_discovery.request";

// Both time-outs are in milliseconds. Discovery without a server waits out its time-out, so the
// short default keeps the tests quick.
std::unique_ptr<RemoteDiscoverer> discoverer(const char* user = "", int discovery = 300, int management = 5000) {
  return std::unique_ptr<RemoteDiscoverer>(
      new RemoteDiscoverer(user, kInstanceSubject, "", "", "inproc", "", "", discovery, management, 120000));
}

// Moves the reply in with push_back, because a braced list would copy its element.
std::vector<MQvMsgOwner> one(MQvMsgOwner reply) {
  std::vector<MQvMsgOwner> replies;
  replies.push_back(std::move(reply));
  return replies;
}

// Builds the two-level shape of a discovery reply: the operation code on the outer message, the
// described properties one level down under "pairs".
MQvMsgOwner withPairs(int op, MQvMsgOwner pairs) {
  MQvMsgOwner reply = busMessage({}, op);
  kovqvMsg_AddMsgEx(reply.get(), "pairs", pairs.get(), 0);
  return reply;
}

KovRepoServerInfo serverNamed(const std::string& name) {
  KovRepoServerInfo server;
  server.setProperty(KovRepoServerInfo::SERVER_NAME, name.c_str());
  return server;
}

// A statement of any length whose serialised form is a run of one byte; it may refuse.
class SizedStatement : public kovSecAuthenticationStatement {
 public:
  // A refusing statement still reports its full length, so a caller that sizes its buffer from
  // length() meets the failure only when it serialises.
  SizedStatement(unsigned int size, bool refuse) : size(size), refuse(refuse) {}
  kovSecStatementType type() const override { return kovSecAuthenticationType; }
  kovSecStatementIntegrity integrity() const override { return kovSecSigned; }
  unsigned int length() const override { return size; }
  // The capacity goes in as the room available and comes out as the bytes written. On refusal or
  // too little room the result is non-zero, and neither the buffer nor the capacity is touched.
  kovSecStatus toBuffer(void* buffer, unsigned int& capacity) const override {
    if (refuse || capacity < size) return 7;
    std::memset(buffer, 'z', size);
    capacity = size;
    return 0;
  }
  const char* getPrincipalName() const override { return "sized"; }

 private:
  unsigned int size;
  bool refuse;
};

}  // namespace

// Five replies give two descriptions. A reply counts only if it has op 2, a "pairs" message and an
// instanceName inside it; the last three replies each break one of these conditions.
TEST(RemoteDiscovery, InstanceRepliesBecomeDescriptions) {
  CannedServer server({kInstanceSubject}, [](const kovqvMsg*) {
    std::vector<MQvMsgOwner> replies;
    // The "localFile" type is expected to come out as "remoteQV", since the instance is reached
    // over the bus, and the "$" in "cfg$userName" becomes a dot.
    replies.push_back(withPairs(2, busMessage({{"instanceName", "a"}, {"requestSubjectPrefix", "p"}, {"version", "5.2.0"},
                                               {"instanceType", "localFile"}, {"dirName", "/x"}, {"cfg$userName", "u"}})));
    // With only a name given, the subject prefix and the version must come from defaults:
    // "com.kovra.repo" and "5.0.0".
    replies.push_back(withPairs(2, busMessage({{"instanceName", "b"}})));
    replies.push_back(withPairs(2, busMessage({{"displayName", "no name"}})));
    replies.push_back(busMessage({{"instanceName", "no pairs"}}, 2));
    replies.push_back(withPairs(99, busMessage({{"instanceName", "other op"}})));
    return replies;
  });
  std::unique_ptr<RemoteDiscoverer> d = discoverer();
  // The unique_ptr frees the list but not the descriptions its pointers refer to, so the loop
  // below deletes each one.
  std::unique_ptr<MList<KovRepoInstanceInfo*>> found(d->discoverInstances());
  ASSERT_EQ(2u, found->size());
  std::vector<std::string> seen;
  for (KovRepoInstanceInfo* info : *found) {
    seen.push_back(str(info->getName()) + " " + str(info->getProperty("requestSubjectPrefix")) + " " +
                   str(info->getProperty("version")) + " " + str(info->getProperty("instanceType")) + " [" +
                   str(info->getProperty("dirName")) + "] [" + str(info->getProperty("cfg.userName")) + "]");
    delete info;
  }
  // Sorting keeps the expectations independent of the order in which the discoverer lists the
  // instances.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ("a p 5.2.0 remoteQV [/x] [u]", seen[0]);
  EXPECT_EQ("b com.kovra.repo 5.0.0 remoteQV [] []", seen[1]);
  // Comparing the whole request list also proves that one discovery sends exactly one request,
  // however many replies arrive.
  EXPECT_EQ(std::vector<std::string>{std::string(kInstanceSubject) + " {clientVersion=\"5.0.0\" op=1}"},
            server.requests());
}

TEST(RemoteDiscovery, ServerRepliesKeepTheirKeysAndNeedInstances) {
  CannedServer server({kServerSubject}, [](const kovqvMsg*) {
    std::vector<MQvMsgOwner> replies;
    MQvMsgOwner pairs = busMessage({{"serverName", "s1"}, {"version", "4.0.0"}, {"heartbeatInterval", "7000"}});
    // A real boolean rather than a string; it has to surface as the property text "false".
    kovqvMsg_AddBoolEx(pairs.get(), "isMaster", 0, 0);
    // Of the three fields put into this message, one is a plain string and one describes an
    // instance without a name. Both are skipped without losing the server, which leaves one
    // instance.
    MQvMsgOwner instances = busMessage({{"not a message", "x"}});
    MQvMsgOwner first = busMessage({{"instanceName", "x"}, {"a$b", "v"}});
    MQvMsgOwner nameless = busMessage({{"displayName", "y"}});
    kovqvMsg_AddMsgEx(instances.get(), "first", first.get(), 0);
    kovqvMsg_AddMsgEx(instances.get(), "second", nameless.get(), 0);
    MQvMsgOwner reply = withPairs(6, std::move(pairs));
    kovqvMsg_AddMsgEx(reply.get(), "instances", instances.get(), 0);
    replies.push_back(std::move(reply));
    // No "instances": the server is left out.
    MQvMsgOwner lonely = busMessage({{"serverName", "s2"}});
    kovqvMsg_AddBoolEx(lonely.get(), "ismaster", 1, 0);
    replies.push_back(withPairs(6, std::move(lonely)));
    return replies;
  });
  std::unique_ptr<RemoteDiscoverer> d = discoverer("alice");
  MList<KovRepoServerInfo*> servers = d->discoverServers();
  ASSERT_EQ(1u, servers.size());
  KovRepoServerInfo* s = *servers.begin();
  EXPECT_EQ("s1", str(s->getName()));
  EXPECT_EQ("false", str(s->getProperty("isMaster")));
  // The key keeps the spelling of the reply, so the lower-case form must not appear; an empty
  // value and an absent one are both accepted.
  EXPECT_TRUE(s->getProperty("ismaster").empty() || s->getProperties().get("ismaster") == nullptr);
  // This value is in no reply; it is the user name given to the discoverer's constructor.
  EXPECT_EQ("alice", str(s->getProperty("cfg.userName")));
  EXPECT_EQ("4.0.0", str(s->getProperty("version")));
  ASSERT_EQ(1u, s->getInstances().size());
  EXPECT_EQ("v", str((*s->getInstances().begin()).getProperty("a.b")));
  EXPECT_TRUE(d->hasWatcher());
  // The interval from the reply, "7000", reaches the watcher as a number.
  EXPECT_EQ(7000, d->getWatcher()->getHeartbeatInterval());
}

// The major version decides: 3.2.0 and 2.0.0 end the watcher, 4.0.0 and 5.1.0 keep it, and so does
// an empty version.
TEST(RemoteDiscovery, ServersOfRelease3OrLowerEndTheWatcher) {
  const struct {
    const char* version;
    bool watcher;
  } rows[] = {{"3.2.0", false}, {"2.0.0", false}, {"4.0.0", true}, {"5.1.0", true}, {"", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    const std::string version = row.version;
    // The version is captured by value, so the handler holds its own copy.
    CannedServer server({kServerSubject}, [version](const kovqvMsg*) {
      MQvMsgOwner reply = withPairs(6, busMessage({{"serverName", "s"}, {"version", version}}));
      // An empty "instances" message is enough for the server to be listed; only its absence
      // leaves the server out.
      MQvMsgOwner instances = busMessage({});
      kovqvMsg_AddMsgEx(reply.get(), "instances", instances.get(), 0);
      return one(std::move(reply));
    });
    // Each of the five rows runs discovery twice, hence the shorter time-out.
    std::unique_ptr<RemoteDiscoverer> d = discoverer("", 100);
    EXPECT_EQ(1u, d->discoverServers().size());
    EXPECT_EQ(row.watcher, d->hasWatcher());
    // Without a watcher requests still work; and a second discovery changes nothing.
    EXPECT_EQ(1u, d->discoverServers().size());
    EXPECT_EQ(row.watcher, d->hasWatcher());
  }
}

// Nothing answers here, so the time measured is the discovery wait itself. For 1500 ms the
// expected wait is 1000, because the part of a second beyond whole seconds is dropped.
TEST(RemoteDiscovery, NoServerMeansAnEmptyListAfterTheWholeTimeOut) {
  const struct {
    int timeout;
    long waitsAtLeast;  // milliseconds
  } rows[] = {{1500, 1000}, {300, 300}, {0, 0}};
  for (const auto& row : rows) {
    std::unique_ptr<RemoteDiscoverer> d = discoverer("", row.timeout);
    // The steady clock is not affected by changes to the system time, which could otherwise
    // distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<MList<KovRepoInstanceInfo*>> found(d->discoverInstances());
    const long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(found->empty());
    // The 20 ms allow for timer granularity. For the zero row the lower bound is negative, so
    // there it is the upper bound that tests something.
    EXPECT_GE(waited, row.waitsAtLeast - 20) << row.timeout;
    EXPECT_LT(waited, row.waitsAtLeast + 1500) << row.timeout;
    EXPECT_TRUE(d->discoverServers().empty());
  }
}

// From one second up, the wait is cut to whole seconds, so 1500 gives 1000; below that the
// milliseconds are kept, so 999 stays 999. Negative values give 0.
TEST(RemoteDiscovery, TimersWaitWholeSecondsOrTheMillisecondsBelowOne) {
  const struct {
    int timeout;
    unsigned long waits;
  } rows[] = {{900000, 900000}, {1500, 1000}, {1000, 1000}, {999, 999}, {1, 1}, {0, 0}, {-5, 0}};
  // The conversion is called directly, without a discoverer or a bus, so even the 900000 row costs
  // no waiting.
  for (const auto& row : rows) EXPECT_EQ(row.waits, RemoteDiscoverer::timerMilliseconds(row.timeout)) << row.timeout;
}

TEST(RemoteDiscovery, DestructionJoinsTheWatcherWithoutWaitingSeconds) {
  const auto start = std::chrono::steady_clock::now();
  // Resetting the temporary destroys the discoverer at once, so the measured span covers both
  // construction and destruction.
  discoverer().reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(RemoteRequests, ManagementRequestLayoutAndReplies) {
  // The default subject puts "instance_mgmt" between prefix and server name. A prefix set on the
  // server replaces both parts, giving "my.prefix.x1.request".
  CannedServer server({"com.kovra.repo.instance_mgmt.x1.request", "my.prefix.x1.request"}, [](const kovqvMsg* request) {
    const char* name = "";
    kovqvMsg_GetStringEx(request, "name", &name, 0);
    // Building a std::string from a null pointer is undefined, hence the check even though name
    // starts as an empty string.
    const std::string which = name != nullptr ? name : "";
    // An op 8 reply without an "error" field means success; the cases below turn it into a
    // failure.
    MQvMsgOwner reply = busMessage({}, 8);
    if (which == "refused") kovqvMsg_AddStringEx(reply.get(), "error", "no such instance", 0);
    // An "error" that is present but not a string must be neither ignored nor taken as success; it
    // is reported as a malformed reply.
    if (which == "number") kovqvMsg_AddI32Ex(reply.get(), "error", 5, 0);
    if (which == "twice") {
      std::vector<MQvMsgOwner> replies;
      // This start notice arrives first but must not count as the answer: the failure expected for
      // "twice" comes from the message after it.
      replies.push_back(busMessage({{"startRequest", "1"}, {"serverId", "x1"}, {"heartbeatInterval", "60000"}}));
      replies.push_back(busMessage({{"error", "first answer"}}, 8));
      replies.push_back(busMessage({}, 8));
      return replies;
    }
    return one(std::move(reply));
  });
  std::unique_ptr<RemoteDiscoverer> d = discoverer();
  KovRepoServerInfo x1 = serverNamed("x1");
  x1.setProperty("cfg.userName", "bob");
  const std::vector<unsigned char> bytes = statementBytes("alice");
  kovSecStatement* statement = statementOf(bytes);
  ASSERT_NE(nullptr, statement);

  d->deleteInstance(&x1, static_cast<kovSecAuthenticationStatement*>(statement), "ok");
  EXPECT_EQ("com.kovra.repo.instance_mgmt.x1.request {op=7 auth=#" + fingerprintOf(bytes) +
                " name=\"ok\" cfg$userName=\"bob\" clientVersion=\"5.0.0\"}",
            server.requests().back());
  // Without a statement the auth field is left out altogether, while the server's "cfg." property
  // still travels with its dot written as "$".
  d->stopInstance(&x1, nullptr, "ok");
  EXPECT_EQ("com.kovra.repo.instance_mgmt.x1.request {op=13 name=\"ok\" cfg$userName=\"bob\" clientVersion=\"5.0.0\"}",
            server.requests().back());
  EXPECT_EQ("OperationFailedException: no such instance", repoFailure([&] { d->startInstance(&x1, nullptr, "refused"); }));
  EXPECT_EQ("OperationFailedException: malformed instance management reply",
            repoFailure([&] { d->deleteInstance(&x1, nullptr, "number"); }));
  // The first answer settles the request; what follows it changes nothing.
  EXPECT_EQ("OperationFailedException: first answer", repoFailure([&] { d->deleteInstance(&x1, nullptr, "twice"); }));
  // The same discoverer succeeds again after three failures, so no earlier outcome carries over.
  EXPECT_EQ("none", repoFailure([&] { d->deleteInstance(&x1, nullptr, "ok"); }));

  x1.setProperty("instanceMgmtSubjectPrefix", "my.prefix");
  d->deleteInstance(&x1, nullptr, "ok");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(0u, server.requests().back().rfind("my.prefix.x1.request {op=7", 0));
  statement->release();
}

TEST(RemoteRequests, ServerNamesAreCheckedBeforeAnythingIsSent) {
  // The server listens on ">" instead of a named subject and returns no replies; it is there to
  // record requests, so the empty list checked below shows that nothing was sent.
  CannedServer server({">"}, [](const kovqvMsg*) { return std::vector<MQvMsgOwner>(); });
  std::unique_ptr<RemoteDiscoverer> d = discoverer();
  // The two lengths sit on either side of the limit: 64 characters are accepted, 65 refused.
  const std::string long65(65, 'n');
  const std::string long64(64, 'n');
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "i");
  // The server name forms one element of the request subject, so a dot such as the one in "a.b"
  // would split it into two. An empty name fails with a message of its own.
  const struct {
    std::string name;
    std::string failure;
  } rows[] = {
      {"a.b", "OperationFailedException: server name \"a.b\" is invalid"},
      {"*", "OperationFailedException: server name \"*\" is invalid"},
      {">", "OperationFailedException: server name \">\" is invalid"},
      {long65, "OperationFailedException: server name \"" + long65 + "\" is invalid"},
      {"", "OperationFailedException: required server name is missing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KovRepoServerInfo s = serverNamed(row.name);
    EXPECT_EQ(row.failure, repoFailure([&] { d->deleteInstance(&s, nullptr, "i"); }));
    EXPECT_EQ(row.failure, repoFailure([&] { d->modifyInstance(&s, nullptr, &info); }));
    EXPECT_EQ(row.failure, repoFailure([&] { d->stopInstance(&s, nullptr, "i"); }));
    EXPECT_EQ(row.failure, repoFailure([&] { d->startInstance(&s, nullptr, "i"); }));
  }
  EXPECT_TRUE(server.requests().empty());

  // The name property is never set here, which for createNewInstance is reported differently from
  // the empty name in the rows above.
  KovRepoServerInfo unnamed;
  KovRepoInstanceInfo nameless;
  EXPECT_EQ("OperationFailedException: server information is missing server name",
            repoFailure([&] { d->createNewInstance(unnamed, nullptr, info, nullptr); }));
  EXPECT_EQ("OperationFailedException: server information is missing server name",
            repoFailure([&] { d->addInstanceInfoDefaults(nullptr, &info); }));
  EXPECT_EQ("OperationFailedException: server information is missing sever name",
            repoFailure([&] { d->getServerVersion(&nameless); }));
  EXPECT_EQ("OperationFailedException: server information is missing server name",
            repoFailure([&] { d->versionGreaterThanOrEquals510(&unnamed); }));
  EXPECT_EQ("OperationFailedException: ServerInfo can not be null",
            repoFailure([&] { d->versionGreaterThanOrEquals510(nullptr); }));
  EXPECT_EQ("OperationFailedException: required server name is missing",
            repoFailure([&] { d->sendRequestForString(nullptr, RemoteDiscoverer::makeGetVersionRequest()); }));
  KovRepoServerInfo tooLong = serverNamed(long65), justRight = serverNamed(long64);
  EXPECT_EQ("OperationFailedException: server name \"" + long65 + "\" is invalid",
            repoFailure([&] { d->addInstanceInfoDefaults(&tooLong, &info); }));
  // The longest permitted name passes, and the server name and default subject prefix are written
  // into info locally, without a request.
  d->addInstanceInfoDefaults(&justRight, &info);
  EXPECT_EQ(long64, str(info.getProperty("serverName")));
  EXPECT_EQ("com.kovra.repo", str(info.getProperty("requestSubjectPrefix")));
  EXPECT_TRUE(server.requests().empty());
}

TEST(RemoteRequests, StringResultsAuthorisationAndTheVersion) {
  CannedServer server({"com.kovra.repo.instance_mgmt.x1.request", kServerSubject}, [](const kovqvMsg* request) {
    const char* uri = nullptr;
    int32_t op = 0;
    kovqvMsg_GetI32Ex(request, "op", &op, 0);
    // Version requests are answered with an error, to show below that getServerVersion returns
    // this text as its result and does not throw.
    if (op == 17) return one(busMessage({{"error", "not today"}}, 18));
    // The uri is read only if the lookup succeeds, since otherwise the pointer may still be null;
    // a request without one is treated as empty.
    const std::string text = kovqvMsg_GetStringEx(request, "uri", &uri, 0) == KOVQV_OK ? uri : "";
    // Only lower-case "true" grants access: the "caps" uri gets "TRUE" and must be refused.
    return one(busMessage({{"replyMsg", text == "caps" ? "TRUE" : "true"}}, 33));
  });
  std::unique_ptr<RemoteDiscoverer> d = discoverer();
  KovRepoServerInfo x1 = serverNamed("x1");
  kovSecStatement* statement = statementOf(statementBytes("alice"));
  // The cast comes before the conversion to void*, because a void* carries no type and has to be
  // turned back into exactly the pointer type it was made from.
  void* auth = static_cast<kovSecAuthenticationStatement*>(statement);
  EXPECT_TRUE(d->isAuthorized(&x1, "", auth));
  // An empty uri is omitted from the request, not sent as an empty field.
  EXPECT_EQ(std::string::npos, server.requests().back().find("uri="));
  EXPECT_NE(std::string::npos, server.requests().back().find("serverName=\"x1\" clientVersion=\"5.0.0\"}"));
  EXPECT_TRUE(d->isAuthorized(&x1, "/repo", auth));
  EXPECT_NE(std::string::npos, server.requests().back().find("{op=33 uri=\"/repo\" auth=#"));
  EXPECT_FALSE(d->isAuthorized(&x1, "caps", auth));
  // The count is taken before the call without a statement, so an unchanged count proves that the
  // refusal came before sending.
  const size_t sent = server.requests().size();
  EXPECT_EQ("OperationFailedException: Bad authentication type", repoFailure([&] { d->isAuthorized(&x1, "", nullptr); }));
  EXPECT_EQ(sent, server.requests().size());

  KovRepoInstanceInfo info;
  info.setProperty("serverName", "x1");
  info.setProperty("dirName", "/d");
  info.setProperty("fileType", "XML");
  EXPECT_EQ("not today", str(d->getServerVersion(&info)));
  // The version request goes out on the server discovery subject, not on the management subject of
  // x1.
  EXPECT_EQ(std::string(kServerSubject) + " {op=17 serverName=\"x1\" clientVersion=\"5.0.0\"}", server.requests().back());
  // Asking for the version also changes the caller's description: dirName and fileType are removed
  // from it.
  EXPECT_TRUE(info.getProperty("dirName").empty());
  EXPECT_TRUE(info.getProperty("fileType").empty());
  statement->release();
}

TEST(RemoteArgs, StatementsAndPermissionListsInRequests) {
  MQvMsgOwner message = busMessage({});
  // No statement: an empty field.
  EXPECT_EQ(KOVQV_OK, Remote::appendAuthReqArg(message.get(), nullptr));
  const std::vector<unsigned char> bytes = statementBytes("carol");
  kovSecStatement* statement = statementOf(bytes);
  // The update replaces the empty field appended above; a second append would have left two auth
  // fields in the description.
  EXPECT_EQ(KOVQV_OK, Remote::updateAuthReqArg(message.get(), statement));
  EXPECT_EQ("{auth=#" + fingerprintOf(bytes) + "}", RepoBusService::describe(message.get()));

  // Longer than the usual buffer: all of it; refused: nothing at all.
  SizedStatement large(5000, false), refusing(10, true);
  MQvMsgOwner big = busMessage({});
  EXPECT_EQ(KOVQV_OK, Remote::appendAuthReqArg(big.get(), &large));
  // The refused append goes to the message that already holds the large statement, so the check
  // below also shows that a failure leaves earlier content as it was.
  EXPECT_EQ(KOVQV_INVALID_ARG, Remote::appendAuthReqArg(big.get(), &refusing));
  EXPECT_EQ("{auth=#" + fingerprintOf(std::vector<unsigned char>(5000, 'z')) + "}", RepoBusService::describe(big.get()));

  kovSecContext* context = nullptr;
  kovSecContext::create(context);
  // Without a context, or without the named field, the result is null and not an exception.
  EXPECT_EQ(nullptr, Remote::getAuthArg(message.get(), "auth", nullptr));
  EXPECT_EQ(nullptr, Remote::getAuthArg(message.get(), "other", context));
  // The result is first cast to the general statement type; the dynamic_cast then checks at run
  // time that it really is an authentication statement.
  kovSecAuthenticationStatement* back = dynamic_cast<kovSecAuthenticationStatement*>(
      static_cast<kovSecStatement*>(Remote::getAuthArg(message.get(), "auth", context)));
  ASSERT_NE(nullptr, back);
  EXPECT_STREQ("carol", back->getPrincipalName());
  back->release();
  context->release();
  statement->release();

  // The list stores pointers to these locals, so they must outlive its use. Their null second
  // argument leaves no field in the request.
  PermissionInfo read("read", nullptr), write("write", nullptr);
  MList<PermissionInfo*> permissions;
  permissions.append(&read);
  permissions.append(&write);
  // release() gives up ownership, so this message has to be destroyed by hand below.
  kovqvMsg* request = busMessage({}).release();
  Remote::appendReqArg(request, "perminfo", permissions);
  // Each permission becomes another field with the same name "p", in list order, so a reader has
  // to go through the fields and not look up a single one.
  EXPECT_EQ("{perminfo={p={priv=\"read\"} p={priv=\"write\"}}}", RepoBusService::describe(request));
  kovqvMsg_Destroy(request);
  // A null list yields an empty message, not a null one, and adopt() takes ownership of it. The
  // cast gives the bare null the type of a permission list.
  MQvMsgOwner empty = MQvMsgOwner::adopt(Remote::toMsg(static_cast<const MList<PermissionInfo*>*>(nullptr)));
  EXPECT_EQ("{}", RepoBusService::describe(empty.get()));
}
