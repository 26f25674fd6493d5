/*
 * Covers the basic data values, which are text, integer, null and binary, and the run-time type
 * tests they share. Clones come back as base pointers and are cast down before use, so the clone
 * checks depend on downCast too. The binary tests settle who owns the bytes: the value copies what
 * it is given, and shareBytes lets a holder keep them after the value is gone.
 */
#include "repo/KovRepoData.h"
#include "repo/MGlobalName.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {


TEST(KovRepoDataTest, TextFormsClonesAndEquality) {
  KovRepoStringData text("hello");
  KovRepoStringData empty(static_cast<const char*>(nullptr));
  KovRepoInteger number(-7);
  KovRepoNull null1, null2;
  EXPECT_EQ("hello", str(text.toString()));
  EXPECT_STREQ("", empty.getAsString());
  EXPECT_EQ("-7", str(number.toString()));
  EXPECT_EQ(-7, static_cast<int>(number));
  EXPECT_EQ("", str(null1.toString()));
  EXPECT_TRUE(null1 == null1);
  // Null values compare by identity, so two separate ones are not equal.
  EXPECT_FALSE(null1 == null2);

  std::unique_ptr<KovRepoData> textCopy(text.clone(false));
  EXPECT_TRUE(*KovRepoStringData::downCast(textCopy.get()) == text);
  std::unique_ptr<KovRepoData> numberCopy(number.clone(true));
  // Changing the original after cloning shows that the clone holds its own number.
  number.setValue(3);
  EXPECT_EQ(-7, KovRepoInteger::downCast(numberCopy.get())->getAsInt());
  std::unique_ptr<KovRepoData> nullCopy(null1.clone(true));
  EXPECT_NE(nullptr, KovRepoNull::downCast(nullCopy.get()));
}

TEST(KovRepoDataTest, BinaryValuesOwnACopyOfTheirBytes) {
  // Without data the given length is ignored and the size is 0; a negative length also gives 0.
  KovRepoBinary none(nullptr, 5);
  EXPECT_EQ(0, none.size());
  EXPECT_EQ(nullptr, none.getData());
  EXPECT_EQ("null", str(none.toString()));
  EXPECT_EQ(0, KovRepoBinary("abc", -1).size());

  char bytes[] = {1, 2, 3};
  KovRepoBinary three(bytes, 3);
  bytes[0] = 9;
  EXPECT_EQ("binary[3]", str(three.toString()));
  EXPECT_EQ(1, static_cast<const char*>(three.getData())[0]);
  EXPECT_NE(static_cast<const void*>(bytes), three.getData());

  std::unique_ptr<KovRepoData> copy(three.clone(false));
  EXPECT_TRUE(*KovRepoBinary::downCast(copy.get()) == three);
  EXPECT_NE(three.getData(), KovRepoBinary::downCast(copy.get())->getData());
  // bytes[0] became 9 above, so this value holds 9, 2, 3 against 1, 2, 3: same length, different
  // content.
  KovRepoBinary other(bytes, 3);
  EXPECT_FALSE(other == three);
  three.setData(nullptr, 0);
  EXPECT_EQ(0, three.size());
  EXPECT_EQ(nullptr, three.getData());
  EXPECT_TRUE(three == none);
}

TEST(KovRepoDataTest, SharedBytesOutliveTheValue) {
  std::unique_ptr<KovRepoBinary> value(new KovRepoBinary("xyz", 3));
  // The caller gets a hold of its own on the bytes and must end it with release. Until then
  // neither setData nor deleting the value may free them.
  KovRepoBytes* shared = value->shareBytes();
  value->setData("abcd", 4);
  value.reset();
  EXPECT_EQ(0, std::string(static_cast<const char*>(shared->data()), 3).compare("xyz"));
  shared->release();
  EXPECT_EQ(nullptr, KovRepoBinary(nullptr, 0).shareBytes());
}

TEST(KovRepoDataTest, TypeTestsCompareClassNamePointers) {
  KovRepoStringData text("t");
  KovRepoInteger number(1);
  KovRepoData* values[] = {&text, &number};
  for (KovRepoData* v : values) {
    EXPECT_EQ(v, KovRepoData::downCast(v));
    EXPECT_TRUE(v->instanceOf("KovRepoData"));
    EXPECT_TRUE(v->instanceOf(v->getClassName()));
    EXPECT_FALSE(v->instanceOf(nullptr));
  }
  // The cast to the base type leaves the check to run time, where a mismatch gives null, as a null
  // argument does.
  EXPECT_EQ(nullptr, KovRepoInteger::downCast(static_cast<KovRepoData*>(&text)));
  EXPECT_EQ(nullptr, KovRepoStringData::downCast(static_cast<KovRepoData*>(nullptr)));
  std::string sameText = "KovRepoInteger";
  // The characters are equal but sit at another address, and the test compares addresses, so names
  // must be passed as the class's own pointer or a literal that shares it.
  EXPECT_FALSE(number.instanceOf(sameText.c_str()));

  EXPECT_TRUE(KovRepoInteger::isConformType(number.getClassDescription()));
  EXPECT_FALSE(KovRepoInteger::isConformType(text.getClassDescription()));
  EXPECT_FALSE(KovRepoInteger::isConformType(nullptr));
  EXPECT_TRUE(number.conformType(KovRepoInteger::pPcd));
  EXPECT_EQ("KovRepoInteger", str(number.getClassDescription()->getName()));
  EXPECT_EQ("KovRepoStringData", str(text.getClassDescription()->getName()));
  EXPECT_EQ("KovRepoData", str(KovRepoData::pPcd->getName()));

  // A plain description accepts names only.
  KovRepoBaseClassDescription* d = number.getClassDescription();
  MGlobalName name(MBasicString("/a"));
  EXPECT_TRUE(d->isValidData(&name));
  // Even a number is refused by the description of its own class.
  EXPECT_FALSE(d->isValidData(&number));
  EXPECT_TRUE(d->instanceOf("KovRepoBaseClassDescription"));
  EXPECT_FALSE(d->instanceOf(nullptr));
}

}  // namespace
