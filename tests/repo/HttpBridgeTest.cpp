// The HTTP(S) bridge against our repository HTTP server in another process: scripted to
// misbehave (silence, delays, out-of-step and expiry answers) or serving an instance, and
// once through a request manager of the test's own for the time a large commit may take.
#include "FactoryFixtures.h"
#include "ClientFixtures.h"
#include "HttpTestSupport.h"
#include "RepoDataHost.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"

#include "SecurityData.h"
#include "SecurityService.h"

#include "repo/CommitInfo.h"
#include "repo/FileRepoServer.h"
#include "repo/HttpBridge.h"
#include "repo/HttpDiscoverer.h"
#include "repo/HttpRemote.h"
#include "repo/HttpRequestManager.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/KovRepoVersion.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/RequestManager.h"
#include "repo/SkeletonInfo.h"
#include "kovsec/kovSecStatement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPrefix[] = "<?xml version=\"1.0\"?>";
// The class name inside the element decides which exception the bridge raises, and the message
// becomes the exception's text.
const char kExpired[] =
    "<e><errClass>com.kovra.infra.repository.RepoSecurityAuthenticationExpiredException</errClass>"
    "<errMsg>statement too old</errMsg></e>";

// A script rule answering bodies that contain `match`.
std::string rule(const std::string& match, const std::string& reply, const std::string& extra = "") {
  // An empty `match` makes a rule for every body. `extra` is pasted in as whole script lines, such
  // as "delay 700\n", so it has to bring its own line end.
  return "rule " + match + "\n" + extra + "body " + kPrefix + "<reply>" + reply + "</reply>\n";
}

// The request documents the server received, in order.
std::vector<std::string> documents(const RepoHttpServer& server) { return requestDocuments(server); }

std::string element(const std::string& document, const std::string& name) { return elementText(document, name); }

std::vector<std::string> ops(const RepoHttpServer& server) {
  std::vector<std::string> out;
  for (const std::string& document : documents(server)) out.push_back(element(document, "op"));
  return out;
}

// The document with its context taken out.
std::string withoutContext(const std::string& document) {
  // Every send gets its own context number, so two sends of one document can only be compared once
  // that number is blanked.
  return std::regex_replace(document, std::regex("<context>[0-9]+</context>"), "<context/>");
}

// A commit record "cd" as a reply carries it.
std::string replyRecord(int version, const char* name, int id) {
  KovRepoCommitData record(MBasicString("other"));
  record.setVersion(version);
  Node node(id, name, 0, "", 1);
  // The record is given the address of a local node, which is why the list is emptied again below,
  // before either of them is destroyed.
  record.getAdded().append(&node);
  std::string text = str(HttpRemote::toMsg(record));
  record.getAdded().clear();
  // The first 3 characters are the opening "<cd" and the last 5 the closing "</cd>". Swapping just
  // these keeps whatever attributes follow the opening name.
  text.replace(0, 3, "<commitData");
  text.replace(text.size() - 5, 5, "</commitData>");
  return text;
}

// The reply carries the server's count, the error and a commit record whose version equals that
// count, so a client that is told of the record hears the same number the bridge adopts.
std::string outOfStep(int count, int op) {
  return "<op>" + std::to_string(op) + "</op><commit>" + std::to_string(count) +
         "</commit><e><errClass>com.kovra.infra.repository.CommitDataOutofSyncException</errClass>"
         "<errMsg>client commit count is lower than server's</errMsg></e>" +
         replyRecord(count, "fresh", -7);
}

