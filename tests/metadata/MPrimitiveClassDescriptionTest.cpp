/*
 * Checks the built-in scalar classes, which are held in static pointers and shared by all live
 * registries. A registry is asked for them by name, and the results are compared with those
 * pointers, with their expected identifiers and sizes, and with the order in which the registry
 * lists them. The shared objects appear with the first registry and go away with the last, so the
 * lifetime case must start when no registry exists; the cases therefore keep their registries
 * local. The final case wraps class descriptions in test values and passes them to isValidData to
 * pin down which values each class accepts.
 */
#include "KovUtil/MException.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MClassRegistryImpl.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRegistryDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
// Returns the present values of the 22 shared pointers. The slots table holds the addresses of the
// static pointers rather than their contents, so each call sees what the registries have built or
// freed since. The result lives in one static array that the next call overwrites; a caller that
// wants to compare old and new values must copy it first.
MPrimitiveClassDescription* const* sharedSlots() {
  static MPrimitiveClassDescription* const* slots[] = {
      &MPrimitiveClassDescription::m_char,     &MPrimitiveClassDescription::m_string,
      &MPrimitiveClassDescription::m_boolean,  &MPrimitiveClassDescription::m_i1,
      &MPrimitiveClassDescription::m_byte,     &MPrimitiveClassDescription::m_i2,
      &MPrimitiveClassDescription::m_i4,       &MPrimitiveClassDescription::m_i8,
      &MPrimitiveClassDescription::m_ui1,      &MPrimitiveClassDescription::m_ui2,
      &MPrimitiveClassDescription::m_ui4,      &MPrimitiveClassDescription::m_ui8,
      &MPrimitiveClassDescription::m_r4,       &MPrimitiveClassDescription::m_r8,
      &MPrimitiveClassDescription::m_binary,   &MPrimitiveClassDescription::m_fixed,
      &MPrimitiveClassDescription::m_any,      &MPrimitiveClassDescription::m_dateTime,
      &MPrimitiveClassDescription::m_date,     &MPrimitiveClassDescription::m_time,
      &MPrimitiveClassDescription::m_interval, &MPrimitiveClassDescription::m_assocList,
  };
  static MPrimitiveClassDescription* values[22];
  for (int i = 0; i < 22; ++i) values[i] = *slots[i];
  return values;
}
}  // namespace

TEST(MPrimitiveClassDescriptionTest, ANewRegistryHoldsTheBuiltInClassesThenTheSystemException) {
  MClassRegistry registry(nullptr);
  // This is the order in which a registry lists the classes, which differs from the order in
  // sharedSlots; an index from one table must not be used in the other.
  const char* const expected[] = {
      "string", "boolean", "dateTime", "date", "time", "interval", "assocList", "i1", "byte", "i2", "i4", "i8",
      "ui1",    "ui2",     "ui4",      "ui8",  "r4",   "r8",       "binary",    "char.1", "fixed", "any"};
  const MList<MBasicString>* names = registry.getClassNames();
  // 22 scalar classes plus the system exception make 23. Stopping here on a mismatch keeps the
  // indexing below in range.
  ASSERT_EQ(23u, names->size());
  for (unsigned int i = 0; i < 22; ++i) {
    EXPECT_EQ(std::string("/kovra/public/scalar/yx/") + expected[i], (*names)[i].c_str()) << i;
  }
  EXPECT_STREQ("^reply^system^exception", (*names)[22u].c_str());

  // Shared, so owned by no registry and filed in no folder.
  MBaseClassDescription* string = registry.getClassDescription("string");
  // Pointer equality shows that the lookup hands out the shared object itself and not a copy for
  // this registry.
  EXPECT_EQ(MPrimitiveClassDescription::m_string, string);
  EXPECT_EQ(nullptr, string->getClassRegistry());
  EXPECT_EQ(nullptr, registry.getRootRegistry()->getClass("/kovra/public/scalar/yx/string"));
  EXPECT_TRUE(string->isSystemDefined());
  EXPECT_STREQ("/kovra/public/scalar/yx", string->getPathName().c_str());

  MModeledClassDescription* exception =
      MModeledClassDescription::downCast(registry.getClassDescription("^reply^system^exception"));
  ASSERT_NE(nullptr, exception);
  EXPECT_TRUE(exception->isSystemDefined());
  EXPECT_TRUE(exception->getParentClassName().empty());
  // Unlike the scalars, the exception class is filed in the root registry, under its bare name
  // without a folder path.
  EXPECT_EQ(exception, registry.getRootRegistry()->getClass("^reply^system^exception"));
  const struct {
    const char* name;
    const char* type;
  } attributes[] = {{"^hasException^", "boolean"}, {"^exceptionName^", "string"}, {"^exceptionData^", "any"},
                    {"^closure^", "any"},          {"^userClosure^", "any"}};
  ASSERT_EQ(5u, exception->getAttributeCount());
  registry.sync();
  // Each attribute is checked by class name and by resolved description. The description must be
  // the very object the registry returns for that name, so for "boolean" it is the shared boolean
  // class.
  for (unsigned int i = 0; i < 5; ++i) {
    MAttributeDescription* attribute = exception->getAttribute(i);
    EXPECT_STREQ(attributes[i].name, attribute->getAttributeName().c_str());
    EXPECT_STREQ(attributes[i].type, attribute->getAttributeClassName().c_str());
    EXPECT_EQ(registry.getClassDescription(attributes[i].type), attribute->getAttributeClassDescription());
  }
}

