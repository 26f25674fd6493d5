// The default start from a local repository instance file, with no repository server
// and no bus daemon: the connection, the client variables, the configuration read in its
// order, the classes resolved before the adapter's hook, and the repository variables.
#include "AppRepository.h"
#include "AppTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/runtime/MSDKAppImpl.h"
#include "app/MStartUp.h"
#include "config/MConfigDeserializer.h"
#include "config/MProperties.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "repo/MGlobalName.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using apptest::Args;
using apptest::LocalRepository;
using apptest::TestApp;
using testsupport::raisedBy;

namespace {

// Shared by the nodes that addClasses writes and by the attribute types that refer to them, so
// both spell the same path: "i4" gives /kovra/public/scalar/yx/i4.
const std::string kScalar = "/kovra/public/scalar/yx/";

// The name is appended as plain text but the type as an MGlobalName, a reference to the scalar's
// node.
KovRepoAssoc attribute(const char* name, const std::string& type) {
  KovRepoAssoc a;
  a.append(MBasicString("name"), MBasicString(name));
  a.append(MBasicString("attributeType"), MGlobalName(MBasicString(type.c_str())));
  return a;
}

// An instance with two classes (Order extends Base) and a configuration node for
// "TestApp" at /kovra/private/adapter/inst that loads them; a global variable "Region".
struct Instance {
  // The classes go first, and addClasses destroys its client on return, so the file is unlocked
  // when addConfiguration writes. With withDocument false the configuration node still exists but
  // holds "OtherApp", so an adapter named TestApp connects and then finds no element of its own.
  explicit Instance(const char* encoding = nullptr, bool withDocument = true) : repository(encoding) {
    addClasses();
    repository.addConfiguration("/kovra/private/adapter/inst", withDocument ? "TestApp" : "OtherApp",
                                LocalRepository::loadingClassesOf("/app/class"));
  }
  // One writer at a time: the instance file is locked while a writing client lives.
  void addClasses() {
    std::unique_ptr<KovRepoClient> client = repository.client();
    for (const char* scalar : {"string", "i4"}) {
      KovRepoAssoc kind;
      kind.append(MBasicString("kind"), MBasicString("scalar"));
      LocalRepository::put(*client, kScalar + scalar, kind);
    }
    KovRepoAssoc base;
    base.append(MBasicString("name"), MBasicString("/app/class/Base"));
    base.append(MBasicString("attribute"), attribute("id", kScalar + "i4"));
    LocalRepository::put(*client, "/app/class/Base", base);
    KovRepoAssoc order;
    order.append(MBasicString("name"), MBasicString("/app/class/Order"));
    // Order declares only "item" itself. "id" can reach it only through this reference to Base,
    // which is how the first test recognises resolved inheritance.
    order.append(MBasicString("superclass"), MGlobalName(MBasicString("/app/class/Base")));
    order.append(MBasicString("attribute"), attribute("item", kScalar + "string"));
    LocalRepository::put(*client, "/app/class/Order", order);
    client->setGlobalVar("Region", "north");
    // One commit covers the scalars, both classes and the variable; without it the adapter would
    // have nothing of them to read.
    client->commit();
  }
  // Properties of an adapter started from this instance, with an optional command line.
  void fill(MAppProperties& properties, Args* args = nullptr) const {
    // fillValid comes first so that the instance's locator replaces whatever it set. A test that
    // wants another locator must set it after calling fill.
    apptest::fillValid(properties);
    properties.setRepoURL(repository.locator().c_str());
    if (args != nullptr) properties.setCommandLine(args->argc(), args->argv());
  }

