// Components and the component registry: registration and its errors, lookup, the
// snapshots of one class, the cleanup order, the counters, and the registry the
// application body builds, holds and deletes.
#include "app/MComponentRegistry.h"

#include "KovUtil/MErrorCodes.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MApp.h"
#include "app/MComponentEnumerator.h"
#include "support/RaisedBy.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/ComponentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using apptest::Journal;
using apptest::JournaledComponent;
using apptest::JournaledPlugin;
using apptest::JournaledSource;
using apptest::TestApp;
using apptest::fillValid;
using testsupport::raisedBy;

std::string description(const MException& e) { return e.getDescription(0).c_str(); }

// The plainest component, built either directly on a registry or through an application, which
// supplies its own. Both ways register it under its name.
class Plain : public MComponent {
 public:
  Plain(MComponentRegistry* registry, const char* name) : MComponent(registry, name) {}
  Plain(MApp* app, const char* name) : MComponent(app, name) {}
};

template <class T>
std::vector<std::string> namesOf(const MComponentRegistry& registry) {
  std::vector<std::string> names;
  // The set is fixed when the enumerator is built; the loop then only walks it until next()
  // answers null.
  MComponentEnumerator<T> snapshot(&registry);
  while (T* component = snapshot.next()) names.push_back(component->getName().c_str());
  return names;
}

// Properties for a started thin application: registries without a repository.
void fillThin(MAppProperties& properties) {
  fillValid(properties);
  properties.setAppType(1);
}

TEST(ComponentRegistry, RegistersByExactNameAndKeepsTheFirstOfADuplicate) {
  MComponentRegistry registry;
  Plain first(&registry, "pub");
  Plain other(&registry, "Pub");  // letter case makes another name
  EXPECT_EQ(&first, registry.getComponentByName("pub"));
  EXPECT_EQ(&other, registry.getComponentByName("Pub"));
  // Looking up an empty name simply finds nothing, although constructing a component with one
  // raises.
  EXPECT_EQ(nullptr, registry.getComponentByName(""));
  EXPECT_EQ(nullptr, first.getApp());
  EXPECT_EQ(&registry, first.getComponentRegistry());
  EXPECT_TRUE(first.isRegistered());

  // The constructor raises, so `again` is never a complete object and its destructor does not run.
  // The entry found afterwards must still be the first component.
  const MException duplicate = raisedBy([&] { Plain again(&registry, "pub"); });
  EXPECT_TRUE(duplicate.isCode(M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT));
  EXPECT_EQ("A component object with the specified name already exists: pub", description(duplicate));
  EXPECT_EQ(&first, registry.getComponentByName("pub"));
  // Two, for "pub" and "Pub"; the refused duplicate does not count.
  EXPECT_EQ(2, registry.getComponentCount());
}

TEST(ComponentRegistry, AFailedConstructionLeavesNothingRegistered) {
  MComponentRegistry registry;
  // The null cases need their casts because both constructors of Plain take a pointer, and a bare
  // nullptr would be ambiguous. The cases share one registry, so the count after the loop covers
  // whatever any of them might have left behind.
  struct Case {
    const char* code;
    std::string text;
    std::function<void()> build;
  } cases[] = {
      {M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Unspecified parameter: Object name",
       [&] { Plain p(&registry, ""); }},
      {M_ERR_INTERNAL_ADDING_COMPONENT,
       "An internal error occurred while adding an object to the components set  Invalid component Registry",
       [] { Plain p(static_cast<MComponentRegistry*>(nullptr), "x"); }},
      {M_ERR_USAGE_NULL_PARAMETER, "NULL parameter passed: MApp object",
       [] { Plain p(static_cast<MApp*>(nullptr), "x"); }},
      {M_ERR_USAGE_NULL_PARAMETER, "NULL parameter passed: Component object",
       [&] { registry.addComponent(nullptr); }},
  };
  for (const Case& c : cases) {
    const MException raised = raisedBy(c.build);
    EXPECT_TRUE(raised.isCode(c.code)) << c.text;
    EXPECT_EQ(c.text, description(raised));
  }
  EXPECT_EQ(0, registry.getComponentCount());
  // Removing null just answers false, whereas adding null raises.
  EXPECT_FALSE(registry.removeComponent(nullptr));
}

TEST(ComponentRegistry, AnApplicationNotStartedHasNoRegistryToJoin) {
  MAppProperties properties;
  fillThin(properties);
  TestApp app(&properties);
  // The code is the same as for a null registry, but the text points to the missing start, since
  // the application has no registry before it.
  const MException raised = raisedBy([&] { Plain p(&app, "early"); });
  EXPECT_TRUE(raised.isCode(M_ERR_INTERNAL_ADDING_COMPONENT));
  EXPECT_EQ("An internal error occurred while adding an object to the components set "
            " - perhaps MApp::start() has not been called yet?",
            description(raised));
}

