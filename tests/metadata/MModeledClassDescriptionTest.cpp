/*
 * Checks how modeled classes find their parent and combine its members with their own. A class
 * stores its parent as a name; sync looks that name up in the registry and, once the parent is
 * resolved, appends the inherited members to its list and enters them in its name map. Classes may
 * therefore be added in either order, and an unknown parent is tried again later. Names in a
 * circle stay unresolved. The remaining tests cover name splitting, the values a class or union
 * accepts, mangled names and members that resolve their class on demand.
 */
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MUnionDescription.h"

#include "metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Walks the attributes by position, so the result shows their order and keeps duplicates that a
// lookup by name would hide.
std::vector<std::string> orderedNames(const MModeledClassDescription* c) {
  std::vector<std::string> names;
  for (unsigned int i = 0; i < c->getAttributeCount(); ++i) names.push_back(c->getAttribute(i)->getAttributeName().c_str());
  return names;
}
}  // namespace

// The short name is what follows the last slash and the path what precedes it. "/Top" therefore
// has an empty path, like "^request", which is accepted without a slash because it starts with a
// caret.
TEST(MModeledClassDescriptionTest, NamesSplitAtTheLastSlash) {
  MClassRegistry registry(nullptr);
  const struct {
    const char* full;
    const char* shortName;
    const char* path;
  } rows[] = {
      {"/kovra/public/class/Order", "Order", "/kovra/public/class"},
      {"^request", "^request", ""},
      {"/Top", "Top", ""},
  };
  for (const auto& row : rows) {
    MModeledClassDescription* c = registry.addModeledClass(row.full, "");
    EXPECT_STREQ(row.shortName, c->getShortName().c_str()) << row.full;
    EXPECT_STREQ(row.path, c->getPathName().c_str()) << row.full;
    EXPECT_STREQ(row.full, c->getFullName().c_str()) << row.full;
    EXPECT_STREQ(row.full, c->getName().c_str()) << row.full;
  }
}

TEST(MModeledClassDescriptionTest, ANameThatIsNotGlobalIsRefusedAndLeavesNothingBehind) {
  MClassRegistry registry(nullptr);
  for (const char* bad : {"Order", ""}) {
    try {
      registry.addModeledClass(bad, "");
      // Reached only if the name was accepted. FAIL records the failure and returns from the test
      // without throwing, so the handler below does not catch it.
      FAIL() << "accepted " << bad;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0013", e.getErrorCode().c_str());
      // The error code appears twice, as the code and again at the start of the description. For
      // the empty name the text has two spaces in a row, after the colon and before "is".
      EXPECT_STREQ((std::string("YXSDKC-0013 : ") + bad + " is not a valid global name").c_str(),
                   e.getDescription(0).c_str());
      EXPECT_STREQ("S/MBaseClassDescription", e.getFileName().c_str());
    }
  }
  // Built directly too: the registry must not keep the discarded object (the registry's
  // destruction would otherwise delete it a second time).
  EXPECT_THROW(MModeledClassDescription("Order", &registry, nullptr, ""), MException);
  EXPECT_THROW(MUnionDescription("Choice", &registry, nullptr), MException);
  EXPECT_EQ(nullptr, registry.getClassDescription("Order"));
  EXPECT_EQ(23u, registry.getClassNames()->size());  // the built-in classes only
}

