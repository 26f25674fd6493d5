// The bus discoverer and the factory against our repository server in another process
// (repoqvd) over a nats-server of the test's own: finding instances by locator,
// administering the server's folder, the server's version and the password forms,
// renewal of expired statements, silent servers and heartbeats, and the daemon texts.
#include "ClientFixtures.h"
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoTestUtil.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecStatement.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/RemoteBusAccess.h"
#include "repo/RemoteDiscoverer.h"
#include "repo/RepoFactoryUser.h"
#include "repo/RepoSecurityErrorMessage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The bus discoverer of the library, and in place of the bus clients (not part of the
// library yet) memory clients over test servers, with a journal of what was asked.
class BusAccess : public RemoteBusAccess {
 public:
  // The object stands in for the library's bus access from construction to destruction, so it must
  // outlive the factory calls it serves. The destructor puts back the library's own access, not
  // whatever was installed before, so two of these cannot be nested.
  BusAccess() { install(BUS, this); }
  ~BusAccess() override { install(BUS, &library()); }
  // Writes one journal line per client and hands back a new client that the caller deletes. For
  // server srv1, instance inst and an interval of 30000 the line reads "client srv1 inst
  // com.kovra.repo heartbeat 30000 with session"; the last two words appear just when the spec
  // carries a session.
  MExtendedClient* newClient(const RemoteClientSpec& spec) override {
    journal.push_back("client " + str(spec.serverName) + " " + str(spec.instanceName) + " " +
                      str(spec.subjectPrefix) + " heartbeat " + std::to_string(spec.heartbeatInterval) +
                      (spec.session != nullptr ? " with session" : ""));
    return new MemoryClient(new TestServer(spec.instanceName.c_str()));
  }
  // These three calls do nothing and leave no journal line, so the size of the journal is the
  // number of clients made.
  void verifyIs32(MExtendedClient*) override {}
  void setPassword(MExtendedClient*, const char*) override {}
  void setServerVersion(MExtendedClient*, int) override {}
  std::vector<std::string> journal;
};

// The last three numbers are the discovery time-out of 1000 ms, the management time-out and a
// fixed 120000. Host and port stay empty because the daemon text is given. The user ends up in the
// requests as cfg$userName, as the management test checks.
std::unique_ptr<RemoteDiscoverer> discovererOn(const NatsTestServer& nats, int management = 10000,
                                               const char* user = "") {
  return std::unique_ptr<RemoteDiscoverer>(new RemoteDiscoverer(user, "com.kovra.repo.instance_discovery.request", "",
                                                                "", nats.url().c_str(), "", "", 1000, management,
                                                                120000));
}

// The server of that name as the discoverer found it.
KovRepoServerInfo found(RemoteDiscoverer& d, const char* name) {
  // Runs a new discovery on each call and returns a copy of the match. A server that did not
  // answer gives an empty info instead of a failure, which is why tests compare getName() before
  // they go on.
  for (KovRepoServerInfo* server : d.discoverServers()) {
    if (server->getName() == name) return *server;
  }
  return KovRepoServerInfo();
}

std::vector<std::string> instanceNames(RemoteDiscoverer& d) {
  // The caller owns both the list and the infos in it: the unique_ptr frees the list, the loop
  // frees each info once its name is copied out. Sorting makes the result independent of the order
  // in which instances are reported.
  std::unique_ptr<MList<KovRepoInstanceInfo*>> list(d.discoverInstances());
  std::vector<std::string> names;
  for (KovRepoInstanceInfo* info : *list) {
    names.push_back(str(info->getName()));
    delete info;
  }
  std::sort(names.begin(), names.end());
  return names;
}