  LocalRepository repository;
};

// Walks the registered names only and requests no description, so the check itself cannot cause a
// class to be loaded.
bool hasClass(const MClassRegistry& registry, const char* name) {
  for (const MBasicString& each : *registry.getClassNames()) {
    if (each == name) return true;
  }
  return false;
}

std::string description(const MException& e) { return e.getDescription(0).c_str(); }

// The size test must come first: with a tail longer than the text the unsigned subtraction would
// wrap and compare would throw. For "abc TestApp" and " TestApp" the sizes are 11 and 8, so 8
// characters are compared from position 3.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(StartFromRepository, StartsToState4WithTheClassesResolvedBeforeTheHook) {
  Instance instance;
  // The adapter names the repository file in its properties file only.
  const std::string propertiesFile = instance.repository.folder + "/adapter.properties";
  {
    std::ofstream file(propertiesFile);
    file << "kovra.repoURL=" << instance.repository.locator() << "\nkovra.configURL=inst\n";
  }
  MAppProperties properties;
  apptest::fillValid(properties);
  // Both are blanked after fillValid, so the values the start uses can come only from the file
  // named on the command line.
  properties.setRepoURL("");
  properties.setConfigURL("");
  Args args{"prog", "-system:propfile", propertiesFile.c_str()};
  properties.setCommandLine(args.argc(), args.argv());
  // Checked before any application exists: setCommandLine itself has already read the properties
  // file.
  ASSERT_EQ(properties.getRepoURL(), MBasicString(instance.repository.locator().c_str()));
  TestApp app(&properties);
  bool resolved = false;
  int stateInHook = 0;
  // The hook runs inside start, at state 3, and hands its findings out through the captured
  // variables. An ASSERT here leaves only the lambda, but "resolved" then stays false and the
  // check after start fails as well.
  app.onInit = [&](TestApp& self) {
    stateInHook = self.getState();
    MClassRegistry* registry = self.getClassRegistry();
    ASSERT_NE(registry, nullptr);
    // This must precede getClassDescription below, since a lookup by name might itself bring the
    // class in and hide that it was not read with the configuration.
    EXPECT_TRUE(hasClass(*registry, "/app/class/Order")) << "read with the configuration, not on demand";
    const MModeledClassDescription* order =
        MModeledClassDescription::downCast(registry->getClassDescription("/app/class/Order"));
    ASSERT_NE(order, nullptr);
    resolved = order->getAttribute(MBasicString("id")) != nullptr;
  };
  app.start(0);
  EXPECT_EQ(app.getState(), 4);
  EXPECT_EQ(stateInHook, 3);
  EXPECT_TRUE(resolved) << "the inherited attribute is there: inheritance was resolved";
  EXPECT_NE(app.getPropertiesRegistry(), nullptr);
  ASSERT_NE(app.getConfigProperties(), nullptr);
  // The application holds a configuration object of its own, distinct from the one in the
  // properties it was given.
  EXPECT_NE(app.getConfigProperties(), properties.getConfigProperties());
  MConfigDeserializer* reader = app.getConfigDeserializer();
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->isDeserializable(MPropertySource(*app.getConfigProperties(), "TestApp", "", 114)));
  // The start's own component reader made the start-up record, with its defaults.
  ASSERT_NE(app.getStartUp(), nullptr);
  EXPECT_EQ(static_cast<MComponent*>(app.getStartUp()), app.getComponentByName("^StartUpComponent^"));
  EXPECT_TRUE(app.getStartUp()->shouldDisplayBanner());

  EXPECT_EQ(app.getClientVariable("InstanceId"), MBasicString("inst"));
  EXPECT_EQ(app.getClientVariable("AppName"), MBasicString("TestApp"));
  EXPECT_EQ(app.getGlobalVariable("Region"), MBasicString("north"));
  MMap<MBasicString, MBasicString> globals(11);
  globals.put("Region", "south", 1);
  EXPECT_TRUE(app.getGlobalVariables(globals));
  EXPECT_EQ(*globals.get("Region"), MBasicString("north")) << "an entry of the same name is replaced";
  MMap<MBasicString, MBasicString> clients(11);
  EXPECT_TRUE(app.getClientVariables(clients));
  ASSERT_NE(clients.get("AppName"), nullptr);

  // With a repository connected, an undefined name raises an error; the thin body in the last test
  // returns an empty string instead.
  const MException unknown = raisedBy([&] { app.getGlobalVariable("Nope"); });
  EXPECT_TRUE(unknown.isCode(M_ERR_CONFIG_REPOSITORY_GENERAL));
  EXPECT_TRUE(endsWith(description(unknown), "Substitution Variable Nope not defined")) << description(unknown);
  EXPECT_TRUE(raisedBy([&] { app.getClientVariable("Nope"); }).isCode(M_ERR_CONFIG_REPOSITORY_GENERAL));

  app.stop();
  EXPECT_EQ(app.getState(), 6);
  // A restart connects and reads anew.
  app.start(0);
  EXPECT_EQ(app.getState(), 4);
  EXPECT_EQ(app.getGlobalVariable("Region"), MBasicString("north"));
  app.stop();
}

