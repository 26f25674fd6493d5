// The transformation plug-in chain on its own and on the sending and receiving paths,
// and plug-in libraries loaded by name.
#include "PubSubSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "app/MDataEvent.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "trace/AdvisoryTestSupport.h"
#include "transport/MPublisher.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using pubsubtest::BusApp;
using pubsubtest::KeepingListener;

std::string str(const MBasicString& s) { return s.c_str(); }

// Writes "<name>-<out|in>@<endpoint>" to a shared log; refuses or raises when told.
class RecordingPlugin : public MTransformationPlugin {
 public:
  // The log is borrowed, not owned: several plug-ins of one test write to the same vector, so the
  // order of its entries is the order in which the chain called them.
  RecordingPlugin(MApp* app, const char* name, std::vector<std::string>* log)
      : MTransformationPlugin(app, name, "recording"), m_log(log) {}
  bool transformOutbound(const MBasicString& endpoint, MTree&) override { return pass("out", endpoint); }
  bool transformInbound(const MBasicString& endpoint, MTree&) override {
    // Raised before pass() runs, so a raising call leaves no entry in the log. Outbound calls have
    // no such switch.
    if (raiseInbound) throw MException("YXSDKC-0125", "", "", "inbound refused by the plug-in");
    return pass("in", endpoint);
  }
  bool refuse = false;
  bool raiseInbound = false;

 private:
  bool pass(const char* direction, const MBasicString& endpoint) {
    // The entry is written before the answer is given, so a plug-in that refuses still shows up in
    // the log. That is how a test tells "asked and refused" from "not asked".
    m_log->push_back(str(getName()) + "-" + direction + "@" + str(endpoint));
    return !refuse;
  }
  std::vector<std::string>* m_log;
};

// The endpoint a plug-in stamped into a format-2 tree, or "<none>".
std::string stampOf(const MTree& tree, const char* plugin) {
  // A stamp is a nested tree, held as a property under the plug-in's name, and inside it the
  // endpoint sits in a field of that same name. That is why `plugin` is used for both lookups.
  MNode* node = tree.getProperty(plugin);
  const MTree* stamp = MTree::downCast(node);
  MBasicString endpoint;
  return stamp != nullptr && stamp->get(plugin, endpoint) ? str(endpoint) : "<none>";
}

// The order of the arguments is the order of the chain, so callers must not sort or regroup them.
MList<MBasicString> names(std::initializer_list<const char*> texts) {
  MList<MBasicString> list;
  for (const char* text : texts) list.append(text);
  return list;
}

TEST(TransformPlugin, TheChainRunsInListOrderOutAndInReverseOrderInAndStampsEveryName) {
  BusApp bus;
  std::vector<std::string> log;
  new RecordingPlugin(&bus.app(), "first", &log);
  new RecordingPlugin(&bus.app(), "second", &log);
  // "ghost" has no plug-in and stands between two that do, so the log also shows that a gap does
  // not end the chain in either direction.
  MList<MBasicString> list = names({"first", "ghost", "second"});
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ(1, plugin_transform(bus.components(), "pub", &list, tree, M_TP_OUTBOUND));
  // The same tree goes through again under another endpoint: the inbound pass walks the list from
  // its end and replaces each "pub" stamp by "sub".
  EXPECT_EQ(1, plugin_transform(bus.components(), "sub", &list, tree, M_TP_INBOUND));
  EXPECT_EQ((std::vector<std::string>{"first-out@pub", "second-out@pub", "second-in@sub", "first-in@sub"}), log);
  // The last pass's stamps; a name without a plug-in behind it is stamped all the same.
  EXPECT_EQ("sub", stampOf(tree, "first"));
  EXPECT_EQ("sub", stampOf(tree, "ghost"));
  EXPECT_EQ("sub", stampOf(tree, "second"));
}

TEST(TransformPlugin, TheFirstRefusalStopsTheChainUnstamped) {
  BusApp bus;
  std::vector<std::string> log;
  (new RecordingPlugin(&bus.app(), "first", &log))->refuse = true;
  // This one would accept if asked. Its absence from the log therefore comes from the refusal
  // before it, not from a missing plug-in.
  new RecordingPlugin(&bus.app(), "second", &log);
  MList<MBasicString> list = names({"first", "second"});
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ(0, plugin_transform(bus.components(), "pub", &list, tree, M_TP_OUTBOUND));
  EXPECT_EQ(std::vector<std::string>{"first-out@pub"}, log);
  EXPECT_EQ("<none>", stampOf(tree, "first"));
}

