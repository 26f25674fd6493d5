// The bus bridge against our server's data service, on the in-process bus and in the
// server program over a nats-server of the test's own: every operation's round trip, the
// routing of reads, time-outs and resends, the renewal of an expired statement, replies
// no server should send, the settings, and a bridge destroyed under a waiting request.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoVersion.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/ServerBridge.h"
#include "repo/SkeletonInfo.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "kovsec/kovSecStatement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <functional>
#include <thread>

namespace {

// Owns a list of node records and the records in it.
struct Nodes {
  explicit Nodes(MList<Node*>* given) : list(given) {}
  // Frees the records along with the list, so a test must not use a node pointer after its Nodes
  // has gone.
  ~Nodes() { SkeletonInfo::releaseLists(list, nullptr); }
  MList<Node*>* list;
  // A null list gives no names and a null record gives "null", which lets a test tell a missing
  // node from an empty answer.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (Node* node : *list) out.push_back(node == nullptr ? "null" : node->getNodeNameStr());
    return out;
  }
};

MList<MBasicString> path(std::initializer_list<const char*> elements) {
  MList<MBasicString> out;
  for (const char* element : elements) out.append(MBasicString(element));
  return out;
}

// A session on the in-process bus with the bridge's reference as its only one.
NvkQvRequestReplySession* inprocSession() {
  kovqv_status status = KOVQV_OK;
  return new NvkQvRequestReplySession(&status, "", "", "inproc");
}

// Called anew for each check, so a test sees the messages that have arrived up to that moment.
typedef std::function<std::vector<std::string>()> Received;

// The lines of what the server received that hold text.
std::vector<std::string> linesWith(const Received& received, const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : received()) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Every operation once against our server, which serves the instance "inst" (empty) as
// server "srv"; received gives what the server got, one line per message.
void exerciseOperations(ServerBridge& bridge, const Received& received) {
  const MBasicString alice = bridge.getClientId("alice", 3);
  const MBasicString bob = bridge.getClientId("bob", 3);
  // A failed ASSERT leaves this function but not the test that called it.
  ASSERT_FALSE(alice.empty());
  ASSERT_NE(alice, bob);

  // Reservations come back deepest first, locked by the client.
  Nodes dirs(bridge.reserveDir(0, path({"a", "b"}), nullptr, alice, nullptr));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), dirs.names());
  // The first record is "b", the deepest, so the object is reserved as /a/b/cfg.
  Nodes obj(bridge.reserveObj((*dirs.list)[0]->id, path({"cfg"}), nullptr, alice, nullptr));
  ASSERT_EQ(1u, obj.list->size());
  Node* created = (*obj.list)[0];
  EXPECT_EQ(str(alice), str(created->getLocker()));

  // The commit carries the new nodes with their data under "cd".
  KovRepoCommitData record(alice);
  created->data = new Data();
  created->data->append(MBasicString("port"), KovRepoStringData("8080"));
  for (Node* node : *dirs.list) record.getAdded().append(node);
  record.getAdded().append(created);
  // The commit is based on the present count, which is why the number it gets is exactly one
  // higher.
  record.setVersion(bridge.getCommitCnt());
  std::unique_ptr<CommitInfo> committed(bridge.commit(record, 0, nullptr));
  ASSERT_NE(nullptr, committed);
  EXPECT_EQ(record.getVersion() + 1, committed->getCommitNumber());
  EXPECT_GT(committed->getLastMod(), 0);
  EXPECT_EQ(committed->getCommitNumber(), bridge.getCommitCnt());
  // The search text runs from the operation through the user to the first added record, so a
  // commit by another client or without added nodes would not be found.
  const std::vector<std::string> commits = linesWith(received, "op=6 cd={user=\"" + str(alice) + "\" added={n={");
  ASSERT_EQ(1u, commits.size());
  EXPECT_NE(std::string::npos, commits[0].find("data={port=\"8080\"}"));

  // Reads by ids, by names (with and without missingAsNull), by one name, with parents.
  MList<int> ids;
  ids.append(created->id);
  Nodes byId(bridge.fetchNodes(ids, 1, nullptr));
  ASSERT_EQ(1u, byId.list->size());
  EXPECT_EQ(" port 8080", dataText((*byId.list)[0]->data));
  MGlobalName cfg(MBasicString("/a/b/cfg")), none(MBasicString("/a/none"));
  MList<MGlobalName*> names;
  names.append(&cfg);
  names.append(&none);
  Nodes byNames(bridge.fetchNodes(names, 0, 1, nullptr));
  // With missingAsNull set, the absent node keeps its place as a null record, so results still
  // line up with the names asked for.
  EXPECT_EQ((std::vector<std::string>{"cfg", "null"}), byNames.names());
  // The same names without missingAsNull: one absent node fails the whole request, though /a/b/cfg
  // exists.
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { Nodes missing(bridge.fetchNodes(names, 0, 0, nullptr)); }));
  Nodes one(bridge.fetchNode(cfg, 1, nullptr));
  EXPECT_EQ((std::vector<std::string>{"cfg"}), one.names());
  Nodes withParents(bridge.fetchNodeAndParents(created->id, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "cfg"}), withParents.names());
  // The second reserved record is "a", the parent of "b". Three ids come back, as many as a, b and
  // cfg together.
  std::unique_ptr<MList<int>> refs(bridge.fetchRefIds(&(*dirs.list)[1]->id, 1, 1, 0));
  ASSERT_NE(nullptr, refs);
  EXPECT_EQ(3u, refs->size());
  std::unique_ptr<MList<MGlobalName>> fullNames(bridge.fetchNodeNames(ids, nullptr));
  ASSERT_EQ(1u, fullNames->size());
  EXPECT_EQ("/a/b/cfg", str((*fullNames)[0].toString()));

  // A lock held by another client names it; a rollback gives it back.
  Nodes locked(bridge.lockNode(created->id, 0, alice, nullptr, 0, 0));
  try {
    Nodes refused(bridge.lockNode(created->id, 0, bob, nullptr, 0, 0));
    ADD_FAILURE() << "locked twice";
  } catch (const NodeLockedException& e) {
    EXPECT_EQ(str(alice), str(e.getLocker()));
    EXPECT_EQ("/a/b/cfg", str(e.getNodeName().toString()));
  }
  std::unique_ptr<SkeletonInfo> undone(bridge.rollback(alice, nullptr));
  ASSERT_NE(nullptr, undone);
  // The same request that was refused to bob above now succeeds, which shows that the rollback
  // released alice's lock.
  Nodes relocked(bridge.lockNode(created->id, 0, bob, nullptr, 0, 0));
  ASSERT_NE(nullptr, relocked.list);

  // Variables.
  bridge.setGlobalVar("PORT", "8080", nullptr, alice);
  EXPECT_EQ("8080", str(bridge.getGlobalVar("PORT", alice)));
  // An unknown variable reads as an empty string and raises nothing.
  EXPECT_EQ("", str(bridge.getGlobalVar("NONE", alice)));
  std::unique_ptr<MList<MBasicString>> varNames(bridge.getAllGlobalVars(alice));
  ASSERT_NE(nullptr, varNames);
  EXPECT_EQ(1u, varNames->size());
  std::unique_ptr<MList<GlobalVar>> values(bridge.getAllGlobalVarVals(alice));
  ASSERT_NE(nullptr, values);
  ASSERT_EQ(1u, values->size());
  EXPECT_EQ("PORT", str((*values)[0].getName()));
  bridge.removeGlobalVar("PORT", nullptr, alice);

  std::unique_ptr<SkeletonInfo> skeleton(bridge.fetchSkeleton());
  ASSERT_NE(nullptr, skeleton->getNodes());
  // The skeleton is fetched after the commit and must carry that commit's number.
  EXPECT_EQ(committed->getCommitNumber(), skeleton->getCommitNumber());

  // The client heartbeat goes to the id's own subject; dropping an id never fails.
  bridge.clientHeartbeat(bob);
  EXPECT_EQ(1u, linesWith(received, "com.kovra.repo.srv.inst.heartbeat." + str(bob) + " {HeartbeatUser=").size());
  bridge.dropClientId(alice, 3);
  bridge.dropClientId("no-such-client", 3);
}