TEST(ComponentRegistry, TheDestructorLeavesTheRegistryAndACountedComponentDiesAtZero) {
  MComponentRegistry registry;
  { Plain gone(&registry, "gone"); }
  EXPECT_EQ(nullptr, registry.getComponentByName("gone"));

  Journal journal;
  // On the heap, because the count deletes the object itself. It goes 1, 2, 1 and then 0; the
  // journal is still empty at 1 and holds the name at 0. After that the pointer is dangling, so
  // only the name is looked up.
  auto* counted = new JournaledComponent(&registry, "counted", &journal);
  counted->increaseRefCount();
  counted->increaseRefCount();
  counted->decreaseRefCount();
  EXPECT_TRUE(journal.empty());
  counted->decreaseRefCount();
  EXPECT_EQ(Journal{"counted"}, journal);
  EXPECT_EQ(nullptr, registry.getComponentByName("counted"));

  // Never counted: a decrease goes below zero and deletes nothing.
  Plain uncounted(&registry, "uncounted");
  // The count goes from 0 to -1. Deletion depends on arriving at zero, not on being at or below
  // it; otherwise this object on the stack would be deleted here.
  uncounted.decreaseRefCount();
  EXPECT_EQ(&uncounted, registry.getComponentByName("uncounted"));
}

TEST(ComponentRegistry, ASnapshotHoldsTheComponentsOfOneClassAtItsTime) {
  MComponentRegistry registry;
  Plain plain(&registry, "plain");
  JournaledSource first(&registry, "first", nullptr);
  // Taken between the two sources, so it holds "first" but not "later", even though next() is
  // called after both exist.
  MComponentEnumerator<MEventSource> early(&registry);
  JournaledSource later(&registry, "later", nullptr);

  EXPECT_EQ(&first, early.next());
  EXPECT_EQ(nullptr, early.next());
  // An exhausted snapshot keeps answering null and does not start over.
  EXPECT_EQ(nullptr, early.next());
  const std::vector<std::string> sources = namesOf<MEventSource>(registry);
  EXPECT_EQ(2u, sources.size());
  // Asking for the base class counts everything: the plain component and both sources. Asking for
  // plug-ins gives an empty set, not an error.
  EXPECT_EQ(3u, namesOf<MComponent>(registry).size());
  EXPECT_TRUE(namesOf<MPlugin>(registry).empty());
}

TEST(ComponentRegistry, CleanupDeletesEventSourcesThenPluginsThenTheRestAndEmptiesTheMap) {
  // Declared outside the block, so the components can still write to it while the application is
  // being destroyed.
  Journal journal;
  {
    MAppProperties properties;
    fillThin(properties);
    TestApp app(&properties);
    // The components below join through the application, which has a registry only once started.
    app.start(0);
    MComponentRegistry* registry = app.getComponentRegistry();
    ASSERT_NE(nullptr, registry);
    // The pointers are not kept: cleanupComponents() deletes the objects. The kinds are created
    // interleaved, so the expected grouping cannot come from the order of creation.
    new JournaledComponent(&app, "rest1", &journal);
    new JournaledPlugin(&app, "plugin", &journal);
    new JournaledSource(&app, "source1", &journal);
    new JournaledComponent(&app, "rest2", &journal);
    new JournaledSource(&app, "source2", &journal);
    EXPECT_EQ(5, app.getComponentCount());
    registry->cleanupComponents();
    EXPECT_EQ(0, registry->getComponentCount());
    app.stop();
    ASSERT_EQ(5u, journal.size());
    // Only the order of the groups is fixed, not the order within one. The smaller and the larger
    // name are therefore compared, which accepts source1 and source2 either way round.
    EXPECT_EQ((std::vector<std::string>{"source1", "source2"}),
              (std::vector<std::string>{std::min(journal[0], journal[1]), std::max(journal[0], journal[1])}));
    EXPECT_EQ("plugin", journal[2]);
    EXPECT_EQ((std::vector<std::string>{"rest1", "rest2"}),
              (std::vector<std::string>{std::min(journal[3], journal[4]), std::max(journal[3], journal[4])}));
  }
  // Still five after the stop and the application's destruction, so nothing was deleted a second
  // time.
  EXPECT_EQ(5u, journal.size());
}

