// Associative lists: pairs in order with repeated names, who owns each value, the
// explicit-null names, paths, the text form, equality, shared and copied bodies, and
// reading and writing through a data form.
#include "data/MAssocList.h"

#include "data/MInteger.h"
#include "data/MStringData.h"
#include "data/MUnion.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "ScalarTestSupport.h"
#include "BusFormSupport.h"
#include "StashFormSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using scalar_test::str;
// The prefix ends in a space and the expected texts below begin with one, so the full message has
// two spaces after the colon.
const std::string kUnsupported = "This usage of the operation is not supported with this version: ";

// Base for the plain list tests and, through MAssocListFormTest, for those that write and read
// trees. The registry used to build lists, m_pRegistry, comes from WithRegistry.
class MAssocListTest : public scalar_test::WithRegistry {
 protected:
  void TearDown() override {
    // The stash is reached through a free function and is no member of the fixture, so a new
    // fixture object does not empty it. Without this, what one test stored would still be there
    // for the next.
    stash_form::stash().clear();
    WithRegistry::TearDown();
  }
  // Names and texts of the pairs in order.
  static std::string pairs(const MAssocList& list, MBasicString* filter = nullptr) {
    // The enumerator is handed over to the caller, who must delete it. A null filter walks all
    // pairs; a name limits the walk to the pairs of that name, as with "a" below, which yields 1
    // and 2 but skips "b".
    std::unique_ptr<MEnumerator<MBasicString, MData*>> walk(list.newEnumerator(filter));
    std::string text;
    MBasicString name;
    MData* value = nullptr;
    while (walk->next(name, value)) text += str(name) + "=" + str(value->toString()) + ";";
    return text;
  }
};

// Two kinds of index are in play. getNth, get and remove count among the pairs of one name, while
// getAt, setAt, removeAt and operator[] count over the whole list. The second "a" is therefore
// number 1 of its name but sits at position 2.
TEST_F(MAssocListTest, PairsKeepTheirOrderAndRepeatedNames) {
  MAssocList list(m_pRegistry);
  EXPECT_EQ("{}", str(list.toString()));
  list.append("a", MInteger(1));
  list.append("b", MStringData(MBasicString("x")));
  // The casts select the pointer form of append. The temporary integer dies at the end of this
  // statement and the list is read afterwards, so this form has to keep a value of its own.
  list.append("a", static_cast<const MData*>(&static_cast<const MData&>(MInteger(2))));
  // A null value adds no pair, whether it comes through append or appendWithoutCopy: four real or
  // null appends later the size is still 3.
  list.append("c", static_cast<const MData*>(nullptr));
  list.appendWithoutCopy("c", nullptr);
  EXPECT_EQ(3u, list.size());
  EXPECT_EQ("{a 1I4 , b \"x\" , a 2I4 ,}", str(list.toString()));

  EXPECT_EQ(1, list.getNth("a", 0)->getAsInt());
  EXPECT_EQ(2, list.getNth("a", 1)->getAsInt());
  EXPECT_EQ(nullptr, list.getNth("a", 2));
  EXPECT_EQ(list.getNth("a", 0), list.get("a", 0));
  EXPECT_EQ("a=1I4;b=\"x\";a=2I4;", pairs(list));
  MBasicString a("a");
  EXPECT_EQ("a=1I4;a=2I4;", pairs(list, &a));

  MBasicString name;
  EXPECT_EQ(list[1], list.getAt(1, name));
  EXPECT_EQ("b", str(name));
  // With three pairs, position 3 is the first one past the end. getAt and setAt raise there,
  // whereas operator[] gives null and removeAt gives false, so callers need a different check for
  // each.
  EXPECT_RAISES(list.getAt(3, name), "YXSDKC-0144", "MList range error.");
  EXPECT_RAISES(list.setAt("z", list[0], 3), "YXSDKC-0144", "MList range error.");
  // Code and text are the same for both calls; the reported file name is what tells the getAt
  // failure from the setAt one.
  EXPECT_EQ("S/MAssocList", str(scalar_test::raised([&] { list.getAt(3, name); }).getFileName()));
  EXPECT_EQ("S/MAssocListImpl", str(scalar_test::raised([&] { list.setAt("z", list[0], 3); }).getFileName()));
  EXPECT_EQ(nullptr, list[3]);
  EXPECT_FALSE(list.removeAt(3));

  // This takes out the pair at position 2. One "a" is left, so the same call finds no second one
  // and returns false. removeAt(0) then drops the remaining "a" and leaves "b".
  EXPECT_TRUE(list.remove("a", 1));
  EXPECT_FALSE(list.remove("a", 1));
  EXPECT_TRUE(list.removeAt(0));
  EXPECT_EQ("{b \"x\" ,}", str(list.toString()));
}

