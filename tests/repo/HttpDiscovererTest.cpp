// The HTTP(S) discoverer against our repository HTTP server in another process, answering
// from scripts: every operation, the password forms by server version, the server-name
// checks, the failures each operation reports in its own words, and time-outs.
#include "ClientFixtures.h"
#include "HttpTestSupport.h"
#include "RepoTestUtil.h"

#include "SecurityData.h"
#include "SecurityService.h"

#include "repo/HttpDiscoverer.h"
#include "repo/HttpRemote.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/RepoException.h"
#include "kovsec/kovSecStatement.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tests search the server's log and the error messages for this text, so it must not occur in
// them for another reason.
const char kPassword[] = "pw-secret";

std::string rule(const std::string& match, const std::string& reply, const std::string& extra = "") {
  return "rule " + match + "\n" + extra + "body <?xml version=\"1.0\"?><reply>" + reply + "</reply>\n";
}

std::string statementElement() {
  // The reply to operation 32 has to hold a statement the discoverer can read, so one is issued
  // here with the present time.
  SecurityService issuer(SecurityData(), 3600);
  const std::vector<unsigned char> bytes = issuer.issueStatement("joe", static_cast<uint32_t>(std::time(nullptr)));
  return str(HttpRemote::createElement("a", bytes.data(), static_cast<int>(bytes.size())));
}

// Answers every instance-management operation.
std::string everyOperation(const std::string& version = "5.0.3") {
  // The rule with the empty match takes whatever the earlier ones leave, so it has to stay last.
  // The two rules on <uri> give operation 33 different answers by the resource asked for, and
  // `version` changes only the answer to operation 17.
  return rule("<op>1</op>",
              "<op>1</op><InstanceInfo><InstanceInfoProperty name=\"instanceName\" value=\"a\"/>"
              "<InstanceInfoProperty name=\"serverName\" value=\"s1\"/></InstanceInfo>"
              "<InstanceInfo><InstanceInfoProperty name=\"instanceName\" value=\"b\"/></InstanceInfo>") +
         rule("<op>5</op>", "<op>5</op><ServerInfo><serverName>s1</serverName><version>5.1.0</version></ServerInfo>") +
         rule("<op>17</op>", "<op>17</op><s>" + version + "</s>") +
         rule("<op>32</op>", "<op>32</op>" + statementElement()) +
         rule("<uri>yes</uri>", "<op>33</op><s>true</s>") + rule("<uri>upper</uri>", "<op>33</op><s>TRUE</s>") +
         rule("", "<op>0</op>");
}

std::vector<std::string> documents(const RepoHttpServer& server) { return requestDocuments(server); }

std::string element(const std::string& document, const std::string& name) { return elementText(document, name); }

std::string lastDocument(const RepoHttpServer& server) {
  const std::vector<std::string> all = documents(server);
  // An empty text stands for "nothing sent", so a comparison fails in the ordinary way instead of
  // reading from an empty list.
  return all.empty() ? std::string() : all.back();
}

KovRepoServerInfo serverNamed(const char* name, const char* version = "") {
  KovRepoServerInfo server;
  // An empty argument leaves the property unset. The checks for a missing server name and for an
  // unknown version depend on that.
  if (name[0] != '\0') server.setProperty(KovRepoServerInfo::SERVER_NAME, name);
  if (version[0] != '\0') server.setProperty(KovRepoInstanceInfo::VERSION, version);
  return server;
}

std::unique_ptr<RepoHttpServer> scripted(const std::string& script) {
  std::unique_ptr<RepoHttpServer> server(new RepoHttpServer(script));
  EXPECT_TRUE(server->ok()) << server->error();
  return server;
}

// Gives the message without its class, and "none" when nothing is thrown. Exceptions other than
// RepoException pass through and fail the test.
std::string message(const std::function<void()>& f) {
  try {
    f();
  } catch (const RepoException& e) {
    return str(e.getMessage());
  }
  return "none";
}

}  // namespace

