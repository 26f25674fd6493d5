// Plug-ins: finding and opening the library, the entry point's answers, properties, and
// the body's steps that load, start, shut down and (with the registry) unload them.
#include "app/MPlugin.h"

#include "KovUtil/MErrorCodes.h"
#include "app/MApp.h"
#include "app/MComponentEnumerator.h"
#include "app/MComponentRegistry.h"
#include "app/runtime/MSDKAppImpl.h"
#include "support/RaisedBy.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using apptest::Args;
using apptest::TestApp;
using apptest::fillValid;
using testsupport::raisedBy;

// Loads real shared libraries from a test folder and checks what the application, its registry and
// the process make of them. The fixture enters that folder and hands out a started application
// whose command line a test may fill with plug-in names. Loading is driven either directly through
// loadPlugin and unloadPlugin or through the steps of the application body. Results are read from
// the component registry, from the process's memory map and from a journal kept in an environment
// variable, which has to be emptied between tests.
std::string text(const MException& e) { return e.getDescription(0).c_str(); }

// Whether a library of that file name is mapped into the process.
bool mapped(const std::string& file) {
  // Linux lists the file behind a mapping at the end of its line, so a path tail such as
  // "libplugtest/beta.so" is enough to find it.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(file) != std::string::npos) return true;
  }
  return false;
}

std::string takeJournal() {
  const char* journal = std::getenv("TEST_PLUGIN_JOURNAL");
  // Copied before the variable is unset, because the pointer from getenv may not outlive that
  // call. An unset variable reads as an empty journal.
  const std::string taken = journal != nullptr ? journal : "";
  unsetenv("TEST_PLUGIN_JOURNAL");
  return taken;
}

// A started thin application, in the folder that holds "libplugtest/".
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(m_cwd, sizeof m_cwd));
    // Names such as "plugtest/alpha" are relative, so they resolve only from this folder. TearDown
    // goes back to the folder saved in m_cwd.
    ASSERT_EQ(0, chdir(TEST_PLUGIN_PARENT));
    // Drops what an earlier test left behind, as the variable lasts as long as the process.
    takeJournal();
  }
  void TearDown() override { ASSERT_EQ(0, chdir(m_cwd)); }

  // Stopped when dropped, so the count of started applications goes back.
  struct Stopping {
    void operator()(TestApp* app) const {
      app->stop();
      delete app;
    }
  };
  typedef std::unique_ptr<TestApp, Stopping> StartedApp;

  StartedApp startedApp(std::initializer_list<const char*> args = {"adapter"}) {
    // Held by the fixture and not by this function, so the arguments are still there while the
    // test uses the returned application.
    m_args.reset(new Args(args));
    fillValid(m_properties);
    m_properties.setAppType(1);
    m_properties.setCommandLine(m_args->argc(), m_args->argv());
    StartedApp app(new TestApp(&m_properties));
    app->start(0);
    return app;
  }

  MAppProperties m_properties;
  std::unique_ptr<Args> m_args;
  char m_cwd[4096];
};

TEST_F(PluginTest, ANameIsTriedAsLibNameSoThenAsItIs) {
  auto app = startedApp();
  MPlugin* alpha = nullptr;
  // A null result means success; a failure comes back as an exception object. From
  // "plugtest/alpha" the first try is "libplugtest/alpha.so", while the component is registered
  // under the last part, "alpha".
  ASSERT_EQ(nullptr, loadPlugin(app.get(), "plugtest/alpha", &alpha));
  ASSERT_NE(nullptr, alpha);
  EXPECT_EQ(alpha, app->getComponentByName("alpha"));
  EXPECT_EQ(MBasicString("dll:plugtest/alpha"), alpha->getDescription());
  EXPECT_NE(nullptr, alpha->getDllHandle());

  MPlugin* beta = nullptr;
  // An absolute path with its suffix matches no file once "lib" and ".so" are put around it, so
  // this one is opened by the second try, as it is.
  const std::string path = std::string(TEST_PLUGIN_PARENT) + "/libplugtest/beta.so";
  ASSERT_EQ(nullptr, loadPlugin(app.get(), path.c_str(), &beta));
  EXPECT_EQ(MBasicString(path.c_str()), beta->getDllFile());
  EXPECT_TRUE(mapped("libplugtest/beta.so"));
  // Unloading takes the component out of the registry and also unmaps the library. A null plug-in
  // is accepted and gives no error.
  EXPECT_EQ(nullptr, unloadPlugin(beta));
  EXPECT_EQ(nullptr, app->getComponentByName("beta"));
  EXPECT_FALSE(mapped("libplugtest/beta.so"));
  EXPECT_EQ(nullptr, unloadPlugin(nullptr));
}