// Whether set clones depends on the pair being there already: an added pair keeps the caller's
// pointer, a replaced one gets a clone. A caller whose value was added must keep it alive for as
// long as the list may read it.
TEST_F(MAssocListTest, SetBorrowsWhenItAddsAndOwnsWhenItReplaces) {
  MAssocList list(m_pRegistry);
  list.append("a", MInteger(1));
  MInteger callers(5);

  // No fifth pair of "a": a new pair that refers to the caller's value.
  EXPECT_TRUE(list.set("a", &callers, 5));
  // The index 5 leaves no gap: the new pair simply goes to the end, at position 1.
  EXPECT_EQ(2u, list.size());
  EXPECT_EQ(&callers, list[1]);
  // Changing the caller's object shows through the list, which confirms that the pair holds the
  // pointer and not a copy.
  callers = 6;
  EXPECT_EQ(6, list.getNth("a", 1)->getAsInt());

  // The first pair of "a" gets an owned clone.
  MInteger seven(7);
  EXPECT_TRUE(list.set("a", &seven, 0));
  EXPECT_NE(&seven, list[0]);
  EXPECT_EQ(7, list[0]->getAsInt());

  // Replacing the borrowed value frees nothing of the caller's (a stack value here).
  EXPECT_TRUE(list.setAt("z", &seven, 1));
  EXPECT_NE(&seven, list[1]);
  MBasicString name;
  EXPECT_EQ(7, list.getAt(1, name)->getAsInt());
  // setAt replaces the name along with the value: the pair was "a" and is now "z".
  EXPECT_EQ("z", str(name));
  EXPECT_EQ(6, callers.getAsInt());

  // A pair may be given its own value back.
  EXPECT_TRUE(list.set("a", list[0], 0));
  EXPECT_TRUE(list.setAt("a", list[1], 1));
  EXPECT_EQ("{a 7I4 , a 7I4 ,}", str(list.toString()));

  // A null value is ignored instead of leaving a pair without a value.
  EXPECT_FALSE(list.set("n", nullptr, 0));
  EXPECT_FALSE(list.setAt("n", nullptr, 0));
  EXPECT_EQ("{a 7I4 , a 7I4 ,}", str(list.toString()));
}

// A null mark is kept apart from the pairs: it belongs to a name, does not count in size() and
// does not appear in toString().
TEST_F(MAssocListTest, NullNames) {
  MAssocList list(m_pRegistry);
  list.append("a", MInteger(1));
  list.append("b", MInteger(2));
  list.append("a", MInteger(3));
  // Marking a name removes all its pairs, here the first and the third, and leaves "b".
  EXPECT_TRUE(list.setNullData("a"));
  EXPECT_TRUE(list.isNullData("a"));
  EXPECT_EQ("{b 2I4 ,}", str(list.toString()));
  // Marking again succeeds although no pair of "a" is left to remove.
  EXPECT_TRUE(list.setNullData("a"));

  // Appending keeps the mark, remove and clear leave it alone.
  list.append("a", MInteger(4));
  EXPECT_TRUE(list.isNullData("a"));
  list.setNullData("c");
  // "c" has a mark but never had a pair, so there is nothing to remove and the result is false.
  EXPECT_FALSE(list.remove("c", 0));
  list.clear();
  EXPECT_EQ(0u, list.size());
  EXPECT_TRUE(list.isNullData("c"));

  std::unique_ptr<MEnumerator<MBasicString, unsigned char>> marks(list.newNullAttributesEnumerator());
  std::vector<std::string> names;
  MBasicString name;
  unsigned char flag = 0;
  while (marks->next(name, flag)) {
    names.push_back(str(name));
    EXPECT_EQ(1, flag);
  }
  // "a" was marked twice and "c" once, which makes two names: a repeated mark is held once. The
  // order of the names is not checked.
  EXPECT_EQ(2u, names.size());

  // set removes the mark.
  MInteger five(5);
  // The list is empty after clear, so this adds a pair. Unlike append above, set also takes the
  // mark of that name away and leaves the one of "c".
  list.set("a", &five, 0);
  EXPECT_FALSE(list.isNullData("a"));
  EXPECT_TRUE(list.isNullData("c"));
}

