// Our repository servers (repoqvd on the bus, repohttpd over HTTP) serve only clients that
// prove who they are: strangers are refused and change nothing on disk, the kit's own
// bridges sign in with a password and work as before, and one user cannot act as another
// user's client id.
#include "FactoryFixtures.h"
#include "HttpTestSupport.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoTestUtil.h"
#include "PasswordHash.h"

#include "KovUtil/NvkQvRequestReplySession.h"
#include "kovsec/kovSecStatement.h"
#include "repo/CommitInfo.h"
#include "repo/HttpBridge.h"
#include "repo/HttpDiscoverer.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/KovRepoVersion.h"
#include "repo/Node.h"
#include "repo/RemoteDiscoverer.h"
#include "repo/RepoException.h"
#include "repo/Remote.h"
#include "repo/ServerBridge.h"
#include "repo/SkeletonInfo.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

// Every file of the folder and its bytes.
std::map<std::string, std::string> filesOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = readWholeFile(entry.path().string());
  }
  return files;
}

const char kNotAuthorised[] = "RepoException: not authorised: ";

// A users-file line for repohttpd (hashed at the least iteration count, for the tests' sake).
std::string userLine(const std::string& name, const std::string& password) {
  return "user " + name + " " + PasswordHash::make(password, PasswordHash::kMinimumIterations) + "\n";
}

// The kit's own way of changing the repository: reserve a directory below the root and
// commit it, as the client with that id and statement.
void commitDirectory(Server& bridge, const MBasicString& clientId, void* statement, const char* name) {
  MList<MBasicString> names;
  names.append(name);
  std::unique_ptr<MList<Node*>> reserved(bridge.reserveDir(0, names, nullptr, clientId, statement));
  ASSERT_NE(nullptr, reserved);
  KovRepoCommitData record(clientId);
  record.setVersion(bridge.getCommitCnt());
  for (Node* node : *reserved) record.getAdded().append(node);
  std::unique_ptr<CommitInfo> info(bridge.commit(record, 0, statement));
  for (Node* node : *reserved) delete node;
}

// What a stranger tries, each refused; the texts of the refusals in order.
std::vector<std::string> strangerTries(Server& bridge, const MBasicString& someonesId) {
  std::vector<std::string> failures;
  failures.push_back(repoFailure([&] { delete bridge.fetchSkeleton(); }));
  MList<int> ids;
  ids.append(0);
  failures.push_back(repoFailure([&] { delete bridge.fetchNodes(ids, 1, nullptr); }));
  failures.push_back(repoFailure([&] { commitDirectory(bridge, "mallory", nullptr, "planted"); }));
  failures.push_back(repoFailure([&] { bridge.setGlobalVar("PLANTED", "1", nullptr, someonesId); }));
  // A statement signed with another secret, or expired, holds nothing.
  kovSecAuthenticationStatement* stale = statementOf(
      SecurityService(SecurityData(), 60).issueStatement("alice", static_cast<uint32_t>(std::time(nullptr)) - 3600));
  failures.push_back(repoFailure([&] { delete bridge.fetchNodes(ids, 1, stale); }));
  stale->release();
  return failures;
}

// The instance "inst" in the folder, with the object /svc (port 7500) and the variable HOST
// (h1), for a kit client opened from a locator to read.
void makeServedInstance(const std::string& folder) {
  makeInstance(folder, "inst");
  std::unique_ptr<KovRepoClient> writer(
      KovRepoFactory::newClient(MBasicString(("localrepo@" + folder + "/inst.dat:userName=admin").c_str())));
  KovRepoAssoc data;
  data.append(MBasicString("port"), MBasicString("7500"));
  writer->createObject(MGlobalName(MBasicString("/svc")), &data);
  writer->setGlobalVar("HOST", "h1");
  writer->commit();
}

// The port of /svc as the client reads it.
std::string portOf(KovRepoClient& client) {
  KovRepoObjectNode* node = client.getObjectData(MGlobalName(MBasicString("/svc")), 0, nullptr);
  std::unique_ptr<KovRepoAssocValue> port(node->getDataValue(MBasicString("port")));
  return port != nullptr && port->text != nullptr ? str(*port->text) : std::string("none");
}

}  // namespace

