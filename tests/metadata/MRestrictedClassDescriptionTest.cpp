/*
 * Checks the classes whose short name carries its own limits, such as char.10, binary.4 and
 * fixed.10.2. Static functions read the numbers out of a name, the constructors throw when the
 * name is malformed, and the registry makes such a class on its first lookup and returns the same
 * object afterwards. The last case passes typed values to isValidData, which weighs the limits of
 * the value's class against those of the target. Counting the registry's class names before and
 * after shows which lookups added something.
 */
#include "KovUtil/MException.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MRegistryDescription.h"
#include "metadata/MRestrictedFixedClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Start of the description for a bad class name; the checks append a space and the offending name.
const char kBadClassText[] =
    "Please see the document for valid class values for attributes. The configuration file contains an invalid "
    "type :";
}  // namespace

TEST(MRestrictedClassDescriptionTest, SizeRestrictedNamesAndTheirBound) {
  // A size must be a single number above zero, and a leading plus sign is allowed. The kind must
  // match the whole word before the dot, so xchar.5 is refused, and /char.5/string is refused
  // because its short name is string.
  const struct {
    const char* name;
    bool isChar;
    bool isBinary;
    unsigned int size;
  } rows[] = {
      {"char.10", true, false, 10},
      {"/any/path/binary.4", false, true, 4},  // only the short name counts
      {"char.+5", true, false, 5},
      {"/kovra/public/scalar/yx/char.1", true, false, 1},
      {"char.0", false, false, 0},
      {"char.-1", false, false, 0},
      {"char.", false, false, 0},
      {"char.x", false, false, 0},
      {"char.5.2", false, false, 0},
      {"char", false, false, 0},
      {"binary", false, false, 0},
      {"/char.5/string", false, false, 0},
      {"xchar.5", false, false, 0},
  };
  for (const auto& row : rows) {
    // 77 is a marker that no row uses as a size. If it is still there after the call, a refused
    // name has left the output argument alone.
    unsigned int size = 77;
    EXPECT_EQ(row.isChar, MRestrictedSizeClassDescription::isChar(row.name, size)) << row.name;
    EXPECT_EQ(row.isChar ? row.size : 77u, size) << row.name;
    // Set again because a successful isChar call has just overwritten it.
    size = 77;
    EXPECT_EQ(row.isBinary, MRestrictedSizeClassDescription::isBinary(row.name, size)) << row.name;
    EXPECT_EQ(row.isBinary ? row.size : 77u, size) << row.name;
    // The form without an output argument must agree with the other two: true when either kind
    // matches.
    EXPECT_EQ(row.isChar || row.isBinary, MRestrictedSizeClassDescription::isRestrictedSizeClass(row.name));
  }
}

TEST(MRestrictedClassDescriptionTest, AMalformedNameIsRefusedAndLeavesNothingBehind) {
  MClassRegistry registry(nullptr);
  const unsigned int before = registry.getClassNames()->size();
  // Two sorts of name are refused with the same code: those without one valid positive number, and
  // those whose number is too large. 16777217 is one above the largest accepted size.
  for (const char* name : {"/kovra/public/scalar/yx/char.0", "/x/char.-1", "/x/char.x", "/x/char.5.2", "/x/char",
                           "/x/char.16777217", "/x/binary.2000000000", "/x/binary.2147483647"}) {
    try {
      MRestrictedSizeClassDescription description(name, &registry, nullptr);
      FAIL() << name;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0062", e.getErrorCode().c_str());
      EXPECT_EQ(std::string(kBadClassText) + " " + name, e.getDescription(0).c_str());
      // Both restricted kinds report as the primitive classes' module.
      EXPECT_STREQ("S/MPrimitiveClassDescription", e.getFileName().c_str()) << name;
    }
  }
  // In turn: no precision, zero length, a third number, a length that is not a number, and no
  // numbers at all.
  for (const char* name : {"/x/fixed.10", "/x/fixed.0.2", "/x/fixed.10.2.1", "/x/fixed.a.2", "/x/fixed"}) {
    try {
      MRestrictedFixedClassDescription description(name, &registry, nullptr);
      FAIL() << name;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0062", e.getErrorCode().c_str());
      EXPECT_EQ(std::string(kBadClassText) + " " + name, e.getDescription(0).c_str());
      // Both restricted kinds report as the primitive classes' module.
      EXPECT_STREQ("S/MPrimitiveClassDescription", e.getFileName().c_str()) << name;
    }
  }
  // The registry took none of them (it would otherwise delete them a second time).
  EXPECT_EQ(before, registry.getClassNames()->size());

  // The number reader alone reports a bare bad value.
  for (const char* shortName : {"char", "char.0", "char.-4"}) {
    try {
      MRestrictedSizeClassDescription::parseMaxSizeInformation(shortName);
      FAIL() << shortName;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0125", e.getErrorCode().c_str()) << shortName;
      EXPECT_STREQ("The parameter value supplied is invalid:", e.getDescription(0).c_str()) << shortName;
      EXPECT_STREQ("S/MPrimitiveClassDescription", e.getFileName().c_str()) << shortName;
    }
  }
  // The path is skipped and only the short name is read, so /p/binary.12 gives 12.
  EXPECT_EQ(12, MRestrictedSizeClassDescription::parseMaxSizeInformation("/p/binary.12"));
}

