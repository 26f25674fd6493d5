/*
 * Exercises how a factory settles its settings from three sources: the description passed in, a
 * RepoFactoryDefaults.txt in the working directory, and the default given at the lookup. The
 * fixture moves the process into an empty folder, so a test that needs a defaults file writes it
 * before building its factory. Checks of a setting's origin pass an empty default, so a found
 * value must come from the description or the file. The last two tests build no factory and need
 * no folder.
 */
#include "repo/KovRepoFactory.h"
#include "repo/LocalDiscoverer.h"
#include "repo/MExtendedClient.h"
#include "repo/MGlobalName.h"
#include "repo/RemoteDiscoverer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Runs the test in a fresh folder of its own, where the factory looks for its defaults.
class InFreshFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/repofactory-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    folder = name;
    // Saved before chdir, because TearDown needs the old folder to return to.
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(folder.c_str()));
  }
  void TearDown() override {
    // Leaves the folder before it is deleted; otherwise later tests would run in a working
    // directory that no longer exists.
    ASSERT_EQ(0, chdir(previous));
    // rmdir removes only an empty folder, so the file goes first. In tests that wrote none, remove
    // just returns an error, which is ignored.
    std::remove((folder + "/RepoFactoryDefaults.txt").c_str());
    rmdir(folder.c_str());
  }
  // The path is relative, so the file lands in the fresh folder. The stream closes on return,
  // which puts the text on disk before a factory looks for it.
  void writeDefaults(const std::string& text) {
    std::ofstream out("RepoFactoryDefaults.txt");
    out << text;
  }

  std::string folder;
  char previous[4096];
};

// Returns a reference. A literal passed as def becomes a temporary that lives only to the end of
// the caller's expression, so callers take c_str() within that same expression.
const MBasicString& setting(const KovRepoFactory& f, const MBasicString& key, const MBasicString& def) {
  return f.getProperties().getProperty(key, def);
}

}  // namespace

TEST_F(InFreshFolder, WithoutFileOrDescriptionEverySettingHasItsDefault) {
  KovRepoFactory* factory = KovRepoFactory::create(nullptr);
  // With no properties held, every value in the table below has to come from the default handed to
  // the lookup.
  EXPECT_TRUE(factory->getProperties().isEmpty());
  EXPECT_EQ(120000, factory->getHeartbeatInterval());
  EXPECT_STREQ("", factory->getTransport().c_str());
  struct Row {
    const MBasicString& key;
    const MBasicString& def;
    const char* text;
  };
  const Row rows[] = {
      {KovRepoFactory::DISCOVERY_TIMEOUT, KovRepoFactory::DEFAULT_DISCOVERY_TIMEOUT, "5000"},
      {KovRepoFactory::INSTANCE_MGMT_TIMEOUT, KovRepoFactory::DEFAULT_INSTANCE_MGMT_TIMEOUT, "900000"},
      {KovRepoFactory::DISCOVERY_SUBJECT, KovRepoFactory::DEFAULT_DISC_SUBJECT, "com.kovra.repo.instance_discovery.request"},
      {KovRepoFactory::TRANSPORT, KovRepoFactory::TRANSPORT_QV, "qv"},
      {KovRepoFactory::INSTANCE_FILTER, KovRepoFactory::FILTER_ALL, "all"},
      {KovRepoFactory::LOCAL_INSTANCE_DIR, KovRepoFactory::DEFAULT_LOCAL_INSTANCE_DIR, "."},
      {KovRepoFactory::HTTP_PORT_NUMBER, KovRepoFactory::DEFAULT_HTTP_PORT, "8080"},
      {KovRepoFactory::SECURITY_USE_WQE, KovRepoFactory::DEFAULT_SECURITY_USE, "true"},
  };
  // Each key is absent, so the lookup yields row.def; this pins the text of the default constants,
  // for example "5000" for the discovery timeout.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key.c_str());
    EXPECT_STREQ(row.text, setting(*factory, row.key, row.def).c_str());
  }
  KovRepoFactory::destroy(factory);
  // Destroying null is allowed and does nothing the test can notice.
  KovRepoFactory::destroy(nullptr);
}

TEST_F(InFreshFolder, TheDescriptionWinsOverTheDefaultsFile) {
  // The three lines cover a key the description also sets, a key only the file has (with spaces
  // around its '='), and a URL that must not affect the transport.
  writeDefaults(
      "repoFactory.discoveryTimeout=2000\n"
      "repoFactory.qvService = 7600\n"
      "repoFactory.httpUrl=https://from.file:1\n");
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoFactory::DISCOVERY_TIMEOUT, "3000");
  KovRepoFactory factory(&info);
  EXPECT_STREQ("3000", setting(factory, KovRepoFactory::DISCOVERY_TIMEOUT, "").c_str());
  EXPECT_STREQ("7600", setting(factory, KovRepoFactory::QV_SERVICE, "").c_str());
  // The HTTP settings are the description's alone.
  EXPECT_STREQ("", factory.getTransport().c_str());

  // The same file without a description gives 2000, which shows that the 3000 above replaced a
  // value the file really supplied.
  KovRepoFactory fileOnly(nullptr);
  EXPECT_STREQ("2000", setting(fileOnly, KovRepoFactory::DISCOVERY_TIMEOUT, "").c_str());
}