// A client that keeps what it is told of: the versions, and the thread that told it.
class HeardClient : public BridgeClient {
 public:
  explicit HeardClient(const char* user = "joe") : BridgeClient(user) { password = "s3cret&"; }
  // While `busy` is set the client refuses its lock, and the bridge has to hold its records back.
  bool trylock() override { return !busy; }
  void unlock() override {}
  void commitNotify(KovRepoCommitData& record) override {
    std::lock_guard<std::mutex> hold(lock);
    // Version and thread are noted before the possible throw, so a delivery that fails still shows
    // up in heard().
    versions.push_back(record.getVersion());
    threads.insert(std::this_thread::get_id());
    if (failing) throw RepoException("cannot take it");
  }
  std::vector<int> heard() {
    std::lock_guard<std::mutex> hold(lock);
    return versions;
  }
  size_t threadCount() {
    std::lock_guard<std::mutex> hold(lock);
    return threads.size();
  }
  // Both flags are atomic because the test changes them while the bridge's delivery thread reads
  // them.
  std::atomic<bool> busy{false};
  std::atomic<bool> failing{false};

 private:
  std::mutex lock;
  std::vector<int> versions;
  std::set<std::thread::id> threads;
};

// "Type: message" when f throws an exception of that type, else what repoFailure says.
template <class Type, class F>
std::string failureAs(const char* type, F f) {
  // The wanted type has to be caught ahead of RepoException, which would otherwise take it as its
  // base class. A different repository exception is reported as "other" with its class, so a
  // mismatch is readable in the test output.
  try {
    f();
  } catch (const Type& e) {
    return std::string(type) + ": " + str(e.getMessage());
  } catch (const RepoException& e) {
    return "other " + str(e.getClass()) + ": " + str(e.getMessage());
  }
  return "none";
}

std::unique_ptr<RepoHttpServer> scripted(const std::string& script) {
  std::unique_ptr<RepoHttpServer> server(new RepoHttpServer(script));
  EXPECT_TRUE(server->ok()) << server->error();
  return server;
}

std::unique_ptr<HttpBridge> bridgeTo(const RepoHttpServer& server) {
  // The bridge is given the port as text and not the server object, so tests that only look at
  // settings can let the server go at once.
  return std::unique_ptr<HttpBridge>(
      new HttpBridge(MBasicString("http"), MBasicString("127.0.0.1"), server.portText().c_str(), "srv", "inst"));
}

}  // namespace

TEST(HttpBridge, FirstDocumentAsksWithMinusOneAndLaterOnesCarryTheAnsweredCount) {
  auto server = scripted(rule("<op>13</op>", "<op>13</op><commit>7</commit>") +
                         rule("<op>1</op>", "<op>1</op><commit>7</commit><commitNumber>7</commitNumber>"));
  auto bridge = bridgeTo(*server);
  // Operation 13 asks for the commit count. The 7 in its answer is what the next document,
  // operation 1 for the skeleton, has to carry.
  EXPECT_EQ(7, bridge->getCommitCnt());
  std::unique_ptr<SkeletonInfo> skeleton(bridge->fetchSkeleton());
  ASSERT_NE(nullptr, skeleton);
  EXPECT_EQ(7, skeleton->getCommitNumber());
  const std::vector<std::string> sent = documents(*server);
  ASSERT_EQ(2u, sent.size());
  // No answer has come yet when the first document is written, hence -1 rather than a real count.
  EXPECT_EQ("-1", element(sent[0], "commitCount"));
  EXPECT_EQ("7", element(sent[1], "commitCount"));
  EXPECT_EQ("inst", element(sent[1], "instanceName"));
  EXPECT_NE(element(sent[0], "context"), element(sent[1], "context"));
  EXPECT_GT(bridge->getLastResponseTime(), 0);
}

