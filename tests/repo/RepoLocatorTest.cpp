// Repository locators taken apart: forms, items read from the right, passwords, the
// settings a server locator gives the factory, and the refusals.
#include "RepoTestUtil.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoFactory.h"
#include "repo/RepoLocator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One setting of a parsed locator as a std::string. The tables below expect "" for a setting that
// the locator does not give.
std::string setting(const RepoLocator& l, const MBasicString& key) { return str(l.settings.getProperty(key)); }

}  // namespace

// The constructor does all the parsing, so each row only builds a locator and compares its type,
// instance and usage.
TEST(RepoLocator, FormsAndInstances) {
  struct Row {
    const char* locator;
    const char* type;
    const char* instance;
    int usage;
  };
  // Usage is 1 unless typeAccess or accessType holds a known keyword. An empty typeAccess does not
  // hide an accessType beside it. For a local file the instance is the file name without folder
  // and extension, so /data/repo/inst.dat gives inst, and the usage stays 1 even when read-write
  // is asked for. In a URL the instance follows the '?'; without one it is empty.
  const Row rows[] = {
      {"kovcr@inst", "remoteQV", "inst", 1},
      {"kovcr://inst", "remoteQV", "inst", 1},
      {"kovcr@inst:flag", "remoteQV", "inst:flag", 1},  // no '=': all of it names the instance
      {"kovcr@inst:a=b:c", "remoteQV", "inst", 1},
      {"kovcr@:userName=u", "remoteQV", "", 1},
      {"kovcr@inst:typeAccess=CLIENT_USAGE_READ_WRITE", "remoteQV", "inst", 3},
      {"kovcr@inst:accessType=CLIENT_USAGE_FORCE_INSTANCE_LOCK", "remoteQV", "inst", 5},
      {"kovcr@inst:typeAccess=:accessType=CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK", "remoteQV", "inst", 4},
      {"kovcr@inst:typeAccess=CLIENT_USAGE_DONT_CARE", "remoteQV", "inst", 2},
      {"kovcr@inst:accessType=client_usage_read_only", "remoteQV", "inst", 1},  // keywords are exact
      {"kovcr@inst:AccessType=CLIENT_USAGE_READ_WRITE", "remoteQV", "inst", 1},  // so is the key
      {"localrepo@/data/repo/inst.dat", "localFile", "inst", 1},
      {"localrepo@inst.dat:typeAccess=CLIENT_USAGE_READ_WRITE", "localFile", "inst", 1},
      {"/data/repo/inst.dat:userName=u", "localFile", "inst", 1},
      {"http://h:8080/repo?inst&userName=u", "remoteQV", "inst", 1},
      {"http://h:8080/repo", "remoteQV", "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    RepoLocator l{MBasicString(row.locator)};
    EXPECT_EQ(row.type, str(l.type));
    EXPECT_EQ(row.instance, str(l.instance));
    EXPECT_EQ(row.usage, l.usage);
  }
}

TEST(RepoLocator, ItemsFromTheRightTheLeftmostOfEqualKeysWins) {
  // Items are taken from the right, so userName=v is read first and userName=u, read later,
  // replaces it. The last piece, b, has no '=' and therefore belongs to the value before it:
  // network is a:b.
  RepoLocator l{MBasicString("kovcr@inst:userName=u:userName=v:timeout=30:operationRetry=3:network=a:b")};
  EXPECT_EQ("u", str(l.user.getPath()));
  EXPECT_TRUE(l.hasTimeout);
  EXPECT_EQ(30, l.timeout);
  EXPECT_TRUE(l.hasRetries);
  EXPECT_EQ(3, l.retries);
  EXPECT_EQ("a:b", setting(l, KovRepoFactory::QV_NETWORK));

  RepoLocator client{MBasicString("kovcr@inst:clientName=c")};
  EXPECT_EQ("c", str(client.user.getPath()));
  // Position does not decide between different keys: userName wins over clientName although it
  // stands further right.
  RepoLocator both{MBasicString("kovcr@inst:clientName=c:userName=u")};
  EXPECT_EQ("u", str(both.user.getPath()));
  RepoLocator none{MBasicString("kovcr@inst")};
  EXPECT_TRUE(none.user.getPath().empty());
  // The flags tell an item that was left out from one that was given, whatever value the field
  // itself holds.
  EXPECT_FALSE(none.hasTimeout);
  EXPECT_FALSE(none.passwordGiven);
}

TEST(RepoLocator, Passwords) {
  struct Row {
    const char* locator;
    const char* password;
  };
  // An empty password still counts as given. Of two passwords the leftmost wins, whether ':' or
  // '&' introduces it. A leading '#' alone does not make a password an encrypted one: #plain comes
  // back unchanged.
  const Row rows[] = {
      {"kovcr@inst:password=secret", "secret"},
      // The password ends before the next item, which is read as usual.
      {"kovcr@inst:password=secret:network=n", "secret"},
      {"kovcr@inst:userName=u:password=", ""},
      // An "&password=" before a ":password=" wins.
      {"http://h:1/r?inst&password=first:password=second", "first"},
      {"kovcr@inst:password=second&password=third", "second"},
      {"kovcr@inst:password=#plain", "#plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    RepoLocator l{MBasicString(row.locator)};
    EXPECT_TRUE(l.passwordGiven);
    EXPECT_EQ(row.password, str(l.password));
  }
  // A password item is never kept among the items: it does not become a setting or the
  // instance.
  RepoLocator l{MBasicString("kovcr@inst:password=a=b:network=n")};
  EXPECT_EQ("inst", str(l.instance));
  EXPECT_EQ("n", setting(l, KovRepoFactory::QV_NETWORK));

  // The encrypted form reaches the client in the clear.
  const MBasicString sealed = HttpsRequestManager::encrypt("s3cret");
  RepoLocator encrypted{"kovcr@inst:userName=u:password=" + sealed};
  EXPECT_EQ("s3cret", str(encrypted.password));

  // A local instance is opened without one.
  RepoLocator local{MBasicString("inst.dat:password=x")};
  EXPECT_FALSE(local.passwordGiven);
}

TEST(RepoLocator, ServerSettings) {
  struct Row {
    const char* locator;
    const char* transport;
    const char* host;
    const char* port;
    const char* url;
  };
  // A missing or empty port becomes 8080 for http and 8443 for https, even when no host is given.
  // An https URL is split into host and port. An http URL is kept whole, without its query, and
  // leaves host and port empty; with no '?' the URL setting stays empty too.
  const Row rows[] = {
      {"kovcr@inst", "", "", "", ""},
      {"kovcr@inst:http=h:81", "http", "h", "81", ""},
      {"kovcr@inst:https=h:", "https", "h", "8443", ""},
      {"kovcr@inst:http=h", "http", "h", "8080", ""},
      {"kovcr@inst:transport=https:httpHost=h", "https", "h", "8443", ""},
      {"kovcr@inst:transport=HTTP:httpHost=h:httpPort=90", "http", "h", "90", ""},
      {"kovcr@inst:transport=http", "http", "", "8080", ""},
      {"http://h:8080/repo?inst", "http", "", "", "http://h:8080/repo"},
      {"https://h:8443/repo?inst", "https", "h", "8443", ""},
      {"https://h:8443?inst", "https", "h", "8443", ""},
      {"http://h:8080/repo", "http", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    RepoLocator l{MBasicString(row.locator)};
    const std::string transport = setting(l, KovRepoFactory::TRANSPORT);
    // The table writes the transport in lower case, while the setting may keep the locator's
    // upper-case HTTP, so that spelling is accepted as http.
    EXPECT_EQ(row.transport, transport.empty() ? "" : (transport == "HTTP" ? "http" : transport));
    EXPECT_EQ(row.host, setting(l, KovRepoFactory::HTTP_HOST));
    EXPECT_EQ(row.port, setting(l, KovRepoFactory::HTTP_PORT_NUMBER));
    EXPECT_EQ(row.url, setting(l, KovRepoFactory::HTTP_URL));
  }

  // Unlike the access keys above, these keys match in any of the cases used here: Subject,
  // SERVICE, daemon. The colon in tcp:7500 does not end the value, because 7500 has no '='.
  RepoLocator bus{MBasicString("kovcr@inst:Subject=s:SERVICE=7600:daemon=tcp:7500:network=;n")};
  EXPECT_EQ("s", setting(bus, KovRepoFactory::DISCOVERY_SUBJECT));
  EXPECT_EQ("7600", setting(bus, KovRepoFactory::QV_SERVICE));
  EXPECT_EQ("tcp:7500", setting(bus, KovRepoFactory::QV_DAEMON));
  EXPECT_EQ(";n", setting(bus, KovRepoFactory::QV_NETWORK));
  // The locator names no such item: this value is a default.
  EXPECT_EQ("/var/run/egd-pool", setting(bus, KovRepoFactory::EGD_SOCKET));

  // Values below 100 are multiplied by 1000, from 100 on they are kept: 99 gives 99000, but 100
  // stays 100. The negative row gives -3000000000, which does not fit in 32 bits, so the product
  // needs a wider type.
  for (const auto& row : {std::make_pair("10", "10000"), std::make_pair("99", "99000"),
                          std::make_pair("100", "100"), std::make_pair("2500", "2500"),
                          std::make_pair("-3000000", "-3000000000")}) {
    RepoLocator l{MBasicString("kovcr@inst:discoveryTime=") + row.first};
    EXPECT_EQ(row.second, setting(l, KovRepoFactory::DISCOVERY_TIMEOUT)) << row.first;
  }

  // The folder part of the path becomes the instance directory. Bus items such as subject have no
  // effect on a local locator.
  RepoLocator local{MBasicString("localrepo@/data/repo/inst.dat:subject=s")};
  EXPECT_EQ("/data/repo", setting(local, KovRepoFactory::LOCAL_INSTANCE_DIR));
  EXPECT_EQ("", setting(local, KovRepoFactory::DISCOVERY_SUBJECT));
  // A bare file name has no folder part, so the directory is the current one.
  RepoLocator here{MBasicString("inst.dat")};
  EXPECT_EQ("./", setting(here, KovRepoFactory::LOCAL_INSTANCE_DIR));
}

TEST(RepoLocator, UrlFileSettingsWinOverTheItems) {
  TempFolder folder("locator");
  const std::string file = folder.path + "/more.properties";
  // The file uses the names of the settings, qvService, and not those of the locator items,
  // service. Its 7700 replaces the 7600 of the locator.
  writeFile(file, "qvService=7700\nkeyFile=/etc/key.pem\n");
  RepoLocator l{MBasicString(("kovcr@inst:service=7600:urlFile=" + file).c_str())};
  EXPECT_EQ("7700", setting(l, KovRepoFactory::QV_SERVICE));
  EXPECT_EQ("/etc/key.pem", setting(l, KovRepoFactory::KEY_FILE));
  // Only the refusal of a file that cannot be read is fixed here, not its wording.
  EXPECT_NE("none", repoFailure([&] { RepoLocator missing{MBasicString("kovcr@inst:urlFile=/no/such/file")}; }));
}

TEST(RepoLocator, Refusals) {
  // Read from the class, so the rows follow when the text of the format message changes.
  const std::string format = str(RepoLocator::FORMAT_MESSAGE);
  struct Row {
    const char* locator;
    std::string failure;
  };
  // An item directly after the '@' is refused, whereas the form with a colon, kovcr@:userName=u,
  // is accepted above with an empty instance. The port message shows the URL without its query.
  // The .dat extension is matched exactly, so inst.DAT fails.
  const Row rows[] = {
      {"", "OperationFailedException: Empty Repository Locator String is invalid."},
      {"kovcr@x=y", "OperationFailedException: " + format},
      {"kovcr@=y", "OperationFailedException: " + format},
      {"inst.dat=x", "OperationFailedException: " + format},
      {"https://h/repo?inst", "OperationFailedException: Port not specified in the URL: https://h/repo"},
      {"http://https-proxy?inst", "OperationFailedException: Port not specified in the URL: http://https-proxy"},
      {"uddi://anything", "OperationFailedException: UDDI is not supported by the repository client: use a "
                          "locator of a repository server or of a local instance file"},
      {"localrepo@inst.DAT", "OperationFailedException: Local repository file must have .dat extension."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locator);
    EXPECT_EQ(row.failure, repoFailure([&] { RepoLocator l{MBasicString(row.locator)}; }));
    // The factory must refuse with the same class and message as the locator itself, so a caller
    // of newClient() sees the parser's own error.
    EXPECT_EQ(row.failure, repoFailure([&] { KovRepoFactory::newClient(MBasicString(row.locator)); }));
  }
}