// Sets up one instance in a temporary folder, an in-process server that serves it and a bridge
// connected to that server. The members are declared in the order they depend on each other, so
// the folder and the client outlive both server and bridge.
struct Fixture {
  explicit Fixture(RepoDataSettings settings = RepoDataSettings(), bool authenticated = false)
      : folder("bridge"), client("alice") {
    // The instance has to exist in the folder before the server is started on it.
    makeInstance(folder.path, "inst");
    settings.folder = folder.path;
    settings.serverName = "srv";
    server.reset(new InProcessDataServer(settings, authenticated));
    bridge.reset(new ServerBridge("com.kovra.repo", inprocSession(), "srv", "inst"));
    bridge->addClient(client);
    // Long enough for an answered request; tests that wait for a time-out set a shorter one.
    bridge->setOperationTimeout(5000);
  }
  ~Fixture() {
    // The bridge goes before the server it talks to. A test may have reset the bridge already, in
    // which case this does nothing.
    bridge.reset();
    server.reset();
  }
  Received received() {
    // The function holds a pointer to this fixture, so it must not be called after the fixture is
    // gone.
    return [this] { return server->received(); };
  }

  TempFolder folder;
  BridgeClient client;
  std::unique_ptr<InProcessDataServer> server;
  std::unique_ptr<ServerBridge> bridge;
};

// A server on the in-process bus that answers each request with what answer makes of it
// (the request's context copied in), or not at all for a null answer.
CannedServer cannedOn(std::function<MQvMsgOwner(const kovqvMsg*)> answer) {
  return CannedServer({"com.kovra.repo.srv.inst.request"}, [answer](const kovqvMsg* request) {
    std::vector<MQvMsgOwner> replies;
    MQvMsgOwner reply = answer(request);
    // An empty list of replies leaves the request unanswered, which is how a test brings about a
    // time-out or a resend.
    if (!reply) return replies;
    int32_t context = 0;
    // The bridge matches a reply to its waiting request by context, so the number must come back
    // unchanged. The answer function need not deal with it.
    kovqvMsg_GetI32Ex(request, "context", &context, 0);
    kovqvMsg_AddI32Ex(reply.get(), "context", context, 0);
    replies.push_back(std::move(reply));
    return replies;
  });
}