TEST(HttpDiscoverer, EveryOperationSendsItsRequestAndReadsItsAnswer) {
  auto server = scripted(everyOperation());
  // The transport is given in capitals to show that it is accepted and kept in lower case.
  HttpDiscoverer discoverer("HTTP", "127.0.0.1", server->portText().c_str(), 10000);
  EXPECT_EQ("http", str(discoverer.getTransport()));
  EXPECT_EQ(nullptr, discoverer.getSession());

  std::unique_ptr<MList<KovRepoInstanceInfo*>> instances(discoverer.discoverInstances());
  ASSERT_EQ(2u, instances->size());
  EXPECT_EQ("a", str((*instances)[0]->getName()));
  EXPECT_EQ("b", str((*instances)[1]->getName()));
  // The caller frees the descriptions one by one, as well as the list that holds them.
  for (KovRepoInstanceInfo* info : *instances) delete info;
  EXPECT_EQ("1", element(lastDocument(*server), "op"));
  EXPECT_EQ("0", element(lastDocument(*server), "type"));

  // A second discovery keeps only its own servers; the first's stay readable.
  MList<KovRepoServerInfo*> first = discoverer.discoverServers();
  // These lists come back by value and their servers are not deleted here, unlike the instances
  // above.
  MList<KovRepoServerInfo*> second = discoverer.discoverServers();
  ASSERT_EQ(1u, first.size());
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ("s1", str(first[0]->getName()));
  EXPECT_EQ("5.1.0", str(second[0]->getProperty(KovRepoInstanceInfo::VERSION)));

  KovRepoServerInfo s1 = serverNamed("s1");
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "fresh");
  info.setProperty(KovRepoInstanceInfo::DIR_NAME, "/tmp");
  info.setProperty(KovRepoInstanceInfo::FILE_TYPE, "bin");
  // The server name is filled in from the server's description, as the next check shows.
  discoverer.addInstanceInfoDefaults(&s1, &info);
  EXPECT_EQ("s1", str(info.getProperty(KovRepoInstanceInfo::SERVER_NAME)));
  discoverer.createNewInstance(s1, nullptr, info, nullptr);
  std::string sent = lastDocument(*server);
  EXPECT_EQ("3", element(sent, "op"));
  EXPECT_NE(std::string::npos, sent.find("\"instanceName\" value=\"fresh\"")) << sent;
  // The directory and file type set above describe local storage and are left out of the request,
  // while the instance name is sent.
  EXPECT_EQ(std::string::npos, sent.find("dirName")) << sent;
  EXPECT_EQ(std::string::npos, sent.find("fileType")) << sent;

  discoverer.deleteInstance(&s1, nullptr, "");
  // An empty instance name travels as the word "none", not as an empty element.
  EXPECT_EQ("none", element(lastDocument(*server), "instanceName"));
  discoverer.deleteInstance(&s1, nullptr, "gone");
  EXPECT_EQ("gone", element(lastDocument(*server), "instanceName"));

  KovRepoInstanceInfo copy;
  copy.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "copy");
  copy.setProperty(KovRepoInstanceInfo::DIR_NAME, "/tmp");
  copy.setProperty(KovRepoInstanceInfo::FILE_TYPE, "xml");
  // The call changes the description passed for the copy: it sets the type and the server name and
  // takes the directory out, so a caller must not expect to get it back as it was.
  discoverer.copyInstance(&s1, nullptr, &info, &copy);
  EXPECT_EQ("remoteQV", str(copy.getProperty(KovRepoInstanceInfo::INSTANCE_TYPE)));
  EXPECT_EQ("s1", str(copy.getProperty(KovRepoInstanceInfo::SERVER_NAME)));
  EXPECT_TRUE(copy.getProperty(KovRepoInstanceInfo::DIR_NAME).empty());
  sent = lastDocument(*server);
  EXPECT_EQ("9", element(sent, "op"));
  EXPECT_EQ("fresh", element(sent, "srcName"));

  // Pairs each operation code with the call that should send it. The log's last document is read
  // right after each call, so the order of the pairs does not matter.
  for (auto op : std::vector<std::pair<std::string, std::function<void()>>>{
           {"11", [&] { discoverer.modifyInstance(&s1, nullptr, &info); }},
           {"13", [&] { discoverer.stopInstance(&s1, nullptr, "fresh"); }},
           {"15", [&] { discoverer.startInstance(&s1, nullptr, "fresh"); }}}) {
    op.second();
    EXPECT_EQ(op.first, element(lastDocument(*server), "op"));
  }

  KovRepoInstanceInfo asked;
  asked.setProperty(KovRepoInstanceInfo::SERVER_NAME, "s1");
  asked.setProperty(KovRepoInstanceInfo::DIR_NAME, "/tmp");
  EXPECT_EQ("5.0.3", str(discoverer.getServerVersion(&asked)));
  // Asking for the version also removes the directory from the description that was passed in.
  EXPECT_TRUE(asked.getProperty(KovRepoInstanceInfo::DIR_NAME).empty());

  EXPECT_TRUE(discoverer.isAuthorized(&s1, "yes", nullptr));
  // Only the exact text "true" grants access, so the answer "TRUE" counts as a refusal.
  EXPECT_FALSE(discoverer.isAuthorized(&s1, "upper", nullptr));
  EXPECT_EQ("33", element(lastDocument(*server), "op"));
}