TEST(HttpBridge, TimeOutsAreResentWithNewContextsUpToTheRetriesButACommitNever) {
  // A read is sent once plus once per retry, so 2 retries make 3 sends. A commit goes out a single
  // time whatever the setting, because a time-out does not tell whether the server has already
  // applied it.
  struct Case {
    int retries;
    bool commit;
    size_t sends;
  } const cases[] = {{0, false, 1}, {2, false, 3}, {2, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.retries) + (c.commit ? " commit" : ""));
    // The server takes the request and logs it but gives no answer, so the sends can still be
    // counted afterwards.
    auto server = scripted("rule\nsilence\n");
    auto bridge = bridgeTo(*server);
    bridge->setOperationTimeout(200);
    bridge->setNumberOfOperationRetries(c.retries);
    KovRepoCommitData record(MBasicString("joe"));
    const std::string failure = repoFailure([&] {
      if (c.commit) {
        delete bridge->commit(record, 0, nullptr);
      } else {
        bridge->getCommitCnt();
      }
    });
    EXPECT_EQ("RepoTimeoutException: Server not responding within 200 milliseconds", failure);
    const std::vector<std::string> sent = documents(*server);
    ASSERT_EQ(c.sends, sent.size());
    std::set<std::string> contexts;
    for (const std::string& document : sent) {
      contexts.insert(element(document, "context"));
      EXPECT_EQ(withoutContext(sent[0]), withoutContext(document));
    }
    // A set drops duplicates, so equal sizes prove that no context number was used twice.
    EXPECT_EQ(c.sends, contexts.size());
  }
  // The default time-out is the one a failure names.
  auto bridge = bridgeTo(*scripted("rule\nsilence\n"));
  EXPECT_EQ(240000, bridge->getOperationTimeout());
}

TEST(HttpBridge, ALargeCommitWaitsFourSecondsPerEntry) {
  // Answers every request after a pause, unless it was interrupted first.
  class SlowManager : public RequestManager {
   public:
    explicit SlowManager(ResponseListener* listener) : listener(listener) {}
    // Joining here keeps the threads from touching the lock, the set and the listener after the
    // manager is gone.
    ~SlowManager() override {
      for (std::thread& t : threads) t.join();
    }
    void sendRequest(const MBasicString& request, int context) override {
      // The operation is copied out before the thread starts, since the request is only a
      // reference and may not last until the answer is due.
      const std::string op = element(request.c_str(), "op");
      threads.emplace_back([this, op, context] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> hold(lock);
        // The lock is held from this check to the end of the listener's call, so an interrupt for
        // the same context comes either wholly before the answer, which is then dropped, or wholly
        // after it.
        if (interrupted.count(context) != 0) return;
        listener->result(("<?xml version=\"1.0\"?><reply><op>" + op + "</op><commit>3</commit><lastMod>9</lastMod></reply>")
                             .c_str(),
                         context);
      });
    }
    void interrupt(int context) override {
      std::lock_guard<std::mutex> hold(lock);
      interrupted.insert(context);
    }

   private:
    ResponseListener* listener;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::set<int> interrupted;
  };
  // This constructor takes a function that makes the request manager and hands it the listener
  // that answers must go to.
  HttpBridge bridge("inst", [](ResponseListener* listener) { return new SlowManager(listener); });
  bridge.setOperationTimeout(100);
  KovRepoCommitData record(MBasicString("joe"));
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < 100; ++i) {
    // Ids run from -2 down to -101, so all hundred nodes differ.
    nodes.emplace_back(new Node(-2 - i, ("d" + std::to_string(i)).c_str(), 0, "joe", 0));
    record.getAdded().append(nodes.back().get());
  }
  // 100 entries at 4000 ms each make 400000 ms, which replaces the 100 ms set above and leaves
  // ample room for the pause of 300 ms.
  EXPECT_EQ(400000, bridge.commitTimeout(record));
  std::unique_ptr<CommitInfo> info(bridge.commit(record, 0, nullptr));
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(9, info->getLastMod());
  // The nodes belong to the vector, so the record lets go of them first. The empty record also
  // serves the last check, where no entries are left to raise the time-out above 100 ms.
  record.getAdded().clear();
  // The same pause is too long for anything else, and for a commit of few entries.
  EXPECT_EQ("RepoTimeoutException: Server not responding within 100 milliseconds",
            repoFailure([&] { bridge.getCommitCnt(); }));
  EXPECT_EQ(100, bridge.commitTimeout(record));
}

