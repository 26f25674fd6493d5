/*
 * Exercises a list of named values that can nest, with names allowed to repeat. Most tests build a
 * Data, change it through text keys or positions, and read it back through at(), which turns the
 * outcome of a lookup into text. In a key, a dot steps into nested data, an index picks among the
 * matches and a star matches whatever the name is. Expected failures go through repoFailure, which
 * gives the exception's class and message as one string. The remaining tests cover cloning,
 * equality, reference renumbering and pairs handled by themselves.
 */
#include "repo/Data.h"
#include "repo/RepoException.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {


// The text of the value at keyText, "<none>" when nothing is found.
std::string at(const Data& d, const char* keyText) {
  // Keeps three outcomes apart: no pair found, a pair without a value, and a value's text, which
  // may itself be empty.
  MAssociativeData* pair = d.getValue(MBasicString(keyText));
  if (pair == nullptr) return "<none>";
  return pair->getData() == nullptr ? "<null>" : str(pair->getData()->toString());
}

// a='x', a={b=1}
std::unique_ptr<Data> textThenNested() {
  std::unique_ptr<Data> d(new Data);
  d->append(MBasicString("a"), KovRepoStringData("x"));
  Data nested;
  nested.append(MBasicString("b"), KovRepoInteger(1));
  d->append(MBasicString("a"), nested);
  return d;
}

// Reading a.b passes over the first a, a text, and finds b in the second. Writing settles on the
// first a and fails there, because a text cannot take nested pairs.
TEST(DataTest, ReadingSkipsPairsWithoutNestedDataCreatingDoesNot) {
  std::unique_ptr<Data> d = textThenNested();
  EXPECT_EQ("1", at(*d, "a.b"));
  EXPECT_EQ("x", at(*d, "a"));
  EXPECT_EQ("RepoException: a is not a Data", repoFailure([&] { d->replaceValue(MBasicString("a.b"), KovRepoInteger(2)); }));
  EXPECT_EQ("RepoException: a is not a Data", repoFailure([&] { d->append(KovRepoAssocKey(MBasicString("a.c")), KovRepoInteger(2)); }));
  // An index after a name pins the text pair, so even a read throws; the star with the same index
  // merely finds nothing.
  EXPECT_EQ("RepoException: a[0] is not a Data", repoFailure([&] { at(*d, "a[0].b"); }));
  EXPECT_EQ("<none>", at(*d, "*[0].b"));
  EXPECT_EQ("1", at(*d, "a[1].b"));
  EXPECT_EQ("1", at(*d, "*.b"));
  EXPECT_EQ("<none>", at(*d, "q.b"));
  EXPECT_EQ(2, d->getNumValues());  // the failed writes changed nothing
  // The nested data still holds b alone, so the failed append of a.c did not slip into the second
  // a.
  EXPECT_EQ(1, Data::downCast(d->getNthValue(1)->getData())->getNumValues());
}