TEST(MModeledClassDescriptionTest, SubclassListsItsOwnAttributesThenInheritedOnes) {
  MClassRegistry registry(nullptr);
  // The subclass is added before its parent exists, so /c/A is at first just a name. Both classes
  // declare an attribute x, to show how the list and the name map treat a clash.
  MModeledClassDescription* b = registry.addModeledClass("/c/B", "/c/A");
  registry.addAttribute(b, "b1", "string", 0, 0, 0, nullptr);
  registry.addAttribute(b, "b2", "string", 0, 0, 0, nullptr);
  MAttributeDescription* bx = registry.addAttribute(b, "x", "string", 0, 0, 0, nullptr);
  MModeledClassDescription* a = registry.addModeledClass("/c/A", "");
  MAttributeDescription* a1 = registry.addAttribute(a, "a1", "string", 0, 0, 0, nullptr);
  MAttributeDescription* ax = registry.addAttribute(a, "x", "string", 0, 0, 0, nullptr);
  MOperationDescription* op = registry.addOperation(a, "run", 1, "");

  // The subclass test follows resolved parent pointers and not names, so it says no until sync has
  // run. A class counts as a subclass of itself even before that.
  EXPECT_FALSE(b->isSubclassOf(a));  // nothing resolved yet
  EXPECT_TRUE(b->isSubclassOf(b));
  b->sync();

  EXPECT_EQ(a, b->getParentClassDescription());
  EXPECT_TRUE(b->isSubclassOf(a));
  EXPECT_FALSE(a->isSubclassOf(b));
  // B's own b1, b2 and x come first, then a1 and x from A: five entries, with x listed twice.
  EXPECT_EQ((std::vector<std::string>{"b1", "b2", "x", "a1", "x"}), orderedNames(b));
  EXPECT_EQ(5u, b->getAttributeCount());
  EXPECT_EQ(a1, b->getAttribute(3u));
  // Valid positions are 0 to 4; one past the end gives null and no exception.
  EXPECT_EQ(nullptr, b->getAttribute(5u));
  // An inherited member replaces the subclass's own one in the name map.
  EXPECT_EQ(ax, b->getAttribute(MBasicString("x")));
  // The list still holds B's own x at position 2, so a lookup by position and one by name give
  // different objects here.
  EXPECT_NE(bx, b->getAttribute(MBasicString("x")));
  EXPECT_EQ(op, b->getOperation("run"));
  // Inherited descriptions keep the class that declared them.
  EXPECT_EQ(a, a1->getAttributeParentClassDescription());

  b->sync();  // synchronised once only
  EXPECT_EQ(5u, b->getAttributeCount());
}

TEST(MModeledClassDescriptionTest, AnUnknownParentIsRetriedAtTheNextSync) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* b = registry.addModeledClass("/c/B", "/c/A");
  registry.addAttribute(b, "b1", "string", 0, 0, 0, nullptr);
  // Neither call fails on the missing parent. The class keeps its own attribute and stays open for
  // another attempt.
  registry.sync();
  registry.syncInheritance();
  EXPECT_EQ(nullptr, b->getParentClassDescription());
  EXPECT_FALSE(b->resolveParent());
  EXPECT_EQ(1u, b->getAttributeCount());

  MModeledClassDescription* a = registry.addModeledClass("/c/A", "");
  registry.addAttribute(a, "a1", "string", 0, 0, 0, nullptr);
  registry.sync();
  // The second sync finds /c/A, and the inherited a1 is appended behind b1 just as if the parent
  // had been there from the start.
  EXPECT_TRUE(b->resolveParent());
  EXPECT_EQ(a, b->getParentClassDescription());
  EXPECT_EQ((std::vector<std::string>{"b1", "a1"}), orderedNames(b));
}

TEST(MModeledClassDescriptionTest, GrandparentMembersComeThroughTheParent) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* c = registry.addModeledClass("/c/C", "/c/B");
  registry.addAttribute(c, "c1", "string", 0, 0, 0, nullptr);
  // Only B names A, and C reaches it through B. The classes are added from the bottom up, so none
  // of the parents is known when its subclass is added.
  MModeledClassDescription* b = registry.addModeledClass("/c/B", "A");  // parent by short name
  registry.addAttribute(b, "b1", "string", 0, 0, 0, nullptr);
  MModeledClassDescription* a = registry.addModeledClass("/c/A", "");
  registry.addAttribute(a, "a1", "string", 0, 0, 0, nullptr);
  registry.sync();
  registry.syncInheritance();
  EXPECT_EQ((std::vector<std::string>{"c1", "b1", "a1"}), orderedNames(c));
  EXPECT_TRUE(c->isSubclassOf(a));
}

