// Shared JMS connections over the project's own client library (the test build of it,
// which also tells which SSL settings a connection was made with), on brokers inside
// the process.
#include "jms/MJmsConnection.h"

#include "JmsTestSupport.h"
#include "KovUtil/MMutex.h"
#include "jms/MJms_LibMgr.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using jmstest::raisedBy;

namespace {

// Gives the common base of most tests here: a broker named after the test, user "user", password
// "secret" and factory type 1. Everything else keeps the spec's defaults, so a test that changes
// one field knows that field alone makes the difference.
MJmsConnectionSpec memSpec(const char* broker) {
  MJmsConnectionSpec spec;
  spec.serverUrl = MBasicString((std::string("mem://") + broker).c_str());
  spec.connUsername = "user";
  spec.connPassword = "secret";
  spec.connFactoryType = 1;
  return spec;
}

// The SSL settings the library applied to the connection, one "name=value" line each.
std::string appliedSSL(MJmsConnection* connection) {
  // RTLD_NOLOAD hands back the library already in the process and loads nothing, so a connection
  // has to be made before this runs. The handle still counts as a reference, which the dlclose
  // below gives back.
  void* library = dlopen("libkovdlx64.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, library);
  using Describe = kovdlx_status (*)(__kovdlxConnection*, char*, int);
  // The function is looked up by name at run time because only the test build of the library has
  // it. When it is missing, the expectation fails with a hint, the call is skipped and the buffer
  // stays empty.
  auto describe = reinterpret_cast<Describe>(dlsym(library, "kovdlxTest_DescribeConnectionSSL"));
  EXPECT_NE(nullptr, describe) << "the test build of the library is not on the search path";
  char buffer[4096] = "";
  if (describe != nullptr) {
    EXPECT_EQ(KOVDLX_OK, describe(connection->getJmsConnection(), buffer, sizeof buffer));
  }
  dlclose(library);
  // The process-wide trace switches come first; the per-connection part follows.
  std::string text(buffer);
  // Each round drops one line: "trace=0\ndebugTrace=0\nverifyHost=0\n" becomes "verifyHost=0\n".
  // With no newline left, find gives npos, npos + 1 wraps to 0 and nothing is erased, so an empty
  // buffer is fine.
  for (int i = 0; i < 2; ++i) text.erase(0, text.find('\n') + 1);
  return text;
}

// A session on the connection works: the connection is open.
bool usable(MJmsConnection* connection) {
  // A queue session is asked for whatever the factory type, so specs of type 2 pass through here
  // too. The session is closed again only when it was made; on failure there is nothing to close.
  __kovdlxSession* session = nullptr;
  if (MJms_LibMgr::s_kovdlxQueueConnection_CreateQueueSession(connection->getJmsConnection(), &session,
                                                               KOVDLX_FALSE, KOVDLX_AUTO_ACKNOWLEDGE) != 0) {
    return false;
  }
  MJms_LibMgr::s_kovdlxSession_Close(session);
  return true;
}

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before the path is returned. Callers remove the file themselves.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "jms-connection-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace

TEST(JmsConnection, EqualKeysShareOneConnectionClosedAfterTheLastRelease) {
  const MJmsConnectionSpec spec = memSpec("JmsConnection.Share");
  MJmsConnectionSpec same(spec);
  same.reconnectCount = 5;  // outside the key
  same.reconnectDelay = 100;
  MJmsConnection* first = MJmsConnection::createConnection(spec);
  MJmsConnection* second = MJmsConnection::createConnection(same);
  // Both calls must give the very same object, and the table then holds one entry for two holders.
  EXPECT_EQ(first, second);
  EXPECT_EQ(1u, MJmsConnection::m_JmsConnectionMap.size());
  EXPECT_EQ(nullptr, first->getJmslookupContext());

  // Connections are released by spec, not by pointer, so any spec with an equal key will do. The
  // first of the two releases must leave the entry and the connection open; the second, through
  // the other spec, removes the entry.
  MJmsConnection::destroyConnection(spec);
  EXPECT_EQ(1u, MJmsConnection::m_JmsConnectionMap.size());
  EXPECT_TRUE(usable(second));
  MJmsConnection::destroyConnection(same);
  EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size());
}

TEST(JmsConnection, SpecsDifferingInWhatTheConnectionIsOrWhoItIsGetTheirOwn) {
  const MJmsConnectionSpec base = memSpec("JmsConnection.Own");
  std::vector<std::pair<const char*, MJmsConnectionSpec>> others;
  // Each entry starts from a fresh copy of the base, so changes do not add up from one entry to
  // the next. The lambdas capture nothing, which is what lets them convert to the plain function
  // pointer.
  auto add = [&](const char* what, void (*change)(MJmsConnectionSpec&)) {
    MJmsConnectionSpec s(base);
    change(s);
    others.emplace_back(what, s);
  };
  add("password", [](MJmsConnectionSpec& s) { s.connPassword = "other"; });
  add("user name", [](MJmsConnectionSpec& s) { s.connUsername = "other"; });
  add("factory type", [](MJmsConnectionSpec& s) { s.connFactoryType = 2; });
  // Joined without a separator, "user" + "secret" and "users" + "ecret" both read "usersecret". A
  // key built that way would hand one user the connection of another.
  add("user and password split elsewhere", [](MJmsConnectionSpec& s) {
    s.connUsername = "users";
    s.connPassword = "ecret";
  });
  add("an SSL parameter", [](MJmsConnectionSpec& s) { s.sslParameters.put(9, "true", 1); });
  add("another SSL parameter", [](MJmsConnectionSpec& s) { s.sslParameters.put(9, "false", 1); });
  // Parameter 9 is set to "true" as in the earlier SSL entry, so between those two the SSL
  // password is the single difference.
  add("the SSL password", [](MJmsConnectionSpec& s) {
    s.sslParameters.put(9, "true", 1);
    s.sslPassword = "key-password";
  });

  MJmsConnection* shared = MJmsConnection::createConnection(base);
  for (const auto& other : others) {
    MJmsConnection* own = MJmsConnection::createConnection(other.second);
    EXPECT_NE(shared, own) << other.first;
    EXPECT_NE(shared->getJmsConnection(), own->getJmsConnection()) << other.first;
    EXPECT_TRUE(usable(own));
  }
  // Seven variants and the base make eight entries. The loop above compares each variant with the
  // base alone; this count shows that the variants also differ from one another.
  EXPECT_EQ(others.size() + 1, MJmsConnection::m_JmsConnectionMap.size());
  // Releasing the variants must leave the base connection open, which the session made next
  // proves.
  for (const auto& other : others) MJmsConnection::destroyConnection(other.second);
  EXPECT_TRUE(usable(shared));
  MJmsConnection::destroyConnection(base);
  EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size());
}

