// Walking repository properties: names of repeated keys, nested lists and links as
// sub-enumerators, directories, values, and the text form of a step.
#include "RepoPropertiesFixtures.h"
#include "config/MPropertiesEnumerator.h"
#include "config/MRepoProperties.h"
#include "data/MData.h"
#include "repo/KovRepoAssoc.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Every step of an enumerator as "name=value" (text form), sub-enumerators in braces.
std::string walk(MPropertiesEnumerator* e) {
  std::string text;
  unsigned char more = 0;
  MBasicString name;
  // A marker to show whether a step sets the value. A step that has no text for its entry leaves
  // it as it is, and the result then reads keep.
  MBasicString value("keep");
  MPropertiesEnumerator* sub = nullptr;
  while (e->next(more, name, value, &sub)) {
    text += " " + str(name) + "=" + str(value);
    // The sub-enumerator is walked at once because the next step of its parent frees it.
    if (more != 0) text += " {" + walk(sub) + " }";
    // Without the reset, an entry that sets no value would show the text of the step before.
    value = "keep";
  }
  return text;
}

std::string walkPath(const MProperties& p, const char* path) {
  // The caller owns a top enumerator, unlike a sub-enumerator, which belongs to its parent. A path
  // that does not exist gives null, hence the check.
  std::unique_ptr<MPropertiesEnumerator> e(p.newEnumerator(path));
  return e ? walk(e.get()) : "<none>";
}

class EnumeratorTest : public RepoPropertiesTest {
 protected:
  void fill(KovRepoClient& w) override {
    w.createObject(gn("/cfg/target"), ptr(textData("k", "v")));
    KovRepoAssoc nest;
    nest.append(MBasicString("x"), MBasicString("1"));
    nest.append(MBasicString("y"), MBasicString("2"));
    KovRepoAssoc obj;
    obj.append(MBasicString("a"), MBasicString("1"));
    obj.append(MBasicString("b"), MBasicString("2"));
    // The name a returns after b, so numbering has to go by the name and not by neighbouring
    // entries.
    obj.append(MBasicString("a"), MBasicString("3"));
    obj.append(MBasicString("a"), MBasicString(" 4 "));
    obj.append(MBasicString("nest"), nest);
    obj.append(MBasicString("L"), gn("/cfg/target"));
    char bytes[2] = {7, 8};
    obj.append(MBasicString("bin"), bytes, 2);
    w.createObject(gn("/cfg/obj"), &obj);
    w.createObject(gn("/cfg/sub/o"), ptr(textData("k", "w")));
  }
};

TEST_F(EnumeratorTest, AnObjectsPairsInOrder) {
  MProperties* chasing = registry->newProperties("/cfg/obj", 0, 1);
  // The first a has no index and the later ones are a|1 and a|2. The blanks around 4 are kept,
  // while getValue on the properties would trim them. The nested list gives empty text, and the
  // binary value leaves the marker.
  const std::string all =
      " a=1 b=2 a|1=3 a|2= 4  nest= { x=1 y=2 } L=/cfg/target { k=v } bin=keep";
  for (const char* path : {"", "/", "/."}) EXPECT_EQ(walkPath(*chasing, path), all) << path;
  EXPECT_EQ(walkPath(*chasing, "nest"), " x=1 y=2");
  EXPECT_EQ(walkPath(*chasing, "a|1"), " a|1=3");  // a value: one step
  EXPECT_EQ(walkPath(*chasing, "L"), " k=v");      // a link walks its target
  EXPECT_EQ(walkPath(*chasing, "missing"), "<none>");

  MProperties* plain = registry->newProperties("/cfg/obj", 0, 0);
  // Without link following L still gives its target as text, but no sub-enumerator.
  EXPECT_EQ(walkPath(*plain, ""), " a=1 b=2 a|1=3 a|2= 4  nest= { x=1 y=2 } L=/cfg/target bin=keep");
  std::unique_ptr<MPropertiesEnumerator> link(plain->newEnumerator("L"));
  // An unfollowed link is walked under its own path; a followed one reports the path of its
  // target.
  EXPECT_EQ(str(link->getPath()), "/cfg/obj/L");
  std::unique_ptr<MPropertiesEnumerator> target(chasing->newEnumerator("L"));
  EXPECT_EQ(str(target->getPath()), "/cfg/target");
  EXPECT_TRUE(target->isObject());
}