TEST(MModeledClassDescriptionTest, AGrandparentThatArrivesLateStillReachesTheGrandchild) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* b = registry.addModeledClass("/c/B", "/c/A");
  registry.addAttribute(b, "b1", "string", 0, 0, 0, nullptr);
  MModeledClassDescription* c = registry.addModeledClass("/c/C", "/c/B");
  registry.addAttribute(c, "c1", "string", 0, 0, 0, nullptr);
  registry.sync();  // B is known, its parent A is not yet
  registry.syncInheritance();
  // C does not receive b1 yet although B is known. Members are merged once only, so taking them
  // while B still waits for its own parent would lose a1 for good.
  EXPECT_EQ((std::vector<std::string>{"c1"}), orderedNames(c));

  MModeledClassDescription* a = registry.addModeledClass("/c/A", "");
  registry.addAttribute(a, "a1", "string", 0, 0, 0, nullptr);
  registry.sync();
  registry.syncInheritance();
  EXPECT_EQ((std::vector<std::string>{"b1", "a1"}), orderedNames(b));
  EXPECT_EQ((std::vector<std::string>{"c1", "b1", "a1"}), orderedNames(c));
}

// Bad repository data may name parents in a circle: the classes on it stay unresolved
// instead of recursing without end.
TEST(MModeledClassDescriptionTest, ACircleOfParentNamesLeavesTheClassesUnresolved) {
  MClassRegistry registry(nullptr);
  // The shortest circle: a class that names itself as its parent.
  MModeledClassDescription* self = registry.addModeledClass("/c/Self", "/c/Self");
  MModeledClassDescription* x = registry.addModeledClass("/c/X", "/c/Y");
  MModeledClassDescription* y = registry.addModeledClass("/c/Y", "/c/Z");
  registry.addAttribute(y, "y1", "string", 0, 0, 0, nullptr);
  // This class is not on the circle but leads into it, so its chain of parents has no end either.
  MModeledClassDescription* below = registry.addModeledClass("/c/Below", "/c/X");
  registry.sync();  // Z unknown: nothing loops yet
  // While Z is missing the chain simply stops, and X is linked to Y. The circle is thus closed
  // around a link that already exists.
  EXPECT_EQ(y, x->getParentClassDescription());

  MModeledClassDescription* z = registry.addModeledClass("/c/Z", "/c/X");  // closes X -> Y -> Z -> X
  registry.sync();
  registry.syncInheritance();
  // Returning from these calls is part of the check, since following the names without a guard
  // would not end. The two classes outside X, Y and Z, self and below, have to report the same
  // result.
  for (MModeledClassDescription* c : {self, x, y, z, below}) {
    EXPECT_FALSE(c->resolveParent()) << c->getName().c_str();
  }
  EXPECT_EQ(nullptr, self->getParentClassDescription());
  EXPECT_EQ(nullptr, z->getParentClassDescription());
  EXPECT_EQ(nullptr, y->getParentClassDescription());
  EXPECT_FALSE(x->isSubclassOf(z));
  // This lookup also climbs the parent chain, so it must come to an end here too. A name without
  // an entry is returned unchanged.
  EXPECT_STREQ("m", x->getOriginalAttributeName("m").c_str());
}

TEST(MModeledClassDescriptionTest, ValidDataIsARecordOfThisClassOrASubclass) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* a = registry.addModeledClass("/c/A", "");
  MModeledClassDescription* b = registry.addModeledClass("/c/B", "/c/A");
  MUnionDescription* u = registry.addUnion("/u/U");
  registry.sync();

  TestValue ofA(M_CLASSID_INSTANCE, a);
  TestValue ofB(M_CLASSID_INSTANCE, b);
  // An integer value that carries B's description. It has to be refused by A on its class
  // identifier alone, although B is a subclass of A.
  TestValue scalar(M_CLASSID_INTEGER, b);
  TestValue unionOfU(M_CLASSID_UNION, u);
  // A record of a subclass fits where the parent is asked for, but not the other way round: B
  // refuses a record of A.
  EXPECT_TRUE(a->isValidData(&ofB));
  EXPECT_TRUE(a->isValidData(&ofA));
  EXPECT_FALSE(b->isValidData(&ofA));
  EXPECT_FALSE(a->isValidData(&scalar));
  EXPECT_FALSE(a->isValidData(nullptr));
  EXPECT_FALSE(a->isValidData(&unionOfU));

  // A union accepts only values made against that very description object.
  MClassRegistry other(nullptr);
  // Same full name, different registry. The union compares the description's address, so the equal
  // name does not help.
  MUnionDescription* sameName = other.addUnion("/u/U");
  TestValue unionOfOther(M_CLASSID_UNION, sameName);
  EXPECT_TRUE(u->isValidData(&unionOfU));
  EXPECT_FALSE(u->isValidData(&unionOfOther));
  EXPECT_FALSE(u->isValidData(&ofA));
  EXPECT_FALSE(u->isValidData(nullptr));
}