// A path is a row of steps parted by dots, each a name or a position in brackets. Steps that lead
// nowhere give null instead of raising.
TEST_F(MAssocListTest, Paths) {
  MAssocList inner(m_pRegistry);
  inner.append("b", MInteger(9));
  MAssocList list(m_pRegistry);
  list.append("a", inner);
  list.append("x", MInteger(1));
  list.append("y", MInteger(2));

  // The empty path stands for the list itself, with either second argument.
  EXPECT_EQ(&list, list.get("", 0));
  EXPECT_EQ(&list, list.get("", 1));
  EXPECT_EQ(list[0], list.get("[0]", 1));
  EXPECT_EQ(list[2], list.get("[2]", 0));
  EXPECT_EQ(nullptr, list.get("[3]", 1));
  // Twenty nines exceed the largest unsigned 64-bit number, about 1.8e19. The position must not
  // wrap round to a small one that exists.
  EXPECT_EQ(nullptr, list.get("[99999999999999999999]", 1));
  EXPECT_EQ(list[0], list.get("]", 1));  // no digits: position 0
  EXPECT_EQ(nullptr, list.get("nope", 1));
  // The first step finds the nested list and the second looks "b" up inside it. The next line
  // reaches the same 9 by position.
  EXPECT_EQ(9, list.get("a.b", 0)->getAsInt());
  EXPECT_EQ(9, list.get("[0].[0]", 1)->getAsInt());
  EXPECT_EQ(nullptr, list.get("a.c", 1));
}

TEST_F(MAssocListTest, EqualityFollowsOrderAndIgnoresNullNames) {
  MAssocList ab(m_pRegistry);
  ab.append("a", MInteger(1));
  ab.append("b", MInteger(2));
  MAssocList ba(m_pRegistry);
  ba.append("b", MInteger(2));
  ba.append("a", MInteger(1));
  EXPECT_FALSE(ab.isEqual(&ba));

  // This list has no registry and carries a null mark, yet it equals the other: neither takes part
  // in the comparison.
  MAssocList same(static_cast<MClassRegistry*>(nullptr));
  same.append("a", MInteger(1));
  same.append("b", MInteger(2));
  same.setNullData("z");
  EXPECT_TRUE(ab.isEqual(&same));
  EXPECT_TRUE(ab == same);
  MInteger three(3);
  same.set("b", &three, 0);
  EXPECT_FALSE(ab.isEqual(&same));

  MInteger one(1);
  // A value of another kind compares unequal without raising.
  EXPECT_FALSE(ab.isEqual(&one));
  EXPECT_EQ(MPrimitiveClassDescription::m_assocList, ab.getClassDescription());
  EXPECT_TRUE(ab.conformType(MPrimitiveClassDescription::m_any));
  EXPECT_TRUE(ab.conformType(MPrimitiveClassDescription::m_assocList));
  EXPECT_FALSE(ab.conformType(MPrimitiveClassDescription::m_string));
  EXPECT_EQ(1u, ab.getClassID());
}