TEST_F(EnumeratorTest, DirectoriesAndDataValues) {
  MProperties* dir = registry->newProperties("/cfg", 0, 1);
  std::unique_ptr<MPropertiesEnumerator> e(dir->newEnumerator(""));
  EXPECT_TRUE(e->isDirectory());
  unsigned char more = 0;
  MBasicString name;
  MData* value = nullptr;
  MPropertiesEnumerator* sub = nullptr;
  std::set<std::string> children;
  while (e->next(more, name, value, &sub)) {
    EXPECT_EQ(value, nullptr);
    // A child of a directory has no value of its own but brings a sub-enumerator, which also tells
    // whether the child is an object or a directory.
    EXPECT_EQ(more, 1);
    children.insert(str(name) + (sub->isDirectory() ? "/" : ""));
  }
  // Compared as a set, so the order of the children does not matter.
  EXPECT_EQ(children, (std::set<std::string>{"target", "obj", "sub/"}));

  std::unique_ptr<MPropertiesEnumerator> obj(dir->newEnumerator("obj"));
  std::string kinds;
  while (obj->next(more, name, value, &sub)) {
    // In this form the step returns a data object that the caller must delete. A nested list gives
    // null, which unique_ptr accepts.
    std::unique_ptr<MData> owned(value);
    kinds += " " + str(name) + ":" + (value != nullptr ? value->getClassName() : "none");
  }
  EXPECT_EQ(kinds, " a:MStringData b:MStringData a|1:MStringData a|2:MStringData nest:none "
                   "L:MGlobalNameData bin:MBinary");
}

TEST_F(EnumeratorTest, ASubEnumeratorLastsUntilTheNextStep) {
  MProperties* p = registry->newProperties("/cfg/obj", 0, 1);
  std::unique_ptr<MPropertiesEnumerator> e(p->newEnumerator(""));
  unsigned char more = 0;
  MBasicString name;
  MBasicString value;
  MPropertiesEnumerator* sub = nullptr;
  // next stands first in the condition, so the loop ends with the step to nest just taken and its
  // sub-enumerator still alive.
  while (e->next(more, name, value, &sub) && name != "nest") {
  }
  ASSERT_EQ(more, 1);
  EXPECT_EQ(walk(sub), " x=1 y=2");
  // The next step frees it (the sanitizers see a use after that).
  EXPECT_TRUE(e->next(more, name, value, &sub));
  EXPECT_EQ(str(name), "L");
}

TEST_F(EnumeratorTest, AnObjectsDataIsReadAnewAtEveryStep) {
  MProperties* p = registry->newProperties("/cfg/obj", 0, 1);
  // Made before the target is removed, so the steps below show what an open enumerator does with a
  // change by another client.
  std::unique_ptr<MPropertiesEnumerator> e(p->newEnumerator(""));
  {
    MemoryClient other(server, true);
    other.setUser(gn("/other"));
    other.getNode(gn("/cfg/target"), 0, 0, 0, 1)->deleteNode();
    other.commit();
  }
  unsigned char more = 0;
  MBasicString name;
  MBasicString value;
  MPropertiesEnumerator* sub = nullptr;
  // The object's data is read anew at every step: the link is gone with its target.
  std::string names;
  while (e->next(more, name, value, &sub)) names += " " + str(name);
  // L is passed over and the walk goes on to bin, so a link that has gone does not end the
  // enumeration.
  EXPECT_EQ(names, " a b a|1 a|2 nest bin");
}

}  // namespace