// With `watched`, the form that announces a heartbeat interval and starts the watcher.
std::unique_ptr<ServerBridge> bridgeTo(BridgeClient& client, int timeout, bool watched = false) {
  // The form with an interval gets 1000 here; without one the bridge takes its default of 120000.
  std::unique_ptr<ServerBridge> bridge(watched ? new ServerBridge("com.kovra.repo", inprocSession(), "srv", "inst", 1000)
                                               : new ServerBridge("com.kovra.repo", inprocSession(), "srv", "inst"));
  bridge->addClient(client);
  bridge->setOperationTimeout(timeout);
  return bridge;
}

}  // namespace

TEST(ServerBridge, EveryOperationRoundTripsThroughOurServer) {
  Fixture f;
  exerciseOperations(*f.bridge, f.received());
  // The one commit was published with its records and data.
  const std::vector<std::string> notices = f.server->notices();
  ASSERT_EQ(1u, notices.size());
  // Position 0 means that the line begins with the subject, so the notice went to commit.notify
  // and not merely mentions it.
  EXPECT_EQ(0u, notices[0].find("com.kovra.repo.srv.inst.commit.notify {user=\"alice"));
  EXPECT_NE(std::string::npos, notices[0].find("data={port=\"8080\"}"));
  // The instance started empty, so its first commit is version 1.
  EXPECT_NE(std::string::npos, notices[0].find(" version=1}"));
}

TEST(ServerBridge, ReadsGoToTheReadOnlySubjectOnlyFromRelease322) {
  Fixture f;
  const MBasicString id = f.bridge->getClientId("alice", 3);
  f.bridge->setServerVersion(2);
  delete f.bridge->fetchSkeleton();
  // Context 2, because getClientId above used context 1. The subject text would not match a read
  // sent to RO.request.
  EXPECT_EQ(1u, linesWith(f.received(), "srv.inst.request {context=2 op=1 ").size());
  f.bridge->setServerVersion(3);
  delete f.bridge->fetchSkeleton();
  // Going back to 2 changes nothing: once 3 has been seen, reads stay on the read-only subject.
  // Hence two lines are expected there, one from the fetch before this call and one from the fetch
  // after it.
  f.bridge->setServerVersion(2);
  delete f.bridge->fetchSkeleton();
  EXPECT_EQ(2u, linesWith(f.received(), "srv.inst.RO.request {context=").size());
  KovRepoCommitData empty(id);
  empty.setVersion(f.bridge->getCommitCnt());
  delete f.bridge->commit(empty, 0, nullptr);
  // The commit keeps to the ordinary subject even now. Its context is 6: the client id took 1, the
  // three skeletons 2 to 4 and the commit count 5.
  EXPECT_EQ(1u, linesWith(f.received(), "srv.inst.request {context=6 op=6 ").size());
  EXPECT_TRUE(f.bridge->is322Server());
}

