// Unions: choosing a member against the union class, lookups and paths, the text form,
// copies that copy the member, and reading and writing through a data form.
#include "data/MUnion.h"

#include "data/MAssocList.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "ScalarTestSupport.h"
#include "BusFormSupport.h"
#include "StashFormSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using scalar_test::str;
// The fixed start of the error text; each check appends the detail, which names the member or path
// as the caller gave it.
const std::string kMissing = "The Attribute is not defined in this class: ";
// The details added to this begin with a space of their own, so the full text has two spaces after
// the colon.
const std::string kUnsupported = "This usage of the operation is not supported with this version: ";

// Sets up two union classes that the tests play against each other. Choice has a number, a string,
// a list and a member whose class is not registered. Other shares the member num of type i4, so a
// check that looked at member names and types alone could not tell the two apart.
class MUnionTest : public scalar_test::WithRegistry {
 protected:
  void SetUp() override {
    WithRegistry::SetUp();
    m_pChoice = m_pRegistry->addUnion("/test/Choice");
    m_pRegistry->addUnionMember(m_pChoice, "num", "i4");
    m_pRegistry->addUnionMember(m_pChoice, "text", "string");
    m_pRegistry->addUnionMember(m_pChoice, "bag", "assocList");
    // Adding a member with an unknown class is accepted; the error comes when a value is set for
    // it.
    m_pRegistry->addUnionMember(m_pChoice, "ghost", "/test/NoSuchClass");
    MUnionDescription* other = m_pRegistry->addUnion("/test/Other");
    m_pRegistry->addUnionMember(other, "num", "i4");
  }
  void TearDown() override {
    // The stash is shared between tests, so what one test wrote must not be left for the next to
    // read.
    stash_form::stash().clear();
    WithRegistry::TearDown();
  }
  MUnionDescription* m_pChoice = nullptr;
};

TEST_F(MUnionTest, AFreshUnionHasNoMember) {
  // The short name is enough: the registry finds /test/Choice, as the printed form shows.
  MUnion fresh(m_pRegistry, "Choice");
  EXPECT_EQ("{Union:/test/Choice {<NULL>, <NULL>} }", str(fresh.toString()));
  EXPECT_TRUE(fresh.getMemberName().empty());
  EXPECT_EQ(m_pChoice, fresh.getClassDescription());
  EXPECT_EQ(15u, fresh.getClassID());
  EXPECT_EQ(&fresh, MUnion::downCast(static_cast<MData*>(&fresh)));
  MInteger number(1);
  EXPECT_EQ(nullptr, MUnion::downCast(static_cast<MData*>(&number)));

  MUnion same(m_pRegistry, "/test/Choice");
  EXPECT_TRUE(fresh.isEqual(&same));
  MUnion other(m_pRegistry, "Other");
  EXPECT_FALSE(fresh.isEqual(&other));
  MClassRegistry second(nullptr);
  second.addUnion("/test/Choice");
  MUnion elsewhere(&second, "/test/Choice");
  // Both classes have the same full name but come from different registries, and that is enough to
  // make the unions unequal.
  EXPECT_FALSE(fresh.isEqual(&elsewhere));
  EXPECT_FALSE(fresh.isEqual(&number));
}

TEST_F(MUnionTest, ConstructionIsRefused) {
  const std::string nullText = "NULL parameter passed: ";
  EXPECT_RAISES(MUnion(m_pRegistry, "NoSuchUnion"), "YXSDKC-0079",
                "NULL parameter passed:  No union description found in schema");
  // i4 is a known class but not a union, and it is refused with the same error as an unknown name.
  EXPECT_RAISES(MUnion(m_pRegistry, "i4"), "YXSDKC-0079",
                "NULL parameter passed:  No union description found in schema");
  // The casts choose between the registry and the application constructor, since a bare null would
  // fit both.
  EXPECT_RAISES(MUnion(static_cast<MClassRegistry*>(nullptr), "Choice"), "YXSDKC-0079",
                nullText + "MClassRegistry instance");
  EXPECT_RAISES(MUnion(static_cast<MApp*>(nullptr), "Choice"), "YXSDKC-0079", nullText + "MApp instance");
  MInteger five(5);
  EXPECT_RAISES(MUnion(m_pRegistry, "Choice", "bogus", &five), "YXSDKC-0088",
                kMissing + "Union member: bogus not defined");
  // With a null value the member name is not checked, so even an unknown name gives an empty union
  // rather than an error.
  MUnion empty(m_pRegistry, "Choice", "bogus", nullptr);
  EXPECT_TRUE(empty.getMemberName().empty());
  MUnion chosen(m_pRegistry, "Choice", "num", &five);
  EXPECT_EQ("{Union:/test/Choice {num, 5I4} }", str(chosen.toString()));
}