TEST(HttpDiscoverer, ThePasswordTravelsInTheFormTheServersVersionAsksFor) {
  // Of the versions tried, 5.0.3 gets the unencrypted form, and 5.1.0 and 5.4.1 the encrypted one.
  // Without a described version the discoverer first asks with operation 17 and goes by the
  // answer. If that request fails, as when the server closes the connection, it falls back to the
  // unencrypted form and still goes on to operation 32.
  struct Case {
    const char* described;  // the description's "version"
    // In the last case the closing rule is put in front of the full script, so it is met before
    // that script's own rule for operation 17.
    std::string script;     // how op 17 is answered
    std::vector<std::string> ops;
    bool encrypted;
  } const cases[] = {
      {"5.0.3", everyOperation(), {"32"}, false},
      {"5.1.0", everyOperation(), {"32"}, true},
      {"5.4.1", everyOperation(), {"32"}, true},
      {"", everyOperation("5.1.0"), {"17", "32"}, true},
      {"", everyOperation("5.0.3"), {"17", "32"}, false},
      {"", "rule <op>17</op>\nclose\n" + everyOperation(), {"17", "32"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.described) + " " + std::to_string(c.ops.size()));
    auto server = scripted(c.script);
    HttpDiscoverer discoverer("http", "127.0.0.1", server->portText().c_str(), 10000);
    void* statement = discoverer.getAuthenticationStatement(serverNamed("s1", c.described), "joe", kPassword);
    ASSERT_NE(nullptr, statement);
    // The caller receives the statement and has to release it.
    static_cast<kovSecStatement*>(statement)->release();
    const std::vector<std::string> sent = documents(*server);
    std::vector<std::string> ops;
    for (const std::string& document : sent) ops.push_back(element(document, "op"));
    EXPECT_EQ(c.ops, ops);
    // Operation 32 comes last in every case, whether or not the version was asked for first.
    const std::string& request = sent.back();
    EXPECT_EQ("joe", element(request, "user"));
    // There is no statement to show yet when one is being asked for, so the element says "none".
    EXPECT_EQ("none", element(request, "auth"));
    // The server's log shows the password by its form only.
    EXPECT_EQ(c.encrypted ? "encrypted" : "obfuscated", element(request, "mdp")) << request;
    EXPECT_EQ(std::string::npos, server->requests().find(kPassword));
  }
}

