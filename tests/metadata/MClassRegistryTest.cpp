/*
 * Checks the class registry as the owner and index of its descriptions. Classes and unions are
 * filed by full name, by short name and in a folder, and the tests follow those indexes through
 * adding, refusing duplicates and handing descriptions back. A change count tells readers when
 * something they kept may be stale. Other tests cover synchronisation passes, the printed dump and
 * several threads sharing one registry. The locking strategy is a process-wide setting: tests that
 * switch it themselves do so before making the registries that need it and put it back at the end.
 */
#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MMutex.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MClassRegistryImpl.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MRegistryDescription.h"
#include "metadata/MUnionDescription.h"
#include "support/RealLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

TEST(MClassRegistryTest, RegisteredClassesAreFoundByFullAndShortName) {
  MClassRegistry registry(nullptr);
  EXPECT_STREQ("MClassRegistry", registry.getClassName());
  EXPECT_STREQ("Root", registry.getRootRegistry()->getName().c_str());
  // Two classes with the same short name under different paths: both stay reachable by full name,
  // while "X" alone can lead to just one.
  MModeledClassDescription* ax = registry.addModeledClass("/a/X", "");
  MModeledClassDescription* bx = registry.addModeledClass("/b/X", "");
  MUnionDescription* u = registry.addUnion("/u/Choice");

  EXPECT_EQ(ax, registry.getClassDescription("/a/X"));
  EXPECT_EQ(bx, registry.getClassDescription("/b/X"));
  EXPECT_EQ(bx, registry.getClassDescription("X"));  // the last of a short name wins
  EXPECT_EQ(u, registry.getClassDescription("Choice"));
  EXPECT_EQ(nullptr, registry.getClassDescription(""));
  EXPECT_EQ(nullptr, registry.getClassDescription("/c/Unknown"));
  EXPECT_EQ(nullptr, registry.getClassDescription("Unknown"));

  // After the 22 built-in scalar classes and the system exception class.
  const MList<MBasicString>* names = registry.getClassNames();
  // 22 scalars and the exception class fill indexes 0 to 22, so the three added here take 23 to 25
  // in the order they were added. The assertion also guards the indexing below.
  ASSERT_EQ(26u, names->size());
  EXPECT_STREQ("/a/X", (*names)[23u].c_str());
  EXPECT_STREQ("/u/Choice", (*names)[25u].c_str());

  // Filed in the root folder by kind: a union only with the unions.
  MRegistryDescription* root = registry.getRootRegistry();
  EXPECT_EQ(ax, root->getClass("/a/X"));
  EXPECT_EQ(u, root->getUnion("/u/Choice"));
  EXPECT_EQ(nullptr, root->getClass("/u/Choice"));
  EXPECT_EQ(nullptr, root->getRegistry("nested"));
}