TEST(JmsConnection, FailuresNameTheServerAndTheStatusAndRegisterNothing) {
  // The "Remote" entry has a URL the library does not serve, so the lookup succeeds and the
  // failure comes at the connect step. That gives each stage of making a connection its own
  // failing case.
  const std::string directory = writeFile("failures", "Remote factory http://remote:7222\nLocal factory mem://x\n");
  struct Case {
    const char* what;
    std::string url;
    bool lookup;
    const char* factory;
    const char* code;
    std::string description;
  };
  const std::string served = ": only \"mem://name\", \"tcp://host:port\" and \"ssl://host:port\" are served";
  const std::vector<Case> cases = {
      {"unknown scheme", "http://localhost:7222", false, "", "YXSDKC-0151",
       "JMS Error: Failed to set ServUrl on the  Connection Factoryhttp://localhost:7222 : Unsupported server URL: "
       "\"http://localhost:7222\"" + served},
      {"empty URL: the default server, which no test runs", "", false, "", "YXSDKC-0151",
       "JMS Error: Failed to connect on  : Connection to the broker failed: Failed to connect on localhost:7222: "
       "Connection refused"},
      {"no directory file", "/no/such/directory", true, "Local", "YXSDKC-0151",
       "JMS Error: Failed to Create LookUp Context on /no/such/directory : Invalid directory: \"/no/such/directory\": "
       "No such file or directory"},
      {"unknown factory", directory, true, "Missing", "YXSDKC-0151",
       "JMS Error: Failed to do JNDI Lookup on Missing : Not found"},
      {"factory of an unserved URL", directory, true, "Remote", "YXSDKC-0151",
       "JMS Error: Failed to connect on " + directory +
           " : Unsupported server URL: \"http://remote:7222\"" + served},
      // Refused before the directory is read: the file does not exist.
      {"no factory name", "/no/such/directory", true, "", "YXSDKC-0153",
       "Invalid MEndpointSpec:  Connection factory name not specified :"},
  };
  for (const Case& c : cases) {
    MJmsConnectionSpec spec;
    spec.serverUrl = c.url.c_str();
    // With the lookup on, serverUrl holds the path of the directory file and connFactoryName the
    // entry to find in it. With it off, serverUrl is the broker itself and the factory name stays
    // empty.
    spec.jndiLookup = c.lookup ? 1 : 0;
    spec.connFactoryName = c.factory;
    spec.connFactoryType = 1;
    for (int attempt = 0; attempt < 2; ++attempt) {  // nothing was kept: the second try fails alike
      const MException e = raisedBy([&] { MJmsConnection::createConnection(spec); });
      EXPECT_STREQ(c.code, e.getErrorCode().c_str()) << c.what;
      // The whole text is compared, spacing included, since it is joined from the kit's own words,
      // the server or factory name and the library's status text. A change to any of these pieces
      // shows up here.
      EXPECT_EQ(c.description, e.getDescription(0).c_str()) << c.what;
      EXPECT_STREQ("S/MJmsSessionImpl", e.getFileName().c_str()) << c.what;
      EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size()) << c.what;
    }
  }
  std::remove(directory.c_str());
}