TEST_F(InFreshFolder, TheTransportFollowsTheUrlThenTheTransportSetting) {
  struct Case {
    const char* url;
    const char* transport;
    const char* expected;
  };
  const Case cases[] = {
      {"https://host:8443/x", "qv", "https"},
      {"http://host", "https", "http"},
      {"", "HTTP", "http"},
      {"", "Https", "https"},
      {"", "qv", ""},
      {"", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + (c.transport ? c.transport : "-"));
    KovRepoInstanceInfo info;
    // An empty url leaves the property unset, so these rows test a missing URL rather than a blank
    // one.
    if (*c.url) info.setProperty(KovRepoFactory::HTTP_URL, c.url);
    if (c.transport) info.setProperty(KovRepoFactory::TRANSPORT, c.transport);
    KovRepoFactory factory(&info);
    EXPECT_STREQ(c.expected, factory.getTransport().c_str());
    EXPECT_STREQ(c.url, factory.getHttpUrl().c_str());
  }
}

TEST_F(InFreshFolder, HttpsSettingsComeFromTheDescription) {
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoFactory::TRANSPORT, "https");
  info.setProperty(KovRepoFactory::HTTP_HOST, "repo.example");
  info.setProperty(KovRepoFactory::CACHE_EXPIRATION_INTERVAL, "250ms");
  info.setProperty(KovRepoFactory::TRUSTED_CERTS, "ca.pem");
  info.setProperty(KovRepoFactory::IDENTITY, "me.pem");
  info.setProperty(KovRepoFactory::HTTPS_PASSWORD, "pw");
  KovRepoFactory factory(&info);
  EXPECT_STREQ("https", factory.getTransport().c_str());
  EXPECT_STREQ("repo.example", factory.getHttpHost().c_str());
  // No port was set, so this is the default.
  EXPECT_STREQ("8080", factory.getHttpPort().c_str());
  // The number is read up to the unit: "250ms" gives 250.
  EXPECT_EQ(250, factory.getCacheExpirationInterval());
  EXPECT_STREQ("ca.pem", factory.getTrustedCerts().c_str());
  EXPECT_STREQ("me.pem", factory.getIdentityFile().c_str());
  EXPECT_STREQ("pw", factory.getKeyPassword().c_str());
  EXPECT_STREQ("", factory.getKeyFile().c_str());

  KovRepoInstanceInfo plain;
  plain.setProperty(KovRepoFactory::TRANSPORT, "http");
  plain.setProperty(KovRepoFactory::TRUSTED_CERTS, "ca.pem");
  KovRepoFactory http(&plain);
  // No interval was set, so the default of 5000 applies.
  EXPECT_EQ(5000, http.getCacheExpirationInterval());
  // The certificates were set, but with the plain http transport the getter still returns an empty
  // text.
  EXPECT_STREQ("", http.getTrustedCerts().c_str());
}

TEST(KovRepoFactory, UsageNamesAndPrefixes) {
  EXPECT_STREQ("CLIENT_USAGE_READ_ONLY", KovRepoFactory::CLIENT_USAGE_READ_ONLY_STR);
  EXPECT_STREQ("CLIENT_USAGE_READ_WRITE", KovRepoFactory::CLIENT_USAGE_READ_WRITE_STR);
  EXPECT_STREQ("CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK", KovRepoFactory::CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK_STR);
  EXPECT_STREQ("CLIENT_USAGE_FORCE_INSTANCE_LOCK", KovRepoFactory::CLIENT_USAGE_FORCE_INSTANCE_LOCK_STR);
  EXPECT_STREQ("CLIENT_USAGE_DONT_CARE", KovRepoFactory::CLIENT_USAGE_DONT_CARE_STR);

  EXPECT_EQ(32, KovRepoFactory::LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE);
  EXPECT_EQ(KovRepoFactory::PREFIX_GLOBAL_SUBSTITUTION_VARIABLE.length(),
            static_cast<unsigned int>(KovRepoFactory::LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE));
  EXPECT_EQ(20, MExtendedClient::LEN_REMOTE_REF_PREFIX);
  // The slash prefix is put together from its parts: 20 characters of prefix and 2 slashes leave 6
  // of the 28 for the protocol text.
  EXPECT_EQ(MExtendedClient::REMOTE_REF_PREFIX + MGlobalName::getProtocol() + "//",
            MExtendedClient::REMOTE_REF_SLASH_PREFIX);
  EXPECT_EQ(28, MExtendedClient::LEN_REMOTE_REF_SLASH_PREFIX);
  EXPECT_EQ(28u, MExtendedClient::REMOTE_REF_SLASH_PREFIX.length());
  EXPECT_STREQ("|Repo_ADMIN", KovRepoFactory::REPO_ADMIN.c_str());
  EXPECT_STREQ("default", LocalDiscoverer::DEFAULT_LOCAL_INSTANCE_NAME.c_str());
  EXPECT_STREQ("com.kovra.repo.instance_mgmt", RemoteDiscoverer::DEFAULT_SUBJECT_PREFIX.c_str());
  EXPECT_EQ(41u, KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY.length());
  EXPECT_EQ(44u, KovRepoFactory::INIT_PASSWORD_OBFUCATION_KEY.length());
}

TEST(KovRepoFactory, CopyInstanceInfoGivesAnIndependentCopy) {
  KovRepoInstanceInfo info;
  info.setProperty("a", "1");
  // The copy belongs to the caller, who ends it with destroy(). Changing the source afterwards
  // must not show in it, and a null source gives null.
  KovRepoInstanceInfo* copy = KovRepoFactory::copyInstanceInfo(&info);
  info.setProperty("a", "2");
  EXPECT_STREQ("1", copy->getProperty("a").c_str());
  copy->destroy();
  EXPECT_EQ(nullptr, KovRepoFactory::copyInstanceInfo(nullptr));
}