// Keys of one element: a plain name is looked up as it is, anything with key syntax in
// it is parsed as a key.
TEST(DataTest, SingleElementKeysReadLikeParsedKeys) {
  Data d;
  d.append(MBasicString("b"), KovRepoStringData("first"));
  d.append(MBasicString("a"), KovRepoStringData("x"));
  d.append(MBasicString("a"), KovRepoStringData("y"));
  // Given as a plain string, the name is stored whole, dot included. The append with a
  // KovRepoAssocKey in the test above parses its key and steps down instead.
  d.append(MBasicString("a.b"), KovRepoStringData("dotted"));
  d.append(MBasicString("*"), KovRepoStringData("star"));
  // The star finds the pair at position 0, not the one named "*", and *[3] is the fourth pair
  // whatever its name. Looking up a.b means b inside a, and both a pairs are texts, so the pair
  // with the dotted name is not found that way.
  const struct {
    const char* key;
    const char* value;
  } rows[] = {
      {"a", "x"}, {"a[1]", "y"}, {"*", "first"}, {"*[3]", "dotted"}, {"a.b", "<none>"}, {"b", "first"}, {"c", "<none>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(row.value, at(d, row.key));
  }
  EXPECT_EQ("OperationFailedException: nameAt: index out of bounds (greater than or Equal to Length",
            repoFailure([&] { at(d, ""); }));
  EXPECT_EQ("RepoException: Invalid Key: ]", repoFailure([&] { at(d, "]"); }));
}

// A deep copy holds its own pairs and grows like any data.
TEST(DataTest, ADeepCopyGrowsOnItsOwn) {
  Data d;
  for (int i = 0; i < 3; ++i) d.append(MBasicString("n"), KovRepoInteger(i));
  std::unique_ptr<Data> copy(static_cast<Data*>(d.clone(true)));
  // Starts at 3 so that values go on matching their index: 3 copied pairs and 37 new ones make 40,
  // and n[39] is 39.
  for (int i = 3; i < 40; ++i) copy->append(MBasicString("n"), KovRepoInteger(i));
  EXPECT_EQ(40, copy->getNumValues());
  EXPECT_EQ("39", at(*copy, "n[39]"));
  EXPECT_EQ(3, d.getNumValues());
  copy->prepend(MAssociativeData(MBasicString("p"), KovRepoInteger(-1)));
  EXPECT_STREQ("p", copy->getNthValue(0)->getName());
  EXPECT_EQ("2", at(d, "n[2]"));
}

TEST(DataTest, ReplaceValueCreatesTheWayAndReplacesTheFirstMatch) {
  Data d;
  // Neither x nor y exists yet, so both are created as nested data on the way to z, leaving one
  // pair at the top level.
  d.replaceValue(MBasicString("x.y.z"), KovRepoStringData("v"));
  EXPECT_EQ("v", at(d, "x.y.z"));
  ASSERT_EQ(1, d.getNumValues());
  EXPECT_STREQ("x", d.getNthValue(0)->getName());
  EXPECT_NE(nullptr, Data::downCast(d.getNthValue(0)->getData()));
  // replaceValue rejects an empty key with its own message, while append with an empty key object
  // fails on reading the first name.
  EXPECT_EQ("RepoException: Key can not be empty", repoFailure([&] { d.replaceValue(MBasicString(""), KovRepoNull()); }));
  EXPECT_EQ("OperationFailedException: nameAt: index out of bounds (greater than or Equal to Length",
            repoFailure([&] { d.append(KovRepoAssocKey(), KovRepoNull()); }));

  Data list;
  for (const char* v : {"1", "2", "3"}) list.append(MBasicString("a"), KovRepoStringData(v));
  EXPECT_EQ("3", at(list, "a[2]"));
  EXPECT_EQ("1", at(list, "a"));
  EXPECT_EQ("<none>", at(list, "a[3]"));
  // Appending with a parsed key adds a fourth a even though the key already matches; replaceValue
  // with the same key changes the first one.
  list.append(KovRepoAssocKey(MBasicString("a")), KovRepoStringData("4"));
  EXPECT_EQ(4, list.getNumValues());
  list.replaceValue(MBasicString("a"), KovRepoStringData("first"));
  list.replaceValue(MBasicString("a[2]"), KovRepoStringData("third"));
  // There is no b, so the index 5 does not pad the list: a single b is added, which makes five
  // pairs with the four named a.
  list.replaceValue(MBasicString("b[5]"), KovRepoStringData("new"));
  EXPECT_EQ("first", at(list, "a[0]"));
  EXPECT_EQ("2", at(list, "a[1]"));
  EXPECT_EQ("third", at(list, "a[2]"));
  EXPECT_EQ("new", at(list, "b"));
  EXPECT_EQ(5, list.getNumValues());
  // More pairs than one growth step.
  for (int i = 0; i < 40; ++i) list.append(MBasicString("n"), KovRepoInteger(i));
  EXPECT_EQ("39", at(list, "n[39]"));
  list.prepend(MAssociativeData(MBasicString("p"), KovRepoInteger(-1)));
  EXPECT_STREQ("p", list.getNthValue(0)->getName());
  EXPECT_EQ("first", str(list.getNthValue(1)->getData()->toString()));
  // 5 pairs from above, 40 named n and the one put in front.
  EXPECT_EQ(46, list.getNumValues());
}

TEST(DataTest, PositionsOutOfRangeGiveNullAndChangeNothing) {
  Data d;
  EXPECT_EQ(nullptr, d.getNthValue(0));
  EXPECT_EQ(nullptr, d.getValue(KovRepoAssocKey()));  // no array: nothing to look in
  d.append(MBasicString("a"), KovRepoInteger(1));
  EXPECT_EQ(nullptr, d.getNthValue(1));
  EXPECT_EQ(nullptr, d.getNthValue(-1));
  EXPECT_EQ(nullptr, d.replaceNthValue(1, KovRepoInteger(2)));
  // The returned pointer is the value now stored in the pair, not the argument, and the list goes
  // on owning it.
  KovRepoData* set = d.replaceNthValue(0, KovRepoInteger(7));
  EXPECT_EQ(set, d.getNthValue(0)->getData());
  EXPECT_EQ("7", at(d, "a"));
  // A pair set from its own value.
  MAssociativeData* pair = d.getNthValue(0);
  // The argument is the very value being replaced, so setData must copy it before releasing the
  // old one.
  pair->setData(*pair->getData());
  EXPECT_EQ("7", at(d, "a"));
}

TEST(DataTest, ShallowClonesShareUntilTheirFirstChangeDeepClonesNever) {
  Data d;
  for (const char* v : {"1", "2", "3"}) d.append(MBasicString("a"), KovRepoStringData(v));
  std::unique_ptr<KovRepoData> shallowValue(d.clone(false));
  Data* shallow = Data::downCast(shallowValue.get());
  EXPECT_EQ(3, shallow->getNumValues());
  // The same pair address in both shows that the shallow clone shares pairs rather than copying
  // them.
  EXPECT_EQ(d.getNthValue(1), shallow->getNthValue(1));
  shallow->append(MBasicString("b"), KovRepoNull());
  // The first append makes the clone let go of the shared pairs and start its own, so it ends with
  // 1 pair and not 4, while the original keeps its 3.
  EXPECT_EQ(1, shallow->getNumValues());
  EXPECT_EQ(3, d.getNumValues());

  std::unique_ptr<KovRepoData> deepValue(d.clone(true));
  Data* deep = Data::downCast(deepValue.get());
  EXPECT_NE(d.getNthValue(0), deep->getNthValue(0));
  deep->replaceValue(MBasicString("a"), KovRepoStringData("changed"));
  EXPECT_EQ("1", at(d, "a"));
  EXPECT_EQ("changed", at(*deep, "a"));

  // The source is a temporary that ends with this statement, so the clone has to stand without it.
  std::unique_ptr<KovRepoData> emptyClone(Data().clone(true));
  EXPECT_TRUE(Data::downCast(emptyClone.get())->isEmpty());
  Data::downCast(emptyClone.get())->append(MBasicString("x"), KovRepoNull());
  EXPECT_EQ(1, Data::downCast(emptyClone.get())->getNumValues());
}

// Data made whole with its pairs in its own block takes every change any data takes: pairs
// added after them (past the inline slots too), put in front of them, their values
// replaced, copies of both kinds; each pair ends once, whether it is the block's or not.
TEST(DataTest, DataMadeWholeWithItsPairsChangesAndCopiesAsAnyData) {
  for (int made : {0, 1, 3, 6}) {
    SCOPED_TRACE(made);
    std::vector<std::string> nameTexts;
    std::vector<const char*> names;
    std::vector<KovRepoData*> values;
    for (int i = 0; i < made; ++i) nameTexts.push_back("n" + std::to_string(i));
    // A separate loop, because adding to nameTexts can move its strings and would leave earlier
    // c_str pointers dangling.
    for (int i = 0; i < made; ++i) {
      // The second name is null on purpose; it must read back as an empty name.
      names.push_back(i == 1 ? nullptr : nameTexts[i].c_str());
      values.push_back(new KovRepoStringData(std::to_string(i).c_str()));
    }
    // The values are handed over, not copied: the pointer check below finds the same objects, and
    // the test does not delete them.
    std::unique_ptr<Data> d(Data::newWithPairs(made, names.data(), values.data()));
    ASSERT_EQ(made, d->getNumValues());
    for (int i = 0; i < made; ++i) {
      EXPECT_STREQ(i == 1 ? "" : nameTexts[i].c_str(), d->getNthValue(i)->getName());
      EXPECT_EQ(values[i], d->getNthValue(i)->getData());
    }
    // Shifts the block's pairs up by one, so the pair made as number i is now at i + 1. Below,
    // position 1 is the block's first pair and position made its last.
    d->prepend(MAssociativeData(MBasicString("first"), KovRepoInteger(9)));
    for (int i = 0; i < 20; ++i) d->append(MBasicString("later"), KovRepoStringData("x"));
    if (made > 0) {
      d->replaceNthValue(1, KovRepoStringData("replaced"));
      d->getNthValue(made)->setData(KovRepoNull());
    }
    ASSERT_EQ(made + 21, d->getNumValues());
    EXPECT_EQ("9", at(*d, "first"));
    // The first of the block's pairs was replaced, its last set to no value.
    if (made > 1) {
      EXPECT_EQ("replaced", str(d->getNthValue(1)->getData()->toString()));
    }
    if (made > 0) {
      EXPECT_NE(nullptr, KovRepoNull::downCast(d->getNthValue(made)->getData()));
    }
    // n2 now sits at position 3. With made at 3 that is the last pair, already set to no value, so
    // the text 2 survives just in the block of 6.
    if (made > 3) {
      EXPECT_EQ("2", at(*d, "n2"));
    }

    std::unique_ptr<KovRepoData> deep(d->clone(true));
    std::unique_ptr<KovRepoData> shallow(d->clone(false));
    EXPECT_EQ(made + 21, Data::downCast(shallow.get())->getNumValues());
    // The shallow clone goes first, then the original it shares pairs with, and the deep clone is
    // read after both to show that it depends on neither.
    shallow.reset();
    d.reset();
    ASSERT_EQ(made + 21, Data::downCast(deep.get())->getNumValues());
    if (made > 3) {
      EXPECT_EQ("2", at(*Data::downCast(deep.get()), "n2"));
    }
  }
}

TEST(DataTest, EqualityOfDataAndOfPairs) {
  Data three1, three2, two, none1, none2;
  for (int i = 0; i < 3; ++i) three1.append(MBasicString("a"), KovRepoInteger(i));
  for (int i = 0; i < 3; ++i) three2.append(MBasicString("z"), KovRepoStringData("q"));
  two.append(MBasicString("a"), KovRepoInteger(0));
  two.append(MBasicString("a"), KovRepoInteger(0));
  // Names and values differ throughout, yet both hold three pairs, and that is enough for isEqual;
  // two pairs against three are unequal.
  EXPECT_TRUE(three1.isEqual(&three2));
  EXPECT_FALSE(three1.isEqual(&two));
  EXPECT_TRUE(none1.isEqual(&none2));
  KovRepoStringData text("");
  EXPECT_FALSE(none1.isEqual(&text));
  EXPECT_FALSE(none1.isEqual(nullptr));

  const MAssociativeData text5(MBasicString("n"), KovRepoStringData("5"));
  // Pairs compare by name and by the text of their values, so the text 5 equals the integer 5, and
  // an empty text equals KovRepoNull. A null pointer as value matches another null pointer but not
  // the text 5.
  EXPECT_TRUE(text5 == MAssociativeData(MBasicString("n"), KovRepoInteger(5)));
  EXPECT_FALSE(text5 == MAssociativeData(MBasicString("m"), KovRepoStringData("5")));
  EXPECT_TRUE(MAssociativeData(MBasicString("n"), KovRepoStringData("")) == MAssociativeData(MBasicString("n"), KovRepoNull()));
  EXPECT_FALSE(text5 == MAssociativeData(MBasicString("n"), static_cast<KovRepoData*>(nullptr)));
  EXPECT_TRUE(MAssociativeData(MBasicString("n"), static_cast<KovRepoData*>(nullptr)) ==
              MAssociativeData(MBasicString("n"), static_cast<KovRepoData*>(nullptr)));
  EXPECT_TRUE(MAssociativeData(MBasicString("n"), KovRepoBinary("ab", 2)) ==
              MAssociativeData(MBasicString("n"), KovRepoBinary("xy", 2)));
  // Three pairs against two still compare equal here, unlike with isEqual, because the text of a
  // Data is empty whatever it holds.
  EXPECT_TRUE(MAssociativeData(MBasicString("n"), three1) == MAssociativeData(MBasicString("n"), two));
}

TEST(DataTest, NodeReferencesAtEveryDepth) {
  Data d;
  d.append(MBasicString("r"), KovRepoInteger(3));
  Data nested;
  nested.append(MBasicString("r"), KovRepoInteger(4));
  // A text that looks like an id is not a reference: it must still be 3 after the updates below.
  nested.append(MBasicString("t"), KovRepoStringData("3"));
  d.append(MBasicString("n"), nested);
  EXPECT_TRUE(d.hasReference(3));
  EXPECT_TRUE(d.hasReference(4));
  EXPECT_FALSE(d.hasReference(5));
  EXPECT_FALSE(Data().hasReference(0));

  MMap<int, int> map(101);
  map.put(3, 4, 1);
  map.put(4, 5, 1);
  // Each reference is mapped once. The outer r goes from 3 to 4 and not on to 5, although the map
  // also sends 4 to 5; the nested r goes from 4 to 5.
  d.updateReference(map);
  EXPECT_EQ("4", at(d, "r"));
  EXPECT_EQ("5", at(d, "n.r"));
  EXPECT_EQ("3", at(d, "n.t"));
  // The outer r alone is 4 by now, so the nested 5 stays; the empty map further down changes
  // nothing.
  d.updateReference(4, 9);
  EXPECT_EQ("9", at(d, "r"));
  EXPECT_EQ("5", at(d, "n.r"));
  d.updateReference(MMap<int, int>(101));
  EXPECT_EQ("9", at(d, "r"));
}

TEST(DataTest, TheObjectDataDescription) {
  MAssociativeListClassDescription* description = MAssociativeListClassDescription::getDefault();
  ASSERT_NE(nullptr, description);
  EXPECT_EQ(description, Data::pPCD);
  EXPECT_EQ("AssociativeList", str(description->getName()));
  Data empty, one;
  one.append(MBasicString("a"), KovRepoNull());
  EXPECT_FALSE(description->isValidData(nullptr));
  // Valid object data needs at least one pair, and a pair without a real value is enough. Null, an
  // empty list and a plain integer are refused.
  EXPECT_FALSE(description->isValidData(&empty));
  EXPECT_TRUE(description->isValidData(&one));
  KovRepoInteger number(1);
  EXPECT_FALSE(description->isValidData(&number));
  EXPECT_TRUE(one.conformType(description));
  EXPECT_STREQ("Data", one.getClassName());
  EXPECT_EQ("", str(one.toString()));
  EXPECT_EQ(nullptr, Data::downCast(static_cast<KovRepoData*>(&number)));
}

}  // namespace

TEST(DataTest, PairAssignmentFromAPairItHolds) {
  Data inner;
  inner.append(MBasicString("inner"), KovRepoStringData("v"));
  MAssociativeData outer(MBasicString("outer"), inner);
  // The source lies inside the value that outer is about to give up, so the assignment has to copy
  // name and value before releasing the old data.
  outer = *Data::downCast(outer.getData())->getNthValue(0);
  EXPECT_STREQ("inner", outer.getName());
  ASSERT_NE(nullptr, outer.getData());
  EXPECT_EQ("v", str(outer.getData()->toString()));
}