TEST(MPrimitiveClassDescriptionTest, SharedClassesCarryTheirIdentifiersAndSizes) {
  MClassRegistry registry(nullptr);
  const struct {
    const char* name;
    unsigned int id;
    // 4294967295 is the largest 32-bit unsigned value and marks a class without a size limit, such
    // as string or any.
    unsigned int maximumSize;
  } rows[] = {
      {"i1", 42, 1},          {"i2", 43, 2},        {"i4", 44, 4},          {"i8", 45, 8},
      {"ui1", 46, 1},         {"ui2", 47, 2},       {"ui4", 48, 4},         {"ui8", 49, 8},
      {"r4", 50, 4},          {"r8", 51, 8},        {"string", 52, 4294967295u}, {"boolean", 53, 1},
      {"byte", 54, 1},        {"binary", 55, 4294967295u}, {"fixed", 56, 4294967295u}, {"any", 57, 4294967295u},
      {"dateTime", 58, 12},   {"date", 59, 12},     {"time", 60, 12},       {"interval", 61, 12},
      {"char.1", 62, 1},      {"assocList", 63, 4294967295u},
  };
  for (const auto& row : rows) {
    // The downcast must also succeed for char.1, which is a restricted size class, so a restricted
    // size class counts as a primitive too.
    const MPrimitiveClassDescription* primitive =
        MPrimitiveClassDescription::downCast(registry.getClassDescription(row.name));
    ASSERT_NE(nullptr, primitive) << row.name;
    EXPECT_EQ(row.id, primitive->getClassID()) << row.name;
    EXPECT_EQ(row.maximumSize, primitive->getMaximumSize()) << row.name;
    EXPECT_STREQ(row.name, primitive->getShortName().c_str());
  }
  // "char" is the shared restricted "char.1"; other char.N classes keep the restricted
  // identifier.
  EXPECT_EQ(MPrimitiveClassDescription::m_char, registry.getClassDescription("char"));
  EXPECT_EQ(MPrimitiveClassDescription::m_char, registry.getClassDescription("/kovra/public/scalar/yx/char"));
  EXPECT_NE(nullptr, MRestrictedSizeClassDescription::downCast(MPrimitiveClassDescription::m_char));
  // The identifier depends on the object and not just on its kind: the shared char.1 has 62, while
  // char.5, made for this registry, has 39.
  EXPECT_EQ(39u, registry.getClassDescription("char.5")->getClassID());
  // Made any other way, a primitive has no identifier.
  MPrimitiveClassDescription loose("/x/loose", nullptr, nullptr, 3);
  EXPECT_EQ(0u, loose.getClassID());
  EXPECT_TRUE(loose.isSystemDefined());
}

TEST(MPrimitiveClassDescriptionTest, TheFirstRegistryBuildsTheSharedClassesAndTheLastFreesThem) {
  // A registry still alive from elsewhere would keep the shared classes in place and make the null
  // checks below fail for the wrong reason, so the test stops here.
  ASSERT_EQ(0, MClassRegistryImpl::s_InstanceCount);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(nullptr, sharedSlots()[i]) << i;

  std::unique_ptr<MClassRegistry> first(new MClassRegistry(nullptr));
  MPrimitiveClassDescription* built[22];
  for (int i = 0; i < 22; ++i) {
    // The pointers are copied because sharedSlots reuses its array; without the copy, the later
    // comparisons would test the array against itself.
    built[i] = sharedSlots()[i];
    ASSERT_NE(nullptr, built[i]) << i;
  }
  std::unique_ptr<MClassRegistry> second(new MClassRegistry(nullptr));
  // Index 6 is m_i4 in the slots table. The second registry must reuse the object the first one
  // caused to be built.
  EXPECT_EQ(built[6], second->getClassDescription("i4"));
  first.reset();
  // Still there for the second registry.
  for (int i = 0; i < 22; ++i) EXPECT_EQ(built[i], sharedSlots()[i]) << i;
  EXPECT_EQ(44u, second->getClassDescription("/kovra/public/scalar/yx/i4")->getClassID());
  // This was the last live registry, so its destruction must free the shared classes and also
  // reset the static pointers to null.
  second.reset();
  for (int i = 0; i < 22; ++i) EXPECT_EQ(nullptr, sharedSlots()[i]) << i;

  // The next registry builds them again.
  MClassRegistry third(nullptr);
  // Only the presence of the new object is checked, not that its address differs from the old one,
  // since the allocator may hand out the same memory again.
  EXPECT_NE(nullptr, MPrimitiveClassDescription::m_assocList);
  EXPECT_EQ(MPrimitiveClassDescription::m_i4, third.getClassDescription("i4"));
  EXPECT_EQ(62u, third.getClassDescription("char")->getClassID());
}