TEST(ServerBridge, RepliesReachTheirOwnRequestsOnSeveralThreads) {
  Fixture f;
  const MBasicString id = f.bridge->getClientId("alice", 3);
  const int threads = 4, rounds = 25;
  for (int t = 0; t < threads; ++t) {
    // Each thread gets a variable with a value of its own, so a reply delivered to the wrong
    // thread shows up as a wrong value.
    f.bridge->setGlobalVar(("V" + std::to_string(t)).c_str(), ("value" + std::to_string(t)).c_str(), nullptr, id);
  }
  std::vector<std::thread> askers;
  // One slot per thread, written by that thread alone and read after the joins, so no lock is
  // needed.
  std::vector<int> wrong(threads, 0);
  for (int t = 0; t < threads; ++t) {
    askers.emplace_back([&, t] {
      const std::string name = "V" + std::to_string(t), value = "value" + std::to_string(t);
      for (int i = 0; i < rounds; ++i) {
        if (str(f.bridge->getGlobalVar(name.c_str(), id)) != value) ++wrong[t];
      }
    });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(std::vector<int>(threads, 0), wrong);
}

TEST(ServerBridge, ASilentServerTimesOutAfterTheResendsWithNewContexts) {
  RepoDataSettings silent;
  // More than the requests this test sends, so none of them is answered.
  silent.unanswered = 1000;
  Fixture f(silent);
  f.bridge->setOperationTimeout(200);
  // A request is sent once plus once per retry: 0 retries make 1 send, 2 retries make 3.
  struct Case {
    int retries;
    size_t sends;
  } cases[] = {{0, 1}, {2, 3}};
  size_t seen = 0;
  for (const Case& c : cases) {
    f.bridge->setNumberOfOperationRetries(c.retries);
    // The text names the limit of a single send, 200, even when three sends have each waited that
    // long.
    EXPECT_EQ("RepoTimeoutException: Server not responding within 200 milliseconds",
              repoFailure([&] { delete f.bridge->fetchSkeleton(); }));
    const std::vector<std::string> sent = linesWith(f.received(), " op=1 ");
    ASSERT_EQ(seen + c.sends, sent.size()) << "retries " << c.retries;
    for (size_t i = seen; i < sent.size(); ++i) {
      // Contexts count on across both cases: the first case sends context 1, the second 2, 3 and
      // 4. A resend thus never reuses a context, and a late reply to an earlier send can't be
      // taken for the answer to a later one.
      EXPECT_NE(std::string::npos, sent[i].find("{context=" + std::to_string(i + 1) + " op=1 ")) << sent[i];
    }
    seen = sent.size();
  }
  // A commit goes out once, whatever the retries.
  KovRepoCommitData empty("alice-1");
  // The retries are still 2 from the last case, so a read would go out three times here.
  EXPECT_EQ("RepoTimeoutException: Server not responding within 200 milliseconds",
            repoFailure([&] { delete f.bridge->commit(empty, 0, nullptr); }));
  EXPECT_EQ(1u, linesWith(f.received(), " op=6 ").size());
}

TEST(ServerBridge, AnExpiredStatementIsRenewedOnceAndTheRequestSentAgain) {
  const std::vector<unsigned char> fresh = statementBytes("alice");
  RepoDataSettings settings;
  settings.users["alice"] = RepoBusSettings::User{PasswordHash::legacyClear("secret"), fresh};
  // The server's version chooses the form of the mdp field: 5.1.0 gives a different one from
  // 5.0.2, and no version is treated like 5.0.2. With expire at 1 the server refuses just the
  // first read; with 2 it refuses the repeated read too, and the request fails because there is no
  // second renewal.
  struct Case {
    const char* version;  // the server's, or none
    int expire;
    const char* form;
    const char* failure;
  } cases[] = {
      {nullptr, 1, "mdp=obfuscated", "none"},
      {"5.0.2", 1, "mdp=obfuscated", "none"},
      {"5.1.0", 1, "mdp=encrypted", "none"},
      {nullptr, 2, "mdp=obfuscated", "RepoException: Failed in getting a new authentication statement"},
  };
  for (const Case& c : cases) {
    settings.expire = c.expire;
    // A new server and bridge per case, so contexts start at 1 again and the log holds this case
    // alone.
    Fixture f(settings);
    std::unique_ptr<KovRepoVersion> version(c.version != nullptr ? new KovRepoVersion(MBasicString(c.version)) : nullptr);
    f.bridge->setVersion(version.get());
    kovSecAuthenticationStatement* old = statementOf(statementBytes("old"));
    MList<int> ids;
    ids.append(0);
    EXPECT_EQ(c.failure, repoFailure([&] { Nodes root(f.bridge->fetchNodes(ids, 0, old)); })) << c.version;
    // A renewal puts op before context, unlike the other requests, so this text finds renewals
    // alone.
    const std::vector<std::string> renewals = linesWith(f.received(), "{op=39 context=");
    ASSERT_EQ(1u, renewals.size());
    EXPECT_NE(std::string::npos, renewals[0].find("userid=\"alice\" " + std::string(c.form))) << renewals[0];
    // The request went again with the new statement and a new context.
    const std::vector<std::string> reads = linesWith(f.received(), " op=5 ");
    ASSERT_EQ(2u, reads.size());
    EXPECT_NE(std::string::npos, reads[0].find("{context=1 op=5 "));
    // The renewal in between used context 2.
    EXPECT_NE(std::string::npos, reads[1].find("{context=3 op=5 "));
    EXPECT_NE(std::string::npos, reads[1].find("auth=#" + fingerprintOf(fresh)));
    // The renewed statement is handed to the client, so later requests can use it. This holds in
    // the failing case as well, since there the renewal itself succeeded.
    kovSecStatement* given = static_cast<kovSecStatement*>(f.client.getAuthStatement());
    ASSERT_NE(nullptr, given);
    EXPECT_STREQ("alice", static_cast<kovSecAuthenticationStatement*>(given)->getPrincipalName());
    // Gives back the reference getAuthStatement handed out; the client's own is dropped by the
    // next call.
    given->release();
    f.client.setAuthStatement(nullptr);
    old->release();
  }
}

TEST(ServerBridge, TheCountAndTheVariablesAskedTogetherEndAsEachAloneWould) {
  // The ops the server received, in order.
  const auto ops = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
      // Both patterns are four characters long, so the number starts at at + 4 whichever matched.
      // For "{op=39 context=" the text up to the next space gives "39", and for "{context=1 op=13
      // " it gives "13".
      size_t at = line.find("{op=");
      if (at == std::string::npos) at = line.find(" op=");
      text += (at == std::string::npos ? std::string("?") : line.substr(at + 4, line.find_first_of(" }", at + 4) - at - 4)) + " ";
    }
    return text;
  };
  RepoDataSettings users;
  users.users["alice"] = RepoBusSettings::User{PasswordHash::legacyClear("secret"), statementBytes("alice")};
  RepoDataSettings dropsOne;
  // The count is sent first, so the single dropped answer is the count's and the variables are
  // still answered.
  dropsOne.unanswered = 1;
  // The sent column lists operations in order of arrival: 13 is the count, 24 the variables and 39
  // a renewal. After a time-out the unanswered count alone is resent, while after a refusal one
  // renewal serves both requests and both go again.
  struct Case {
    const char* what;
    RepoDataSettings settings;
    bool authenticated;
    int retries;
    const char* countFailure;
    const char* sent;
  } cases[] = {
      {"both answered", RepoDataSettings(), false, 0, "none", "13 24 "},
      {"the count unanswered", dropsOne, false, 0, "RepoTimeoutException: Server not responding within 1000 milliseconds",
       "13 24 "},
      {"the count unanswered, then resent", dropsOne, false, 1, "none", "13 24 13 "},
      // Neither request comes from a signed-in client: one renewal, then both again.
      {"both refused until the client signs in", users, true, 0, "none", "13 24 39 13 24 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.settings, c.authenticated);
    // Only a dropped answer should wait the time-out out: the others get room for a
    // loaded machine.
    f.bridge->setOperationTimeout(c.settings.unanswered > 0 ? 1000 : 10000);
    f.bridge->setNumberOfOperationRetries(c.retries);
    // A variable set first would take the dropped answer or sign the client in.
    if (c.retries == 0 && !c.authenticated && c.settings.unanswered == 0) {
      const MBasicString id = f.bridge->getClientId("alice", 3);
      f.bridge->setGlobalVar("V", "v1", nullptr, id);
    }
    // Marks where the joint call begins, so that setting the variable above is not counted among
    // its messages.
    const size_t before = f.server->received().size();
    // A failure of either half is kept in the result and not thrown, so that the other half's
    // answer isn't lost.
    ServerBridge::CountAndVariables both = f.bridge->getCommitCntAndGlobalVarVals(MBasicString());
    std::vector<std::string> sent = f.server->received();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    EXPECT_EQ(c.sent, ops(sent)) << c.what;
    // Rethrowing inside repoFailure turns the stored exception into text; without one the result
    // is "none".
    EXPECT_EQ(c.countFailure, repoFailure([&] {
                if (both.countFailure) std::rethrow_exception(both.countFailure);
              })) << c.what;
    // The variables arrive in each case, including the one where the count timed out.
    EXPECT_FALSE(both.variablesFailure) << c.what;
    // What the two requests give one after the other, now that the server answers all.
    if (!both.countFailure) {
      // Skipped in the case whose count failed, as there is no count to compare.
      EXPECT_EQ(f.bridge->getCommitCnt(), both.count) << c.what;
    }
    std::unique_ptr<MList<GlobalVar>> alone(f.bridge->getAllGlobalVarVals(MBasicString()));
    ASSERT_TRUE(alone && both.variables) << c.what;
    ASSERT_EQ(alone->size(), both.variables->size()) << c.what;
    for (unsigned int i = 0; i < alone->size(); ++i) {
      EXPECT_EQ(str((*alone)[i].getName()), str((*both.variables)[i].getName())) << c.what;
      EXPECT_EQ(str((*alone)[i].getValue()), str((*both.variables)[i].getValue())) << c.what;
    }
    kovSecStatement* given = static_cast<kovSecStatement*>(f.client.getAuthStatement());
    // The client ends up with a statement just in the case that needed a renewal.
    EXPECT_EQ(c.authenticated, given != nullptr) << c.what;
    if (given != nullptr) given->release();
    f.client.setAuthStatement(nullptr);
  }
}

