// The factory with repository servers, over a discoverer and remote clients of the
// test's: the instances and servers it keeps, the client it chooses by server release,
// instance administration with and without security, and the signing in of users.
#include "ClientFixtures.h"
#include "FactoryFixtures.h"
#include "RepoTestUtil.h"
#include "kovsec/kovSecCallback.h"
#include "kovsec/kovSecProperties.h"
#include "repo/Discoverer.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/RemoteRepoAccess.h"
#include "repo/RepoFactoryUser.h"
#include "support/SecurityDoubles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the record of a repository instance of type remoteQV. A null isDefault leaves that key
// out altogether, so tests can tell an instance that says nothing about being the default from one
// that says "true" or "false".
KovRepoInstanceInfo instance(const char* name, const char* server = "srv", const char* isDefault = nullptr) {
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, name);
  info.setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, "remoteQV");
  info.setProperty(KovRepoInstanceInfo::SERVER_NAME, server);
  if (isDefault != nullptr) info.setProperty(KovRepoInstanceInfo::IS_DEFAULT, isDefault);
  return info;
}

// What a discoverer is asked, and answers that the test sets.
class FakeDiscoverer : public Discoverer {
 public:
  // The journal is the one of the FakeAccess that made this object, so discoverer calls and client
  // calls stand in one list in the order they happened. That access must outlive the discoverer,
  // which is why tests declare it before the factory.
  explicit FakeDiscoverer(std::vector<std::string>& journal) : journal(journal) {}
  // Frees the server infos that newDiscoverer allocated for this object. discoverServers hands out
  // the same pointers, so they are valid only while the discoverer lives.
  ~FakeDiscoverer() override {
    for (KovRepoServerInfo* s : serverList) delete s;
  }

  void addInstanceInfoDefaults(KovRepoServerInfo*, KovRepoInstanceInfo* info) override {
    info->setProperty(KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX, "prefix");
  }
  // Returns new copies in a new list on each call, so the receiver can free them without touching
  // the instances set by the test. The journal entry lets a test count the searches.
  MList<KovRepoInstanceInfo*>* discoverInstances() override {
    journal.push_back("discoverInstances");
    auto* list = new MList<KovRepoInstanceInfo*>();
    for (const KovRepoInstanceInfo& i : instances) list->append(new KovRepoInstanceInfo(i));
    return list;
  }
  MList<KovRepoServerInfo*> discoverServers() override {
    journal.push_back("discoverServers");
    return serverList;
  }
  // Like the other administration calls, it records the instance name and whether a statement
  // arrived, not which statement. An entry "create x" therefore proves that none was passed.
  void createNewInstance(const KovRepoServerInfo&, void* statement, KovRepoInstanceInfo& info,
                         MList<PermissionInfo*>*) override {
    journal.push_back("create " + str(info.getName()) + with(statement));
  }
  void deleteInstance(KovRepoServerInfo*, void* statement, const MBasicString& name) override {
    journal.push_back("delete " + str(name) + with(statement));
  }
  void copyInstance(KovRepoServerInfo*, void* statement, KovRepoInstanceInfo* source,
                    KovRepoInstanceInfo* destination) override {
    journal.push_back("copy " + str(source->getName()) + " " + str(destination->getName()) + with(statement));
    // Keeps the destination as the factory completed it, since the test compares its properties
    // after the call has returned. The new instance is not added to instances, so a later search
    // does not report it.
    copied = *destination;
  }
  void modifyInstance(KovRepoServerInfo*, void* statement, KovRepoInstanceInfo* info) override {
    journal.push_back("modify " + str(info->getName()) + with(statement));
  }
  MBasicString getServerVersion(KovRepoInstanceInfo*) override { return MBasicString(version.c_str()); }
  void stopInstance(KovRepoServerInfo*, void* statement, const MBasicString& name) override {
    journal.push_back("stop " + str(name) + with(statement));
  }
  void startInstance(KovRepoServerInfo*, void* statement, const MBasicString& name) override {
    journal.push_back("start " + str(name) + with(statement));
  }
  NvkQvRequestReplySession* getSession() override { return session; }
  // Gives the same answer for any resource, so the name the factory forms for the right can only
  // be checked through the journal.
  bool isAuthorized(KovRepoServerInfo*, const MBasicString& resource, void*) override {
    journal.push_back("authorized? " + str(resource));
    return admin;
  }
  void* getAuthenticationStatement(KovRepoServerInfo, const MBasicString& user, const MBasicString&) override {
    journal.push_back("authenticate " + str(user));
    // Thrown after the journal entry and before a statement is made: a refused sign-in shows up as
    // asked for and leaves no statement to release.
    if (refuse) throw RepoSecurityException("Invalid user or Password, can't connect to repository");
    // The cast to kovSecAuthenticationStatement comes before the change to void*, because the
    // receiver casts back to that type. A void* taken straight from a FakeStatement could point
    // elsewhere if the class has several bases.
    return static_cast<kovSecAuthenticationStatement*>(new FakeStatement(user.c_str()));
  }

  std::string with(void* statement) const { return statement != nullptr ? " with statement" : ""; }

  std::vector<std::string>& journal;
  std::vector<KovRepoInstanceInfo> instances;
  MList<KovRepoServerInfo*> serverList;
  std::string version = "5.0.0";
  NvkQvRequestReplySession* session = nullptr;
  bool admin = true;
  bool refuse = false;
  KovRepoInstanceInfo copied;
};