TEST(TransformPlugin, WithoutAListTheRegistrysListServesAndWithoutEitherTheTreeIsLeftAlone) {
  BusApp bus;
  std::vector<std::string> log;
  new RecordingPlugin(&bus.app(), "global", &log);
  MTree untouched(M_YXQV_MESSAGE_FORMAT);
  // No list at all counts as success, 1, so a message without plug-ins is passed on rather than
  // dropped.
  EXPECT_EQ(1, plugin_transform(bus.components(), "pub", nullptr, untouched, M_TP_OUTBOUND));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(nullptr, untouched.getProperty("global"));
  MBasicString name("global");
  // Constructing a plug-in for the application does not make it run for everybody; its name must
  // also be put on the registry's list. Only then does the same call with a null list reach it.
  bus.components()->addTransformationPlugin(name);
  EXPECT_EQ(1, plugin_transform(bus.components(), "pub", nullptr, untouched, M_TP_OUTBOUND));
  EXPECT_EQ(std::vector<std::string>{"global-out@pub"}, log);
}

TEST(TransformPlugin, AReplySubscribersNameShowsAsItsPublishersName) {
  BusApp bus;
  new MPublisher(&bus.app(), "pub", "bus", M_QV, "a.b", 0);
  // The prefix is cut only when the rest names a known publisher: "^18^pub" becomes "pub" because
  // that publisher was made above, while "^18^nobody" stays whole. A caret at the end, a plain
  // name and an empty one come back unchanged.
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {{"^18^pub", "pub"}, {"^18^nobody", "^18^nobody"}, {"pub^", "pub^"}, {"pub", "pub"}, {"", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, str(getTPluginEndpointName(c.given, bus.components()))) << c.given;
  }
}

TEST(TransformPlugin, AnInboundPluginThatRaisesGivesOneAdvisoryAndDropsTheMessage) {
  BusApp bus;
  std::vector<std::string> log;
  RecordingPlugin* plugin = new RecordingPlugin(&bus.app(), "strict", &log);
  plugin->raiseInbound = true;
  // The listener must exist before the transformation runs, or the advisory would be published
  // with nobody there to collect it.
  advisorytest::RawListener advisories(KOVQV_PROCESS_TRANSPORT, "_SDK.>");
  ASSERT_TRUE(advisories.ok());
  MList<MBasicString> list = names({"strict"});
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // The exception does not reach the caller: the chain turns it into the same 0 that a refusal
  // gives, and the advisory carries its text.
  EXPECT_EQ(0, plugin_transform(bus.components(), "sub", &list, tree, M_TP_INBOUND));
  advisories.await(1);
  ASSERT_EQ(1u, advisories.received.size());
  EXPECT_EQ("_SDK.TestApp.inst.ERROR.PLUGIN.PLUGIN_TRANSFORMATION_ERROR", advisories.received[0].subject);
  EXPECT_EQ("inbound refused by the plug-in", advisories.received[0].text("^description^"));

  // A registry without its application: dropped all the same, without an advisory.
  bus.components()->setMApp(nullptr);
  EXPECT_EQ(0, plugin_transform(bus.components(), "sub", &list, tree, M_TP_INBOUND));
  bus.components()->setMApp(&bus.app());
  // Waits for a second advisory that must not come, so the limit is kept short; the count checked
  // next is still the one from the first call.
  advisories.await(2, 0.5);
  EXPECT_EQ(1u, advisories.received.size());
}

TEST(TransformPlugin, EndpointsRunTheirListsAndARefusedMessageIsCountedButNotDelivered) {
  BusApp bus;
  std::vector<std::string> log;
  RecordingPlugin* outbound = new RecordingPlugin(&bus.app(), "outbound", &log);
  RecordingPlugin* inbound = new RecordingPlugin(&bus.app(), "inbound", &log);
  MList<MBasicString> sendList = names({"outbound"});
  MList<MBasicString> receiveList = names({"inbound"});
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "guarded", 0, 1);
  subscriber->setTransformPlugin(&receiveList);
  KeepingListener listener;
  subscriber->addListener(&listener);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "guarded", 0);
  publisher->setTransformPlugin(&sendList);

  publisher->send(ordertest::makeOrder(*bus.registry, 1));
  // Delivery happens while the bus is served, so the log and the event can be checked only after
  // this wait.
  ASSERT_TRUE(bus.serveUntil([&] { return listener.events.size() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"outbound-out@pub", "inbound-in@sub"}), log);
  const MTree* received = MTree::downCast(MDataEvent::downCast(listener.events[0].get())->getData());
  EXPECT_EQ("pub", stampOf(*received, "outbound"));  // the stamp travels in the envelope
  EXPECT_EQ("sub", stampOf(*received, "inbound"));

  inbound->refuse = true;
  publisher->send(ordertest::makeOrder(*bus.registry, 2));
  // The received count is the sign that the second message arrived, since the listener will not
  // hear of it. The extra serving after it gives a mistaken delivery time to show before the
  // events are counted.
  ASSERT_TRUE(bus.serveUntil([&] { return subscriber->getNumMessagesReceived() == 2; }));
  bus.serveFor(100);
  EXPECT_EQ(1u, listener.events.size());

  // A refusal on the sending side ends the send early: the caller's sequence keeps its 42, and the
  // published count stays at 2, for orders 1 and 2. Order 2 counts because it was refused only on
  // receipt.
  outbound->refuse = true;
  unsigned long long sequence = 42;
  publisher->send(ordertest::makeOrder(*bus.registry, 3), sequence);
  EXPECT_EQ(42u, sequence);
  EXPECT_EQ(2, publisher->getNumMessagesPublished());
}

