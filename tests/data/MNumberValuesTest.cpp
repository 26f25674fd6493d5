// Booleans, integers and reals: text forms, conversions, equality and conformance.
#include "data/MBool.h"
#include "data/MInteger.h"
#include "data/MReal.h"
#include "KovUtil/MException.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

// Pins down how boolean, integer and real values print, convert, compare and conform. Each test
// makes its values on the stack, changes them by assignment or conformType, then reads them back
// through text, getters and isEqual. The integer tests rest on one split: the value holds 64 bits,
// while its size and signedness decide the text, the class and what isEqual sees. Class
// descriptions are shared objects reached through P, so the tests compare them by pointer.
typedef MPrimitiveClassDescription P;

// Copies the characters into a std::string, so the result outlives a temporary such as the one
// toString() returns.
std::string str(const MBasicString& s) { return s.c_str(); }

TEST(MBool, KeepsAnyByte) {
  // The byte 2 is kept as it is, yet it prints as false and differs from a true value: the text is
  // "true" for 1, not for any non-zero byte.
  MBool two(2);
  EXPECT_EQ(2, two.getAsBoolean());
  EXPECT_EQ("false", str(two.toString()));
  EXPECT_FALSE(two.isEqual(std::unique_ptr<MData>(MBool(1).clone(0)).get()));
  EXPECT_EQ("true", str(MBool(1).toString()));
  EXPECT_EQ("false", str(MBool(0).toString()));
  two = 1;
  // The cast to a const reference allows taking the address of a temporary, which lives until the
  // end of the full expression. The equality checks further down use the same form.
  EXPECT_TRUE(two.isEqual(&static_cast<const MBool&>(MBool(1))));
  EXPECT_EQ(P::m_boolean, two.getClassDescription());
}

TEST(MBool, ConformsOnlyToItsOwnClassAndAny) {
  MBool b(1);
  EXPECT_TRUE(b.conformType(P::m_any));
  EXPECT_TRUE(b.conformType(P::m_boolean));
  EXPECT_FALSE(b.conformType(P::m_i1));
  EXPECT_FALSE(b.conformType(P::m_string));
  EXPECT_EQ(P::m_boolean, b.getClassDescription());
}

TEST(MInteger, ConstructorsGiveSizeSignednessAndClass) {
  struct Row {
    MInteger value;
    const char* text;
    MDataType type;
    unsigned int size;
    P* description;
  };
  // The C++ type of the argument picks the constructor, and with it size and signedness. The casts
  // matter: a bare -5 is an int and would print as -5I4, not -5I1.
  const Row rows[] = {
      {MInteger(5), "5I4", M_INT, 4, P::m_i4},
      {MInteger(static_cast<char>(-5)), "-5I1", M_INT, 1, P::m_i1},
      {MInteger(static_cast<short>(-300)), "-300I2", M_INT, 2, P::m_i2},
      {MInteger(-1), "-1I4", M_INT, 4, P::m_i4},
      {MInteger(-9000000000LL), "-9000000000I8", M_INT, 8, P::m_i8},
      {MInteger(static_cast<unsigned char>(200)), "200U1", M_UINT, 1, P::m_ui1},
      {MInteger(static_cast<unsigned short>(65535)), "65535U2", M_UINT, 2, P::m_ui2},
      {MInteger(4294967295u), "4294967295U4", M_UINT, 4, P::m_ui4},
      {MInteger(18446744073709551615ULL), "18446744073709551615U8", M_UINT, 8, P::m_ui8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.text, str(row.value.toString()));
    EXPECT_EQ(row.type, row.value.getDataType());
    EXPECT_EQ(row.size, row.value.getDataSize());
    EXPECT_EQ(row.description, row.value.getClassDescription());
  }
}