TEST(MClassRegistryTest, TheChangeCountMovesWithWhatALookupCouldSeeAndOnlyThen) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* order = registry.addModeledClass("/c/Order", "");
  MUnionDescription* choice = registry.addUnion("/u/Choice");
  // Settles the work left by the set-up first, so that it cannot move the count during a step that
  // is expected to leave it alone.
  registry.sync();
  registry.syncInheritance();
  // Each step either changes what a reader may have kept or leaves the count alone.
  struct Step {
    const char* what;
    bool changes;
    void (*run)(MClassRegistry&, MModeledClassDescription*, MUnionDescription*);
  };
  // The steps run in this order on one registry and build on each other: "char.7" is made by one
  // step and merely found by the next, and the attribute "qty" is used again after the loop.
  const Step steps[] = {
      {"lookups of registered classes", false,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) {
         r.getClassDescription("/c/Order");
         r.getClassDescription("Order");
         r.getInboundClassDescription("/c/Order");
         // "i4" is there from the start, so nothing has to be made for it, unlike "char.7" below.
         r.getClassDescription("i4");
       }},
      {"a lookup that finds nothing", false,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) { r.getClassDescription("Missing"); }},
      {"a class made from its name", true,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) { r.getClassDescription("char.7"); }},
      {"the same name again", false,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) { r.getClassDescription("char.7"); }},
      {"a new class", true,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) { r.addModeledClass("/d/Order", ""); }},
      {"an attribute", true,
       [](MClassRegistry& r, MModeledClassDescription* c, MUnionDescription*) {
         r.addAttribute(c, "qty", "i4", 0, 0, 0, nullptr);
       }},
      {"a union member", true,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription* u) { r.addUnionMember(u, "n", "i4"); }},
      {"inheritance synchronised", true,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) { r.syncInheritance(); }},
      // A sender keeps what it learnt of the writers while the number stays.
      {"the data form writers and readers asked for", false,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) {
         r.getDataSerializerByMessageFormat(M_YXQV_MESSAGE_FORMAT);
         r.getDataDeserializerByMessageFormat(M_XMLQV_MESSAGE_FORMAT);
       }},
      {"a new bus form writer", true,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) {
         // A local writer is enough, as the registry keeps a clone of it.
         const MDataQvSerializer writer;
         r.setDefaultDataQvSerializer(&writer);
       }},
      {"a new bus form reader", true,
       [](MClassRegistry& r, MModeledClassDescription*, MUnionDescription*) {
         const MDataQvDeserializer reader;
         r.setDefaultDataQvDeserializer(&reader);
       }},
  };
  for (const Step& step : steps) {
    const unsigned long before = registry.getChangeCount();
    step.run(registry, order, choice);
    // Checks whether the number moved, not by how much; readers may compare it for equality only.
    EXPECT_EQ(step.changes, registry.getChangeCount() != before) << step.what;
  }
  // A description handed back and taken over again.
  MAttributeDescription* qty = order->getAttribute("qty");
  ASSERT_NE(nullptr, qty);
  const unsigned long before = registry.getChangeCount();
  // Handing back and taking over must each move the count, and to different numbers. If the second
  // move restored the old number, a reader that had missed both would believe nothing had
  // happened.
  registry.removeDescriptor(qty);
  const unsigned long handedBack = registry.getChangeCount();
  // This also returns ownership to the registry; otherwise the test would have to delete the
  // attribute.
  registry.addDescriptor(qty);
  EXPECT_NE(before, handedBack);
  EXPECT_NE(handedBack, registry.getChangeCount());
}

TEST(MClassRegistryTest, ARegistryMadeWhereAnotherWasFreedHasNoneOfItsChangeNumbers) {
  // The same steps on registries made one after the other, often at the same address.
  std::vector<unsigned long> seen;
  for (int round = 0; round < 3; ++round) {
    // The registry is freed at the end of each round, which lets the next one land on the same
    // address. A reader that remembers an address and a number could then mistake the new registry
    // for the old one, so numbers must not repeat across registries.
    std::unique_ptr<MClassRegistry> registry(new MClassRegistry(nullptr));
    const unsigned long first = registry->getChangeCount();
    // Makes a class from its name, so that the number is read at a second point in the registry's
    // life.
    registry->getClassDescription("sequence[i4]");
    const unsigned long later = registry->getChangeCount();
    // Compares with earlier rounds only: nothing in round 0, two numbers in round 1 and four in
    // round 2.
    for (unsigned long number : seen) {
      EXPECT_NE(number, first) << "round " << round;
      EXPECT_NE(number, later) << "round " << round;
    }
    seen.push_back(first);
    seen.push_back(later);
  }
}

TEST(MClassRegistryTest, ADuplicateFullNameIsRefusedAndTheFirstStaysEverywhere) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* first = registry.addModeledClass("/c/Order", "");
  MUnionDescription* firstUnion = registry.addUnion("/u/Choice");
  for (int round = 0; round < 2; ++round) {
    try {
      // The base class differs from the first registration, which shows that the full name alone
      // decides what counts as a duplicate.
      if (round == 0) registry.addModeledClass("/c/Order", "/c/Other");
      if (round == 1) registry.addUnion("/u/Choice");
      FAIL() << "duplicate accepted";
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0082", e.getErrorCode().c_str());
      EXPECT_STREQ(round == 0 ? "A class description with the specified name already exists: /c/Order"
                              : "A class description with the specified name already exists: /u/Choice",
                   e.getDescription(0).c_str());
      EXPECT_STREQ("S/MClassRegistryImpl", e.getFileName().c_str());
    }
  }
  EXPECT_EQ(first, registry.getClassDescription("/c/Order"));
  // The last class of a short name normally wins, so this proves that the refused one never
  // reached the short name index.
  EXPECT_EQ(first, registry.getClassDescription("Order"));
  EXPECT_EQ(first, registry.getRootRegistry()->getClass("/c/Order"));
  EXPECT_EQ(firstUnion, registry.getRootRegistry()->getUnion("/u/Choice"));
  // 23 built-in names and the two accepted ones; the refused descriptions left no entry.
  EXPECT_EQ(25u, registry.getClassNames()->size());
}