// Integer, real and character values by the class of the value; the value classes keep
// their identifiers (9 integer, 11 real, 4 char, 2 binary, 7 fixed, 13 string).
TEST(MPrimitiveClassDescriptionTest, ConformanceFollowsTheKindAndTheUnsignedSize) {
  MClassRegistry registry(nullptr);
  // An integer value conforms when its class is no larger than the target, whatever its sign: i2
  // takes ui2 (2 bytes into 2) but not i4 (4 into 2). The byte class is stricter and refuses i1
  // although both take one byte. Reals ignore size, so r4 takes r8. Unrestricted binary and fixed
  // take their restricted forms, but string refuses char.1.
  const struct {
    const char* target;
    unsigned int valueId;
    const char* valueClass;
    bool conforms;
  } rows[] = {
      {"i2", 9, "i1", true},       {"i2", 9, "ui1", true},      {"i2", 9, "i2", true},
      {"i2", 9, "ui2", true},      {"i2", 9, "i4", false},      {"ui1", 9, "i1", true},
      {"i8", 9, "ui8", true},      {"i4", 9, "i8", false},      {"i4", 9, "ui8", false},
      {"i4", 11, "i2", false},     // not an integer value
      {"i1", 9, "byte", true},     {"byte", 9, "i1", false},    {"byte", 9, "byte", true},
      // An unbounded class is the largest, never -1.
      {"i8", 9, "string", false},  {"char.1", 4, "string", false},
      {"r4", 11, "r8", true},      {"r8", 11, "r4", true},      {"r8", 11, "i8", false},
      {"string", 13, "string", true}, {"string", 13, "char.1", false},
      {"boolean", 3, "boolean", true}, {"dateTime", 6, "date", false}, {"date", 5, "date", true},
      {"time", 14, "time", true},  {"interval", 10, "interval", true}, {"assocList", 1, "assocList", true},
      {"binary", 2, "binary.4", true}, {"binary", 2, "binary", true}, {"binary", 13, "binary", false},
      {"fixed", 7, "fixed.10.2", true}, {"fixed", 9, "fixed", false},
      {"any", 13, "string", true}, {"any", 0, "i1", true},      {"any", 8, "^reply^system^exception", true},
      // The shared char answers as a restricted class: a char value of a narrow class.
      {"char", 4, "char.1", true}, {"char", 4, "char.2", false}, {"char", 13, "char.1", false},
  };
  for (const auto& row : rows) {
    MBaseClassDescription* target = registry.getClassDescription(row.target);
    MBaseClassDescription* valueClass = registry.getClassDescription(row.valueClass);
    ASSERT_NE(nullptr, target) << row.target;
    ASSERT_NE(nullptr, valueClass) << row.valueClass;
    // The value's identifier and its class are set separately, so a row can pair them in ways that
    // disagree. Identifier 11 with class i2 is refused by i4 even though 2 bytes would fit, which
    // shows that the kind of value is checked as well as the size.
    TestValue value(row.valueId, valueClass);
    EXPECT_EQ(row.conforms, target->isValidData(&value)) << row.target << " <- " << row.valueClass;
  }
  // A primitive without an identifier of the shared table accepts nothing, and no
  // description accepts a missing value or one without a class.
  MPrimitiveClassDescription* plain = registry.getImpl()->addPrimitiveClass(registry.getRootRegistry(),
                                                                             "/x/plain", MPrimitiveClassDescription::unlimited);
  EXPECT_EQ(0u, plain->getClassID());
  EXPECT_EQ(plain, registry.getRootRegistry()->getClass("/x/plain"));
  TestValue anything(13, registry.getClassDescription("string"));
  EXPECT_FALSE(plain->isValidData(&anything));
  TestValue classless(9, nullptr);
  EXPECT_FALSE(registry.getClassDescription("i8")->isValidData(&classless));
  EXPECT_FALSE(registry.getClassDescription("string")->isValidData(&classless));
  // The any class is the exception to the rule about values without a class: it accepts one, yet
  // still refuses a null pointer.
  EXPECT_TRUE(registry.getClassDescription("any")->isValidData(&classless));
  EXPECT_FALSE(registry.getClassDescription("any")->isValidData(nullptr));
}