TEST(MRestrictedClassDescriptionTest, FixedNamesGiveLengthAndPrecision) {
  // Both numbers are required. A precision of 0 is allowed, a length of 0 is not, and a plus sign
  // is accepted, so fixed.12.+3 gives 12 and 3.
  const struct {
    const char* name;
    bool ok;
    unsigned int length;
    unsigned int precision;
  } rows[] = {
      {"fixed.10.2", true, 10, 2},        {"fixed.10.0", true, 10, 0},
      {"/p/fixed.12.+3", true, 12, 3},    {"fixed.-3.2", true, 4294967293u, 2},
      {"fixed.10", false, 0, 0},          {"fixed.0.2", false, 0, 0},
      {"fixed.10.2.1", false, 0, 0},      {"fixed.a.2", false, 0, 0},
      {"fixed.10.x", false, 0, 0},        {"fixedx.10.2", false, 0, 0},
  };
  for (const auto& row : rows) {
    // Length and precision start from 0 for each row, so a value left by an earlier row cannot
    // make a later one pass.
    unsigned int length = 0;
    unsigned int precision = 0;
    EXPECT_EQ(row.ok, MRestrictedFixedClassDescription::isRestrictedFixedClass(row.name, length, precision))
        << row.name;
    EXPECT_EQ(row.ok, MRestrictedFixedClassDescription::isRestrictedFixedClass(row.name)) << row.name;
    // The constructor throws for a malformed name, so refused rows must not get as far as building
    // a description.
    if (!row.ok) continue;
    EXPECT_EQ(row.length, length) << row.name;
    EXPECT_EQ(row.precision, precision) << row.name;
    MRestrictedFixedClassDescription description(std::string("/p/").append(row.name).c_str(), nullptr, nullptr);
    EXPECT_EQ(38u, description.getClassID());
    EXPECT_EQ(row.length, description.getLength());
    EXPECT_EQ(row.precision, description.getPrecision());
    // The length does not bound the maximum size: a fixed class reports the unlimited value
    // whatever its numbers are.
    EXPECT_EQ(4294967295u, description.getMaximumSize());
    EXPECT_TRUE(description.isSystemDefined());
  }
}