// Zone is given three times: "fromFile" in the properties text, then "first" and "second" on the
// command line, and "second" remains. InstanceId=mine replaces the automatic client variable only,
// so getInstanceId still answers "inst". AppName is not overridden and keeps its automatic value.
TEST(StartFromRepository, ClientVariablesComeAfterTheAutomaticOnesAndTheLaterWins) {
  Instance instance;
  MAppProperties properties;
  const std::string fileText = "kovra.clientvar.Zone=fromFile\n";
  properties.parsePropertiesText(fileText.c_str(), static_cast<unsigned long>(fileText.size()));
  Args args{"prog", "-system:clientVar", "InstanceId=mine", "-system:clientVar", "Zone=first",
            "-system:clientVar", "Zone=second"};
  instance.fill(properties, &args);
  TestApp app(&properties);
  app.start(0);
  EXPECT_EQ(app.getInstanceId(), MBasicString("inst"));
  EXPECT_EQ(app.getClientVariable("InstanceId"), MBasicString("mine"));
  EXPECT_EQ(app.getClientVariable("Zone"), MBasicString("second"));
  EXPECT_EQ(app.getClientVariable("AppName"), MBasicString("TestApp"));
  app.stop();
}

// Each start here must raise its error with nothing printed and leave the application at state 1;
// in the table cases the hook count must stay 0 too.
TEST(StartFromRepository, StartsThatFailBeforeTheConfigurationIsReadPrintNoBanner) {
  Instance instance;
  const struct {
    const char* what;
    const char* locator;  // null: the instance's
    const char* clientVar;
    const char* code;
    const char* tail;
  } cases[] = {
      {"an empty locator", "", nullptr, M_ERR_CONFIG_REPOSITORY_CONNECTION,
       "\"kovra.repoURL\" or the option \"-system:repourl\""},
      {"a blank in a client variable's name", nullptr, "bad name=1", M_ERR_CONFIG_REPOSITORY_GENERAL,
       "May not have white space in variable names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MAppProperties properties;
    // A case without a variable of its own gets the valid "ok=1", so its locator is the only thing
    // wrong.
    Args args{"prog", "-system:clientVar", c.clientVar != nullptr ? c.clientVar : "ok=1"};
    instance.fill(properties, &args);
    // Null keeps the locator that fill has set, while the empty string is not null and replaces
    // it.
    if (c.locator != nullptr) properties.setRepoURL(c.locator);
    TestApp app(&properties);
    testing::internal::CaptureStdout();
    const MException raised = raisedBy([&] { app.start(0); });
    // raisedBy catches the exception, so this call is reached and ends the capture. Googletest
    // allows one stdout capture at a time, and the next case starts another.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(raised.isCode(c.code)) << description(raised);
    EXPECT_NE(description(raised).find(c.tail), std::string::npos) << description(raised);
    EXPECT_EQ(app.getState(), 1);
    EXPECT_EQ(app.initializations, 0);
  }

  // A locator naming a file that is not there opens no repository either.
  MAppProperties properties;
  instance.fill(properties);
  // The folder exists and only the file is missing. The error must quote the whole locator, prefix
  // included.
  const std::string missing = "localrepo@" + instance.repository.folder + "/none.dat";
  properties.setRepoURL(missing.c_str());
  TestApp app(&properties);
  testing::internal::CaptureStdout();
  const MException raised = raisedBy([&] { app.start(0); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(raised.isCode(M_ERR_CONFIG_REPOSITORY_CONNECTION)) << description(raised);
  EXPECT_NE(description(raised).find("Could not connect to Repository \"" + missing + "\""), std::string::npos)
      << description(raised);
  EXPECT_EQ(app.getState(), 1);
}

// The counterpart of the test above: the repository opens and the failure comes only when the
// element is looked for, so the banner is already printed. It must fail alike with and without an
// instance id on the command line.
TEST(StartFromRepository, AConfigurationWithoutTheDocumentElementFailsTheStartAfterTheBanner) {
  Instance instance(nullptr, false);
  // The cast gives both elements the type const char*; a bare nullptr beside a string literal
  // would leave the list's type undeducible.
  for (const char* instanceId : {static_cast<const char*>(nullptr), "given"}) {
    SCOPED_TRACE(instanceId != nullptr ? instanceId : "no instance id");
    MAppProperties properties;
    Args withId{"prog", "-system:instanceid", "given"};
    Args without{"prog"};
    instance.fill(properties, instanceId != nullptr ? &withId : &without);
    TestApp app(&properties);
    testing::internal::CaptureStdout();
    const MException raised = raisedBy([&] { app.start(0); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(raised.isCode(M_ERR_CONFIG_MISSING_DOC_NAME_TAG));
    // The element is looked for under the application's name, so the message ends in TestApp even
    // when the instance id is "given".
    EXPECT_TRUE(endsWith(description(raised), " TestApp")) << description(raised);
    EXPECT_NE(printed.find("Application:  TestApp"), std::string::npos);
    EXPECT_EQ(app.initializations, 0);
    EXPECT_FALSE(app.isValid());
  }
}

TEST(StartFromRepository, OnlyAnEncodingOfExactlyUtf8SwitchesUnicodeOn) {
  const struct {
    const char* encoding;
    unsigned char unicode;
  } cases[] = {{"UTF-8", 1}, {"utf-8", 0}, {"ISO8859-1", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    Instance instance(c.encoding);
    // Preset to the opposite of the expected value, so a start that leaves the flag alone fails:
    // for "UTF-8" it goes from 0 to 1, for "utf-8" from 1 to 0.
    MApp::s_bIsUnicode = c.unicode == 0 ? 1 : 0;
    MAppProperties properties;
    instance.fill(properties);
    TestApp app(&properties);
    app.start(0);
    EXPECT_EQ(MApp::s_bIsUnicode, c.unicode);
    app.stop();
  }
  // The flag is static and outlives the applications of this test, so it is put back to 0 for
  // later tests in the process.
  MApp::s_bIsUnicode = 0;
}

// With application type 1 the start still succeeds but there is no properties registry. Single
// lookups return empty strings, and the bulk getters return false and leave the caller's map as it
// was, with its one entry "kept".
TEST(StartFromRepository, TheThinBodyHasNoRepositoryVariables) {
  MAppProperties properties;
  apptest::fillValid(properties);
  properties.setAppType(1);
  TestApp app(&properties);
  app.start(0);
  EXPECT_EQ(app.getGlobalVariable("Region"), MBasicString());
  EXPECT_EQ(app.getClientVariable("AppName"), MBasicString());
  MMap<MBasicString, MBasicString> variables(11);
  variables.put("kept", "1", 1);
  EXPECT_FALSE(app.getGlobalVariables(variables));
  EXPECT_FALSE(app.getClientVariables(variables));
  EXPECT_EQ(variables.size(), 1u);
  EXPECT_EQ(app.getPropertiesRegistry(), nullptr);
  app.stop();
}