TEST(MInteger, KeepsAll64BitsAndCutsOnRead) {
  MInteger small(static_cast<char>(5));
  // Assignment changes the bits but not the one-byte size. The text cuts to that size: 1000 is
  // 0x3E8, its low byte 0xE8 is 232, and as a signed byte that is 232 - 256 = -24.
  small = 1000;
  EXPECT_EQ(1, static_cast<int>(small.getDataSize()));
  EXPECT_EQ(1000, small.getAsInt());
  EXPECT_EQ("-24I1", str(small.toString()));
  EXPECT_EQ(1000, small.getMi8());

  // -1 is held as 64 one bits, so each unsigned read gives the largest number of its width, such
  // as 65535 for 16 bits.
  MInteger minusOne(-1);
  EXPECT_EQ(4294967295u, minusOne.getAsUInt());
  EXPECT_EQ(-1, minusOne.getAsChar());
  EXPECT_EQ(18446744073709551615ULL, minusOne.getMu8());  // sign-extended
  EXPECT_EQ(65535, minusOne.getAsUShort());

  // 300 is 256 + 44, so a read of one byte leaves 44, signed or not.
  MInteger big(300);
  EXPECT_EQ(44, big.getAsChar());
  EXPECT_EQ(44, big.getAsUChar());

  // Needs more than 32 bits: the int read drops the leading 1 and keeps 0x23456789. The getAsLong
  // check relies on a 64-bit long.
  MInteger wide(0x123456789LL);
  EXPECT_EQ(0x123456789L, wide.getAsLong());
  EXPECT_EQ(0x23456789, wide.getAsInt());

  MInteger unsignedValue(static_cast<unsigned int>(7));
  unsignedValue = static_cast<unsigned long>(0xFFFFFFFFFFull);
  EXPECT_EQ(0xFFFFFFFFFFull, unsignedValue.getMu8());
  unsignedValue = static_cast<short>(-2);  // sign-extended even into an unsigned value
  EXPECT_EQ(-2, unsignedValue.getMi8());
  EXPECT_EQ("4294967294U4", str(unsignedValue.toString()));
}

TEST(MInteger, EqualityNeedsTheSameClass) {
  MInteger five(5);
  EXPECT_TRUE(five.isEqual(&static_cast<const MInteger&>(MInteger(5))));
  EXPECT_FALSE(five.isEqual(&static_cast<const MInteger&>(MInteger(5LL))));
  EXPECT_FALSE(five.isEqual(&static_cast<const MInteger&>(MInteger(5u))));
  // Both hold the same low 32 bits, but one is signed and the other is not, so they differ.
  EXPECT_FALSE(MInteger(-1).isEqual(&static_cast<const MInteger&>(MInteger(4294967295u))));
  // Bits above the size do not count.
  MInteger a(static_cast<char>(44));
  MInteger b(static_cast<char>(0));
  b = 300;
  EXPECT_TRUE(a.isEqual(&b));
}

TEST(MInteger, ConformTakesTheTargetsSizeAndSignedness) {
  MInteger seven(7);
  EXPECT_TRUE(seven.conformType(P::m_ui2));
  EXPECT_EQ(M_UINT, seven.getDataType());
  EXPECT_EQ(2u, seven.getDataSize());
  EXPECT_EQ("7U2", str(seven.toString()));
  EXPECT_EQ(P::m_ui2, seven.getClassDescription());

  MInteger big(300);
  // Conforming to a smaller class changes size and signedness, not the stored bits: the text shows
  // 44 while getMi8 still gives 300.
  EXPECT_TRUE(big.conformType(P::m_i1));
  EXPECT_EQ("44I1", str(big.toString()));
  EXPECT_TRUE(big.isEqual(&static_cast<const MInteger&>(MInteger(static_cast<char>(44)))));
  EXPECT_EQ(300, big.getMi8());

  // m_any is accepted without changing anything, so the class stays the i1 taken just before.
  EXPECT_TRUE(big.conformType(P::m_any));
  EXPECT_EQ(P::m_i1, big.getClassDescription());

  MInteger untouched(9);
  // A refusal, the null target included, returns false and leaves the value as it was, so one
  // object can serve the whole loop.
  const MBaseClassDescription* refused[] = {P::m_r8, P::m_byte, P::m_string, nullptr};
  for (const MBaseClassDescription* target : refused) {
    EXPECT_FALSE(untouched.conformType(target));
    EXPECT_EQ("9I4", str(untouched.toString()));
  }
}