// The records of a children request are made by the maker it is given, whether it goes
// alone, in a batch, or once more after its answer did not come.
TEST(ServerBridge, AChildrenRequestReadsItsRecordsIntoTheMakersNodes) {
  // Adds nothing to Node; its type alone shows later that a record came from the maker.
  struct Made : Node {};
  struct Case {
    const char* what;
    bool batched;
    int dropped;   // children requests left unanswered first
    int records;   // children in the reply
    bool watched;  // a bridge with a watcher, which frees a long reply after its reading
  } cases[] = {{"alone", false, 0, 1, false},
               {"in a batch", true, 0, 1, false},
               {"in a batch, resent", true, 1, 1, false},
               {"a long list alone, watched", false, 0, 600, true},
               {"a long list in a batch, watched", true, 0, 600, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of its own for the server to count down, declared before the server because the
    // answer function refers to it.
    int dropped = c.dropped;
    const int records = c.records;
    CannedServer server = cannedOn([&dropped, records](const kovqvMsg* request) {
      int32_t op = 0;
      kovqvMsg_GetI32Ex(request, "op", &op, 0);
      MQvMsgOwner reply = busMessage({});
      // The count's answer is always given, so in the resent case the batch is half answered when
      // the time-out comes.
      if (op == Remote::GET_COMMIT_COUNT) {
        kovqvMsg_AddI32Ex(reply.get(), Remote::REPLY, 7, 0);
      } else if (op == Remote::FETCH_MISSING_CHILDREN) {
        if (dropped > 0) {
          --dropped;
          // An empty owner means no reply; counting down first lets the resend through.
          return MQvMsgOwner();
        }
        // Created at full size, because the list below keeps the addresses of these elements and a
        // growing vector would move them.
        std::vector<Node> children(static_cast<size_t>(records));
        MList<Node*> nodes;
        for (int i = 0; i < records; ++i) {
          Node& child = children[static_cast<size_t>(i)];
          child.id = 42 + i;
          child.parentId = -3;
          // The first is plain "child", the following ones "child1", "child2" and so on; the
          // checks at the end build the same names.
          child.name.setElement(i == 0 ? "child" : ("child" + std::to_string(i)).c_str());
          child.data = new Data();
          child.data->append(MBasicString("port"), KovRepoStringData(std::to_string(8080 + i).c_str()));
          nodes.append(&child);
        }
        Remote::addNodeList(reply.get(), Remote::REPLY, &nodes, 1);
      }
      return reply;
    });
    BridgeClient client("alice");
    // The dropped answer has to be waited out, hence the short time-out there.
    std::unique_ptr<ServerBridge> bridge = bridgeTo(client, c.dropped > 0 ? 300 : 5000, c.watched);
    // As many retries as dropped answers, just enough for the request to succeed.
    bridge->setNumberOfOperationRetries(c.dropped);
    std::vector<int> asked;
    // Notes the id it is called with and passes ownership of the new node to the bridge's result.
    // It is handed over by address, so it must live until the reply has been read.
    const Remote::NodeMaker make = [&asked](int id) -> Node* {
      asked.push_back(id);
      return new Made();
    };
    // Empty, so no child is held back as already known and the complete list comes.
    MList<int> known;
    std::unique_ptr<Nodes> children;
    if (!c.batched) {
      children.reset(new Nodes(bridge->fetchMissingChildren(-3, known, 1, nullptr, &make)));
    } else {
      const auto request = [](int op, int context) {
        // The appenders destroy the request when they fail.
        kovqvMsg* made = Remote::newReqMsg(op, context);
        if (op == Remote::FETCH_MISSING_CHILDREN) {
          Remote::appendReqArg(made, "parent", -3);
          Remote::appendReqArg(made, "ids", MList<int>());
          Remote::appendReqArg(made, Remote::WITH_DATA, static_cast<unsigned char>(1));
        }
        // Ownership is taken after the last argument is appended. Taken earlier, it would free the
        // message a second time when an appender fails.
        return MQvMsgOwner::adopt(made);
      };
      // The context given here is repeated in the batch entry, as the reply is matched by that
      // number.
      MQvMsgOwner count = request(Remote::GET_COMMIT_COUNT, 1001);
      MQvMsgOwner fetch = request(Remote::FETCH_MISSING_CHILDREN, 1002);
      const int timeout = bridge->getOperationTimeout();
      // The entries hold bare pointers to the messages, so count and fetch must stay alive until
      // sendTogether returns. The maker is given for the children alone; the count has no records
      // to make.
      std::vector<ServerBridge::Outgoing> batch{
          {Remote::GET_COMMIT_COUNT, count.get(), 1001, timeout, nullptr, nullptr, false},
          {Remote::FETCH_MISSING_CHILDREN, fetch.get(), 1002, timeout, nullptr, nullptr, false, &make}};
      bridge->sendTogether(batch);
      // The result is untyped and belongs to the caller; the operation decides the cast, an int
      // for the count and a list of nodes for the children.
      std::unique_ptr<int> answered(static_cast<int*>(batch[0].result));
      ASSERT_TRUE(answered && *answered == 7);
      // Checked before the result is used, since a request in a batch reports its failure here and
      // not by throwing.
      ASSERT_FALSE(batch[1].failure);
      children.reset(new Nodes(static_cast<MList<Node*>*>(batch[1].result)));
    }
    // The bridge goes first: the records owe nothing to the reply they were read from.
    bridge.reset();
    ASSERT_NE(nullptr, children->list);
    ASSERT_EQ(static_cast<size_t>(c.records), children->list->size());
    std::vector<int> ids;
    for (int i = 0; i < c.records; ++i) {
      ids.push_back(42 + i);
      const Node* read = (*children->list)[static_cast<size_t>(i)];
      // A record built as a plain Node would give null here.
      EXPECT_NE(nullptr, dynamic_cast<const Made*>(read));
      EXPECT_EQ(i == 0 ? "child" : "child" + std::to_string(i), std::string(read->getNodeNameStr()));
      EXPECT_EQ(" port " + std::to_string(8080 + i), dataText(read->data));
    }
    // The maker was called once per record and in the order of the reply: 42 up to 641 for 600
    // records. In the resent case too, as the first send brought no records.
    EXPECT_EQ(ids, asked);
  }
}

TEST(ServerBridge, ARenewalThatFailsSaysWhy) {
  // Every request is expired; the renewal is not answered, or refused.
  for (bool answerRenewal : {false, true}) {
    CannedServer server = cannedOn([answerRenewal](const kovqvMsg* request) {
      MQvMsgOwner reply = busMessage({});
      int32_t op = 0;
      kovqvMsg_GetI32Ex(request, "op", &op, 0);
      // 39 is the renewal. With no answer to it, the bridge's own time-out text becomes the reason
      // in the message.
      if (op == 39 && !answerRenewal) return MQvMsgOwner();
      // The renewal is refused with a different error class from the expiry; an expiry is what
      // makes the bridge ask for a new statement in the first place.
      kovqvMsg_AddStringEx(reply.get(), "errClass",
                           op == 39 ? "com.kovra.infra.repository.RepoSecurityException"
                                    : "com.kovra.infra.repository.RepoSecurityAuthenticationExpiredException",
                           0);
      kovqvMsg_AddStringEx(reply.get(), "errMsg", op == 39 ? "bad password" : "expired", 0);
      return reply;
    });
    BridgeClient client("alice");
    std::unique_ptr<ServerBridge> bridge = bridgeTo(client, 300);
    // The failed renewal's reason is appended after the colon: the server's errMsg if it refused,
    // the time-out text if it was silent.
    EXPECT_EQ(answerRenewal
                  ? "RepoException: Failed in getting a new authentication statement : bad password"
                  : "RepoException: Failed in getting a new authentication statement : Server not responding within "
                    "300 milliseconds",
              repoFailure([&] { bridge->lockGlobalVar("V", nullptr, "alice-1"); }));
    // A failed renewal leaves the client without a statement.
    EXPECT_EQ(nullptr, client.getAuthStatement());
  }
}

TEST(ServerBridge, RepliesNoServerShouldSendGiveDefaultsOrARepositoryException) {
  // What the server answers to each operation.
  std::map<int, std::function<void(kovqvMsg*)>> replies;
  // A string where the skeleton's message is expected.
  replies[1] = [](kovqvMsg* r) { kovqvMsg_AddStringEx(r, "reply", "not a skeleton", 0); };
  replies[5] = [](kovqvMsg* r) {
    // The percent sign is not followed by two hexadecimal digits, so the name can't be decoded.
    MQvMsgOwner list = busMessage({}), node = busMessage({{"name", "kovcr://bad%/x"}});
    kovqvMsg_AddMsgEx(list.get(), "n", node.get(), 0);
    kovqvMsg_AddMsgEx(r, "reply", list.get(), 0);
  };
  replies[8] = [](kovqvMsg* r) { kovqvMsg_AddI32Ex(r, "reply", 7, 0); };
  replies[10] = replies[5];
  // The digits would make a number, but the field has the wrong type, and the count is refused
  // without being converted.
  replies[13] = [](kovqvMsg* r) { kovqvMsg_AddStringEx(r, "reply", "12", 0); };
  replies[24] = [](kovqvMsg* r) {
    kovqvMsg_AddStringEx(r, "errClass", "com.kovra.infra.repository.OperationFailedException", 0);
    kovqvMsg_AddStringEx(r, "errMsg", "Unknown operation 24", 0);
  };
  // Even the error class has the wrong type here, an integer in place of a string.
  replies[26] = [](kovqvMsg* r) { kovqvMsg_AddI32Ex(r, "errClass", 3, 0); };
  CannedServer server = cannedOn([&replies](const kovqvMsg* request) {
    MQvMsgOwner reply = busMessage({});
    int32_t op = 0;
    kovqvMsg_GetI32Ex(request, "op", &op, 0);
    // An operation with no entry in the map gets a reply that holds nothing but its context.
    if (replies.count(op) != 0) replies[op](reply.get());
    return reply;
  });
  BridgeClient client("alice");
  std::unique_ptr<ServerBridge> bridge = bridgeTo(client, 5000);
  MList<int> ids;
  ids.append(1);
  EXPECT_EQ("RepoException: Fetch Skeleton failed", repoFailure([&] { delete bridge->fetchSkeleton(); }));
  EXPECT_EQ("RepoException: Can not decode escaped character",
            repoFailure([&] { Nodes nodes(bridge->fetchNodes(ids, 0, nullptr)); }));
  EXPECT_EQ("RepoException: Failed to retrieve client id for user u", repoFailure([&] { bridge->getClientId("u", 3); }));
  Nodes unread(bridge->lockNode(1, 0, "alice-1", nullptr, 0, 0));
  // An answer that can't be read as a list gives null here, where fetchNodes with a bad name
  // raises an exception.
  EXPECT_EQ(nullptr, unread.list);
  EXPECT_EQ("RepoException: Failed to get commit count", repoFailure([&] { bridge->getCommitCnt(); }));
  // The server's OperationFailedException for operation 24 ends in a null list and not in an
  // exception, so callers have to test for null.
  EXPECT_EQ(nullptr, bridge->getAllGlobalVarVals("alice-1"));
  EXPECT_EQ("", str(bridge->getGlobalVar("V", "alice-1")));
}

TEST(ServerBridge, SettingsAndAnswersGivenWithoutTheServer) {
  Fixture f;
  ServerBridge& b = *f.bridge;
  // A negative time-out selects the default of 240000, whereas 0 is kept as given and means no
  // limit.
  b.setOperationTimeout(-5);
  EXPECT_EQ(240000, b.getOperationTimeout());
  b.setOperationTimeout(0);
  EXPECT_EQ(0, b.getOperationTimeout());
  b.setNumberOfOperationRetries(2);
  // A negative number of retries is ignored and the earlier 2 stays, unlike the time-out, which
  // falls back to its default.
  b.setNumberOfOperationRetries(-1);
  EXPECT_EQ(2, b.getNumberOfOperationRetries());
  b.setOperationTimeout(240000);
  KovRepoCommitData record("alice-1");
  for (int i = 0; i < 10; ++i) record.getDeleted().append(i + 1);
  // The time allowed for a commit depends on its size: 10 deleted ids stay at the set 240000,
  // while 100 raise it to 400000.
  EXPECT_EQ(240000, b.commitTimeout(record));
  for (int i = 10; i < 100; ++i) record.getDeleted().append(i + 1);
  EXPECT_EQ(400000, b.commitTimeout(record));

  EXPECT_EQ(1, b.checkRootSecurity("alice", nullptr));
  EXPECT_FALSE(b.isAuthorized("/r", nullptr));
  // Neither the settings nor the two answers above sent a message.
  EXPECT_TRUE(f.server->received().empty());
  EXPECT_EQ("com.kovra.repo.srv.inst", str(b.getSubjectBase()));
  // An empty server name is left out of the subject together with its dot, giving "p.i" and not
  // "p..i". No session is needed for these getters.
  ServerBridge noServerName("p", nullptr, "", "i");
  EXPECT_EQ("p.i", str(noServerName.getSubjectBase()));
  EXPECT_EQ(120000, noServerName.getHeartbeatInterval());
  EXPECT_EQ(nullptr, b.getSecurityContext());
  EXPECT_EQ(nullptr, b.getInstanceInfo());
  EXPECT_EQ("", str(b.getInstanceOwner()));
  EXPECT_EQ("inst", str(b.getInstanceName()));
}

TEST(ServerBridge, DestroyingTheBridgeEndsAWaitingRequest) {
  RepoDataSettings silent;
  silent.unanswered = 1000;
  Fixture f(silent);
  f.bridge->setOperationTimeout(0);  // no limit: only the destruction ends the wait
  // Written by the waiting thread and read after join, which orders the two without a lock.
  std::string failure;
  std::thread waiting([&] { failure = repoFailure([&] { delete f.bridge->fetchSkeleton(); }); });
  while (linesWith(f.received(), " op=1 ").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The server has received the request by now, so the other thread is past fetching the bridge
  // pointer and is waiting inside the call.
  const auto start = std::chrono::steady_clock::now();
  f.bridge.reset();
  waiting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The interrupted request ends as a time-out and quotes the configured 0, so the caller can't
  // tell the two apart by the text.
  EXPECT_EQ("RepoTimeoutException: Server not responding within 0 milliseconds", failure);
}

TEST(RepoBusServer, TheBridgeRunsEveryOperationAgainstTheServerProgram) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-data");
  makeInstance(folder.path, "inst");
  RepoQvdProcess server(nats.url(), folder.path, "srv");
  ASSERT_TRUE(server.ok()) << server.error();
  kovqv_status status = KOVQV_OK;
  BridgeClient client("alice");
  ServerBridge bridge("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()), "srv",
                      "inst");
  // Tested before the first request, so a failed connection is reported as such and not as a
  // time-out.
  ASSERT_EQ(KOVQV_OK, status);
  bridge.addClient(client);
  bridge.setOperationTimeout(10000);
  // The program's log takes the place of the in-process record, so both kinds of server have to
  // pass the same checks.
  exerciseOperations(bridge, [&server] { return server.logLines(); });
}

TEST(RepoBusServer, TheServerProgramsSwitches) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  // Each server holds the instance files it serves: a folder each.
  TempFolder oldFolder("repoqvd-old"), muteFolder("repoqvd-mute"), expFolder("repoqvd-exp");
  for (const TempFolder* folder : {&oldFolder, &muteFolder, &expFolder}) makeInstance(folder->path, "inst");
  const std::vector<unsigned char> fresh = statementBytes("alice");
  // Only the server that has to renew a statement is given a users file.
  const std::string users = writeUsers(expFolder.path, {{"alice", fresh}});
  RepoQvdProcess old(nats.url(), oldFolder.path, "old", {"--unknown-check-exists"});
  RepoQvdProcess mute(nats.url(), muteFolder.path, "mute", {"--unanswered", "3"});
  RepoQvdProcess expiring(nats.url(), expFolder.path, "exp", {"--data-expire", "1", "--users", users});
  ASSERT_TRUE(old.ok() && mute.ok() && expiring.ok()) << old.error() << mute.error() << expiring.error();
  BridgeClient client("alice");
  // Each call connects with a session of its own and shares the one client, so a statement gained
  // through one bridge is there for the next.
  auto bridgeOn = [&](const char* name) {
    kovqv_status status = KOVQV_OK;
    std::unique_ptr<ServerBridge> bridge(
        new ServerBridge("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()), name,
                         "inst"));
    bridge->addClient(client);
    bridge->setOperationTimeout(3000);
    return bridge;
  };

  // The bridge is a temporary that lives until the end of the call.
  EXPECT_EQ("OperationFailedException: Unknown operation 14",
            repoFailure([&] { Nodes none(bridgeOn("old")->checkExists("/kovra", "alice")); }));
  // A path that doesn't exist gives an empty list, not null; the records stay usable after the
  // temporary bridge is gone.
  Nodes nothing(bridgeOn("exp")->checkExists("/nothing", "alice"));
  ASSERT_NE(nullptr, nothing.list);
  EXPECT_TRUE(nothing.list->empty());

  std::unique_ptr<ServerBridge> silent = bridgeOn("mute");
  silent->setOperationTimeout(300);
  // Two retries make three sends, exactly the number of requests this server leaves unanswered.
  silent->setNumberOfOperationRetries(2);
  EXPECT_EQ("RepoTimeoutException: Server not responding within 300 milliseconds",
            repoFailure([&] { silent->getCommitCnt(); }));
  EXPECT_EQ(3u, linesWith([&mute] { return mute.logLines(); }, "{context=").size());
  // The fourth request is the first to be answered, and 0 is the count of an instance without
  // commits.
  EXPECT_EQ(0, silent->getCommitCnt());

  kovSecAuthenticationStatement* stale = statementOf(statementBytes("old"));
  MList<int> ids;
  ids.append(0);
  Nodes root(bridgeOn("exp")->fetchNodes(ids, 0, stale));
  // One renewal in the server's whole log, so the expired statement was replaced once and the
  // repeated read was accepted.
  EXPECT_EQ(1u, linesWith([&expiring] { return expiring.logLines(); }, "{op=39 ").size());
  static_cast<kovSecStatement*>(client.getAuthStatement())->release();
  stale->release();
}