// Plug-in libraries are looked up relative to the build's test folder.
class TransformPluginLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory belongs to the whole process, so it is saved before the change and put
    // back in TearDown; otherwise later tests would resolve relative paths from the plug-in
    // folder.
    ASSERT_NE(nullptr, getcwd(m_cwd, sizeof m_cwd));
    ASSERT_EQ(0, chdir(TEST_TPLUGIN_PARENT));
  }
  void TearDown() override { ASSERT_EQ(0, chdir(m_cwd)); }
  // RTLD_NOLOAD yields a handle only if the library is already in the process and never loads it.
  // A successful probe still adds a reference, which dlclose gives back; without that the probe
  // itself would keep the library open.
  static bool isOpen(const char* file) {
    void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  }

 private:
  char m_cwd[PATH_MAX] = {0};
};

TEST_F(TransformPluginLibrary, ALibraryLoadsByItsNameAloneAndItsFailuresComeBackAsExceptions) {
  BusApp bus;
  MTransformationPlugin* plugin = nullptr;
  // Null means success, with the plug-in handed back through the last argument. On failure the
  // result is an exception the caller owns, hence the unique_ptr around the later calls.
  MException* error = loadTPPlugin(&bus.app(), "tplugtest/good", "toucher", &plugin);
  ASSERT_EQ(nullptr, error) << str(error->getDescription(1));
  ASSERT_NE(nullptr, plugin);
  EXPECT_EQ(plugin, bus.app().getComponentByName("toucher"));
  EXPECT_EQ("shared library: tplugtest/good", str(plugin->getDescription()));
  EXPECT_EQ("test transform", str(plugin->getPluginIdentifier()));
  MList<MBasicString> list = names({"toucher"});
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  EXPECT_EQ(1, plugin_transform(bus.components(), "pub", &list, tree, M_TP_OUTBOUND));
  // The field is written by the library's own transformation, so finding it proves that the loaded
  // code ran on this tree.
  MBasicString touched;
  EXPECT_TRUE(tree.get("touched", touched));
  // Unloading also takes the component out of the application, so `plugin` must not be used after
  // this. Unloading null is accepted and reports no error.
  EXPECT_EQ(nullptr, unloadTPPlugin(plugin));
  EXPECT_EQ(nullptr, bus.app().getComponentByName("toucher"));
  EXPECT_EQ(nullptr, unloadTPPlugin(nullptr));

  std::unique_ptr<MException> noSymbol(loadTPPlugin(&bus.app(), "tplugtest/nosymbol", "x", &plugin));
  ASSERT_NE(nullptr, noSymbol);
  EXPECT_EQ("YXSDKC-0140", str(noSymbol->getErrorCode()));
  EXPECT_EQ(0u, str(noSymbol->getDescription(0))
                    .find("Unable to get symbol CreateNewPlugin from dll: tplugtest/nosymbol, "));
  // The file was opened before the symbol was looked for, so the failed load has to close it
  // again.
  EXPECT_FALSE(isOpen("libtplugtest/nosymbol.so"));

  std::unique_ptr<MException> refused(loadTPPlugin(&bus.app(), "tplugtest/failing", "x", &plugin));
  ASSERT_NE(nullptr, refused);
  EXPECT_EQ("NULL parameter passed: from the plug-in", str(refused->getDescription(0)));
  // Here the symbol was found and the plug-in's own code reported the error. Unlike the library
  // without the symbol, this one stays open.
  EXPECT_TRUE(isOpen("libtplugtest/failing.so"));

  // Only "lib" + name + ".so" is tried: a file's own path is not a plug-in name.
  const std::string path = std::string(TEST_TPLUGIN_PARENT) + "/libtplugtest/good.so";
  // The name already ends in "good.so", so the file tried ends in "good.so.so" and has "lib" in
  // front of the whole path. The load fails although the file named by `path` is the library
  // loaded at the start.
  std::unique_ptr<MException> byPath(loadTPPlugin(&bus.app(), path.c_str(), "y", &plugin));
  ASSERT_NE(nullptr, byPath);
  EXPECT_EQ("YXSDKC-0138", str(byPath->getErrorCode()));
  EXPECT_EQ(0u, str(byPath->getDescription(0)).find("Unable to load plugin dll: " + path + ", "));
}

}  // namespace