TEST(JmsConnection, ADirectoryGivesTheFactoryAndStaysOpenForDestinations) {
  // The file has one entry per line. "Factory" leads to the broker URL, and "$queues:orders" leads
  // to a queue whose physical name is orders.physical, so the name asked for and the name found
  // differ on purpose.
  const std::string directory = writeFile("lookup",
                                          "Factory factory mem://JmsConnection.Directory topic\n"
                                          "$queues:orders queue orders.physical\n");
  MJmsConnectionSpec spec;
  spec.serverUrl = directory.c_str();
  spec.jndiLookup = 1;
  spec.connFactoryName = "Factory";
  spec.connFactoryType = 1;
  // The parameter belongs to the spec, not to the directory entry; the check below shows it
  // reaches a connection whose factory came from a lookup.
  spec.sslParameters.put(11, "broker.example", 1);
  MJmsConnection* connection = MJmsConnection::createConnection(spec);
  // A fatal check, because the lookup further down uses this context.
  ASSERT_NE(nullptr, connection->getJmslookupContext());
  EXPECT_TRUE(usable(connection));
  EXPECT_EQ("expectedHostName=broker.example\n", appliedSSL(connection));
  void* found = nullptr;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxLookupContext_Lookup(connection->getJmslookupContext(), "$queues:orders", &found));
  char name[64];
  // The lookup returns an untyped object that the caller owns. It is a queue here, so it is read
  // as a destination and destroyed with the queue call before the connection goes.
  auto* queue = static_cast<__kovdlxDestination*>(found);
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxQueue_GetQueueName(queue, name, sizeof name));
  EXPECT_STREQ("orders.physical", name);
  MJms_LibMgr::s_kovdlxQueue_Destroy(queue);
  MJmsConnection::destroyConnection(spec);
  EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size());
  std::remove(directory.c_str());
}

TEST(JmsConnection, SslParametersAreAppliedAsTheirTableSays) {
  struct Case {
    std::map<int, const char*> parameters;
    const char* applied;
  };
  // "plain" means no SSL setting was taken at all, while an empty text means the SSL calls ran but
  // had nothing to change. In id 4 a leading "PEM," marks the rest as certificates, shown with 1,
  // instead of file names, shown with 0. Id 8 is multiplied by 1000, so "15" gives 15000. For ids
  // 9 and 10 the accepted spellings of true leave checking on and print nothing; other words,
  // "yes" among them, switch it off.
  const std::vector<Case> cases = {
      {{}, "plain\n"},
      {{{4, "PEM,-----BEGIN A-----,-----BEGIN B-----"}}, "trustedCert=-----BEGIN A-----,1\ntrustedCert=-----BEGIN B-----,1\n"},
      {{{4, "a.pem,b.pem"}}, "trustedCertFile=a.pem,0\ntrustedCertFile=b.pem,0\n"},
      {{{4, "PEM"}}, ""},
      {{{5, "i1.pem,,i2.pem,"}}, "issuerCertFile=i1.pem,0\nissuerCertFile=i2.pem,0\n"},
      {{{1, ""}}, "identityFile=,0\n"},
      {{{1, "id.p12"}, {6, "key.pem"}}, "identityFile=id.p12,0\nprivateKeyFile=key.pem,0\n"},
      {{{6, ""}}, ""},
      {{{7, "0"}}, ""},
      {{{7, "-5"}}, ""},
      {{{7, "4096"}}, "renegotiateSize=4096\n"},
      {{{8, "15"}}, "renegotiateInterval=15000\n"},
      // Beyond what 32 bits hold in milliseconds: no wrap.
      {{{8, "3000000"}}, "renegotiateInterval=3000000000\n"},
      {{{9, "true"}}, ""},
      {{{9, "MTRUE"}}, ""},
      {{{9, "false"}}, "verifyHostName=0\n"},
      {{{9, "yes"}}, "verifyHostName=0\n"},
      {{{10, "TRUE"}}, ""},
      {{{10, "no"}}, "verifyHost=0\n"},
      {{{11, ""}, {12, ""}}, ""},
      {{{11, "broker.example"}, {12, "HIGH:!aNULL"}}, "expectedHostName=broker.example\nciphers=HIGH:!aNULL\n"},
      // "all" is the library's own default choice, never every suite it knows.
      {{{12, "all"}}, ""},
      {{{12, "ALL"}}, ""},
      // Any entry, even a false trace flag or an unknown id, takes the SSL calls.
      {{{2, "false"}}, ""},
      {{{13, "ignored"}}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    MJmsConnectionSpec spec = memSpec("JmsConnection.Ssl");
    // A user name per case ("case0", "case1" and so on) gives each one a key of its own, so no
    // case can be handed the connection of another.
    spec.connUsername = ("case" + std::to_string(n++)).c_str();
    for (const auto& p : c.parameters) spec.sslParameters.put(p.first, p.second, 1);
    MJmsConnection* connection = MJmsConnection::createConnection(spec);
    // The counter was already raised when the name was built, hence n - 1 in the message.
    EXPECT_EQ(c.applied, appliedSSL(connection)) << "case " << n - 1;
    EXPECT_TRUE(usable(connection));
    MJmsConnection::destroyConnection(spec);
  }
  EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size());
}