TEST(MClassRegistryTest, RegisteringNothingIsAnError) {
  MClassRegistry registry(nullptr);
  try {
    registry.getImpl()->registerClassDescription(nullptr);
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("YXSDKC-0079", e.getErrorCode().c_str());
  }
  // An attribute needs a class to belong to, so a null owner is refused as well.
  EXPECT_THROW(registry.addAttribute(nullptr, "a", "string", 0, 0, 0, nullptr), MException);
}

TEST(MClassRegistryTest, PlainCharMeansCharOfLengthOne) {
  MClassRegistry registry(nullptr);
  MBasicString effective;
  // The second argument receives the name that is really looked up. A char without a length gets
  // ".1" added, with or without a path, while "char.5" stays as it is. The same string is reused,
  // so every call must overwrite it.
  registry.getImpl()->lookupClassDescription("char", effective);
  EXPECT_STREQ("char.1", effective.c_str());
  registry.getImpl()->lookupClassDescription("/kovra/public/scalar/yx/char", effective);
  EXPECT_STREQ("/kovra/public/scalar/yx/char.1", effective.c_str());
  registry.getImpl()->lookupClassDescription("char.5", effective);
  EXPECT_STREQ("char.5", effective.c_str());
}

TEST(MClassRegistryTest, NestedFoldersAndProperties) {
  MClassRegistry registry(nullptr);
  // Goes through getImpl because the folder is given explicitly here; addModeledClass on the
  // registry itself files in the root folder.
  MRegistryDescription* nested = registry.getImpl()->addRegistry(registry.getRootRegistry(), "sales");
  MModeledClassDescription* order = registry.getImpl()->addModeledClass(nested, "/sales/class/Order", "");
  EXPECT_EQ(nested, registry.getRootRegistry()->getRegistry("sales"));
  EXPECT_EQ(order, nested->getClass("/sales/class/Order"));
  // A folder answers for its own classes and does not search the folders nested in it.
  EXPECT_EQ(nullptr, registry.getRootRegistry()->getClass("/sales/class/Order"));
  EXPECT_EQ(nested, order->getOwnerDescription());
  registry.addProperty(order, "k", "v");
  EXPECT_STREQ("v", order->getProperty("k").c_str());
  // Members are never filed.
  MAttributeDescription* id = registry.addAttribute(order, "id", "string", 0, 0, 0, nullptr);
  EXPECT_FALSE(nested->addDescription(id));
}

namespace {
// Counts the registry's synchronisations of it and notes its own deletion.
class WatchedDescription : public MMetaDescription {
 public:
  WatchedDescription(const char* name, MClassRegistry* registry, int* syncs, bool* deleted)
      : MMetaDescription(name, registry, nullptr), m_pSyncs(syncs), m_pDeleted(deleted) {}
  ~WatchedDescription() override { *m_pDeleted = true; }
  void sync() override { ++*m_pSyncs; }

 private:
  int* m_pSyncs;
  bool* m_pDeleted;
};
}  // namespace

TEST(MClassRegistryTest, RemovedDescriptionIsHandedBackToTheCaller) {
  int keptSyncs = 0;
  int otherSyncs = 0;
  bool keptDeleted = false;
  bool otherDeleted = false;
  WatchedDescription* keep = nullptr;
  {
    MClassRegistry registry(nullptr);
    keep = new WatchedDescription("keep", &registry, &keptSyncs, &keptDeleted);
    // The result is dropped on purpose: the registry took the object over during construction and
    // deletes it at the end of the block.
    new WatchedDescription("other", &registry, &otherSyncs, &otherDeleted);
    registry.sync();
    EXPECT_EQ(1, keptSyncs);
    registry.removeDescriptor(keep);
    registry.removeDescriptor(keep);  // not owned any more: nothing happens
    int strangerSyncs = 0;
    bool strangerDeleted = false;
    // Made without a registry and placed on the stack, so a registry that took it over by mistake
    // would later delete a local variable.
    WatchedDescription stranger("stranger", nullptr, &strangerSyncs, &strangerDeleted);
    registry.removeDescriptor(&stranger);  // never owned: the owned ones stay
    registry.sync();
    // "keep" saw just the first pass, while "other" saw both, which shows that the removal took
    // out the right description.
    EXPECT_EQ(1, keptSyncs);
    EXPECT_EQ(2, otherSyncs);
    EXPECT_FALSE(otherDeleted);
  }
  // The registry let go of it: it outlives the registry and is the caller's to delete.
  EXPECT_TRUE(otherDeleted);
  EXPECT_FALSE(keptDeleted);
  // By now the registry is gone, so the destructor of a handed-back description must not depend on
  // it.
  delete keep;
  EXPECT_TRUE(keptDeleted);
}