TEST(HttpDiscoverer, ServerNamesAreCheckedBeforeAnythingIsSent) {
  // Nothing listens on this port, so a call that tried to send before checking the name would fail
  // with a connection message instead of the expected one.
  HttpDiscoverer discoverer("http", "127.0.0.1", std::to_string(freePort()).c_str(), 2000);
  KovRepoServerInfo dotted = serverNamed("a.b");
  KovRepoServerInfo unnamed = serverNamed("");
  // Besides a name with a dot, one of 65 characters is refused too.
  KovRepoServerInfo tooLong = serverNamed(std::string(65, 'x').c_str());
  KovRepoInstanceInfo info;
  KovRepoInstanceInfo other;
  struct Case {
    std::function<void()> call;
    std::string message;
  } const cases[] = {
      {[&] { discoverer.addInstanceInfoDefaults(&dotted, &info); }, "server name \"a.b\" is invalid"},
      {[&] { discoverer.addInstanceInfoDefaults(&tooLong, &info); },
       "server name \"" + std::string(65, 'x') + "\" is invalid"},
      {[&] { discoverer.addInstanceInfoDefaults(nullptr, &info); }, "server information is missing server name"},
      {[&] { discoverer.createNewInstance(unnamed, nullptr, info, nullptr); },
       "server information is missing server name"},
      {[&] { discoverer.copyInstance(&dotted, nullptr, &info, &other); }, "server name \"a.b\" is invalid"},
      {[&] { discoverer.getServerVersion(&info); }, "server information is missing sever name"},
      {[&] { discoverer.usesEncryptedPassword(nullptr); }, "ServerInfo can not be null"},
      {[&] { discoverer.getAuthenticationStatement(unnamed, "joe", kPassword); },
       "server information is missing server name"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, message(c.call));
  // The transport is checked in the constructor, so a wrong one fails before any operation is
  // called.
  EXPECT_EQ("transport \"ftp\" is neither http nor https",
            message([] { HttpDiscoverer("ftp", "127.0.0.1", "1", 1000); }));
}

TEST(HttpDiscoverer, FailedRequestsAreReportedInEachOperationsOwnWords) {
  // One script sends a well-formed reply that carries a server error. The other leaves its reply
  // element open, so the discoverer cannot parse it at all.
  const std::string refusing =
      rule("", "<op>0</op><e><errClass>com.kovra.infra.repository.OperationFailedException</errClass>"
               "<errMsg>boom</errMsg></e>");
  const std::string notXml = "rule\nbody <?xml version=\"1.0\"?><reply><op>1</op>\n";
  for (const std::string& script : {refusing, notXml}) {
    auto server = scripted(script);
    const bool refused = script == refusing;
    SCOPED_TRACE(refused ? "refused" : "not XML");
    HttpDiscoverer discoverer("http", "127.0.0.1", server->portText().c_str(), 10000);
    KovRepoServerInfo s1 = serverNamed("s1", "5.1.0");
    KovRepoInstanceInfo info;
    info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "i");
    info.setProperty(KovRepoInstanceInfo::SERVER_NAME, "s1");
    KovRepoInstanceInfo copy = info;
    // The last three operations in the table add no words of their own and pass on the underlying
    // message, which is the server's "boom" or the parser's complaint.
    const std::string own = refused ? "boom" : "parse Exception in HttpReplyParser";
    struct Case {
      std::function<void()> call;
      std::string message;
    } const cases[] = {
        {[&] { delete discoverer.discoverInstances(); }, "error sending  instance discovery request\n"},
        {[&] { discoverer.discoverServers(); }, "error sending  server discovery request\n"},
        {[&] { discoverer.createNewInstance(s1, nullptr, info, nullptr); },
         "error sending  instance creation request\n"},
        {[&] { discoverer.deleteInstance(&s1, nullptr, "i"); }, "Failed to send deleteInstance request\n"},
        {[&] { discoverer.copyInstance(&s1, nullptr, &info, &copy); }, "Copy instance failed: "},
        {[&] { discoverer.modifyInstance(&s1, nullptr, &info); }, "Modify instance failed: "},
        {[&] { discoverer.isAuthorized(&s1, "r", nullptr); }, "Failed to send is Authorized request"},
        {[&] { discoverer.getAuthenticationStatement(s1, "joe", kPassword); },
         "Failed to send in get authentication statement request"},
        {[&] { discoverer.getServerVersion(&info); }, own},
        {[&] { discoverer.stopInstance(&s1, nullptr, "i"); }, own},
        {[&] { discoverer.startInstance(&s1, nullptr, "i"); }, own},
    };
    for (const Case& c : cases) {
      const std::string got = message(c.call);
      // Only the beginning is compared, over the length of the expected text, because what follows
      // it may differ with the cause.
      EXPECT_EQ(c.message, got.substr(0, c.message.size()));
      // A failed request for a statement must not repeat the password in its message.
      EXPECT_EQ(std::string::npos, got.find(kPassword));
    }
  }
}

TEST(HttpDiscoverer, ARequestWithoutAnswerTimesOutAndTheNextOneIsServed) {
  // The answer to operation 17 comes after 800 ms and the discoverer waits only 300, so the first
  // call fails while its reply is still on the way.
  auto server = scripted(rule("<op>17</op>", "<op>17</op><s>late</s>", "delay 800\n") +
                         rule("<op>33</op>", "<op>33</op><s>true</s>"));
  HttpDiscoverer discoverer("http", "127.0.0.1", server->portText().c_str(), 300);
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::SERVER_NAME, "s1");
  EXPECT_EQ("Server not responding within 300 milliseconds", message([&] { discoverer.getServerVersion(&info); }));
  KovRepoServerInfo s1 = serverNamed("s1");
  EXPECT_TRUE(discoverer.isAuthorized(&s1, "r", nullptr));
  // 300 ms of waiting and 700 ms here make at least 1000, so the reply due after 800 ms has had
  // time to arrive. The call that follows shows that it is not taken for a later answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(discoverer.isAuthorized(&s1, "r", nullptr));
}

TEST(HttpDiscoverer, DescriptionsCountOnlyInRepliesOfTheirOwnOperation) {
  const std::string described =
      "<InstanceInfo><InstanceInfoProperty name=\"instanceName\" value=\"a\"/></InstanceInfo>"
      "<ServerInfo><serverName>s1</serverName></ServerInfo>";
  // The descriptions are well formed, but the reply names operation 7 instead of the 1 or 5 that
  // was asked. They are passed over, and the caller gets an empty list rather than an error.
  auto server = scripted(rule("", "<op>7</op>" + described));
  HttpDiscoverer discoverer("http", "127.0.0.1", server->portText().c_str(), 10000);
  std::unique_ptr<MList<KovRepoInstanceInfo*>> instances(discoverer.discoverInstances());
  EXPECT_TRUE(instances->empty());
  EXPECT_TRUE(discoverer.discoverServers().empty());
}