long millisecondsSince(std::chrono::steady_clock::time_point start) {
  // The start must come from steady_clock too; changes to the system time then cannot disturb the
  // measured waits.
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The log lines of one operation.
std::vector<std::string> linesOf(const RepoQvdProcess& server, const std::string& op) {
  // The space after the number is part of the search text, so "3" finds op=3 but not op=32 or
  // op=33. Lines keep the order of the log, so back() is the latest request of that kind.
  std::vector<std::string> lines;
  for (const std::string& line : server.logLines()) {
    if (line.find("{op=" + op + " ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace

TEST(RepoBusServer, TheFactoryFindsAnInstanceByLocator) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-locator");
  makeInstance(folder.path, "inst");
  RepoQvdProcess server(nats.url(), folder.path, "srv1", {"--heartbeat-interval", "30000"});
  ASSERT_TRUE(server.ok()) << server.error();
  BusAccess access;

  std::unique_ptr<KovRepoClient> client(
      KovRepoFactory::newClient(MBasicString(("kovcr://inst:daemon=" + nats.url() + ":discoveryTime=1").c_str())));
  ASSERT_NE(nullptr, client);
  ASSERT_EQ(1u, access.journal.size());
  // The version "5.1.0_V1.30000" gives the factory its heartbeat interval.
  EXPECT_EQ("client srv1 inst com.kovra.repo heartbeat 30000 with session", access.journal[0]);
  // An instance that is not found comes back as null, not as an exception.
  EXPECT_EQ(nullptr,
            KovRepoFactory::newClient(MBasicString(("kovcr://nope:daemon=" + nats.url() + ":discoveryTime=1").c_str())));

  // The same lookup through a factory object, with daemon and time-out given as properties instead
  // of locator text. The result describes the instance and makes no client.
  KovRepoInstanceInfo settings;
  settings.setProperty(KovRepoFactory::QV_DAEMON, nats.url().c_str());
  settings.setProperty(KovRepoFactory::DISCOVERY_TIMEOUT, "1000");
  KovRepoFactory factory(&settings);
  std::unique_ptr<KovRepoInstanceInfo> info(factory.getInstanceByName("inst", "remoteQV"));
  ASSERT_NE(nullptr, info);
  EXPECT_EQ("remoteQV", str(info->getProperty("instanceType")));
  EXPECT_EQ("com.kovra.repo", str(info->getProperty("requestSubjectPrefix")));
  EXPECT_EQ("5.0.0", str(info->getProperty("version")));
  EXPECT_EQ("srv1", str(info->getProperty("serverName")));
  EXPECT_EQ(nullptr, factory.getInstanceByName("nope", "remoteQV"));

  std::unique_ptr<RemoteDiscoverer> d = discovererOn(nats);
  // The answer differs from the "5.0.0" in the info's version property, so that property must not
  // be taken for the server's version. The server's own text also carries the heartbeat interval
  // after "_V1.".
  EXPECT_EQ("5.1.0_V1.30000", str(d->getServerVersion(info.get())));
  EXPECT_EQ("com.kovra.repo.server_discovery.request {op=17 serverName=\"srv1\" clientVersion=\"5.0.0\"}",
            linesOf(server, "17").back());
}

// The steps build on one another: fresh is created, copied is made from inst, then changed,
// stopped and started, and fresh is deleted last. Moving a step changes the instance lists and the
// refusals expected further down.
TEST(RepoBusServer, ManagementChangesTheServersFolder) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-manage");
  makeInstance(folder.path, "inst");
  RepoQvdProcess server(nats.url(), folder.path, "srv1", {"--management-prefix", "site.mgmt"});
  ASSERT_TRUE(server.ok()) << server.error();
  std::unique_ptr<RemoteDiscoverer> d = discovererOn(nats, 10000, "admin");
  // The server info has to come from discovery here, because it carries the management prefix that
  // the requests are sent under. An info with just a server name leads to
  // com.kovra.repo.instance_mgmt instead, as the password test shows.
  KovRepoServerInfo srv = found(*d, "srv1");
  ASSERT_EQ("srv1", str(srv.getName()));
  EXPECT_EQ("site.mgmt", str(srv.getProperty("instanceMgmtSubjectPrefix")));

  KovRepoInstanceInfo fresh;
  fresh.setProperty("instanceName", "fresh");
  fresh.setProperty("displayName", "made.on.the.server");
  fresh.setProperty("site.owner", "ops");
  // Folder and file type are the server's business: createNewInstance strips both from the info
  // passed in, and the file appears in the server's folder, not in /elsewhere.
  fresh.setProperty("dirName", "/elsewhere");
  fresh.setProperty("fileType", "XML");
  d->createNewInstance(srv, nullptr, fresh, nullptr);
  EXPECT_TRUE(exists(folder.path + "/fresh.dat"));
  EXPECT_TRUE(fresh.getProperty("dirName").empty());
  EXPECT_TRUE(fresh.getProperty("fileType").empty());
  const std::vector<std::string> creates = linesOf(server, "3");
  ASSERT_EQ(1u, creates.size());
  // rfind with position 0 can match at the start alone, so this checks that the line begins with
  // the prefix, the server name and op=3.
  EXPECT_EQ(0u, creates[0].rfind("site.mgmt.srv1.request {op=3 pairs={", 0));
  EXPECT_NE(std::string::npos, creates[0].find("displayName=\"made.on.the.server\""));
  // Dots in a property name travel as dollar signs, site.owner as site$owner, while dots in a
  // value such as made.on.the.server stay. Discovery gives the name back with its dot, which the
  // owner check below relies on.
  EXPECT_NE(std::string::npos, creates[0].find("site$owner=\"ops\""));
  EXPECT_NE(std::string::npos, creates[0].find("cfg$userName=\"admin\" clientVersion=\"5.0.0\"}"));

  KovRepoInstanceInfo source, copy;
  source.setProperty("instanceName", "inst");
  copy.setProperty("instanceName", "copied");
  copy.setProperty("dirName", "/elsewhere");
  // copyInstance also writes to the target info: it fills in the instance type and server name and
  // removes dirName.
  d->copyInstance(&srv, nullptr, &source, &copy);
  EXPECT_TRUE(exists(folder.path + "/copied.dat"));
  EXPECT_EQ("remoteQV", str(copy.getProperty("instanceType")));
  EXPECT_EQ("srv1", str(copy.getProperty("serverName")));
  EXPECT_TRUE(copy.getProperty("dirName").empty());

  KovRepoInstanceInfo changed;
  changed.setProperty("instanceName", "copied");
  changed.setProperty("displayName", "changed");
  d->modifyInstance(&srv, nullptr, &changed);
  // Both changes are read back through a new discovery, so they are checked as the server reports
  // them and not as the local infos hold them. Each info is deleted after reading.
  std::unique_ptr<MList<KovRepoInstanceInfo*>> listed(d->discoverInstances());
  std::string display, owner;
  for (KovRepoInstanceInfo* info : *listed) {
    if (info->getName() == "copied") display = str(info->getProperty("displayName"));
    if (info->getName() == "fresh") owner = str(info->getProperty("site.owner"));
    delete info;
  }
  EXPECT_EQ("changed", display);
  EXPECT_EQ("ops", owner);

  EXPECT_EQ((std::vector<std::string>{"copied", "fresh", "inst"}), instanceNames(*d));
  // A stopped instance drops out of discovery and comes back once started, so the list of names
  // serves as the check for both calls.
  d->stopInstance(&srv, nullptr, "copied");
  EXPECT_EQ((std::vector<std::string>{"fresh", "inst"}), instanceNames(*d));
  d->startInstance(&srv, nullptr, "copied");
  EXPECT_EQ((std::vector<std::string>{"copied", "fresh", "inst"}), instanceNames(*d));
  // The bytes are kept beside the statement because the server's log shows a fingerprint of the
  // authentication, and the expected line is computed from the same bytes.
  const std::vector<unsigned char> bytes = statementBytes("admin");
  kovSecAuthenticationStatement* statement = statementOf(bytes);
  d->deleteInstance(&srv, statement, "fresh");
  statement->release();
  EXPECT_FALSE(exists(folder.path + "/fresh.dat"));
  EXPECT_EQ("site.mgmt.srv1.request {op=7 auth=#" + fingerprintOf(bytes) +
                " name=\"fresh\" cfg$userName=\"admin\" clientVersion=\"5.0.0\"}",
            linesOf(server, "7").back());
  EXPECT_EQ((std::vector<std::string>{"copied", "inst"}), instanceNames(*d));

  // Refusals carry the server's text.
  EXPECT_EQ("OperationFailedException: instance fresh does not exist",
            repoFailure([&] { d->deleteInstance(&srv, nullptr, "fresh"); }));
  // copied has been running since its restart above, so a second start is refused.
  EXPECT_EQ("OperationFailedException: instance copied is not stopped",
            repoFailure([&] { d->startInstance(&srv, nullptr, "copied"); }));
}

TEST(RepoBusServer, PasswordFormsFollowTheServersVersion) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-version");
  const std::string users = writeUsers(folder.path, {{"alice", statementBytes("alice")}});
  RepoQvdProcess server(nats.url(), folder.path, "srv1", {"--users", users});
  ASSERT_TRUE(server.ok()) << server.error();
  RepoQvdProcess silent(nats.url(), folder.path, "mute", {"--silent", "--users", users, "--heartbeat-interval", "1000"});
  ASSERT_TRUE(silent.ok()) << silent.error();
  // The mute server keeps sending heartbeats, so waiting for it lasts until the management
  // time-out; 3000 ms keeps that short.
  std::unique_ptr<RemoteDiscoverer> d = discovererOn(nats, 3000);

  // The border lies at 5.1: 5.0.9 gets the older form, and 3.1.0 does too although its second part
  // is 1, since the first part counts before it. A missing third part or a suffix such as _V2
  // makes no difference. With an empty version the server's own answer decides, here 5.1 or later.
  const struct {
    const char* version;
    const char* form;
  } rows[] = {{"5.1.0", "encrypted"}, {"5.4.1", "encrypted"}, {"5.1", "encrypted"},  {"5.1.0_V2", "encrypted"},
              {"5.0.9", "obfuscated"}, {"4.9.9", "obfuscated"}, {"3.1.0", "obfuscated"}, {"", "encrypted"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    KovRepoServerInfo srv;
    srv.setProperty("serverName", "srv1");
    srv.setProperty("version", row.version);
    // Counted before the call so that the check at the end of the loop sees just the version
    // requests of this row.
    const size_t asked = linesOf(server, "17").size();
    // The caller owns the returned statement and must give it back with release(), not delete,
    // hence the deleter.
    std::unique_ptr<kovSecAuthenticationStatement, void (*)(kovSecAuthenticationStatement*)> statement(
        static_cast<kovSecAuthenticationStatement*>(d->getAuthenticationStatement(srv, "alice", "secret")),
        [](kovSecAuthenticationStatement* s) { s->release(); });
    ASSERT_NE(nullptr, statement);
    EXPECT_STREQ("alice", statement->getPrincipalName());
    EXPECT_EQ(std::string("com.kovra.repo.instance_mgmt.srv1.request {op=32 userid=\"alice\" mdp=") + row.form +
                  " clientVersion=\"5.0.0\"}",
              linesOf(server, "32").back());
    // Only an empty version makes the discoverer ask the server.
    EXPECT_EQ(asked + (*row.version == '\0' ? 1 : 0), linesOf(server, "17").size());
  }
  KovRepoServerInfo srv;
  srv.setProperty("serverName", "srv1");
  EXPECT_EQ("OperationFailedException: Invalid user or Password, can't connect to repository",
            repoFailure([&] { d->getAuthenticationStatement(srv, "alice", "wrong"); }));

  // A server that does not answer its version gets the older form, and no statement.
  KovRepoServerInfo mute;
  mute.setProperty("serverName", "mute");
  EXPECT_EQ("OperationFailedException: no response from server mute",
            repoFailure([&] { d->getAuthenticationStatement(mute, "alice", "secret"); }));
  // The silent server still receives and logs requests, so the password form sent to it can be
  // checked although the call failed.
  EXPECT_NE(std::string::npos, linesOf(silent, "32").back().find("mdp=obfuscated"));
  KovRepoInstanceInfo ofMute;
  ofMute.setProperty("serverName", "mute");
  // Silence gives an empty version here and no exception, unlike the request for a statement
  // above.
  EXPECT_EQ("", str(d->getServerVersion(&ofMute)));
}

TEST(RepoBusServer, AuthorisationAnswersTrueOnly) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-authorised");
  RepoQvdProcess yes(nats.url(), folder.path, "yes", {"--authorized", "true"});
  RepoQvdProcess caps(nats.url(), folder.path, "caps", {"--authorized", "TRUE"});
  ASSERT_TRUE(yes.ok() && caps.ok()) << yes.error() << caps.error();
  std::unique_ptr<RemoteDiscoverer> d = discovererOn(nats);
  kovSecAuthenticationStatement* statement = statementOf(statementBytes("alice"));
  KovRepoServerInfo y, c;
  y.setProperty("serverName", "yes");
  c.setProperty("serverName", "caps");
  // An empty resource is left out of the request altogether, so no uri= field is logged; a given
  // one is sent as it stands.
  EXPECT_TRUE(d->isAuthorized(&y, "", statement));
  EXPECT_EQ(std::string::npos, linesOf(yes, "33").back().find("uri="));
  EXPECT_FALSE(d->isAuthorized(&c, "kovcr@caps/|Repo_ADMIN", statement));
  EXPECT_NE(std::string::npos, linesOf(caps, "33").back().find("uri=\"kovcr@caps/|Repo_ADMIN\""));
  statement->release();
}

TEST(RepoBusServer, ExpiredStatementsAreRenewedOnce) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-renew");
  makeInstance(folder.path, "inst");
  const std::vector<unsigned char> alice = statementBytes("alice"), bob = statementBytes("bob");
  const std::string users = writeUsers(folder.path, {{"alice", alice}, {"bob", bob}});
  // The number after --expire is how many requests the server turns down as expired before it
  // accepts one: one resend is enough for "once" but not for "twice".
  RepoQvdProcess once(nats.url(), folder.path, "once", {"--users", users, "--expire", "1"});
  RepoQvdProcess twice(nats.url(), folder.path, "twice", {"--users", users, "--expire", "2"});
  RepoQvdProcess nobody(nats.url(), folder.path, "nobody", {"--users", users, "--expire", "1"});
  ASSERT_TRUE(once.ok() && twice.ok() && nobody.ok()) << once.error() << twice.error() << nobody.error();
  std::unique_ptr<RemoteDiscoverer> d = discovererOn(nats);

  kovSecAuthenticationStatement* old = statementOf(statementBytes("old"));
  // Both users hold the old statement on "once" and "twice" but neither is signed in on "nobody",
  // so nothing can be renewed there.
  for (const char* server : {"once", "twice"}) {
    RepoFactoryUsers::signIn("alice", "secret", server, old, true);
    RepoFactoryUsers::signIn("bob", "secret", server, old, true);
  }
  KovRepoServerInfo srv = found(*d, "once");
  ASSERT_EQ("once", str(srv.getName()));
  d->stopInstance(&srv, old, "inst");
  // Both users renewed; the request resent once, with the later user's statement.
  bool admin = false;
  // getStatement hands out a reference that has to be released after each use.
  for (const char* user : {"alice", "bob"}) {
    kovSecAuthenticationStatement* now = RepoFactoryUsers::getStatement(user, "once", &admin);
    ASSERT_NE(nullptr, now);
    EXPECT_STREQ(user, now->getPrincipalName());
    now->release();
  }
  // The first stop carried the old statement and was refused; the second carries bob's, who was
  // renewed after alice. Two requests with op=32, one per user, account for the renewals.
  const std::vector<std::string> stops = linesOf(once, "13");
  ASSERT_EQ(2u, stops.size());
  EXPECT_NE(std::string::npos, stops[1].find("auth=#" + fingerprintOf(bob) + " name=\"inst\""));
  EXPECT_EQ(2u, linesOf(once, "32").size());

  const std::string expired = "OperationFailedException: " + str(RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_EXPIRED);
  // The resent request is refused as well, and the expiry then reaches the caller. Two logged
  // requests show that there is no third try.
  KovRepoServerInfo second = found(*d, "twice");
  EXPECT_EQ(expired, repoFailure([&] { d->startInstance(&second, old, "inst"); }));
  EXPECT_EQ(2u, linesOf(twice, "15").size());
  // With no user to renew, the refusal is passed on at once and the request is not resent.
  KovRepoServerInfo none = found(*d, "nobody");
  EXPECT_EQ(expired, repoFailure([&] { d->startInstance(&none, old, "inst"); }));
  EXPECT_EQ(1u, linesOf(nobody, "15").size());
  old->release();
}

TEST(RepoBusServer, SilentServersEndTheWaitWhenTheirHeartbeatsStop) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-silent");
  makeInstance(folder.path, "inst");
  RepoQvdProcess gone(nats.url(), folder.path, "gone", {"--silent", "--no-heartbeats", "--heartbeat-interval", "1000"});
  RepoQvdProcess alive(nats.url(), folder.path, "alive", {"--silent", "--heartbeat-interval", "1000"});
  RepoQvdProcess late(nats.url(), folder.path, "late", {"--delay", "2500", "--heartbeat-interval", "1000"});
  ASSERT_TRUE(gone.ok() && alive.ok() && late.ok()) << gone.error() << alive.error() << late.error();

  // The watcher ends the wait after about two intervals, not the 900 s of the time-out.
  std::unique_ptr<RemoteDiscoverer> forever = discovererOn(nats, 900000);
  KovRepoServerInfo g;
  g.setProperty("serverName", "gone");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("OperationFailedException: no response from server gone",
            repoFailure([&] { forever->deleteInstance(&g, nullptr, "inst"); }));
  long waited = millisecondsSince(start);
  // The lower bound is two intervals of 1000 ms, so a single late heartbeat does not end a wait.
  // The upper bound leaves room for a slow machine and is still far below 900 s.
  EXPECT_GE(waited, 2000);
  EXPECT_LT(waited, 6000);

  // Heartbeats keep the request alive until the management time-out.
  std::unique_ptr<RemoteDiscoverer> bounded = discovererOn(nats, 4000);
  KovRepoServerInfo a;
  a.setProperty("serverName", "alive");
  start = std::chrono::steady_clock::now();
  EXPECT_EQ("OperationFailedException: no response from server alive",
            repoFailure([&] { bounded->deleteInstance(&a, nullptr, "inst"); }));
  waited = millisecondsSince(start);
  // 100 ms below the 4000 ms time-out, to allow for timer rounding.
  EXPECT_GE(waited, 3900);
  EXPECT_LT(waited, 8000);

  // A reply after its request ended changes nothing.
  std::unique_ptr<RemoteDiscoverer> quick = discovererOn(nats, 1000);
  KovRepoServerInfo l;
  l.setProperty("serverName", "late");
  EXPECT_EQ("OperationFailedException: no response from server late",
            repoFailure([&] { quick->stopInstance(&l, nullptr, "inst"); }));
  // The request is given up after 1000 ms and its reply is sent after 2500 ms, so this sleep,
  // ending at about 3000 ms, lets the late reply arrive first. The version request afterwards must
  // get its own answer and not that one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  KovRepoInstanceInfo ofLate;
  ofLate.setProperty("serverName", "late");
  EXPECT_EQ("5.1.0_V1.1000", str(quick->getServerVersion(&ofLate)));
}