TEST(MInteger, CopiesKeepTheClassAndBits) {
  MInteger value(300);
  // Leaves a value whose stored bits (300) and visible value (44) differ, so a copy that kept just
  // one of them would be caught.
  value.conformType(P::m_ui1);
  std::unique_ptr<MData> cloned(value.clone(0));
  MInteger copy(value);
  EXPECT_TRUE(value.isEqual(cloned.get()));
  EXPECT_TRUE(value.isEqual(&copy));
  EXPECT_EQ(300, copy.getMi8());
  EXPECT_EQ("44U1", str(cloned->toString()));
}

TEST(MInteger, UnknownSizeIsAnUnexpectedType) {
  MInteger value(1);
  try {
    // No integer class has three bytes. The call must throw, since FAIL ends the test if control
    // gets past it.
    value.initialize(3, M_UINT);
    FAIL() << "no error";
  } catch (const MException& e) {
    EXPECT_EQ("YXSDKC-0114", str(e.getErrorCode()));
    EXPECT_EQ("Unexpected data type: M_UINT", str(e.getDescription(0)));
    EXPECT_EQ("S/MInteger", str(e.getFileName()));
  }
  // Unlike initialize, createPCD answers an unknown size with null instead of throwing.
  EXPECT_EQ(nullptr, MInteger::createPCD(16, M_INT));
  EXPECT_EQ(P::m_ui8, MInteger::createPCD(8, M_BADDATA));  // anything but M_INT is unsigned
}

TEST(MReal, TextForms) {
  struct Row {
    MReal value;
    const char* text;
  };
  // The last letter tells float (F) from double (D). Short texts are padded with spaces on the
  // left, and NaN is padded like a number.
  const Row rows[] = {
      {MReal(1.5f), "         1.5F"},
      {MReal(0.1), "0.10000000000000000555D"},
      {MReal(0.1f), "0.10000000149F"},
      {MReal(-2.0), "                  -2D"},
      {MReal(std::numeric_limits<double>::quiet_NaN()), "                 NAND"},
      {MReal(std::numeric_limits<float>::quiet_NaN()), "         NANF"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, str(row.value.toString()));
}

TEST(MReal, ConversionsAndAssignmentFollowTheClass) {
  MReal single(0.1f);
  EXPECT_FLOAT_EQ(0.1f, single.getAsFloat());
  // Widening is exact, so the double is the float nearest to 0.1, not the double 0.1.
  EXPECT_EQ(static_cast<double>(0.1f), single.getAsDouble());
  single = 0.25;  // narrowed
  EXPECT_EQ(0.25f, single.getAsFloat());
  EXPECT_EQ(P::m_r4, single.getClassDescription());

  MReal twice(0.1);
  EXPECT_EQ(0.1, twice.getAsDouble());
  EXPECT_EQ(0.1f, twice.getAsFloat());
  twice = 0.5f;  // widened
  EXPECT_EQ(0.5, twice.getAsDouble());
  EXPECT_EQ(M_REAL, MDataType(M_REAL));
}

TEST(MReal, ConformNarrowsAndWidens) {
  MReal value(0.1);
  EXPECT_TRUE(value.conformType(P::m_r4));
  EXPECT_EQ("0.10000000149F", str(value.toString()));
  // Widening cannot bring back what the step to r4 rounded off, so the text now shows the float's
  // digits rather than those of 0.1.
  EXPECT_TRUE(value.conformType(P::m_r8));
  EXPECT_EQ("0.10000000149011611938D", str(value.toString()));
  EXPECT_TRUE(value.conformType(P::m_any));
  EXPECT_FALSE(value.conformType(P::m_i4));
  EXPECT_EQ(P::m_r8, value.getClassDescription());
}

TEST(MReal, Equality) {
  MReal f(1.5f);
  MReal d(1.5);
  // 1.5 is exact in both forms, so it is the class alone that makes these two unequal.
  EXPECT_FALSE(f.isEqual(&d));
  EXPECT_TRUE(d.isEqual(&static_cast<const MReal&>(MReal(1.5))));
  // Values are compared as numbers, not as bytes: NaN differs even from itself, while 0.0 equals
  // -0.0.
  MReal nan(std::nan(""));
  EXPECT_FALSE(nan.isEqual(&nan));
  EXPECT_TRUE(MReal(0.0).isEqual(&static_cast<const MReal&>(MReal(-0.0))));
  std::unique_ptr<MData> cloned(f.clone(1));
  EXPECT_TRUE(f.isEqual(cloned.get()));
}

}  // namespace