TEST(HttpBridge, OutOfStepOnceAdoptsTheServersCountAndTwiceReachesTheCaller) {
  // The count is refused with 5, the node read with 6, and the skeleton is answered normally, so
  // each later document shows which count the bridge had adopted by then.
  auto server = scripted(rule("<op>13</op>", outOfStep(5, 13)) + rule("<op>5</op>", outOfStep(6, 5)) +
                         rule("<op>1</op>", "<op>1</op><commit>6</commit><commitNumber>6</commitNumber>"));
  HeardClient client;
  auto bridge = bridgeTo(*server);
  bridge->addClient(client);
  // getCommitCnt answers with the server's count without asking again.
  EXPECT_EQ(5, bridge->getCommitCnt());
  EXPECT_EQ((std::vector<std::string>{"13"}), ops(*server));
  // The client is told of the record that came inside the refusal, without a heartbeat.
  EXPECT_EQ(std::vector<int>{5}, client.heard());
  // Any other operation goes out again, with the count and a new context; a second
  // out-of-step answer reaches the caller.
  MList<int> ids;
  ids.append(0);
  EXPECT_EQ("CommitDataOutofSyncException: client commit count is lower than server's.  Please resync",
            failureAs<CommitDataOutofSyncException>("CommitDataOutofSyncException",
                                                    [&] { delete bridge->fetchNodes(ids, 0, nullptr); }));
  const std::vector<std::string> sent = documents(*server);
  ASSERT_EQ(3u, sent.size());
  // The read first goes out with the 5 learnt from operation 13, is refused with 6 and is sent
  // once more with 6. The second refusal ends the attempts.
  EXPECT_EQ("5", element(sent[1], "commitCount"));
  EXPECT_EQ("6", element(sent[2], "commitCount"));
  EXPECT_NE(element(sent[1], "context"), element(sent[2], "context"));
  EXPECT_EQ((std::vector<int>{5, 6}), client.heard());
  delete bridge->fetchSkeleton();
  // The count stays adopted although the read itself failed.
  EXPECT_EQ("6", element(documents(*server).back(), "commitCount"));
}