TEST_F(MUnionTest, MembersAreCheckedBeforeAnythingChanges) {
  MUnion choice(m_pRegistry, "Choice");
  // Gives the union a known state, so that the check after the refusals can show that none of them
  // disturbed it.
  choice.set("num", MInteger(7));
  MStringData text(MBasicString("seven"));

  EXPECT_RAISES(choice.set("bogus", &text), "YXSDKC-0088", kMissing + "Union member: bogus not defined");
  EXPECT_RAISES(choice.set("num", &text), "YXSDKC-0089",
                "The specified attribute type does not match with type in class description");
  // A member whose class the registry cannot give.
  EXPECT_RAISES(choice.set("ghost", &text), "YXSDKC-0087",
                "Class description not available for:  Member = /test/Choice:ghost");
  // Refused values stay the caller's.
  MData* mine = new MStringData(MBasicString("mine"));
  // setWithoutCopy takes the value over only when it succeeds. After a refusal the caller still
  // owns it, so the delete below is needed and does not free it twice.
  EXPECT_RAISES(choice.setWithoutCopy("num", mine), "YXSDKC-0089",
                "The specified attribute type does not match with type in class description");
  delete mine;
  EXPECT_EQ("{Union:/test/Choice {num, 7I4} }", str(choice.toString()));

  // Null values change nothing, for any name.
  choice.set("bogus", static_cast<const MData*>(nullptr));
  choice.setWithoutCopy("bogus", nullptr);
  EXPECT_EQ("num", str(choice.getMemberName()));

  choice.set("text", text);
  EXPECT_EQ("{Union:/test/Choice {text, \"seven\"} }", str(choice.toString()));
  // set stores a copy, so the caller's object and the held member have different addresses.
  EXPECT_NE(&text, choice.get("text", 0));
}

TEST_F(MUnionTest, HandingBackTheHeldValueKeepsIt) {
  MUnion choice(m_pRegistry, "Choice");
  MData* held = new MInteger(3);
  choice.setWithoutCopy("num", held);
  // Here the old and the new value are one object. Deleting the old one first would leave the
  // union with a dangling pointer, so the same pointer has to be noticed.
  choice.setWithoutCopy("num", held);
  // ASSERT stops the test here if the pointer differs, before the next line reads through it. The
  // union owns the object, so the test does not delete it.
  ASSERT_EQ(held, choice.get("num", 0));
  EXPECT_EQ(3, held->getAsInt());
}

TEST_F(MUnionTest, LookupsByNameAndByPath) {
  MAssocList bag(m_pRegistry);
  bag.append("a", MInteger(1));
  MUnion choice(m_pRegistry, "Choice", "bag", &bag);

  // Flag off: plain member names.
  EXPECT_TRUE(choice.get("bag", 0)->isEqual(&bag));
  // num belongs to the class but is not the chosen member, which gives null. A name the class does
  // not have raises an error instead.
  EXPECT_EQ(nullptr, choice.get("num", 0));
  EXPECT_RAISES(choice.get("bogus", 0), "YXSDKC-0088", kMissing + "bogus is not valid union member name");
  EXPECT_RAISES(choice.get("", 0), "YXSDKC-0088", kMissing + " is not valid union member name");

  // Flag on: paths.
  EXPECT_EQ(&choice, choice.get("", 1));
  EXPECT_EQ(choice.get("bag", 0), choice.get("bag", 1));
  // The first step names the member and the rest of the path is looked up inside it, here the
  // entry a of the list.
  EXPECT_EQ(bag.get("a", 0)->getAsInt(), choice.get("bag.a", 1)->getAsInt());
  EXPECT_EQ(1, choice.get("bag[0]", 1)->getAsInt());
  // The path stops at num, which is not chosen, so the rest is not followed and the result is
  // null.
  EXPECT_EQ(nullptr, choice.get("num.x", 1));
  // The error quotes the whole path, not just the step that failed.
  EXPECT_RAISES(choice.get("bogus.a", 1), "YXSDKC-0088", kMissing + "bogus.a is not valid union member name");
}