TEST(MRestrictedClassDescriptionTest, RestrictedClassesAreMadeOnTheirFirstLookup) {
  MClassRegistry registry(nullptr);
  const unsigned int before = registry.getClassNames()->size();
  // A short name is completed with the scalar folder, so char.10 is stored as
  // /kovra/public/scalar/yx/char.10 and can be found by both names.
  MBaseClassDescription* char10 = registry.getClassDescription("char.10");
  ASSERT_NE(nullptr, char10);
  EXPECT_STREQ("/kovra/public/scalar/yx/char.10", char10->getName().c_str());
  EXPECT_STREQ("char.10", char10->getShortName().c_str());
  EXPECT_EQ(39u, char10->getClassID());
  EXPECT_EQ(10u, MRestrictedSizeClassDescription::downCast(char10)->getMaximumSize());
  EXPECT_TRUE(MRestrictedSizeClassDescription::downCast(char10)->isChar());
  EXPECT_FALSE(MRestrictedSizeClassDescription::downCast(char10)->isBinary());
  EXPECT_TRUE(char10->isSystemDefined());
  EXPECT_EQ(char10, registry.getRootRegistry()->getClass("/kovra/public/scalar/yx/char.10"));
  EXPECT_EQ(before + 1, registry.getClassNames()->size());
  // Found afterwards, by either name, without making anything.
  EXPECT_EQ(char10, registry.getClassDescription("char.10"));
  EXPECT_EQ(char10, registry.getClassDescription("/kovra/public/scalar/yx/char.10"));
  EXPECT_EQ(before + 1, registry.getClassNames()->size());

  // A full name keeps its own path.
  MBaseClassDescription* binary4 = registry.getClassDescription("/any/path/binary.4");
  ASSERT_NE(nullptr, binary4);
  EXPECT_STREQ("/any/path/binary.4", binary4->getName().c_str());

  MBaseClassDescription* fixed = registry.getClassDescription("fixed.12.2");
  ASSERT_NE(nullptr, MRestrictedFixedClassDescription::downCast(fixed));
  EXPECT_EQ(12u, MRestrictedFixedClassDescription::downCast(fixed)->getLength());
  // A lookup with malformed numbers returns null, while passing such a name to the constructor
  // throws.
  EXPECT_EQ(nullptr, registry.getClassDescription("fixed.x"));
  EXPECT_EQ(nullptr, registry.getClassDescription("char.0"));
  // The three additions are char.10, binary.4 and fixed.12.2; the two failed lookups added
  // nothing.
  EXPECT_EQ(before + 3, registry.getClassNames()->size());

  // A name can ask for a value of any size: the class is refused above the limit, before
  // any value of it exists.
  ASSERT_NE(nullptr, registry.getClassDescription("binary.16777216"));
  for (const char* name : {"char.2000000000", "/kovra/public/scalar/yx/binary.16777217"}) {
    try {
      // A well-formed name with too large a size throws instead of returning null, so a caller of
      // getClassDescription has to expect both outcomes.
      registry.getClassDescription(name);
      FAIL() << name;
    } catch (const MException& e) {
      EXPECT_STREQ("YXSDKC-0062", e.getErrorCode().c_str()) << name;
    }
  }
  EXPECT_EQ(before + 4, registry.getClassNames()->size());
}

TEST(MRestrictedClassDescriptionTest, ConformanceAsksForARestrictedClassNoWider) {
  MClassRegistry registry(nullptr);
  // Builds a value with the given identifier and class and asks the target about it. The value
  // lives only for the call, and the registry is captured by reference because it owns the classes
  // made along the way.
  auto conforms = [&registry](const char* target, unsigned int valueId, const char* valueClass) {
    TestValue value(valueId, registry.getClassDescription(valueClass));
    return registry.getClassDescription(target)->isValidData(&value);
  };
  // 2 binary, 4 char, 7 fixed values.
  EXPECT_TRUE(conforms("binary.3", 2, "binary.3"));
  EXPECT_TRUE(conforms("binary.3", 2, "binary.1"));
  EXPECT_FALSE(conforms("binary.3", 2, "binary.4"));
  // Plain binary has no limit, so it cannot be shown to fit into 3 bytes. The other direction
  // holds: the unrestricted class accepts restricted values.
  EXPECT_FALSE(conforms("binary.3", 2, "binary"));
  EXPECT_FALSE(conforms("binary.3", 2, "char.2"));  // a binary value of a char class
  EXPECT_FALSE(conforms("binary.3", 4, "binary.2"));
  // Plain char is the shared char.1, and 1 is within 5.
  EXPECT_TRUE(conforms("char.5", 4, "char"));
  EXPECT_TRUE(conforms("char.5", 4, "char.5"));
  EXPECT_FALSE(conforms("char.5", 4, "char.6"));
  EXPECT_FALSE(conforms("char.5", 4, "binary.2"));
  // Length and precision are compared separately and neither may exceed the target's. For
  // fixed.10.2, 8.2 fits, 10.3 fails on precision (3 over 2) and 11.2 fails on length (11 over
  // 10).
  EXPECT_TRUE(conforms("fixed.10.2", 7, "fixed.8.2"));
  EXPECT_TRUE(conforms("fixed.10.2", 7, "fixed.10.2"));
  EXPECT_FALSE(conforms("fixed.10.2", 7, "fixed.10.3"));
  EXPECT_FALSE(conforms("fixed.10.2", 7, "fixed.11.2"));
  EXPECT_FALSE(conforms("fixed.10.2", 7, "fixed"));
  // The class would fit, but identifier 9 marks an integer value and not a fixed one.
  EXPECT_FALSE(conforms("fixed.10.2", 9, "fixed.8.2"));
  EXPECT_FALSE(registry.getClassDescription("char.5")->isValidData(nullptr));
}