namespace {
// A description whose synchronisation makes another description, as resolving a
// member's class may make a restricted or sequence class.
class SpawningDescription : public MMetaDescription {
 public:
  SpawningDescription(MClassRegistry* registry, int* syncs) : MMetaDescription("spawn", registry, nullptr), m_pSyncs(syncs) {}
  void sync() override {
    ++*m_pSyncs;
    // The registry takes this object over while it is still walking its own descriptions, so its
    // list grows during the pass.
    new SpawningDescription(getClassRegistry(), m_pSyncs);
  }

 private:
  int* m_pSyncs;
};
}  // namespace

TEST(MClassRegistryTest, SyncPassSkipsDescriptionsMadeDuringIt) {
  MClassRegistry registry(nullptr);
  int syncs = 0;
  new SpawningDescription(&registry, &syncs);
  new SpawningDescription(&registry, &syncs);
  // The pass has to settle where it ends before it starts. Every new description makes another one
  // when synchronised, so a pass that followed the growing list would not finish.
  registry.sync();
  EXPECT_EQ(2, syncs);
  registry.sync();  // root folder, the two first and the two made by the first pass
  EXPECT_EQ(6, syncs);
}

TEST(MClassRegistryTest, DumpDescriptionPrintsTheAttributes) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* order = registry.addModeledClass("/c/Order", "");
  registry.addModeledClass("/c/Customer", "");
  registry.addUnion("/u/Choice");
  // One attribute names a registered class and the other a missing one, so both branches of the
  // printout are reached. Naming an unknown class is not refused when the attribute is added.
  registry.addAttribute(order, "customer", "/c/Customer", 0, 0, 0, nullptr);
  registry.addAttribute(order, "note", "/c/Missing", 0, 0, 0, nullptr);

  // The three rows are the three outcomes: a class with attributes, a name that is not found, and
  // a union, which is found but is not a modeled class.
  const struct {
    const char* name;
    const char* expected;
  } rows[] = {
      {"Order",
       "Attribute Count is:\t2\n"
       "Key is: 0\nAttribute name is:\tcustomer\nAttribute Class name is:\t/c/Customer\n"
       "short name is:\tCustomer\npath name is:\t/c\n\n"
       "Key is: 1\nAttribute name is:\tnote\nAttribute Class name is:\t/c/Missing\n"
       "Attribute Class Description ptr is NULL!\n\n\n"},
      {"/c/Nothing", "Unable to retrieve base class description - class name: \"/c/Nothing\"\n"},
      {"Choice", "Class description was not a MModeledClassDescription - class name: \"Choice\"\n"},
  };
  for (const auto& row : rows) {
    MBasicString name(row.name);
    testing::internal::CaptureStdout();
    registry.DumpDescription(name);
    EXPECT_EQ(row.expected, testing::internal::GetCapturedStdout()) << row.name;
  }
}