TEST(HttpBridge, AnExpiredStatementIsRenewedOnceThenTheDocumentGoesOnceMore) {
  TempFolder folder("httpbridge");
  makeInstance(folder.path, "inst");
  // The hex text in the user line and the four bytes given to hashPassword are the same values, so
  // they must be changed together, and the password must match the one HeardClient holds.
  const std::string users = "user joe 0a1b2c3d " + hashPassword({0x0a, 0x1b, 0x2c, 0x3d}, "s3cret&") + "\n";
  RepoHttpServer server(DocumentsMode{folder.path, "inst", users, "", ""});
  ASSERT_TRUE(server.ok()) << server.error();

  HttpDiscoverer discoverer("http", "127.0.0.1", server.portText().c_str(), 10000);
  KovRepoServerInfo described;
  // With the version described, the discoverer need not ask the server for it, which keeps the log
  // at the four documents counted below.
  described.setProperty("version", "5.1.0");
  void* first = discoverer.getAuthenticationStatement(described, "joe", "s3cret&");
  ASSERT_NE(nullptr, first);

  HeardClient client;
  // The client holds the statement, so the bridge has somewhere to put the new one when it renews.
  client.setAuthStatement(first);
  auto bridge = bridgeTo(server);
  KovRepoVersion version(MBasicString("5.1.0"));
  bridge->setVersion(&version);
  bridge->addClient(client);
  HttpRequestManager steering(("http://127.0.0.1:" + server.portText() + "/control").c_str(), bridge.get());
  // The answer goes to the bridge under context -1, which no request waits for. Nothing here
  // signals that the expiry has taken effect, so the pause gives it time.
  steering.sendRequest("expire", -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  MList<int> ids;
  ids.append(0);
  std::unique_ptr<MList<Node*>> nodes(bridge->fetchNodes(ids, 0, first));
  ASSERT_NE(nullptr, nodes);
  ASSERT_EQ(1u, nodes->size());
  // The caller owns the nodes as well as the list, and the list's own destruction would free only
  // the pointers.
  for (Node* node : *nodes) delete node;
  void* renewed = client.getAuthStatement();
  EXPECT_NE(first, renewed);
  const std::vector<std::string> sent = documents(server);
  ASSERT_EQ(4u, sent.size());  // the statement, then the read, the renewal, the read again
  EXPECT_EQ("5", element(sent[1], "op"));
  EXPECT_EQ("39", element(sent[2], "op"));
  EXPECT_EQ("5", element(sent[3], "op"));
  // The repeated read must carry the renewed statement, and so differs from the first in more than
  // its context.
  EXPECT_NE(element(sent[1], "auth"), element(sent[3], "auth"));
  EXPECT_NE(element(sent[1], "context"), element(sent[3], "context"));
  EXPECT_EQ(std::string::npos, server.requests().find("s3cret"));
  // The test releases both statements itself: the one it obtained from the discoverer and the one
  // the renewal left with the client.
  static_cast<kovSecStatement*>(first)->release();
  static_cast<kovSecStatement*>(renewed)->release();
}

TEST(HttpBridge, ARenewalThatDoesNotHoldIsRaisedAndNeverRenewedAgain) {
  SecurityService issuer(SecurityData(), 3600);
  // The scripted server cannot issue statements, so a well-formed one is made here and pasted into
  // its answer to the renewal.
  const std::vector<unsigned char> bytes = issuer.issueStatement("joe", static_cast<uint32_t>(std::time(nullptr)));
  ASSERT_FALSE(bytes.empty());
  const std::string statement = str(HttpRemote::createElement("a", bytes.data(), static_cast<int>(bytes.size())));
  // `ops` is the exact run of operations expected: 5 is the read and 39 the renewal. A second 39
  // would mean that the bridge had renewed again.
  struct Case {
    std::string script;
    std::vector<std::string> ops;
    std::string failure;
  } const cases[] = {
      // The new statement is refused as well.
      {rule("<op>39</op>", "<op>39</op>" + statement) + rule("<op>5</op>", std::string("<op>5</op>") + kExpired),
       {"5", "39", "5"},
       "RepoSecurityException: Failed in getting a new authentication statement"},
      // The renewal itself is answered as expired.
      {rule("", kExpired),
       {"5", "39"},
       "RepoSecurityException: Failed in getting a new authentication statement : statement too old"},
  };
  for (const Case& c : cases) {
    auto server = scripted(c.script);
    HeardClient client;
    auto bridge = bridgeTo(*server);
    bridge->addClient(client);
    MList<int> ids;
    ids.append(0);
    EXPECT_EQ(c.failure, failureAs<RepoSecurityException>("RepoSecurityException",
                                                           [&] { delete bridge->fetchNodes(ids, 0, nullptr); }));
    EXPECT_EQ(c.ops, ops(*server));
    // A statement reaches the client only if the renewal was answered with one, which the second
    // case does not do.
    if (client.getAuthStatement() != nullptr) static_cast<kovSecStatement*>(client.getAuthStatement())->release();
  }
  // Without a client the expiry reaches the caller as it came.
  auto server = scripted(rule("", kExpired));
  auto bridge = bridgeTo(*server);
  EXPECT_EQ("RepoSecurityAuthenticationExpiredException: statement too old", repoFailure([&] { bridge->getCommitCnt(); }));
}

TEST(HttpBridge, ServerErrorsUnknownOperationsAndLateReplies) {
  auto server = scripted(
      rule("<op>24</op>",
           "<op>24</op><e><errClass>com.kovra.infra.repository.OperationFailedException</errClass>"
           "<errMsg>Unknown operation 24</errMsg></e>") +
      rule("<op>25</op>", "<op>25</op><e><errClass>com.kovra.infra.repository.NotAllowedException</errClass>"
                          "<errMsg>not yours</errMsg></e>") +
      rule("<op>13</op>", "<op>13</op><commit>4</commit>", "delay 700\n") +
      rule("<op>38</op>", "<op>38</op>") + rule("<op>1</op>", "<op>1</op><commitNumber>3</commitNumber>"));
  auto bridge = bridgeTo(*server);
  // A server that does not know operation 24 gives the caller a null result, while the refusal of
  // operation 25 is raised as an exception.
  EXPECT_EQ(nullptr, bridge->getAllGlobalVarVals("joe"));
  EXPECT_EQ("NotAllowedException: not yours", repoFailure([&] { delete bridge->getAllGlobalVars("joe"); }));
  // The answer to operation 38 holds no value, and that counts as not authorized.
  EXPECT_FALSE(bridge->isAuthorized("tag/op", nullptr));
  // Below the 700 ms the script waits before answering operation 13, so the next call has to time
  // out.
  bridge->setOperationTimeout(200);
  EXPECT_EQ("RepoTimeoutException: Server not responding within 200 milliseconds",
            repoFailure([&] { bridge->getCommitCnt(); }));
  // A reply for a context nobody waits for is dropped; the late one never comes through.
  bridge->result("<?xml version=\"1.0\"?><reply><op>1</op><commitNumber>99</commitNumber></reply>", 12345);
  bridge->result("<?xml version=\"1.0\"?><reply/>", -1);
  bridge->setOperationTimeout(5000);
  std::unique_ptr<SkeletonInfo> skeleton(bridge->fetchSkeleton());
  ASSERT_NE(nullptr, skeleton);
  EXPECT_EQ(3, skeleton->getCommitNumber());
}

TEST(HttpBridge, SettersTakeMinusOneAsTheirOwnWay) {
  // The server is gone when this statement ends. That does no harm here, since the setters and
  // getters that follow need no connection.
  auto bridge = bridgeTo(*scripted(rule("", "")));
  bridge->setOperationTimeout(50);
  bridge->setNumberOfOperationRetries(3);
  // For the time-out, -1 brings back the default of 240000 ms, whereas for the retries it leaves
  // the 3 set before. A time-out of 0 is kept as given.
  bridge->setOperationTimeout(-1);
  bridge->setNumberOfOperationRetries(-1);
  EXPECT_EQ(240000, bridge->getOperationTimeout());
  EXPECT_EQ(3, bridge->getNumberOfOperationRetries());
  bridge->setOperationTimeout(0);
  EXPECT_EQ(0, bridge->getOperationTimeout());
  bridge->setInstanceName("other");
  EXPECT_EQ("other", str(bridge->getInstanceName()));
  bridge->setServerVersion(KovRepoFactory::REMOTE_CLASS_322);
  EXPECT_EQ(1, bridge->getServerClass());
}

TEST(HttpBridge, NoServerListeningFailsAtOnce) {
  HttpBridge bridge(MBasicString("http"), MBasicString("127.0.0.1"), std::to_string(freePort()).c_str(), "srv",
                    "inst");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ("OperationFailedException: NULL Response!!", repoFailure([&] { bridge.getCommitCnt(); }));
  EXPECT_EQ("OperationFailedException: NULL Response!!", repoFailure([&] { delete bridge.fetchSkeleton(); }));
  // The time-out was left at its default of 240 seconds, so ending within five shows that the
  // failure comes from the connection and not from waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

namespace {

// An instance on our server, a writer that commits directories and a watcher whose
// heartbeats bring the commits.
class HttpHeartbeats : public ::testing::Test {
 protected:
  void SetUp() override {
    makeInstance(folder.path, "inst");
    server.reset(new RepoHttpServer(DocumentsMode{folder.path, "inst", "", "", ""}));
    ASSERT_TRUE(server->ok()) << server->error();
    writer = bridgeTo(*server);
    // The writer takes over the server's count before its first commit, so it does not start out
    // of step.
    writer->getCommitCnt();
    writerId = writer->getClientId("writer", 3);
  }
  // The leading colons reach the shared helper, which this member of the same name would otherwise
  // hide. The result is the version that watchers later hear.
  int commitDirectory(const char* name) { return ::commitDirectory(*writer, writerId, name); }

  // Members are destroyed in reverse order, so the writer goes before the server, and the server
  // before the folder it serves from.
  TempFolder folder{"httpheartbeat"};
  std::unique_ptr<RepoHttpServer> server;
  std::unique_ptr<HttpBridge> writer;
  MBasicString writerId;
};

}  // namespace

TEST_F(HttpHeartbeats, RecordsHeldBackByTheClientsLockComeOldestFirstOnOneThread) {
  HeardClient client("watcher");
  auto watcher = bridgeTo(*server);
  watcher->addClient(client);
  watcher->clientHeartbeat("watcher");  // nothing committed yet
  client.busy = true;
  const int first = commitDirectory("d1");
  watcher->clientHeartbeat("watcher");
  const int second = commitDirectory("d2");
  watcher->clientHeartbeat("watcher");
  // The pause gives a wrong delivery time to happen. Without it the empty list would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(client.heard().empty());
  client.busy = false;
  // No further heartbeat is sent after the client becomes free, so the bridge has to try the held
  // records again by itself.
  ASSERT_TRUE(eventually([&] { return client.heard().size() >= 2; }));
  EXPECT_EQ((std::vector<int>{first, second}), client.heard());
  EXPECT_EQ(1u, client.threadCount());
  // A later record goes to the same thread.
  const int third = commitDirectory("d3");
  watcher->clientHeartbeat("watcher");
  ASSERT_TRUE(eventually([&] { return client.heard().size() >= 3; }));
  EXPECT_EQ(third, client.heard().back());
  EXPECT_EQ(1u, client.threadCount());
  // Heartbeats do not move the count documents carry.
  watcher->clientHeartbeat("watcher");
  EXPECT_EQ("-2", element(documents(*server).back(), "commitCount"));
}

TEST_F(HttpHeartbeats, AFailingDeliveryIsToldAndRemovedClientsHearNothing) {
  HeardClient client("watcher");
  client.failing = true;
  auto watcher = bridgeTo(*server);
  watcher->addClient(client);
  // The failure is told on standard output, so capturing starts before the commit that leads to
  // it.
  testing::internal::CaptureStdout();
  commitDirectory("d1");
  watcher->clientHeartbeat("watcher");
  ASSERT_TRUE(eventually([&] { return client.heard().size() >= 1; }));
  // heard() already counts the record before the client throws, so the message may not be printed
  // yet when the wait above ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Background thread caught RepoException ")) << out;
  EXPECT_NE(std::string::npos, out.find("cannot take it")) << out;
  watcher->removeClient(client);
  commitDirectory("d2");
  watcher->clientHeartbeat("watcher");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The count stays at 1 although another commit and heartbeat came after the removal.
  EXPECT_EQ(1u, client.heard().size());
}

TEST(HttpBridge, GoingAwayWakesPendingRequestsWhichGiveNoResult) {
  auto server = scripted("rule\nsilence\n");
  std::unique_ptr<HttpBridge> bridge = bridgeTo(*server);
  // A minute is far beyond the ten seconds allowed at the end, so a request that merely ran into
  // its time-out would fail the test.
  bridge->setOperationTimeout(60000);
  std::string failure;
  std::thread waiting([&] { failure = repoFailure([&] { bridge->getCommitCnt(); }); });
  // The bridge may only be destroyed once the request is really pending, and its arrival in the
  // server's log shows that.
  ASSERT_TRUE(eventually([&] { return documents(*server).size() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  // The bridge is deleted through a plain pointer because the waiting thread reads `bridge`
  // itself. The smart pointer is left alone until both threads have ended, then released so that
  // the object is not deleted twice.
  HttpBridge* going = bridge.get();
  std::thread destroying([&] { delete going; });
  destroying.join();
  waiting.join();
  bridge.release();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Being woken without a result is reported as a plain failure of the operation and not as a
  // time-out. Reading `failure` is in order here because the thread that wrote it has been joined.
  EXPECT_EQ("RepoException: Failed to get commit count", failure);
}