TEST(MModeledClassDescriptionTest, MangledNamesAreLookedUpThroughTheParentChain) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* a = registry.addModeledClass("/c/A", "");
  MModeledClassDescription* b = registry.addModeledClass("/c/B", "/c/A");
  // The first argument is the original name and the second its mangled form. Lookups go from the
  // mangled form back to the original.
  a->addMangledNameToMap("first name", "first_x20_name");
  b->addMangledNameToMap("b name", "b_x20_name");
  registry.sync();
  EXPECT_STREQ("first name", b->getOriginalAttributeName("first_x20_name").c_str());
  EXPECT_STREQ("b name", b->getOriginalAttributeName("b_x20_name").c_str());
  EXPECT_STREQ("plain", b->getOriginalAttributeName("plain").c_str());
  // This question looks at the class's own map alone, while getOriginalAttributeName goes on to
  // the parent. That is why B can translate first_x20_name and still says here that it has no such
  // entry.
  EXPECT_FALSE(b->existsOriginalAttrName("first_x20_name"));
  EXPECT_TRUE(a->existsOriginalAttrName("first_x20_name"));
}

TEST(MModeledClassDescriptionTest, SystemDefinedFlagOnlyRises) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* a = registry.addModeledClass("/c/A", "");
  EXPECT_FALSE(a->isSystemDefined());
  a->setSystemDefined(1);
  // Passing 0 does not clear the flag once it has been raised.
  a->setSystemDefined(0);
  EXPECT_TRUE(a->isSystemDefined());
  // The flag is kept as the property IsSystemDefined, so writing the property directly bypasses
  // the rule of the setter. The text "TRUE" in capitals does not count as set, and the flag reads
  // as false afterwards.
  a->setProperty("IsSystemDefined", "TRUE");
  EXPECT_FALSE(a->isSystemDefined());
}

TEST(MModeledClassDescriptionTest, MembersResolveTheirClassOnceItIsKnown) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* order = registry.addModeledClass("/c/Order", "");
  // The three numbers are key, read-only and write-only, as the checks below show. "Customer" is a
  // short name that no class has yet.
  MAttributeDescription* customer = registry.addAttribute(order, "customer", "Customer", 1, 1, 0, new TestValue(9, nullptr));
  EXPECT_EQ(nullptr, customer->getAttributeClassDescription());
  MModeledClassDescription* c = registry.addModeledClass("/c/Customer", "");
  // No sync is called in between: the attribute looks its class up when asked, so the earlier null
  // was not remembered.
  EXPECT_EQ(c, customer->getAttributeClassDescription());
  EXPECT_TRUE(customer->isKey());
  EXPECT_TRUE(customer->isReadOnly());
  EXPECT_FALSE(customer->isWriteOnly());
  ASSERT_NE(nullptr, customer->getDefaultValue());  // deleted with the registry

  EXPECT_FALSE(customer->isMangledAttributeNamePresent());
  // The attribute and member forms of the mangled name reach the same value, so setting one shows
  // through the other. An empty text removes it again.
  customer->setMangledAttributeName("cust");
  EXPECT_TRUE(customer->isMangledMemberNamePresent());
  customer->setMangledMemberName("");
  EXPECT_FALSE(customer->isMangledAttributeNamePresent());

  // The type name /c/Order is known to the registry above, but this attribute was given no
  // registry to ask, so its class stays null.
  MAttributeDescription loose("x", nullptr, nullptr, "/c/Order", 0, 0, 0, nullptr);
  EXPECT_EQ(nullptr, loose.getAttributeClassDescription());
  EXPECT_EQ(nullptr, loose.getAttributeParentClassDescription());
}