TEST(RepoServersAuthentication, TheBusServerServesSignedInUsersOnly) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-auth"), scratch("repoqvd-auth-users");
  makeInstance(folder.path, "inst");
  const std::string users =
      writeUsers(scratch.path, {{"alice", statementBytes("alice")}, {"bob", statementBytes("bob")}});
  RepoQvdProcess server(nats.url(), folder.path, "srv", {"--users", users}, false);
  ASSERT_TRUE(server.ok()) << server.error();
  const std::map<std::string, std::string> before = filesOf(folder.path);
  kovqv_status status = KOVQV_OK;
  KovRepoVersion version(MBasicString("5.1.0"));
  const auto bridgeFor = [&](BridgeClient* client) {
    std::unique_ptr<ServerBridge> bridge(new ServerBridge(
        "com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()), "srv", "inst"));
    bridge->setVersion(&version);
    if (client != nullptr) bridge->addClient(*client);
    bridge->setOperationTimeout(10000);
    return bridge;
  };

  // A stranger: no statement, no login. Each request is answered "sign in first" (as
  // expired), which a bridge without a client's password cannot.
  std::unique_ptr<ServerBridge> stranger = bridgeFor(nullptr);
  for (const std::string& refused : strangerTries(*stranger, "alice")) {
    EXPECT_EQ("RepoException: Failed in getting a new authentication statement", refused);
  }
  EXPECT_EQ("RepoException: Failed in getting a new authentication statement",
            repoFailure([&] { stranger->getClientId("mallory", 3); }));
  EXPECT_EQ(before, filesOf(folder.path));


  // The kit's bridge asks for its client id without a statement, is told to sign in,
  // logs in with the client's password and goes on with the statement it got.
  BridgeClient alice("alice");
  std::unique_ptr<ServerBridge> bridge = bridgeFor(&alice);
  const MBasicString id = bridge->getClientId("alice", 3);
  EXPECT_EQ("alice", str(id));
  ASSERT_NE(nullptr, alice.getAuthStatement());
  commitDirectory(*bridge, id, alice.getAuthStatement(), "made");
  std::unique_ptr<SkeletonInfo> skeleton(bridge->fetchSkeleton());  // no statement: the client's inbox counts
  ASSERT_NE(nullptr, skeleton);
  ASSERT_NE(nullptr, skeleton->getNodes());
  EXPECT_FALSE(skeleton->getNodes()->empty());
  EXPECT_NE(before, filesOf(folder.path));
  const std::map<std::string, std::string> committed = filesOf(folder.path);

  // Signed in as bob, still not alice.
  BridgeClient bob("bob");
  std::unique_ptr<ServerBridge> bobs = bridgeFor(&bob);
  kovSecAuthenticationStatement* bobStatement = statementOf(statementBytes("bob"));
  EXPECT_EQ(std::string(kNotAuthorised) + "user bob may not act as client alice",
            repoFailure([&] { commitDirectory(*bobs, id, bobStatement, "forged"); }));
  EXPECT_EQ(committed, filesOf(folder.path));

  // Instance management takes a statement too.
  std::unique_ptr<RemoteDiscoverer> discoverer(new RemoteDiscoverer(
      "", "com.kovra.repo.instance_discovery.request", "", "", nats.url().c_str(), "", "", 1000, 10000, 120000));
  KovRepoServerInfo srv;
  srv.setProperty("serverName", "srv");
  KovRepoInstanceInfo fresh;
  fresh.setProperty("instanceName", "fresh");
  EXPECT_EQ("OperationFailedException: not authorised: instance management takes an authentication statement",
            repoFailure([&] { discoverer->createNewInstance(srv, nullptr, fresh, nullptr); }));
  EXPECT_FALSE(exists(folder.path + "/fresh.dat"));
  discoverer->createNewInstance(srv, bobStatement, fresh, nullptr);
  EXPECT_TRUE(exists(folder.path + "/fresh.dat"));
  bobStatement->release();
  static_cast<kovSecStatement*>(alice.getAuthStatement())->release();

  // Its log is its owner's alone and shows the password by its form only.
  struct stat info{};
  ASSERT_EQ(0, stat((server.scratch() + "/log").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_NE(std::string::npos, server.log().find("{op=39 context=")) << server.log();
  EXPECT_NE(std::string::npos, server.log().find("mdp=encrypted")) << server.log();
  EXPECT_EQ(std::string::npos, server.log().find("secret")) << server.log();
  EXPECT_EQ(0, server.stop());
  // A server asked to serve strangers says so.
  RepoQvdProcess open(nats.url(), folder.path, "open");
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_NE(std::string::npos, open.error().find("repoqvd: warning: --allow-anonymous")) << open.error();
}

TEST(RepoServersAuthentication, TheHttpServerServesSignedInUsersOnly) {
  TempFolder folder("repohttpd-auth");
  makeInstance(folder.path, "inst");
  DocumentsMode mode{folder.path, "inst", userLine("joe", "s3cret&") + userLine("ann", "other"), "", ""};
  mode.anonymous = false;
  RepoHttpServer server(mode);
  ASSERT_TRUE(server.ok()) << server.error();
  const std::map<std::string, std::string> before = filesOf(folder.path);
  KovRepoVersion version(MBasicString("5.1.0"));
  const auto bridgeFor = [&](BridgeClient* client) {
    std::unique_ptr<HttpBridge> bridge(
        new HttpBridge(MBasicString("http"), MBasicString("127.0.0.1"), server.portText().c_str(), "srv", "inst"));
    bridge->setVersion(&version);
    if (client != nullptr) bridge->addClient(*client);
    return bridge;
  };

  std::unique_ptr<HttpBridge> stranger = bridgeFor(nullptr);
  const std::vector<std::string> refused = strangerTries(*stranger, "joe");
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(0u, refused[i].find(kNotAuthorised)) << refused[i];
  EXPECT_EQ("RepoSecurityAuthenticationExpiredException: authentication statement expired", refused[4]);
  EXPECT_EQ("RepoSecurityAuthenticationExpiredException: authentication required: log in to obtain a client id",
            repoFailure([&] { stranger->getClientId("joe", 3); }));
  // The commit count shows no names or data, and a request for it carries nothing to
  // know its sender by.
  EXPECT_EQ(0, stranger->getCommitCnt());
  EXPECT_EQ(before, filesOf(folder.path));

  // The kit signs in as the factory does, then asks for a client id without a statement.
  HttpDiscoverer discoverer("http", "127.0.0.1", server.portText().c_str(), 10000);
  KovRepoServerInfo described;
  described.setProperty("version", "5.1.0");
  BridgeClient joe("joe");
  joe.password = "s3cret&";
  void* signedIn = discoverer.getAuthenticationStatement(described, "joe", "s3cret&");
  ASSERT_NE(nullptr, signedIn);
  joe.setAuthStatement(signedIn);
  // Whoever sees joe's login still gets no client id of his without his statement.
  EXPECT_EQ("RepoSecurityAuthenticationExpiredException: authentication required: log in to obtain a client id",
            repoFailure([&] { stranger->getClientId("joe", 3); }));
  std::unique_ptr<HttpBridge> bridge = bridgeFor(&joe);
  const MBasicString id = bridge->getClientId("joe", 3);
  EXPECT_EQ(0u, str(id).find("joe-"));  // and a part no one can guess
  EXPECT_EQ(36u, id.length());
  commitDirectory(*bridge, id, joe.getAuthStatement(), "made");
  // The whole skeleton, which a client fetches again after missed commits: the request
  // carries the client's statement.
  std::unique_ptr<SkeletonInfo> skeleton(bridge->fetchSkeleton());
  ASSERT_NE(nullptr, skeleton);
  ASSERT_NE(nullptr, skeleton->getNodes());
  EXPECT_EQ(1u, skeleton->getNodes()->size());
  bridge->clientHeartbeat(id);
  EXPECT_EQ("", str(bridge->getGlobalVar("NONE", id)));
  EXPECT_NE(before, filesOf(folder.path));
  // The request for a client id carries the client's statement, so a second id takes no
  // new login; a client that holds none yet is sent to log in, which its bridge does with
  // the client's password, and asks again with the statement it got.
  EXPECT_EQ(0u, str(bridge->getClientId("joe", 2)).find("joe-"));
  EXPECT_EQ(signedIn, joe.getAuthStatement());
  BridgeClient fresh("joe");
  fresh.password = "s3cret&";
  std::unique_ptr<HttpBridge> freshs = bridgeFor(&fresh);
  EXPECT_EQ(0u, str(freshs->getClientId("joe", 3)).find("joe-"));
  ASSERT_NE(nullptr, fresh.getAuthStatement());
  static_cast<kovSecStatement*>(fresh.getAuthStatement())->release();

  // Ann, signed in, cannot act as joe's client.
  const std::map<std::string, std::string> committed = filesOf(folder.path);
  BridgeClient ann("ann");
  ann.setAuthStatement(discoverer.getAuthenticationStatement(described, "ann", "other"));
  std::unique_ptr<HttpBridge> anns = bridgeFor(&ann);
  EXPECT_EQ(std::string(kNotAuthorised) + "user ann may not act as client " + str(id),
            repoFailure([&] { commitDirectory(*anns, id, ann.getAuthStatement(), "forged"); }));
  EXPECT_EQ(committed, filesOf(folder.path));
  for (void* statement : {signedIn, ann.getAuthStatement()}) {
    static_cast<kovSecStatement*>(statement)->release();
  }
  EXPECT_EQ(0, server.stop());
  // A server asked to serve strangers says so.
  RepoHttpServer open(DocumentsMode{folder.path, "inst", "", "", ""});
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_NE(std::string::npos, open.error().find("repohttpd: warning: --allow-anonymous")) << open.error();
}

TEST(RepoServersAuthentication, TheKitsHttpClientOpensAnInstanceThatRepohttpdServesToSignedInUsers) {
  TempFolder folder("repohttpd-open");
  makeServedInstance(folder.path);
  DocumentsMode mode{folder.path, "inst", userLine("joe", "s3cret"), "", ""};
  mode.anonymous = false;
  RepoHttpServer server(mode, ServerTls(), {"--resolve-names", "yes"});
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string url = "http://127.0.0.1:" + server.portText() + "/administrator/repo?inst&timeout=20";
  const auto open = [&](const std::string& items) {
    return std::unique_ptr<KovRepoClient>(KovRepoFactory::newClient(MBasicString((url + items).c_str())));
  };

  // Signed in with the locator's user and password: the variables come after the login.
  std::unique_ptr<KovRepoClient> joe = open("&userName=joe&password=s3cret");
  EXPECT_EQ("7500", portOf(*joe));
  EXPECT_EQ("h1", str(joe->getGlobalVar("HOST")));

  // Without a user nothing is signed in, and neither a value nor a variable is served.
  std::unique_ptr<KovRepoClient> nobody = open("");
  EXPECT_EQ(0u, repoFailure([&] { nobody->getGlobalVar("HOST"); }).find(kNotAuthorised));
  EXPECT_EQ(0u, repoFailure([&] { portOf(*nobody); }).find(kNotAuthorised));
  // A wrong password gets no client at all.
  EXPECT_EQ(0u, repoFailure([&] { open("&userName=joe&password=guess"); })
                    .find("RepoException: Failed in getting a new authentication statement"));
  if (joe->getAuthStatement() != nullptr) static_cast<kovSecStatement*>(joe->getAuthStatement())->release();
}

TEST(RepoServersAuthentication, TheKitsBusClientOpensAnInstanceThatRepoqvdServesToSignedInUsers) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-open"), scratch("repoqvd-open-users");
  makeServedInstance(folder.path);
  const std::string users = writeUsers(scratch.path, {{"alice", statementBytes("alice")}});
  RepoQvdProcess server(nats.url(), folder.path, "srv", {"--users", users}, false);
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string url = "kovcr://inst:daemon=" + nats.url() + ":discoveryTime=1:timeout=20";
  const auto open = [&](const std::string& items) {
    return std::unique_ptr<KovRepoClient>(KovRepoFactory::newClient(MBasicString((url + items).c_str())));
  };

  // Signed in with the locator's user and password, as an adapter's repository URL gives them.
  std::unique_ptr<KovRepoClient> alice;
  ASSERT_EQ("none", repoFailure([&] { alice = open(":userName=alice:password=secret"); }));
  ASSERT_NE(nullptr, alice);
  EXPECT_EQ("7500", portOf(*alice));
  EXPECT_EQ("h1", str(alice->getGlobalVar("HOST")));
  // Nobody was signed in under no name on the way.
  EXPECT_EQ(std::string::npos, server.log().find("userid=\"\"")) << server.log();
  // A client without a user is made, and neither a value nor a variable is served to it:
  // its sign-in under no name is refused, as it was when such a client could not be made.
  std::unique_ptr<KovRepoClient> nobody = open("");
  ASSERT_NE(nullptr, nobody);
  const std::string refused =
      "RepoException: Failed in getting a new authentication statement : Invalid user or Password, can't connect to "
      "repository";
  EXPECT_EQ(refused, repoFailure([&] { nobody->getGlobalVar("HOST"); }));
  EXPECT_EQ(refused, repoFailure([&] { portOf(*nobody); }));
  // A wrong password gets no further than its sign-in.
  const std::map<std::string, std::string> before = filesOf(folder.path);
  EXPECT_NE(std::string::npos, repoFailure([&] {
                                 std::unique_ptr<KovRepoClient> guess = open(":userName=alice:password=guess");
                                 if (guess != nullptr) {
                                   guess->createDirectory(MGlobalName(MBasicString("/planted")));
                                   guess->commit();
                                 }
                               }).find("Invalid user or Password"));
  EXPECT_EQ(before, filesOf(folder.path));
  if (alice->getAuthStatement() != nullptr) static_cast<kovSecStatement*>(alice->getAuthStatement())->release();
}

TEST(RepoServersAuthentication, TheKitsRemoteClientSignsInWithItsPasswordAndWorksAsBefore) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-client"), scratch("repoqvd-client-users");
  makeInstance(folder.path, "inst");
  const std::string users = writeUsers(scratch.path, {{"alice", statementBytes("alice")}});
  RepoQvdProcess server(nats.url(), folder.path, "srv", {"--users", users}, false);
  ASSERT_TRUE(server.ok()) << server.error();
  MList<GlobalVar> variables;
  const auto clientOf = [&](const char* user, const char* password) {
    kovqv_status status = KOVQV_OK;
    std::unique_ptr<MRepoRemoteClient> client(
        new MRepoRemoteClient("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()),
                              "srv", "inst", new KovRepoVersion(MBasicString("5.1.0")), &variables));
    client->setOperationTimeout(10000);
    client->setUser(MGlobalName(MBasicString(user)));
    client->setPassword(password);
    return client;
  };
  // Neither holds a statement to begin with: the server's first answer makes each log in.
  std::unique_ptr<MRepoRemoteClient> writer = clientOf("alice", "secret");
  writer->createDirectory(MGlobalName(MBasicString("/made")));
  writer->commit();
  std::unique_ptr<MRepoRemoteClient> reader = clientOf("alice", "secret");
  KovRepoNode* made = reader->getNode(MGlobalName(MBasicString("/made")), 0, 0, 0, 0);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ("/made", str(made->getName().getPath()));

  // Without the password the same client gets no further than its sign-in.
  const std::map<std::string, std::string> before = filesOf(folder.path);
  std::unique_ptr<MRepoRemoteClient> stranger = clientOf("alice", "guess");
  EXPECT_EQ(0u, repoFailure([&] { stranger->createDirectory(MGlobalName(MBasicString("/planted"))); })
                    .find("RepoException: Failed in getting a new authentication statement : Invalid user or Password"));
  EXPECT_EQ(before, filesOf(folder.path));
  for (MRepoRemoteClient* client : {writer.get(), reader.get()}) {
    if (client->getAuthStatement() != nullptr) static_cast<kovSecStatement*>(client->getAuthStatement())->release();
  }
}

TEST(RepoServersAuthentication, TheBusServerAnswersEachSenderByWhatItProved) {
  TempFolder folder("repoqvd-wire");
  makeInstance(folder.path, "inst");
  RepoDataSettings settings;
  settings.folder = folder.path;
  settings.serverName = "srv";
  RepoDataService service(settings, [](const std::string&, kovqvMsg*) {});
  const std::vector<unsigned char> alice = statementBytes("alice");
  const std::vector<unsigned char> stale =
      SecurityService(SecurityData(), 60).issueStatement("alice", static_cast<uint32_t>(std::time(nullptr)) - 3600);
  // The error of the answer ("ok" for none) to one request from a reply subject.
  const auto ask = [&](const char* from, int op, const std::vector<unsigned char>* statement,
                       const char* user = nullptr) {
    MQvMsgOwner request;
    createQvMsg(request);
    kovqvMsg_AddI32Ex(request.get(), "context", 7, 0);
    kovqvMsg_AddI32Ex(request.get(), "op", op, 0);
    if (user != nullptr) kovqvMsg_AddStringEx(request.get(), Remote::USER, user, 0);
    if (statement != nullptr) {
      kovqvMsg_AddOpaqueEx(request.get(), Remote::AUTH, statement->data(), static_cast<uint32_t>(statement->size()), 0);
    }
    kovqvMsg_SetReplySubject(request.get(), from);
    MQvMsgOwner reply = service.answer("com.kovra.repo.srv.inst.request", request.get());
    const std::string errClass = str(Remote::getString(reply.get(), "errClass"));
    return errClass.empty() ? std::string("ok") : errClass + ": " + str(Remote::getString(reply.get(), "errMsg"));
  };
  const std::string signIn = "com.kovra.infra.repository.RepoSecurityAuthenticationExpiredException: ";
  const struct {
    const char* from;
    int op;
    const std::vector<unsigned char>* statement;
    const char* user;
    std::string answer;
  } rows[] = {
      {"_INBOX.a", Remote::FETCH_SKELETON, nullptr, nullptr,
       signIn + "authentication required: the request carries no valid statement and comes from no signed-in client"},
      {"_INBOX.a", Remote::FETCH_SKELETON, &stale, nullptr,
       signIn + "the authentication statement has expired or does not hold"},
      {"_INBOX.a", Remote::FETCH_SKELETON, &alice, nullptr, "ok"},
      // The reply subject that carried alice's statement is hers, another one is not.
      {"_INBOX.a", Remote::FETCH_SKELETON, nullptr, nullptr, "ok"},
      {"_INBOX.b", Remote::FETCH_SKELETON, nullptr, nullptr,
       signIn + "authentication required: the request carries no valid statement and comes from no signed-in client"},
      {"_INBOX.a", Remote::GET_CLIENT_ID, nullptr, "alice", "ok"},
      {"_INBOX.a", Remote::GET_ALL_GLOBAL_VARS, nullptr, "alice", "ok"},
      {"_INBOX.a", Remote::GET_ALL_GLOBAL_VARS, nullptr, "bob",
       "com.kovra.infra.repository.RepoException: not authorised: user alice may not act as client bob"},
      {"_INBOX.a", Remote::GET_CLIENT_ID, nullptr, "bob",
       "com.kovra.infra.repository.RepoException: not authorised: user alice may not act as client bob"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.answer, ask(row.from, row.op, row.statement, row.user))
        << row.from << " op " << row.op << (row.statement != nullptr ? " with a statement" : "");
  }
}