TEST_F(PluginTest, EveryFailureComesBackAsAnOwnedError) {
  auto app = startedApp();
  struct Case {
    const char* name;
    const char* code;
    std::string prefix;
  } cases[] = {
      {"nothere", M_ERR_PLUGIN_NOT_LOADED, "Unable to load plugin dll: nothere, nothere: "},
      {"plugtest/nosymbol", M_ERR_PLUGIN_NO_SYMBOL,
       "Unable to get symbol CreateNewPlugin from dll: plugtest/nosymbol, "},
      {"plugtest/failing", M_ERR_USAGE_NULL_PARAMETER, "NULL parameter passed: from the plug-in"},
      {"plugtest/empty", M_ERR_PLUGIN_NOT_LOADED, "Unable to load plugin dll: plugtest/empty"},
  };
  for (const Case& c : cases) {
    MPlugin* plugin = nullptr;
    // The caller owns the returned error, hence the unique_ptr.
    std::unique_ptr<MException> error(loadPlugin(app.get(), c.name, &plugin));
    ASSERT_NE(nullptr, error) << c.name;
    EXPECT_TRUE(error->isCode(c.code)) << c.name;
    // Just the start is compared, since the words of the system's loader may follow and differ
    // between systems.
    EXPECT_EQ(c.prefix, text(*error).substr(0, c.prefix.size())) << c.name;
    EXPECT_EQ(nullptr, plugin);
  }
  // The loader's own words follow the name: there must be some.
  MPlugin* plugin = nullptr;
  std::unique_ptr<MException> missing(loadPlugin(app.get(), "nothere", &plugin));
  EXPECT_GT(text(*missing).size(), std::string(cases[0].prefix).size());
  // The message speaks of the last try, the bare name, and not of the "lib" form tried before it.
  EXPECT_EQ(std::string::npos, text(*missing).find("libnothere"));
  // Without its entry point a library is closed again.
  EXPECT_FALSE(mapped("libplugtest/nosymbol.so"));
  // None of the four failures leaves a component behind.
  EXPECT_EQ(0, app->getComponentCount());
}

TEST_F(PluginTest, PropertiesAnswerEmptyForAnAbsentKey) {
  auto app = startedApp();
  MPlugin* plugin = nullptr;
  ASSERT_EQ(nullptr, loadPlugin(app.get(), "plugtest/alpha", &plugin));
  EXPECT_TRUE(plugin->setProperty("k", "v1"));
  // Setting a key again replaces its value, so the count stays at 1.
  plugin->setProperty("k", "v2");
  EXPECT_EQ(MBasicString("v2"), plugin->getProperty("k"));
  EXPECT_EQ(1, plugin->getPropertyCount());
  EXPECT_EQ(1, plugin->numProperties());
  // Filled beforehand to show that a failed lookup empties the output instead of leaving it alone.
  MBasicString value("stale");
  EXPECT_FALSE(plugin->getProperty("absent", value));
  EXPECT_TRUE(value.empty());
  EXPECT_TRUE(plugin->getProperty("absent").empty());
  std::unique_ptr<MEnumerator<MBasicString, MBasicString>> all(plugin->newPropertyEnumerator());
  MBasicString key;
  ASSERT_TRUE(all->next(key, value));
  EXPECT_EQ(MBasicString("k"), key);
  EXPECT_FALSE(all->next(key, value));
}

TEST_F(PluginTest, TheBodyLoadsInListOrderStartsInRegistryOrderAndTheRegistryUnloads) {
  {
    // Listed with beta first, in a block of its own, so that the application is gone before the
    // last two checks look at the memory map.
    auto app = startedApp({"adapter", "-system:plugin", "plugtest/beta", "-system:plugin", "plugtest/alpha"});
    MSDKAppImpl* body = MSDKAppImpl::downCast(app->getAppImpl());
    ASSERT_NE(nullptr, body);
    body->InitializePlugins();
    std::string order;
    MComponentEnumerator<MPlugin> plugins(app->getComponentRegistry());
    while (MPlugin* plugin = plugins.next()) order += std::string(plugin->getName().c_str()) + ";";
    // The registry's order is not fixed here: both are accepted, and the one found is used to
    // build the expected journal.
    EXPECT_TRUE(order == "alpha;beta;" || order == "beta;alpha;") << order;
    body->startPlugins();
    body->shutdownPlugins();
    std::string expected;
    // For the order "beta;alpha;" this builds
    // "start:beta;start:alpha;shutdown:beta;shutdown:alpha;", so shutdown runs in the same order
    // as start, not in reverse.
    for (const char* step : {"start:", "shutdown:"}) {
      size_t from = 0;
      for (size_t end; (end = order.find(';', from)) != std::string::npos; from = end + 1) {
        expected += step + order.substr(from, end - from + 1);
      }
    }
    EXPECT_EQ(expected, takeJournal());
    // Shutting down does not unload; the libraries go when the application is destroyed at the end
    // of this block.
    EXPECT_TRUE(mapped("libplugtest/alpha.so"));
  }
  EXPECT_FALSE(mapped("libplugtest/alpha.so"));
  EXPECT_FALSE(mapped("libplugtest/beta.so"));
}

TEST_F(PluginTest, AFailingNameStopsTheLoadingThere) {
  auto app = startedApp({"adapter", "-system:plugin", "plugtest/alpha", "-system:plugin", "nothere",
                         "-system:plugin", "plugtest/beta"});
  MSDKAppImpl* body = MSDKAppImpl::downCast(app->getAppImpl());
  const MException raised = raisedBy([&] { body->InitializePlugins(); });
  EXPECT_TRUE(raised.isCode(M_ERR_PLUGIN_NOT_LOADED));
  // Plug-ins loaded before the failing name stay registered, and those listed after it are not
  // tried.
  EXPECT_NE(nullptr, app->getComponentByName("alpha"));
  EXPECT_EQ(nullptr, app->getComponentByName("beta"));
}

}  // namespace