TEST_F(MUnionTest, CopiesCopyTheMemberAndShareItsBody) {
  MAssocList bag(m_pRegistry);
  MUnion source(m_pRegistry, "Choice", "bag", &bag);
  source.setTrackingInfo(MTrackingInfo("source-id"));

  // Both clone flags go through the same checks, because a deep and a shallow copy of a union
  // behave alike here.
  for (unsigned char deep = 0; deep < 2; ++deep) {
    SCOPED_TRACE(deep);
    std::unique_ptr<MData> copy(source.clone(deep));
    MUnion* un = MUnion::downCast(copy.get());
    ASSERT_NE(nullptr, un);
    EXPECT_TRUE(un->isEqual(&source));
    EXPECT_NE(source.get("bag", 0), un->get("bag", 0));
    EXPECT_EQ("source-id", str(un->getTrackingInfo().getTrackingId()));
    // The member is a new handle on the source member's body.
    MAssocList::downCast(un->get("bag", 0))->append("x", MInteger(deep));
    // The entry appended through the copy shows in the source too, and it stays there for the next
    // pass. The list thus holds 1 entry after the first pass and 2 after the second, which is deep
    // + 1.
    EXPECT_EQ(deep + 1u, MAssocList::downCast(source.get("bag", 0))->size());
    // Choosing another member in the copy leaves the source alone.
    un->set("num", MInteger(1));
    EXPECT_EQ("bag", str(source.getMemberName()));
  }

  MUnion target(m_pRegistry, "Other");
  target.setTrackingInfo(MTrackingInfo("target-id"));
  target = source;
  EXPECT_TRUE(target.isEqual(&source));
  EXPECT_EQ(m_pChoice, target.getClassDescription());
  // Assignment takes over the source's class and member but leaves the target its own tracking
  // info, unlike clone, which carries it along.
  EXPECT_EQ("target-id", str(target.getTrackingInfo().getTrackingId()));
  // Assigning a union to itself must not drop the member before it has been copied.
  target = target;
  EXPECT_TRUE(target.isEqual(&source));
}

TEST_F(MUnionTest, ConformsToAnyAndToItsOwnClassOnly) {
  MUnion choice(m_pRegistry, "Choice", "num", &static_cast<const MData&>(MInteger(2)));
  EXPECT_TRUE(choice.conformType(MPrimitiveClassDescription::m_any));
  EXPECT_TRUE(choice.conformType(m_pChoice));
  // Other has a matching num member, yet conforming goes by the union class and not by its
  // members.
  EXPECT_FALSE(choice.conformType(m_pRegistry->getClassDescription("Other")));
  EXPECT_FALSE(choice.conformType(MPrimitiveClassDescription::m_i4));
  EXPECT_EQ("{Union:/test/Choice {num, 2I4} }", str(choice.toString()));
}

class MUnionFormTest : public MUnionTest {
 protected:
  void SetUp() override {
    MUnionTest::SetUp();
    {
      // Writer and reader live only until the inner block ends, so the registry cannot go on using
      // these two objects and must work with copies of its own.
      stash_form::StashSerializer writer(&m_counts);
      stash_form::StashDeserializer reader(&m_counts, true);
      m_pRegistry->setDefaultDataQvSerializer(&writer);
      m_pRegistry->setDefaultDataQvDeserializer(&reader);
    }
    // Cleared once the block has ended, so that copies made and deleted during registration do not
    // count towards the numbers a test expects.
    m_counts = stash_form::Counts();
  }
  stash_form::Counts m_counts;
};