// Stands in for the bus and HTTP clients: memory clients over test servers, and a
// journal of what the factory asked.
class FakeAccess : public RemoteRepoAccess {
 public:
  // Registers the object for both transports, so it also reaches factories that the test never
  // sees, such as the one behind the static newClient. It has to exist before the factory first
  // needs a discoverer.
  FakeAccess() {
    install(BUS, this);
    install(HTTP, this);
  }
  // The library's own bus access comes back.
  ~FakeAccess() override {
    install(BUS, &RemoteBusAccess::library());
    install(HTTP, nullptr);
  }

  // Copies the settings at the time of the call. Later changes to version or instances of the
  // access reach only discoverers made afterwards; to change the answers of a running factory a
  // test writes to discoverer instead.
  Discoverer* newDiscoverer(const KovRepoFactory&, int discoveryTimeout, int managementTimeout) override {
    journal.push_back("discoverer " + std::to_string(discoveryTimeout) + " " + std::to_string(managementTimeout));
    discoverer = new FakeDiscoverer(journal);
    discoverer->instances = instances;
    discoverer->version = version;
    discoverer->session = session;
    // Each discoverer gets its own server infos, which its destructor deletes.
    for (const KovRepoServerInfo& s : servers) discoverer->serverList.append(new KovRepoServerInfo(s));
    return discoverer;
  }
  MExtendedClient* newClient(const RemoteClientSpec& spec) override {
    // Indexed by spec.kind, so the order must follow the values of the kinds in RemoteClientSpec,
    // and a further kind needs a text here or the lookup reads past the array.
    const char* kinds[] = {"bus current", "bus 3.2", "http by host", "http by url", "bus 3.1"};
    journal.push_back(std::string("client ") + kinds[spec.kind] + " " + str(spec.instanceName) + " " +
                      str(spec.subjectPrefix) + " heartbeat " + std::to_string(spec.heartbeatInterval));
    return new MemoryClient(new TestServer(spec.instanceName.c_str()));
  }
  void verifyIs32(MExtendedClient*) override {
    journal.push_back("verifyIs32");
    // An empty text means that the check succeeds. The call is journalled first, so a failed check
    // is visible too, and the text decides what the factory does next: see the 3.2.0 and 3.2.1
    // rows of the release table.
    if (!verifyFailure.empty()) throw RepoException(MBasicString(verifyFailure.c_str()));
  }
  void setPassword(MExtendedClient*, const char* password) override {
    // A null password is written as "(none)", so that it differs from an empty one and does not go
    // into the string as a null pointer.
    journal.push_back(std::string("password ") + (password != nullptr ? password : "(none)"));
  }
  void setServerVersion(MExtendedClient*, int remoteClass) override {
    journal.push_back("server class " + std::to_string(remoteClass));
  }

  std::vector<std::string> journal;
  std::vector<KovRepoInstanceInfo> instances;
  std::vector<KovRepoServerInfo> servers;
  std::string version = "5.0.0";
  std::string verifyFailure;
  NvkQvRequestReplySession* session = nullptr;
  // Points to the discoverer made last and may be used only while the factory that asked for it
  // lives.
  FakeDiscoverer* discoverer = nullptr;  // the factory's
};

// Compares whole entries, not parts of them: "stop x" does not match "stop x with statement".
// Tests rely on this to show that no statement was passed.
bool has(const std::vector<std::string>& journal, const std::string& entry) {
  for (const std::string& e : journal) {
    if (e == entry) return true;
  }
  return false;
}

int count(const std::vector<std::string>& journal, const std::string& entry) {
  int n = 0;
  for (const std::string& e : journal) n += e == entry ? 1 : 0;
  return n;
}

// Never dereferenced: the fake clients take no session.
char sessionStandIn;
NvkQvRequestReplySession* const kSession = reinterpret_cast<NvkQvRequestReplySession*>(&sessionStandIn);

// The security flag is text because its spelling matters: authentication skips a server marked
// "false" but signs in at one marked "FALSE".
KovRepoServerInfo server(const char* name, const char* security = "false") {
  KovRepoServerInfo s;
  s.setProperty(KovRepoServerInfo::SERVER_NAME, name);
  s.setProperty(KovRepoServerInfo::IS_SECURITY_ENABLED, security);
  return s;
}

}  // namespace

