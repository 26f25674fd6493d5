#include "metadata/MPrimitiveClassDescription.h"

#include "metadata/MClassRegistry.h"
#include "tests/metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

namespace {

typedef MPrimitiveClassDescription P;

TEST(MPrimitiveClassDescription, SharedByRegistriesUntilTheLastGoes) {
  ASSERT_EQ(nullptr, P::m_i4);
  MClassRegistry* first = new MClassRegistry(nullptr);
  P* i4 = P::m_i4;
  ASSERT_NE(nullptr, i4);
  MClassRegistry* second = new MClassRegistry(nullptr);
  EXPECT_EQ(i4, P::m_i4);
  delete first;
  EXPECT_EQ(i4, P::m_i4);
  EXPECT_EQ("i4", std::string(P::m_i4->getShortName().c_str()));
  delete second;
  P* const* all[] = {&P::m_string, &P::m_boolean, &P::m_i1, &P::m_byte, &P::m_i2, &P::m_i4, &P::m_i8,
                     &P::m_ui1, &P::m_ui2, &P::m_ui4, &P::m_ui8, &P::m_r4, &P::m_r8, &P::m_binary,
                     &P::m_fixed, &P::m_any, &P::m_dateTime, &P::m_date, &P::m_time, &P::m_interval,
                     &P::m_assocList};
  for (P* const* slot : all) EXPECT_EQ(nullptr, *slot);
}

TEST(MPrimitiveClassDescription, NamesIdsAndSizes) {
  MClassRegistry registry(nullptr);
  struct Row {
    P* description;
    const char* fullName;
    unsigned int id;
    unsigned int size;
  };
  const Row rows[] = {
      {P::m_string, "/kovra/public/scalar/yx/string", 52, 4294967295u},
      {P::m_boolean, "/kovra/public/scalar/yx/boolean", 53, 1},
      {P::m_i1, "/kovra/public/scalar/yx/i1", 42, 1},
      {P::m_byte, "/kovra/public/scalar/yx/byte", 54, 1},
      {P::m_i8, "/kovra/public/scalar/yx/i8", 45, 8},
      {P::m_ui2, "/kovra/public/scalar/yx/ui2", 47, 2},
      {P::m_r4, "/kovra/public/scalar/yx/r4", 50, 4},
      {P::m_any, "/kovra/public/scalar/yx/any", 57, 4294967295u},
      {P::m_dateTime, "/kovra/public/scalar/yx/dateTime", 58, 12},
      {P::m_assocList, "/kovra/public/scalar/yx/assocList", 63, 4294967295u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fullName);
    EXPECT_STREQ(row.fullName, row.description->getFullName().c_str());
    EXPECT_EQ(row.id, row.description->getClassID());
    EXPECT_EQ(row.size, row.description->getMaximumSize());
    EXPECT_TRUE(row.description->isSystemDefined());
    EXPECT_STREQ("/kovra/public/scalar/yx", row.description->getPathName().c_str());
  }
  EXPECT_EQ(P::m_r8, P::downCast(static_cast<MMetaDescription*>(P::m_r8)));
  EXPECT_EQ(nullptr, P::downCast(static_cast<MMetaDescription*>(nullptr)));
}

TEST(MPrimitiveClassDescription, Conformance) {
  MClassRegistry registry(nullptr);
  TestValue i1(9, P::m_i1), ui1(9, P::m_ui1), i2(9, P::m_i2), i4(9, P::m_i4), i8(9, P::m_i8), byteValue(9, P::m_byte);
  TestValue r8(11, P::m_r8), r4(11, P::m_r4), text(13, P::m_string), binary(2, P::m_binary), fixed(7, P::m_fixed);
  TestValue noDescription(9, nullptr);
  struct Row {
    const char* name;
    const P* description;
    const MData* value;
    bool conforms;
  };
  const Row rows[] = {
      {"i2 takes i1", P::m_i2, &i1, true},
      {"i2 takes ui1", P::m_i2, &ui1, true},
      {"i2 takes i2", P::m_i2, &i2, true},
      {"i2 refuses i4", P::m_i2, &i4, false},
      {"i4 refuses i8", P::m_i4, &i8, false},
      {"i8 takes i8", P::m_i8, &i8, true},
      {"ui1 takes i1", P::m_ui1, &i1, true},
      {"i1 takes byte", P::m_i1, &byteValue, true},
      {"byte refuses i1", P::m_byte, &i1, false},
      {"r4 takes r8", P::m_r4, &r8, true},
      {"r8 takes r4", P::m_r8, &r4, true},
      {"r8 refuses an integer", P::m_r8, &i4, false},
      {"string takes string", P::m_string, &text, true},
      {"string refuses an integer", P::m_string, &i4, false},
      {"binary by value kind", P::m_binary, &binary, true},
      {"fixed by value kind", P::m_fixed, &fixed, true},
      {"fixed refuses binary", P::m_fixed, &binary, false},
      {"any takes anything", P::m_any, &text, true},
      {"any takes a value without description", P::m_any, &noDescription, true},
      {"no description conforms to nothing else", P::m_i8, &noDescription, false},
      {"null value", P::m_i8, nullptr, false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.conforms, row.description->isValidData(row.value)) << row.name;

  P unnumbered("/own/prim", nullptr, nullptr, 4);
  EXPECT_EQ(0u, unnumbered.getClassID());
  EXPECT_FALSE(unnumbered.isValidData(&i1));
}

}  // namespace