TEST(ComponentRegistry, CountersPluginNamesAndMonitoringSwitch) {
  MComponentRegistry registry;
  registry.incrementTotalNumMessagesReceived();
  registry.incrementTotalNumMessagesPublished();
  registry.incrementTotalNumMessagesPublished();
  registry.decrementTotalNumMessagesPublished();
  EXPECT_EQ(1, registry.getTotalNumMessagesReceived());
  EXPECT_EQ(1, registry.getTotalNumMessagesPublished());
  // The counters have no floor: a decrement without an earlier increment gives -1.
  registry.decrementJmsSubscriberCount();
  EXPECT_EQ(-1, registry.getJmsSubscriberCount());

  // The vector does not exist until the first name is added; from then on it keeps the order of
  // adding.
  EXPECT_EQ(nullptr, registry.GetTransformationPluginVector());
  MBasicString a("zip"), b("crypt");
  registry.addTransformationPlugin(a);
  registry.addTransformationPlugin(b);
  ASSERT_NE(nullptr, registry.GetTransformationPluginVector());
  EXPECT_EQ(MBasicString("zip"), (*registry.GetTransformationPluginVector())[0]);
  EXPECT_EQ(MBasicString("crypt"), (*registry.GetTransformationPluginVector())[1]);

  // The monitor exists from the start and is merely inactive; MonitorPerformance() switches it on.
  ASSERT_NE(nullptr, registry.getPerfMon());
  EXPECT_FALSE(registry.getPerfMon()->isActive());
  registry.MonitorPerformance(true);
  EXPECT_TRUE(registry.getPerfMon()->isActive());
}

TEST(ComponentRegistry, TheBodyBuildsItsRegistryAtStartAndRefusesASecond) {
  MAppProperties properties;
  fillThin(properties);
  apptest::Args args{"adapter", "-system:perfMon"};
  properties.setCommandLine(args.argc(), args.argv());
  TestApp app(&properties);
  // Set before the start: the body takes it and the start replaces it.
  app.setComponentRegistry(new MComponentRegistry());
  // A second call is refused whatever it passes, even null, so a registry set beforehand cannot be
  // withdrawn this way.
  const MException raised = raisedBy([&] { app.setComponentRegistry(nullptr); });
  EXPECT_TRUE(raised.isCode(M_ERR_USAGE_UNSUPPORTED_OPERATION));
  const std::string text = description(raised);
  const std::string detail = " Cannot reset ComponentRegistry once it is preset";
  // Without this check a shorter text would make the unsigned subtraction below wrap round, and
  // substr would throw instead of the test failing cleanly.
  ASSERT_GE(text.size(), detail.size());
  EXPECT_EQ(detail, text.substr(text.size() - detail.size()));
  app.start(0);
  MComponentRegistry* registry = app.getComponentRegistry();
  ASSERT_NE(nullptr, registry);
  // The registry set beforehand was built without an application; the one made by the start knows
  // its own. The monitor is active because of the command line option.
  EXPECT_EQ(&app, registry->getMApp());
  EXPECT_TRUE(registry->getPerfMon()->isActive());

  Plain named(&app, "named");
  EXPECT_EQ(&named, app.getComponentByName("named"));
  // The class name acts as a filter that also accepts a base class: the object is a Plain and is
  // found as "MComponent", but not as "MEventSource".
  EXPECT_EQ(&named, app.getComponentByName("named", "MComponent"));
  EXPECT_EQ(nullptr, app.getComponentByName("named", "MEventSource"));
  EXPECT_EQ(1, app.getComponentCount());
  app.stop();
}

// An application whose registry goes away before one of its components.
class RegistryLosingApp : public TestApp {
 public:
  explicit RegistryLosingApp(const MAppProperties* properties) : TestApp(properties) {}
  // Components ask the application for its registry through this override, so the test can supply
  // one without a start and take it away again.
  MComponentRegistry* getComponentRegistry() const override { return registry; }
  MComponentRegistry* registry = nullptr;
};

TEST(ComponentRegistry, AComponentWhoseApplicationLostItsRegistryLeavesQuietly) {
  MAppProperties properties;
  fillThin(properties);
  RegistryLosingApp app(&properties);
  MComponentRegistry registry;
  app.registry = &registry;
  auto* orphan = new Plain(&app, "orphan");
  EXPECT_EQ(1, registry.getComponentCount());
  // Taken out by hand while the registry can still be reached. Once the application answers null,
  // the destructor cannot do it, and the map would keep a pointer to a deleted object.
  ASSERT_TRUE(registry.removeComponent(orphan));
  app.registry = nullptr;
  EXPECT_NO_THROW(delete orphan);
  EXPECT_EQ(0, registry.getComponentCount());
}

}  // namespace