// Each row gets its own access and factory, because the heartbeat interval is read back from the
// factory and must not be left over from an earlier release.
TEST(FactoryServers, ClientChosenByTheServersRelease) {
  struct Row {
    const char* version;
    const char* verifyFailure;
    std::vector<std::string> expected;  // in the journal, in this order
    int heartbeat;
    bool readOnly;
  };
  // Releases 4 and up get the current client and the password, 5.1.0 with a heartbeat of 30000 and
  // 4.0.0 with 0. Release 3.2 gets its own client, checked by verifyIs32, and 3.2.1 is also given
  // server class 3. An unknown operation in that check makes the factory take the 3.1 client
  // instead; a lost connection does not. Release 3.1.5, an empty text and a bare "5" without a dot
  // lead to the 3.1 client.
  const Row rows[] = {
      {"5.1.0_V3.30000", "", {"client bus current inst prefix heartbeat 30000", "password secret"}, 30000, true},
      {"4.0.0", "", {"client bus current inst prefix heartbeat 0", "password secret"}, 0, true},
      {"3.2.0", "", {"client bus 3.2 inst prefix heartbeat 120000", "verifyIs32"}, 120000, true},
      {"3.2.1", "", {"client bus 3.2 inst prefix heartbeat 120000", "verifyIs32", "server class 3"}, 120000, true},
      {"3.2.0", "RepoException: Unknown operation 44",
       {"client bus 3.2 inst prefix heartbeat 120000", "verifyIs32", "client bus 3.1 inst prefix heartbeat 120000"},
       120000, false},
      {"3.2.1", "lost the connection", {"client bus 3.2 inst prefix heartbeat 120000", "verifyIs32", "server class 3"},
       120000, true},
      {"3.1.5", "", {"client bus 3.1 inst prefix heartbeat 120000"}, 120000, false},
      {"", "", {"client bus 3.1 inst prefix heartbeat 120000"}, 120000, false},
      {"5", "", {"client bus 3.1 inst prefix heartbeat 120000"}, 120000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " / " + row.verifyFailure);
    // Declared before the factory and the client, and so destroyed after them: the factory's
    // discoverer holds a reference to the journal in here.
    FakeAccess access;
    access.version = row.version;
    access.verifyFailure = row.verifyFailure;
    access.session = kSession;
    KovRepoInstanceInfo info = instance("inst");
    info.setProperty(KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX, "prefix");
    KovRepoFactory factory(nullptr);
    // With 2 as the fourth argument the client comes out read-only; the HTTP test passes 3 and
    // gets one that is not.
    std::unique_ptr<KovRepoClient> client(factory.newClient(gn("admin"), "secret", &info, 2, 0));
    ASSERT_NE(nullptr, client);
    std::vector<std::string> made;
    for (const std::string& e : access.journal) {
      // A result of 0 from rfind with start 0 means that the entry begins with "discoverer", so
      // only the making of the discoverer is dropped. An entry "discoverInstances" does not begin
      // that way and would stay, so an unexpected search makes the comparison fail.
      if (e.rfind("discoverer", 0) != 0) made.push_back(e);
    }
    // Comparing the whole list checks the order as well and allows no extra step, such as a
    // password sent to a 3.1 client.
    EXPECT_EQ(row.expected, made);
    EXPECT_EQ(row.heartbeat, factory.getHeartbeatInterval());
    // A client of release 3.2 or later asked for read-only access is read-only; the 3.1
    // client gets the usage as it is.
    EXPECT_TRUE(client->isReadOnly());
    EXPECT_EQ(":daemon=tcp:7500", str(dynamic_cast<MExtendedClient&>(*client).getTransportString()));
    (void)row.readOnly;
  }
}