// clone(0) and the copy constructor give a new handle on the same body; clone(1) gives a body of
// its own. Tracking information goes with the first two, while the deep copy has a different id.
TEST_F(MAssocListTest, ShallowCopiesShareTheBodyDeepOnesDoNot) {
  MAssocList nested(m_pRegistry);
  MAssocList source(m_pRegistry);
  source.append("n", nested);
  source.setNullData("gone");
  source.setTrackingInfo(MTrackingInfo("source-id"));

  std::unique_ptr<MAssocList> shallow(MAssocList::downCast(source.clone(0)));
  std::unique_ptr<MAssocList> deep(MAssocList::downCast(source.clone(1)));
  MAssocList copied(source);
  ASSERT_NE(nullptr, shallow.get());
  ASSERT_NE(nullptr, deep.get());
  EXPECT_EQ("source-id", str(shallow->getTrackingInfo().getTrackingId()));
  EXPECT_EQ("source-id", str(copied.getTrackingInfo().getTrackingId()));
  EXPECT_NE("source-id", str(deep->getTrackingInfo().getTrackingId()));
  // The deep copy takes the null marks along with the pairs.
  EXPECT_TRUE(deep->isNullData("gone"));

  // One append through the shallow copy is seen by the source and the constructed copy, whose
  // sizes go from 1 to 2. The deep copy stays at 1.
  shallow->append("s", MInteger(1));
  EXPECT_EQ(2u, source.size());
  EXPECT_EQ(2u, copied.size());
  EXPECT_EQ(1u, deep->size());
  deep->append("d", MInteger(2));
  EXPECT_EQ(2u, source.size());

  // The deep copy's pair holds a new handle on the nested list's body.
  EXPECT_NE(source[0], (*deep)[0]);
  MAssocList::downCast((*deep)[0])->append("inner", MInteger(3));
  // The nested list grew from 0 to 1 through the deep copy, so depth ends at the outer list: a
  // list held as a value is still shared.
  EXPECT_EQ(1u, nested.size());

  // The copies outlive the source's handle.
  std::unique_ptr<MAssocList> dropped(new MAssocList(m_pRegistry));
  dropped->append("k", MInteger(4));
  std::unique_ptr<MData> survivor(dropped->clone(0));
  dropped.reset();
  EXPECT_EQ("{k 4I4 ,}", str(survivor->toString()));
}

TEST_F(MAssocListTest, AListWithoutARegistryHoldsPairsButCannotPickAForm) {
  MAssocList list(static_cast<MClassRegistry*>(nullptr));
  list.append("a", MInteger(1));
  EXPECT_EQ("{a 1I4 ,}", str(list.toString()));
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  const std::string nullText = "NULL parameter passed: MClassRegistry instance";
  // No serializer is passed, so the form would have to come from the registry, and the call raises
  // since there is none. toString above needs no form and works.
  EXPECT_RAISES(list.serialize(tree, M_YXQV_MESSAGE_FORMAT, nullptr), "YXSDKC-0079", nullText);
  EXPECT_RAISES(list.serialize(tree, nullptr), "YXSDKC-0079", nullText);
  EXPECT_RAISES(list.deserialize(tree), "YXSDKC-0079", nullText);
  // The cast picks the constructor that takes an MApp; it names its own class in the error text.
  EXPECT_RAISES(MAssocList(static_cast<MApp*>(nullptr)), "YXSDKC-0079", "NULL parameter passed: MApp instance");
}

class MAssocListFormTest : public MAssocListTest {
 protected:
  void SetUp() override {
    MAssocListTest::SetUp();
    {
      // Writer and reader are gone at the end of this block, while the registry is used throughout
      // the test. The tests therefore rely on it not needing these two objects any longer.
      stash_form::StashSerializer writer(&m_counts);
      stash_form::StashDeserializer reader(&m_counts, true);
      m_pRegistry->setDefaultDataQvSerializer(&writer);
      m_pRegistry->setDefaultDataQvDeserializer(&reader);
    }
    // Assigning keeps the address that the writer and reader were given, and starts the tally
    // afresh, so what the set-up itself did stays out of the balance checked later.
    m_counts = stash_form::Counts();
  }
  stash_form::Counts m_counts;
};