TEST(MClassRegistryTest, EveryRegistryIsCountedWhileItLives) {
  // Taken as a base line because the counter is shared by the whole process; the test checks
  // differences and not absolute numbers.
  const int before = MClassRegistryImpl::s_InstanceCount;
  {
    MClassRegistry one(nullptr);
    MClassRegistry two(nullptr);
    EXPECT_EQ(before + 2, MClassRegistryImpl::s_InstanceCount);
  }
  EXPECT_EQ(before, MClassRegistryImpl::s_InstanceCount);

  // Two applications starting and ending on two threads: the count must still come back
  // exactly. The string pools must exclude, as in any multi-threaded program of the kit.
  const unsigned int previous = MMutex::s_uiLockingStrategy;
  // The strategy must be set before the pools are told to update, and both before the threads
  // start.
  MMutex::s_uiLockingStrategy = 1;
  MBasicString::UpdateThreadingStrategy();
  // Each pass makes a registry and destroys it at once. Two threads do so 300 times each, so an
  // increment or decrement lost between them would leave the count off its starting value.
  auto churn = [] {
    for (int i = 0; i < 300; ++i) MClassRegistry registry(nullptr);
  };
  std::thread a(churn);
  std::thread b(churn);
  a.join();
  b.join();
  EXPECT_EQ(before, MClassRegistryImpl::s_InstanceCount);
  // Restored after both joins, so the setting does not change under a running thread, and the
  // pools are told again.
  MMutex::s_uiLockingStrategy = previous;
  MBasicString::UpdateThreadingStrategy();
}

// With locking on, the registry lock is a reader/writer lock that the writing thread
// may take again: adding a class registers it under the same lock, and several threads
// fill and read one registry at once.
TEST(MClassRegistryTest, ThreadsShareOneRegistryUnderTheReaderWriterLock) {
  const unsigned int previous = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  // As a multi-threaded application does: the shared string pools lock from now on.
  MBasicString::UpdateThreadingStrategy();
  MBasicBytes::UpdateThreadingStrategy();
  {
    MClassRegistry registry(nullptr);
    MModeledClassDescription* base = registry.addModeledClass("/c/Base", "");
    registry.addAttribute(base, "id", "string", 0, 0, 0, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The loop variable t is captured by value, since it moves on while the thread runs. The
      // registry is captured by reference and outlives the threads, which are joined inside this
      // block.
      threads.emplace_back([&registry, t] {
        for (int i = 0; i < 100; ++i) {
          // Thread and pass number make each name unique, for example "/c/T2_17", so none of the
          // threads runs into the refusal of duplicates.
          const std::string name = "/c/T" + std::to_string(t) + "_" + std::to_string(i);
          MModeledClassDescription* c = registry.addModeledClass(name.c_str(), "/c/Base");
          registry.addAttribute(c, "own", "Base", 0, 0, 0, nullptr);
          EXPECT_EQ(c, registry.getClassDescription(name.c_str()));
          // Runs at passes 0, 25, 50 and 75, so full synchronisations overlap with the adding done
          // by the other threads.
          if (i % 25 == 0) registry.sync();
        }
      });
    }
    // All threads must be done before the checks below and before the registry is destroyed.
    for (std::thread& thread : threads) thread.join();
    // Classes added after the last pass inside the threads have not been synchronised yet; without
    // this they could lack the inherited member.
    registry.sync();
    registry.syncInheritance();
    // 23 built-in names, "/c/Base" and 4 times 100 classes from the threads: 23 + 1 + 400 = 424.
    EXPECT_EQ(424u, registry.getClassNames()->size());  // 23 built-in ones first
    MModeledClassDescription* last = MModeledClassDescription::downCast(registry.getClassDescription("T3_99"));
    ASSERT_NE(nullptr, last);
    // Its own "own" and the inherited "id". Repeated synchronisation must not append "id" a second
    // time.
    EXPECT_EQ(2u, last->getAttributeCount());
    // Inherited members are appended when a class is synced, and another thread's sync may
    // come between this class's creation and its own attribute: the order of the two
    // depends on that timing, their descriptions do not.
    ASSERT_NE(nullptr, last->getAttribute(MBasicString("own")));
    ASSERT_NE(nullptr, last->getAttribute(MBasicString("id")));
    // "own" was declared with the short name "Base" and must lead to the one base object,
    // whichever thread resolved it.
    EXPECT_EQ(base, last->getAttribute(MBasicString("own"))->getAttributeClassDescription());
    EXPECT_EQ(base->getAttribute(MBasicString("id"))->getAttributeClassDescription(),
              last->getAttribute(MBasicString("id"))->getAttributeClassDescription());
  }
  MMutex::s_uiLockingStrategy = previous;
}