TEST(FactoryServers, TransportTexts) {
  struct Row {
    // Keys are given by their literal names here, not through the constants of KovRepoFactory, so
    // the test also holds the spelling that settings must use.
    std::vector<std::pair<const char*, const char*>> settings;
    const char* text;
  };
  const Row rows[] = {
      {{}, ":daemon=tcp:7500"},
      {{{"repoFactory.qvPort", "7600"}}, ":daemon=tcp:7600"},
      {{{"repoFactory.qvHost", "127.0.0.1"}, {"repoFactory.qvPort", "7600"}}, ":daemon=tcp:7600"},
      {{{"repoFactory.qvHost", "busbox"}}, ":daemon=tcp:busbox:7500"},
      {{{"repoFactory.qvDaemon", "tcp:h:1"}, {"repoFactory.qvNetwork", ";239.1.1.1"}, {"repoFactory.qvService", "7700"}},
       ":daemon=tcp:h:1:network=;239.1.1.1:service=7700"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    KovRepoInstanceInfo settings;
    for (const auto& s : row.settings) settings.setProperty(s.first, s.second);
    KovRepoFactory factory(&settings);
    EXPECT_EQ(row.text, str(factory.busTransportString()));
  }

  KovRepoInstanceInfo http;
  http.setProperty(KovRepoFactory::TRANSPORT, "http");
  http.setProperty(KovRepoFactory::HTTP_HOST, "h");
  // No port is set yet, so 8080 is filled in. The same settings then grow step by step, with a new
  // factory for each text, until the port and the key file appear in it.
  EXPECT_EQ(":transport=http:httpHost=h:httpPort=8080", str(KovRepoFactory(&http).httpTransportString()));
  http.setProperty(KovRepoFactory::TRANSPORT, "https");
  http.setProperty(KovRepoFactory::HTTP_PORT_NUMBER, "8443");
  http.setProperty(KovRepoFactory::KEY_FILE, "/k.pem");
  EXPECT_EQ(":transport=https:httpHost=h:httpPort=8443:keyFile=/k.pem",
            str(KovRepoFactory(&http).httpTransportString()));
  KovRepoInstanceInfo byUrl;
  byUrl.setProperty(KovRepoFactory::HTTP_URL, "http://h:8080/repo");
  EXPECT_EQ("", str(KovRepoFactory(&byUrl).httpTransportString()));

  // Over HTTP(S) there is no session: the current client by host, with the HTTP text.
  FakeAccess access;
  KovRepoFactory factory(&http);
  KovRepoInstanceInfo info = instance("inst");
  std::unique_ptr<KovRepoClient> client(factory.newClient(gn("u"), "pw", &info, 3, 0));
  // The two blanks after inst are right: the subject prefix between them is empty because this
  // info sets none, and the entry must match exactly.
  EXPECT_TRUE(has(access.journal, "client http by host inst  heartbeat 0"));
  EXPECT_EQ(":transport=https:httpHost=h:httpPort=8443:keyFile=/k.pem",
            str(dynamic_cast<MExtendedClient&>(*client).getTransportString()));
  EXPECT_FALSE(client->isReadOnly());
  // A server before release 4 answers on the bus only.
  access.discoverer->version = "3.2.0";
  // The release was changed in the discoverer that the factory already holds. That the second call
  // fails shows that newClient asks for the release again and does not keep the 5.0.0 of the first
  // call.
  EXPECT_EQ("OperationFailedException: repository server srv of release 3.2.0 can be reached on the bus only",
            repoFailure([&] { factory.newClient(gn("u"), "pw", &info, 3, 0); }));
}

// Tells two kinds of failure apart. A transport without a client throws and says so, while a
// locator whose discoverer cannot be made gives null; the reason for that is seen only by calling
// maybeCreateRemoteDiscoverer directly.
TEST(FactoryServers, WithoutBusOrHttpClientsTheFactorySaysSo) {
  WithoutBusClients withdrawn;
  EXPECT_EQ("RepoException: repository servers on the bus cannot be reached: this library has no repository "
            "client over the bus",
            repoFailure([] { KovRepoFactory::newClient(MBasicString("kovcr@inst")); }));
  EXPECT_EQ("RepoException: repository servers over HTTP(S) cannot be reached: this library has no repository "
            "client over HTTP(S)",
            repoFailure([] { KovRepoFactory::newClient(MBasicString("https://h:8443/repo?inst")); }));
  // Without a host or URL the HTTP discoverer cannot be made: the instance is not found.
  EXPECT_EQ(nullptr, KovRepoFactory::newClient(MBasicString("http://h:8080/repo")));
  KovRepoInstanceInfo http;
  http.setProperty(KovRepoFactory::TRANSPORT, "https");
  KovRepoFactory factory(&http);
  EXPECT_EQ("OperationFailedException: HTTP_HOST property not specified in RepoFactory",
            repoFailure([&] { factory.maybeCreateRemoteDiscoverer(); }));
}

TEST(FactoryServers, LocatorOpensAServerInstance) {
  FakeAccess access;
  // Set before the locator is opened, because the discoverer copies the list when it is made.
  access.instances = {instance("inst")};
  access.session = kSession;
  std::unique_ptr<KovRepoClient> client(KovRepoFactory::newClient(
      MBasicString("kovcr@inst:userName=admin:timeout=30:discoveryTime=2:accessType=CLIENT_USAGE_READ_WRITE")));
  ASSERT_NE(nullptr, client);
  // The discoveryTime of 2 in the locator reaches the discoverer as 2000, a change from seconds to
  // milliseconds. Being first in the journal shows that nothing is asked before the discoverer
  // exists.
  EXPECT_EQ("discoverer 2000 900000", access.journal.front());
  EXPECT_TRUE(has(access.journal, "password  "));  // the default password, a blank
  EXPECT_FALSE(client->isReadOnly());
  EXPECT_EQ("inst", str(client->getInstanceInfo()->getName()));
  // Not there: null, after one more discovery.
  FakeAccess again;
  // Installed last, this fake answers for the rest of the test. Its journal starts empty, so the
  // single search counted below belongs to the failed lookup alone.
  again.instances = {instance("inst")};
  EXPECT_EQ(nullptr, KovRepoFactory::newClient(MBasicString("kovcr@other")));
  EXPECT_EQ(1, count(again.journal, "discoverInstances"));
  // Without a user a client is read-only whatever was asked.
  std::unique_ptr<KovRepoClient> reader(
      KovRepoFactory::newClient(MBasicString("kovcr@inst:accessType=CLIENT_USAGE_READ_WRITE:password=pw")));
  EXPECT_TRUE(reader->isReadOnly());
  EXPECT_TRUE(has(again.journal, "password pw"));
}

TEST(FactoryServers, KnownInstancesDefaultsAndFilters) {
  FakeAccess access;
  access.instances = {instance("one"), instance("two", "srv", "TRUE"), instance("three", "srv", "true")};
  {
    KovRepoFactory factory(nullptr);
    factory.updateRemoteInstanceInfo();
    std::unique_ptr<MList<KovRepoInstanceInfo>> known(factory.getKnownInstances());
    std::vector<std::string> defaults;
    for (const KovRepoInstanceInfo& i : *known) {
      // The factory may know instances of other types as well; only the remote ones come from the
      // fake, so only they are compared.
      if (str(i.getProperty(KovRepoInstanceInfo::INSTANCE_TYPE)) == "remoteQV") {
        defaults.push_back(str(i.getName()) + "=" + str(i.getProperty(KovRepoInstanceInfo::IS_DEFAULT)));
      }
    }
    // The first instance marked as default wins, whatever the case of the mark: two keeps its
    // "TRUE", three is set from "true" to "false", and one, which has no mark, is left without
    // one.
    EXPECT_EQ((std::vector<std::string>{"one=", "two=TRUE", "three=false"}), defaults);
    std::unique_ptr<KovRepoInstanceInfo> def(factory.getDefaultInstance());
    EXPECT_EQ("two", str(def->getName()));
  }
  // Takes effect for the factories made from here on, since the earlier discoverer had its own
  // copy.
  access.instances = {instance("one"), instance("two")};
  {
    KovRepoFactory factory(nullptr);
    std::unique_ptr<KovRepoInstanceInfo> def(factory.getDefaultInstance());
    // Without any mark the first instance found serves as the default.
    EXPECT_EQ("one", str(def->getName()));
    // Lookups ignore the case of the name and search again for a name not known.
    std::unique_ptr<KovRepoInstanceInfo> found(factory.getInstanceByName("TWO", "REMOTEqv"));
    ASSERT_NE(nullptr, found);
    // Taken after the lookups above, so their searches do not count.
    const int before = count(access.journal, "discoverInstances");
    EXPECT_EQ(nullptr, factory.getInstanceByName("none", "remoteQV"));
    // The same name is asked for twice to show that a miss is not remembered. Each of the two
    // lookups searches again, hence before + 2.
    EXPECT_EQ(nullptr, factory.getInstanceByName("none", "remoteQV"));
    EXPECT_EQ(before + 2, count(access.journal, "discoverInstances"));
    // The name alone is not enough: one is known, but not with this type.
    EXPECT_EQ(nullptr, factory.getInstanceByName("one", "elsewhere"));
  }

  struct Filter {
    const char* value;
    bool localOnly;
    bool remoteOnly;
  };
  // The word for local instances must be in small letters, while the word for remote ones is taken
  // in any case shown here. "LOCAL" therefore filters nothing and acts like "all", and the two
  // remote instances stay visible.
  for (const Filter& f : {Filter{"all", false, false}, Filter{"local", true, false}, Filter{"LOCAL", false, false},
                          Filter{"REMOTE", false, true}, Filter{"remote", false, true}}) {
    SCOPED_TRACE(f.value);
    KovRepoInstanceInfo settings;
    settings.setProperty(KovRepoFactory::INSTANCE_FILTER, f.value);
    // A folder that does not exist keeps local instances of the machine out, so the sizes below
    // are exactly 0 or 2.
    settings.setProperty(KovRepoFactory::LOCAL_INSTANCE_DIR, "/no/such/folder");
    KovRepoFactory factory(&settings);
    EXPECT_EQ(f.localOnly, factory.localInstancesOnly());
    EXPECT_EQ(f.remoteOnly, factory.remoteInstancesOnly());
    std::unique_ptr<MList<KovRepoInstanceInfo>> known(factory.getKnownInstances());
    EXPECT_EQ(f.localOnly ? 0u : 2u, known->size());
    std::unique_ptr<MList<KovRepoServerInfo>> servers(factory.getKnownServers());
    // With local instances only, the result is null and not an empty list. Otherwise there is a
    // list, although the fake has no servers to put in it, so callers must check for null.
    EXPECT_EQ(f.localOnly, servers == nullptr);
  }
  KovRepoInstanceInfo none;
  none.setProperty(KovRepoFactory::INSTANCE_FILTER, "local");
  none.setProperty(KovRepoFactory::LOCAL_INSTANCE_DIR, "/no/such/folder");
  KovRepoFactory localOnly(&none);
  // The filter excludes remote instances and the folder holds no local ones, so nothing is left to
  // choose from. The delete frees the result should the call return one after all.
  EXPECT_EQ("OperationFailedException: no default instance available",
            repoFailure([&] { delete localOnly.getDefaultInstance(); }));
}

// A name may have up to 64 characters; a blank, a dot, a slash or a byte outside ASCII makes it
// invalid. The check comes before the discoverer is asked, and the name is quoted in the message.
TEST(FactoryServers, AdministrationChecksNames) {
  FakeAccess access;
  KovRepoFactory factory(nullptr);
  KovRepoServerInfo srv = server("srv");
  const std::string tooLong(65, 'a');
  for (const std::string& bad : {tooLong, std::string("a b"), std::string("a.b"), std::string("caf\xC3\xA9"),
                                 std::string("../../etc/x")}) {
    SCOPED_TRACE(bad);
    KovRepoInstanceInfo info = instance(bad.c_str());
    const std::string message = "instance name \"" + bad + "\" is invalid";
    // Creation reports the bad name as a plain RepoException, while the other operations use
    // OperationFailedException with the same words. Callers that tell the two types apart depend
    // on this.
    EXPECT_EQ("RepoException: " + message, repoFailure([&] { factory.createNewInstance(&srv, nullptr, &info, nullptr); }));
    // The three operations share one signature, so a pointer to member can run them in one loop.
    // Copying takes two infos and has its own checks below, whose message says which of the two
    // names is wrong.
    for (auto op : {&KovRepoFactory::modifyInstance, &KovRepoFactory::stopInstance, &KovRepoFactory::deleteInstance}) {
      EXPECT_EQ("OperationFailedException: " + message, repoFailure([&] { (factory.*op)(&srv, nullptr, &info); }));
    }
    // Without a server the name reaches no file either.
    EXPECT_EQ("OperationFailedException: " + message, repoFailure([&] { factory.deleteInstance(nullptr, nullptr, &info); }));
    KovRepoInstanceInfo good = instance("good");
    EXPECT_EQ("OperationFailedException: source " + message,
              repoFailure([&] { factory.copyInstance(&srv, nullptr, &info, &good); }));
    EXPECT_EQ("OperationFailedException: destination " + message,
              repoFailure([&] { factory.copyInstance(&srv, nullptr, &good, &info); }));
  }
  // The boundary from the other side: 64 characters pass where 65 were refused above.
  KovRepoInstanceInfo longest = instance(std::string(64, 'a').c_str());
  factory.createNewInstance(&srv, nullptr, &longest, nullptr);
  // Creation accepts a null info and supplies the name repoinstance itself, whereas modifyInstance
  // refuses one below.
  factory.createNewInstance(&srv, nullptr, nullptr, nullptr);
  EXPECT_TRUE(has(access.journal, "create " + std::string(64, 'a')));
  EXPECT_TRUE(has(access.journal, "create repoinstance"));

  KovRepoInstanceInfo nameless;
  // A name that was never set has its own message and is not reported as an invalid one.
  EXPECT_EQ("OperationFailedException: instance name is missing",
            repoFailure([&] { factory.deleteInstance(&srv, nullptr, &nameless); }));
  EXPECT_EQ("OperationFailedException: instance information is missing",
            repoFailure([&] { factory.modifyInstance(&srv, nullptr, nullptr); }));
  KovRepoInstanceInfo same = instance("x");
  EXPECT_EQ("OperationFailedException: source and destination instance names are the same",
            repoFailure([&] { factory.copyInstance(&srv, nullptr, &same, &same); }));
  // A null server stands for a local instance. The name x is valid, so the refusal is due to the
  // missing server and not to the name check.
  EXPECT_EQ("OperationFailedException: stop not supported for a local instance",
            repoFailure([&] { factory.stopInstance(nullptr, nullptr, &same); }));
  EXPECT_EQ("OperationFailedException: start not supported for a local instance",
            repoFailure([&] { factory.startInstance(nullptr, nullptr, "x"); }));
}

// The factory merges the two infos before it calls the discoverer. A key that is missing or empty
// in the destination takes the value of the source, and a filled one stays: the description and
// server name come from src, while the encoding remains ISO-8859-1.
TEST(FactoryServers, CopyFillsTheDestinationsEmptyKeysFromTheSource) {
  FakeAccess access;
  KovRepoFactory factory(nullptr);
  KovRepoServerInfo srv = server("srv");
  KovRepoInstanceInfo source = instance("src");
  source.setProperty(KovRepoInstanceInfo::DESCRIPTION, "from the source");
  source.setProperty(KovRepoInstanceInfo::ENCODING, "UTF-8");
  KovRepoInstanceInfo destination;
  destination.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "dst");
  // Set but empty on purpose, to show that an empty value counts as missing.
  destination.setProperty(KovRepoInstanceInfo::DESCRIPTION, "");
  destination.setProperty(KovRepoInstanceInfo::ENCODING, "ISO-8859-1");
  factory.copyInstance(&srv, nullptr, &source, &destination);
  const KovRepoInstanceInfo& copied = access.discoverer->copied;
  EXPECT_EQ("dst", str(copied.getName()));
  EXPECT_EQ("from the source", str(copied.getProperty(KovRepoInstanceInfo::DESCRIPTION)));
  EXPECT_EQ("ISO-8859-1", str(copied.getProperty(KovRepoInstanceInfo::ENCODING)));
  EXPECT_EQ("srv", str(copied.getProperty(KovRepoInstanceInfo::SERVER_NAME)));
  // The copy is known at once.
  std::unique_ptr<KovRepoInstanceInfo> known(factory.getInstanceByName("dst", "remoteQV"));
  // The fake does not report dst in a search, so the lookup can succeed only because copyInstance
  // entered it among the factory's known instances.
  EXPECT_NE(nullptr, known);
}

