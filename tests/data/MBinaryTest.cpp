// Binary values: borrowed and owned bytes, the class checks of the registry forms and
// widening to a larger restricted class.
#include "data/MBinary.h"
#include "data/MChar.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "ScalarTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using scalar_test::str;
typedef MPrimitiveClassDescription P;
const char* const kNotAvailable = "YXSDKC-0087";
const char* const kValidation = "YXSDKC-0103";
const char* const kNull = "YXSDKC-0079";

// The registry supplies the restricted classes such as "binary.4"; cls looks them up so that class
// descriptions can be compared by address.
class MBinaryTest : public scalar_test::WithRegistry {
 protected:
  MBaseClassDescription* cls(const char* name) { return m_pRegistry->getClassDescription(name); }
};

TEST_F(MBinaryTest, RegistryFormChecksClassAndSize) {
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  struct Row {
    const char* className;
    unsigned int size;
    const char* code;  // null: accepted
    const char* description;
  } rows[] = {
      {"binary", 5, nullptr, nullptr},
      {"binary.4", 4, nullptr, nullptr},
      {"binary.4", 5, kValidation,
       "The MData sub-class failed the validation as per class description binary.4: size mismatch"},
      {"char.4", 1, kNotAvailable, "Class description not available for: Not a MBinary type"},
      {"/kovra/public/scalar/yx/binary", 1, kNotAvailable, "Class description not available for: Not a MBinary type"},
      {"no.such.class", 1, kNotAvailable, "Class description not available for: Not a MBinary type"},
  };
  // A row without a code must build, the others must raise. The limit is inclusive: "binary.4"
  // takes 4 bytes and refuses 5. A class of another kind, a full path and an unknown name all end
  // in the same error.
  for (const Row& row : rows) {
    if (row.code == nullptr) {
      MBinary value(m_pRegistry, row.className, bytes, row.size);
      EXPECT_EQ(static_cast<const void*>(bytes), value.getData()) << row.className;  // borrowed
      EXPECT_EQ(row.size, value.size());
      EXPECT_EQ(cls(row.className), value.getClassDescription());
    } else {
      EXPECT_RAISES(MBinary(m_pRegistry, row.className, bytes, row.size), row.code, row.description);
    }
  }
  // The casts choose between the registry and the MApp constructor, which name different classes
  // in their texts.
  EXPECT_RAISES(MBinary(static_cast<MClassRegistry*>(nullptr), "binary", bytes, 1), kNull,
                "NULL parameter passed: MClassRegistry instance");
  EXPECT_RAISES(MBinary(static_cast<MApp*>(nullptr), "binary", bytes, 1), kNull,
                "NULL parameter passed: MApp instance");
}

// A null pointer is refused when the size is 3 but accepted when it is 0, so an empty value needs
// no buffer.
TEST_F(MBinaryTest, NullBytesWithASizeAreRefusedByEveryBorrowingForm) {
  EXPECT_EQ(kNull, str(scalar_test::raised([] { MBinary(nullptr, 3); }).getErrorCode()));
  EXPECT_EQ(kNull, str(scalar_test::raised([&] { MBinary(m_pRegistry, "binary", nullptr, 3); }).getErrorCode()));
  MBinary empty(nullptr, 0);
  MBinary otherEmpty(m_pRegistry, "binary.8", nullptr, 0);
  // The second value has the class "binary.8"; with no bytes on either side they are still equal.
  EXPECT_TRUE(empty.isEqual(&otherEmpty));
  EXPECT_EQ("[binary, size=0]", str(empty.toString()));
  std::unique_ptr<MData> copy(empty.clone(0));
  EXPECT_TRUE(empty.isEqual(copy.get()));
}

TEST_F(MBinaryTest, CloneOwnsACopyThatOutlivesTheBorrowedBytes) {
  // The buffer is on the heap so that it can be freed in the middle of the test, which a borrowed
  // value would not survive.
  std::vector<unsigned char>* buffer = new std::vector<unsigned char>{9, 8, 7};
  MBinary borrowed(buffer->data(), 3);
  std::unique_ptr<MData> owned(borrowed.clone(0));
  EXPECT_NE(static_cast<const void*>(buffer->data()), MBinary::downCast(owned.get())->getData());
  delete buffer;  // the clone stays valid; the borrowed value must not be read now
  const MBinary* copy = MBinary::downCast(owned.get());
  ASSERT_NE(nullptr, copy);
  const unsigned char expected[3] = {9, 8, 7};
  EXPECT_EQ(0, std::memcmp(expected, copy->getData(), 3));
  EXPECT_EQ("[binary, size=3]", str(copy->toString()));
  EXPECT_EQ(str(copy->toString()), str(copy->getAsString()));
  // Bytes have a text form but no numeric one, so asking for a double raises.
  EXPECT_EQ("YXSDKC-0126", str(scalar_test::raised([&] { copy->getAsDouble(); }).getErrorCode()));
}

// Equality looks at the bytes: the same two bytes under "binary" and "binary.8" are equal, while a
// difference in the last byte is enough to part them.
TEST_F(MBinaryTest, EqualityIgnoresClassAndOwnership) {
  const unsigned char a[2] = {1, 2};
  const unsigned char b[2] = {1, 3};
  MBinary plain(a, 2);
  MBinary restricted(m_pRegistry, "binary.8", a, 2);
  MBinary different(b, 2);
  EXPECT_TRUE(plain.isEqual(&restricted));
  EXPECT_FALSE(plain.isEqual(&different));
  EXPECT_FALSE(plain.isEqual(nullptr));
  MChar ch('a', nullptr);
  EXPECT_FALSE(plain.isEqual(&ch));
  EXPECT_EQ(2u, plain.getClassID());
}

// The maximum of the value's class decides, not the number of bytes it holds.
TEST_F(MBinaryTest, ConformWidensByClassMaximum) {
  const unsigned char bytes[3] = {1, 2, 3};
  MBinary value(m_pRegistry, "binary.10", bytes, 3);
  // The 3 bytes would fit into 5, but the class allows 10, so this would narrow it.
  EXPECT_FALSE(value.conformType(cls("binary.5")));
  EXPECT_FALSE(value.conformType(P::m_binary));
  EXPECT_FALSE(value.conformType(cls("char.20")));
  EXPECT_TRUE(value.conformType(P::m_any));
  // Conforming to the any class succeeded without changing the value's class. The wider
  // "binary.20" below does replace it.
  EXPECT_EQ(cls("binary.10"), value.getClassDescription());
  EXPECT_TRUE(value.conformType(cls("binary.20")));
  EXPECT_EQ(cls("binary.20"), value.getClassDescription());

  MBinary plain(bytes, 3);
  // The plain class has no maximum that 1000 could cover, so even 3 bytes are refused and the
  // class stays as it was.
  EXPECT_FALSE(plain.conformType(cls("binary.1000")));
  EXPECT_EQ(P::m_binary, plain.getClassDescription());
}

}  // namespace