// A registry's members name their classes by name and find them at first use: threads
// that first use one member at once all find the same class.
TEST(MClassRegistryTest, ThreadsResolvingOneMembersClassAtOnceFindTheSameClass) {
  RealLocks locks;
  // Only the first use of a member has to find its class, so one registry gives a single chance
  // for the threads to collide. A new registry in every round repeats that chance.
  for (int round = 0; round < 20; ++round) {
    MClassRegistry registry(nullptr);
    MModeledClassDescription* base = registry.addModeledClass("/c/Base", "");
    MModeledClassDescription* holder = registry.addModeledClass("/c/Holder", "");
    registry.addAttribute(holder, "own", "Base", 0, 0, 0, nullptr);
    registry.addAttribute(holder, "text", "string", 0, 0, 0, nullptr);
    const MAttributeDescription* own = holder->getAttribute(MBasicString("own"));
    const MAttributeDescription* text = holder->getAttribute(MBasicString("text"));
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, text);
    // A starting gate: each thread reports in and then spins until all four are there, so that
    // their first uses fall as close together as possible.
    std::atomic<int> ready{0};
    // Sized in advance and not resized later. Thread t writes slots 2t and 2t + 1, so thread 3
    // fills 6 and 7, and no two threads touch the same element.
    std::vector<const MBaseClassDescription*> found(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < 4) {
        }
        found[2 * t] = own->getAttributeClassDescription();
        found[2 * t + 1] = text->getAttributeClassDescription();
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Read after the joins, which make the threads' writes visible here. The addresses must match
    // what the registry itself gives, so a second object for the same class would fail.
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(base, found[2 * t]) << round << " " << t;
      EXPECT_EQ(registry.getClassDescription("string"), found[2 * t + 1]) << round << " " << t;
    }
  }
}

TEST(MClassRegistryTest, AClassHandedBackIsFoundNoMoreAndItsShortNameGoesBackToTheOneBefore) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* earlier = registry.addModeledClass("/a/Order", "");
  MModeledClassDescription* later = registry.addModeledClass("/b/Order", "");
  MUnionDescription* choice = registry.addUnion("/u/Choice");
  const unsigned int namesBefore = registry.getClassNames()->size();
  // Confirms the starting point: the later class hides the earlier one under the short name,
  // otherwise the fallback checked below would prove nothing.
  ASSERT_EQ(later, registry.getClassDescription("Order"));

  // Remove first, then delete: the registry has to clear its indexes while the description still
  // exists.
  registry.removeDescriptor(later);
  delete later;  // as the caller must; a lookup must not hand out the freed class
  registry.removeDescriptor(choice);
  delete choice;

  EXPECT_EQ(nullptr, registry.getClassDescription("/b/Order"));
  // The short name must fall back to the remaining class of that name instead of being dropped
  // with the one handed back.
  EXPECT_EQ(earlier, registry.getClassDescription("Order"));
  EXPECT_EQ(nullptr, registry.getClassDescription("/u/Choice"));
  EXPECT_EQ(nullptr, registry.getClassDescription("Choice"));
  // The folder is a separate index, so the handed-back class and union must disappear there too,
  // while "/a/Order" stays.
  EXPECT_EQ(nullptr, registry.getRootRegistry()->getClass("/b/Order"));
  EXPECT_EQ(nullptr, registry.getRootRegistry()->getUnion("/u/Choice"));
  EXPECT_EQ(earlier, registry.getRootRegistry()->getClass("/a/Order"));
  const MList<MBasicString>* names = registry.getClassNames();
  // Two names went, "/b/Order" and "/u/Choice". The remaining ones keep their order, which makes
  // "/a/Order" the last.
  ASSERT_EQ(namesBefore - 2, names->size());
  EXPECT_STREQ("/a/Order", (*names)[names->size() - 1].c_str());

  // The name is free again, and the last of a short name wins as before.
  MModeledClassDescription* again = registry.addModeledClass("/b/Order", "");
  EXPECT_EQ(again, registry.getClassDescription("/b/Order"));
  EXPECT_EQ(again, registry.getClassDescription("Order"));
  // Now the hidden class goes. Its short name currently belongs to the newer class, so removing
  // the older one must leave that entry alone.
  registry.removeDescriptor(earlier);
  delete earlier;
  EXPECT_EQ(again, registry.getClassDescription("Order"));
  EXPECT_EQ(nullptr, registry.getClassDescription("/a/Order"));
}