// The same round trips through the stand-in form and through the bus data form.
class MAssocListRoundTrip : public MAssocListFormTest, public ::testing::WithParamInterface<bus_form::Form> {
 protected:
  void SetUp() override {
    MAssocListFormTest::SetUp();
    bus_form::useForm(GetParam(), m_pRegistry);
  }
};

TEST_P(MAssocListRoundTrip, WritesAndReadsThroughTheRegistryForm) {
  MAssocList source(m_pRegistry);
  source.append("a", MInteger(1));
  source.append("a", MStringData(MBasicString("again")));
  MAssocList inner(m_pRegistry);
  inner.append("deep", MInteger(2));
  source.append("inner", inner);
  source.setNullData("none");
  source.setTrackingInfo(MTrackingInfo("written"));
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  // The null serializer makes the list use the one set in the registry. The tree was created in
  // the XML format, and the next check shows that it takes on the requested one.
  EXPECT_TRUE(source.serialize(tree, bus_form::plainFormat(GetParam()), nullptr));
  EXPECT_EQ(bus_form::plainFormat(GetParam()), tree.getMessageFormat());
  if (GetParam() == bus_form::kStash) {
    EXPECT_EQ(m_pRegistry, m_counts.lastRegistry);
  }

  MAssocList target(m_pRegistry);
  // This pair must be gone after reading: the tree's content replaces the list's and is not added
  // to it.
  target.append("old", MInteger(0));
  target.deserialize(tree);
  EXPECT_TRUE(target.isEqual(&source));
  EXPECT_EQ("written", str(target.getTrackingInfo().getTrackingId()));

  // isEqual ignores null names, so the mark needs a check of its own.
  EXPECT_TRUE(target.isNullData("none"));

  MAssocList made(m_pRegistry, tree, nullptr);
  EXPECT_TRUE(made.isEqual(&source));
  if (GetParam() == bus_form::kStash) {
    EXPECT_EQ(m_counts.clones, m_counts.deletes);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MAssocListRoundTrip,
                         ::testing::Values(bus_form::kStash, bus_form::kBus, bus_form::kXml),
                         bus_form::formName);

TEST_F(MAssocListFormTest, RefusedTreesLeaveTheListAsItWas) {
  MAssocList target(m_pRegistry);
  target.append("kept", MInteger(1));
  stash_form::Counts counts;
  // With false as its second argument the reader turns the tree down, where the fixture's own
  // reader was made with true.
  stash_form::StashDeserializer refusing(&counts, false);
  MTree empty(M_YXQV_MESSAGE_FORMAT);
  EXPECT_RAISES(target.deserialize(m_pRegistry, empty, &refusing), "YXSDKC-0101",
                kUnsupported + " Deserializer unable to handle the message type");
  EXPECT_RAISES(MAssocList(m_pRegistry, empty, &refusing), "YXSDKC-0101",
                kUnsupported + " Deserializer unable to handle the message type");
  EXPECT_EQ("S/MAssocList",
            str(scalar_test::raised([&] { target.deserialize(m_pRegistry, empty, &refusing); }).getFileName()));

  // The second kind of refusal needs a tree that can be read but yields a value that is no list,
  // so a union is written into one.
  MUnionDescription* choice = m_pRegistry->addUnion("/test/Choice");
  m_pRegistry->addUnionMember(choice, "num", "i4");
  MUnion un(m_pRegistry, "Choice");
  MTree unionTree(M_YXQV_MESSAGE_FORMAT);
  un.serialize(unionTree, M_YXQV_MESSAGE_FORMAT, nullptr);
  EXPECT_RAISES(target.deserialize(unionTree), "YXSDKC-0101",
                kUnsupported + " The message does not hold an MAssocList");
  // The old pair survives the refusals, so the list may give up its content no earlier than when
  // the new value is known to be a list.
  EXPECT_EQ("{kept 1I4 ,}", str(target.toString()));
  EXPECT_EQ(m_counts.clones, m_counts.deletes);
}

}  // namespace