// Follows one server through successive sign-ins. The right to administer is asked for when the
// user signs in and kept with that sign-in, so a change of admin in the discoverer has no effect
// until authentication is called again.
TEST(FactoryServers, SecuredServerAdministrationAndSignIn) {
  FakeAccess access;
  // The server name is used by this test only, because sign-ins are kept in RepoFactoryUsers,
  // outside the factory, and those of another test could otherwise count here.
  access.servers = {server("sec-admin", "true"), server("plain")};
  KovRepoFactory factory(nullptr);
  KovRepoServerInfo secured = server("sec-admin", "true");
  KovRepoInstanceInfo info = instance("x", "sec-admin");

  // No one signed in: administration is refused; create reports a plain RepoException.
  const std::string admin = "createNewInstance operation requires admin user privileges";
  EXPECT_EQ("RepoException: " + admin, repoFailure([&] { factory.deleteInstance(&secured, nullptr, &info); }));
  // The text from repoFailure begins with "RepoException" for a RepoSecurityException too, so the
  // type itself has to be checked with handlers.
  try {
    factory.deleteInstance(&secured, nullptr, &info);
  } catch (const RepoSecurityException&) {
  } catch (...) {
    ADD_FAILURE() << "not a RepoSecurityException";
  }
  try {
    // The opposite check: creation must give the same message without the more specific type. That
    // handler stands first, as one for the general type would also take exceptions derived from
    // it.
    factory.createNewInstance(&secured, nullptr, &info, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const RepoSecurityException&) {
    ADD_FAILURE() << "a RepoSecurityException";
  } catch (const RepoException& e) {
    EXPECT_EQ(admin, str(e.getMessage()));
  }
  // Stopping and starting need no administrator and go on without a statement.
  factory.stopInstance(&secured, nullptr, &info);
  factory.startInstance(&secured, nullptr, "x");
  EXPECT_TRUE(has(access.journal, "stop x"));
  EXPECT_TRUE(has(access.journal, "start x"));

  // A user without the right, then the same user with it: the newer sign-in counts.
  access.discoverer->admin = false;
  factory.authentication(secured, "ann", "pw");
  // Already in the journal before any administration is tried, which shows that the right is asked
  // for during the sign-in. The resource is built from the server name.
  EXPECT_TRUE(has(access.journal, "authorized? kovcr@sec-admin/|Repo_ADMIN"));
  EXPECT_EQ("RepoException: " + admin, repoFailure([&] { factory.deleteInstance(&secured, nullptr, &info); }));
  factory.stopInstance(&secured, nullptr, &info);
  // The caller passed null, so the statement seen here is the one kept from ann's sign-in. Lacking
  // the administrator's right does not keep it from being used for stopping.
  EXPECT_TRUE(has(access.journal, "stop x with statement"));
  access.discoverer->admin = true;
  factory.authentication(secured, "ann", "pw");
  factory.deleteInstance(&secured, nullptr, &info);
  EXPECT_TRUE(has(access.journal, "delete x with statement"));
  // A right taken away is gone with the next sign-in.
  access.discoverer->admin = false;
  factory.authentication(secured, "ann", "pw");
  EXPECT_EQ("RepoException: " + admin, repoFailure([&] { factory.modifyInstance(&secured, nullptr, &info); }));

  // A server without security passes the caller's statement (here none) on.
  KovRepoServerInfo plain = server("plain");
  // The server argument decides, not the server named in info, which is still sec-admin. The
  // statement kept for ann is not added, as the entry without "with statement" shows.
  factory.deleteInstance(&plain, nullptr, &info);
  EXPECT_TRUE(has(access.journal, "delete x"));
}

TEST(FactoryServers, Authentication) {
  FakeAccess access;
  KovRepoFactory factory(nullptr);
  // Sign-ins of earlier tests may still be stored, so the test compares with this starting count
  // and not with zero.
  const unsigned int users = RepoFactoryUsers::size();

  KovRepoServerInfo off = server("auth-off", "false");
  factory.authentication(off, "", "");  // exactly "false": nothing at all
  EXPECT_EQ(users, RepoFactoryUsers::size());

  KovRepoServerInfo capitals = server("auth-caps", "FALSE");
  factory.authentication(capitals, "bob", "pw");
  EXPECT_TRUE(has(access.journal, "authenticate bob"));
  EXPECT_EQ(users + 1, RepoFactoryUsers::size());
  // An empty password is refused although the service would accept it: the fake is not set to
  // refuse yet.
  EXPECT_EQ("RepoException: User and password must be filled",
            repoFailure([&] { factory.authentication(capitals, "bob", ""); }));
  KovRepoServerInfo unnamed = server("", "true");
  EXPECT_EQ("RepoException: Server name is required for security",
            repoFailure([&] { factory.authentication(unnamed, "bob", "pw"); }));
  access.discoverer->refuse = true;
  EXPECT_EQ("RepoException: Invalid user or Password, can't connect to repository",
            repoFailure([&] { factory.authentication(capitals, "eve", "bad"); }));
  // Neither the incomplete calls nor the refused user left an entry; only bob's successful sign-in
  // counts.
  EXPECT_EQ(users + 1, RepoFactoryUsers::size());

  KovRepoInstanceInfo statementless;
  EXPECT_EQ("RepoException: Auth cannot be NULL in isAuthorize",
            repoFailure([&] { factory.isAuthorize(capitals, "r", nullptr); }));
  FakeStatement statement("bob");
  // The resource is empty here and the statement is present. The wording is shorter than for a
  // missing statement, where "in isAuthorize" follows, so the two cases can be told apart.
  EXPECT_EQ("RepoException: Auth cannot be NULL", repoFailure([&] { factory.isAuthorize(capitals, "", &statement); }));

  // Asking the security service itself ("TRUE" is not "true"): refused without a user.
  KovRepoInstanceInfo direct;
  direct.setProperty(KovRepoFactory::SECURITY_USE_WQE, "TRUE");
  KovRepoFactory own(&direct);
  EXPECT_EQ("RepoException: Invalid user or Password, can't connect to repository",
            repoFailure([&] { own.validateAuth("", "pw", capitals); }));
}

TEST(FactoryServers, ClientsOfSecuredInstances) {
  FakeAccess access;
  access.servers = {server("sec-client", "true")};
  access.session = kSession;
  KovRepoFactory factory(nullptr);
  KovRepoInstanceInfo info = instance("inst", "sec-client");
  // In the instance's flag the case does not matter: "True" leads to a sign-in before the client
  // is handed out.
  info.setProperty(KovRepoInstanceInfo::IS_SECURITY_ENABLED, "True");
  std::unique_ptr<KovRepoClient> client(factory.newClient(gn("ann"), "pw", &info, 3, 0));
  EXPECT_TRUE(has(access.journal, "authenticate ann"));
  ASSERT_NE(nullptr, client->getAuthStatement());
  // The client gives the statement as a void*, so it is cast back to the type it was converted
  // from before its reference is released.
  kovSecBaseObject::release(static_cast<kovSecAuthenticationStatement*>(client->getAuthStatement()));

  access.discoverer->refuse = true;
  EXPECT_EQ("RepoException: Invalid user or Password, can't connect to repository",
            repoFailure([&] { factory.newClient(gn("ann"), "bad", &info, 3, 0); }));
  // With this key a refused sign-in no longer stops newClient. The same bad password that threw
  // above now gives a client, but one without a statement.
  info.setProperty(KovRepoInstanceInfo::CHECK_SECURITY_ONLY_ON_POLICY_MANAGEMENT, "TRUE");
  std::unique_ptr<KovRepoClient> anyway(factory.newClient(gn("ann"), "bad", &info, 3, 0));
  EXPECT_EQ(nullptr, anyway->getAuthStatement());

  // A server the factory does not know is refused, not gone on without.
  KovRepoInstanceInfo elsewhere = instance("inst", "unknown-server");
  elsewhere.setProperty(KovRepoInstanceInfo::IS_SECURITY_ENABLED, "true");
  EXPECT_EQ("RepoException: Server unknown-server is not a known repository server",
            repoFailure([&] { factory.newClient(gn("ann"), "pw", &elsewhere, 3, 0); }));

  // Passwords handed over untyped: 254 characters pass, 255 do not.
  info.remove(KovRepoInstanceInfo::IS_SECURITY_ENABLED);
  // The discoverer still refuses sign-ins, but the security key has been removed, so none is
  // tried. As 254 characters pass under the same settings, the failure at 255 comes from the
  // length alone.
  std::string password(254, 'p');
  std::unique_ptr<KovRepoClient> fits(factory.newClient(gn("ann"), static_cast<void*>(&password[0]), &info, 3, 0));
  EXPECT_NE(nullptr, fits);
  // Appending may move the text to another place in memory, so the next call takes the address
  // anew.
  password += "p";
  EXPECT_EQ("RepoException: Invalid user or Password, can't connect to repository",
            repoFailure([&] { factory.newClient(gn("ann"), static_cast<void*>(&password[0]), &info, 3, 0); }));
}

namespace {

// A principal whose authentication the service grants at once, with the flags the
// callback carried.
class GrantingPrincipal : public FakePrincipal {
 public:
  using FakePrincipal::FakePrincipal;
  // Answers within the call: status, statement and return value are all set before it comes back,
  // and the factory takes this combination as a granted sign-in. The reference of the new
  // statement passes to the factory through the callback.
  kovSecStatus authenticate(kovSecCallback* callback, const void*, unsigned int) override {
    flagsSeen = callback->flags;
    callback->status = 2;
    callback->statement = new FakeStatement(getName());
    return 0;
  }
  // Static because the factory creates the principals through the context, so the test has no
  // object of its own to ask.
  static unsigned int flagsSeen;
};
unsigned int GrantingPrincipal::flagsSeen = 0;

class GrantingContext : public FakeContext {
 public:
  // The only change to the fake context: the principals that the factory asks for are ones that
  // grant the sign-in.
  kovSecPrincipal* newkovSecPrincipal(const char* name) override { return new GrantingPrincipal(name); }
};

// What the opener was given, and what it answers.
struct Opened {
  int calls = 0;
  std::string subject, timeout, service;
  unsigned int flags = 0;
  int status = 0;
  int callbackStatus = 0;
} opened;

// Can fail in two ways that the factory reports differently. A non-zero status is returned before
// a context is made, while a callbackStatus travels in the callback although the call returns 0
// with a context.
int openContext(kovSecContext** context, kovSecProperties* properties, kovSecCallback* callback) {
  ++opened.calls;
  opened.subject = properties->getProperty("security.Subject");
  opened.timeout = properties->getProperty("security.Timeout");
  opened.service = properties->getProperty("security.service");
  opened.flags = callback->flags;
  callback->status = opened.callbackStatus;
  if (opened.status != 0) return opened.status;
  *context = new GrantingContext();
  return 0;
}

}  // namespace

// Signing in with the security service itself, through the context opener the security
// library installs: its settings, the callback's flags, and the statement handed back.
TEST(FactoryServers, SigningInWithTheSecurityServiceItself) {
  // Setting an opener returns the one before it. It is kept to be put back at the end, because the
  // opener is shared by all factories, and passing null leaves none for the first part of the
  // test.
  const KovRepoFactory::SecurityContextOpener library = KovRepoFactory::setSecurityContextOpener(nullptr);
  // The security library installs its opener when it is loaded.
  EXPECT_NE(nullptr, library);
  KovRepoInstanceInfo settings;
  // Sends sign-ins to the security service itself and not through a discoverer, so this test needs
  // no FakeAccess.
  settings.setProperty(KovRepoFactory::SECURITY_USE_WQE, "false");
  settings.setProperty(KovRepoFactory::DISCOVERY_SUBJECT, "my.discovery");
  settings.setProperty(KovRepoFactory::QV_SERVICE, "7600");
  KovRepoServerInfo secured = server("direct", "true");
  {
    KovRepoFactory without(&settings);
    EXPECT_EQ("RepoException: Security initialization error: this library has no client of the security service",
              repoFailure([&] { without.validateAuth("ann", "pw", secured); }));
  }
  KovRepoFactory::setSecurityContextOpener(openContext);
  {
    opened = Opened();
    opened.status = 3;
    KovRepoFactory refused(&settings);
    EXPECT_EQ("RepoException: Security initialization error",
              repoFailure([&] { refused.validateAuth("ann", "pw", secured); }));
    opened = Opened();
    opened.callbackStatus = 4;
    // The same factory as for the failure above. That a different error appears shows that a
    // failed opening is not remembered: the opener is called again at the next sign-in.
    EXPECT_EQ("RepoException: Security initialization failed with error : 4",
              repoFailure([&] { refused.validateAuth("ann", "pw", secured); }));
  }
  opened = Opened();
  KovRepoFactory factory(&settings);
  kovSecAuthenticationStatement* statement =
      static_cast<kovSecAuthenticationStatement*>(factory.validateAuth("ann", "pw", secured));
  ASSERT_NE(nullptr, statement);
  EXPECT_STREQ("ann", statement->getPrincipalName());
  EXPECT_EQ(1, countOf(statement));  // the caller's one reference
  // Built from the discovery subject: my.discovery with .security appended. The service comes from
  // the bus setting in the same way, unchanged as 7600.
  EXPECT_EQ("my.discovery.security", opened.subject);
  EXPECT_EQ("40000", opened.timeout);
  EXPECT_EQ("7600", opened.service);
  EXPECT_EQ(4u, opened.flags);
  // The flags at authentication differ from those at opening, so the factory has to set them for
  // each of the two steps.
  EXPECT_EQ(29u, GrantingPrincipal::flagsSeen);
  statement->release();
  // The context is made once for the factory's life.
  kovSecBaseObject::release(static_cast<kovSecAuthenticationStatement*>(factory.validateAuth("bob", "pw", secured)));
  EXPECT_EQ(1, opened.calls);
  KovRepoFactory::setSecurityContextOpener(library);
}