TEST(JmsConnection, TraceFlagsSwitchTheProcessWideTraceOnlyWhenTrue) {
  void* library = nullptr;
  auto traces = [&]() {
    MJmsConnectionSpec spec = memSpec("JmsConnection.Trace");
    // Id 13 sets nothing, so reading the switches through this connection does not alter them.
    spec.sslParameters.put(13, "x", 1);
    MJmsConnection* connection = MJmsConnection::createConnection(spec);
    library = dlopen("libkovdlx64.so", RTLD_NOW | RTLD_NOLOAD);
    using Describe = kovdlx_status (*)(__kovdlxConnection*, char*, int);
    auto describe = reinterpret_cast<Describe>(dlsym(library, "kovdlxTest_DescribeConnectionSSL"));
    char buffer[4096] = "";
    if (describe != nullptr) describe(connection->getJmsConnection(), buffer, sizeof buffer);
    dlclose(library);
    MJmsConnection::destroyConnection(spec);
    std::string text(buffer);
    // The inner find gives the first newline and the outer one the second, so the text is cut
    // after two lines: "trace=0\ndebugTrace=0\n" stays and the connection's own part is dropped.
    return text.substr(0, text.find("\n", text.find('\n') + 1) + 1);
  };
  EXPECT_EQ("trace=0\ndebugTrace=0\n", traces());
  for (const char* off : {"false", "no", ""}) {
    MJmsConnectionSpec spec = memSpec("JmsConnection.Trace");
    spec.connUsername = off;
    spec.sslParameters.put(2, off, 1);
    spec.sslParameters.put(3, off, 1);
    MJmsConnection::createConnection(spec);
    MJmsConnection::destroyConnection(spec);
  }
  EXPECT_EQ("trace=0\ndebugTrace=0\n", traces());
  // This has to come last: the switches belong to the process and stay on after the connection
  // that set them is released, as the final check shows. The mixed spellings show that case does
  // not matter.
  MJmsConnectionSpec on = memSpec("JmsConnection.Trace");
  on.sslParameters.put(2, "True", 1);
  on.sslParameters.put(3, "mtrue", 1);
  MJmsConnection::createConnection(on);
  MJmsConnection::destroyConnection(on);
  EXPECT_EQ("trace=1\ndebugTrace=1\n", traces());
}

TEST(JmsConnection, ABadSslNumberFailsTheConnectionAndRegistersNothing) {
  MJmsConnectionSpec spec = memSpec("JmsConnection.BadNumber");
  // The text starts with digits but does not end with them; a conversion that stopped at the "x"
  // would take it as 12 and connect.
  spec.sslParameters.put(7, "12x", 1);
  const MException e = raisedBy([&] { MJmsConnection::createConnection(spec); });
  EXPECT_FALSE(e.isNull());
  EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size());
}

TEST(JmsConnectionThreads, ShareAndReleaseUnderTheTableLock) {
  // A multi-threaded application locks the string pools; so does this test.
  const unsigned int previous = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  MBasicString::UpdateThreadingStrategy();
  const MJmsConnectionSpec spec = memSpec("JmsConnection.Threads");
  // This hold keeps the count at one or more throughout. Without it a release in some thread could
  // be the last, and the next creation might return a different object, so the pointer comparison
  // would mean nothing.
  MJmsConnection* held = MJmsConnection::createConnection(spec);
  // Threads only count mismatches; the check itself waits until all of them have joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (MJmsConnection::createConnection(spec) != held) ++mismatches;
        MJmsConnection::destroyConnection(spec);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, mismatches.load());
  EXPECT_TRUE(usable(held));
  // After 1600 balanced pairs this must be the last release. A lost increment would have closed
  // the connection early, and a lost decrement would leave an entry in the table.
  MJmsConnection::destroyConnection(spec);
  EXPECT_EQ(0u, MJmsConnection::m_JmsConnectionMap.size());
  // The strategy is global, so it is put back, and the string pools told, once no thread is
  // running.
  MMutex::s_uiLockingStrategy = previous;
  MBasicString::UpdateThreadingStrategy();
}