// The same round trips through the stand-in form and through the bus data form.
class MUnionRoundTrip : public MUnionFormTest, public ::testing::WithParamInterface<bus_form::Form> {
 protected:
  void SetUp() override {
    MUnionFormTest::SetUp();
    bus_form::useForm(GetParam(), m_pRegistry);
  }
};

TEST_P(MUnionRoundTrip, WritesAndReadsThroughTheRegistryForm) {
  MUnion source(m_pRegistry, "Choice", "num", &static_cast<const MData&>(MInteger(9)));
  source.setTrackingInfo(MTrackingInfo("written"));
  // The tree starts in a fixed format. serialize is given none, so it takes the registry's, and
  // the tree has to report that one afterwards.
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  m_pRegistry->setMessageFormat(bus_form::envelopeFormat(GetParam()));
  EXPECT_TRUE(source.serialize(tree, nullptr));
  EXPECT_EQ(bus_form::envelopeFormat(GetParam()), tree.getMessageFormat());

  // The target starts as the other union class, so a good read has to replace its class as well as
  // its member.
  MUnion target(m_pRegistry, "Other");
  target.deserialize(tree);
  EXPECT_TRUE(target.isEqual(&source));
  EXPECT_EQ("written", str(target.getTrackingInfo().getTrackingId()));
  if (GetParam() == bus_form::kStash) {
    // One working writer and one working reader, each deleted after use.
    EXPECT_EQ(2, m_counts.clones);
    EXPECT_EQ(2, m_counts.deletes);
    EXPECT_EQ(m_pRegistry, m_counts.lastRegistry);
  }

  // A member of each kind the union class allows.
  MAssocList bag(m_pRegistry);
  bag.append("t", MStringData(MBasicString("text")));
  for (const char* member : {"text", "bag"}) {
    MUnion chosen(m_pRegistry, "Choice");
    if (std::string(member) == "text") {
      chosen.set("text", MStringData(MBasicString("words")));
    } else {
      chosen.set("bag", bag);
    }
    MTree again(bus_form::envelopeFormat(GetParam()));
    ASSERT_TRUE(chosen.serialize(again, nullptr));
    MUnion read(m_pRegistry, "Choice");
    read.deserialize(again);
    EXPECT_TRUE(read.isEqual(&chosen)) << member;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MUnionRoundTrip,
                         ::testing::Values(bus_form::kStash, bus_form::kBus, bus_form::kXml),
                         bus_form::formName);

TEST_F(MUnionFormTest, RefusedTreesLeaveTheUnionAsItWas) {
  MUnion target(m_pRegistry, "Choice", "num", &static_cast<const MData&>(MInteger(1)));
  stash_form::Counts counts;
  // Built with false, this reader declines the tree. It is passed in directly, so the registry's
  // own reader is not used.
  stash_form::StashDeserializer refusing(&counts, false);
  MTree empty(M_YXQV_MESSAGE_FORMAT);
  EXPECT_RAISES(target.deserialize(m_pRegistry, empty, &refusing), "YXSDKC-0101",
                kUnsupported + " Deserializer unable to handle the message type");
  // The call is made a second time to get at the exception itself, whose file name must be the
  // union's own module.
  EXPECT_EQ("S/MUnion",
            str(scalar_test::raised([&] { target.deserialize(m_pRegistry, empty, &refusing); }).getFileName()));

  MAssocList list(m_pRegistry);
  MTree listTree(M_YXQV_MESSAGE_FORMAT);
  list.serialize(listTree, M_YXQV_MESSAGE_FORMAT, nullptr);
  // This tree can be read without trouble but holds a list. The kind has to be checked before the
  // union gives up its member, which is why num is still 1 below.
  EXPECT_RAISES(target.deserialize(listTree), "YXSDKC-0101", kUnsupported + " The message does not hold an MUnion");
  EXPECT_EQ("{Union:/test/Choice {num, 1I4} }", str(target.toString()));
}

}  // namespace