TEST(RepoBusServer, DaemonTextsAndAnUnreachableBus) {
  const struct {
    const char* daemon;
    const char* host;
    const char* port;
    const char* expected;
  } rows[] = {
      {"", "LOCALHOST", "7600", "tcp:7600"},       {"", "repohost", "", "tcp:repohost:7500"},
      {"", "", "", "tcp:7500"},                    {"", "127.0.0.1", "9", "tcp:9"},
      {"nats://h:1", "repohost", "2", "nats://h:1"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.expected, str(RemoteDiscoverer::daemonFor(row.daemon, row.host, row.port))) << row.expected;
  }

  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("repoqvd-daemon");
  makeInstance(folder.path, "inst");
  RepoQvdProcess server(nats.url(), folder.path, "srv1");
  ASSERT_TRUE(server.ok()) << server.error();
  // This host's name in capitals and a port: "tcp:" and the port.
  RemoteDiscoverer local("", "com.kovra.repo.instance_discovery.request", "", "", "", "LOCALHOST",
                         std::to_string(nats.port()).c_str(), 1000, 5000, 120000);
  // Finding the server proves that the short local form really connects, beyond having the
  // expected text.
  EXPECT_EQ("srv1", str(found(local, "srv1").getName()));

  // A port with no listener makes the constructor itself throw, before any discovery is asked for.
  // The line break at the end belongs to the exception's text.
  const std::string nowhere = "nats://127.0.0.1:" + std::to_string(freeLoopbackPort());
  EXPECT_EQ("OperationFailedException: error creating discoverer network session\n", repoFailure([&] {
              RemoteDiscoverer d("", "s", "", "", nowhere.c_str(), "", "", 1000, 1000, 120000);
            }));
}
