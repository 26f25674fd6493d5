/*
 * Checks what the descriptions in a registry have in common: named properties, type tests without
 * language casts, numeric class identifiers and ownership. Most descriptions are made through a
 * registry, which links them to their parent and keeps them. The type tests walk a chain of class
 * name constants and compare addresses, so they depend on the constants themselves and not on
 * their spelling. A description made without a registry stays with the code that created it.
 */
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MOperationExceptionDescription.h"
#include "metadata/MOperationParameterDescription.h"
#include "metadata/MRegistryDescription.h"
#include "metadata/MUnionDescription.h"

#include <gtest/gtest.h>

#include <memory>

// Setting a name again replaces its value, so three calls leave two properties. Names are
// case-sensitive: "A" is not found although "a" is set.
TEST(MMetaDescriptionTest, PropertiesLiveInABagMadeOnFirstSet) {
  MRegistryDescription folder("folder", nullptr, nullptr);
  MBasicString out("untouched");
  EXPECT_EQ(0u, folder.numProperties());
  EXPECT_EQ(0u, folder.getPropertyCount());
  // With no property set there is no enumerator at all, so a caller has to check for null before
  // looping.
  EXPECT_EQ(nullptr, folder.newPropertyEnumerator());
  EXPECT_STREQ("", folder.getProperty("a").c_str());
  // Before the first property is set, a failed lookup leaves the output as it was. Once a bag
  // exists, the same failure clears it, so callers should go by the returned flag and not by the
  // output text.
  EXPECT_FALSE(folder.getProperty("a", out));
  EXPECT_STREQ("untouched", out.c_str());

  folder.setProperty("a", "1");
  folder.setProperty("a", "2");
  folder.setProperty("b", "3");
  EXPECT_EQ(2u, folder.getPropertyCount());
  EXPECT_STREQ("2", folder.getProperty("a").c_str());
  EXPECT_TRUE(folder.getProperty("b", out));
  EXPECT_STREQ("3", out.c_str());
  // With a bag, an absent name empties the output.
  EXPECT_FALSE(folder.getProperty("A", out));
  EXPECT_STREQ("", out.c_str());

  // The enumerator belongs to the caller, so the unique_ptr deletes it.
  std::unique_ptr<MPropertyEnumerator> properties(folder.newPropertyEnumerator());
  ASSERT_NE(nullptr, properties);
  MBasicString name;
  MBasicString value;
  unsigned int seen = 0;
  while (properties->next(name, value)) ++seen;
  EXPECT_EQ(2u, seen);
}

TEST(MMetaDescriptionTest, TypeTestsCompareClassNameConstantsByAddress) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* order = registry.addModeledClass("/kovra/public/class/Order", "");
  MAttributeDescription* id = registry.addAttribute(order, "id", "string", 1, 0, 0, nullptr);
  MUnionDescription* choice = registry.addUnion("/kovra/public/union/Choice");

  EXPECT_EQ(order, MModeledClassDescription::downCast(order));
  EXPECT_EQ(order, MMetaDescription::downCast(order));
  EXPECT_EQ(order, MBaseClassDescription::downCast(order));
  EXPECT_EQ(nullptr, MModeledClassDescription::downCast(id));
  EXPECT_EQ(id, MMemberDescription::downCast(id));
  EXPECT_EQ(choice, MBaseClassDescription::downCast(choice));
  EXPECT_EQ(nullptr, MModeledClassDescription::downCast(choice));
  // The cast gives the null pointer a type, which picks the downCast meant for descriptions. Null
  // in gives null out.
  EXPECT_EQ(nullptr, MModeledClassDescription::downCast(static_cast<MMetaDescription*>(nullptr)));

  // A local array has storage of its own, so its address differs from that of the constant
  // although the text is equal. A plain literal would not do, since equal literals may share one
  // address.
  const char sameText[] = "MModeledClassDescription";
  EXPECT_FALSE(order->instanceOf(sameText));
  EXPECT_TRUE(order->instanceOf(MModeledClassDescription::s_pcClassName));
  // The chain of descriptions ends before MObject.
  EXPECT_FALSE(order->instanceOf(MObject::s_pcClassName));
  EXPECT_STREQ("MModeledClassDescription", order->getClassName());
  EXPECT_STREQ("MAttributeDescription", id->getClassName());
}

TEST(MMetaDescriptionTest, ClassIdentifiersOfTheDescriptions) {
  MClassRegistry registry(nullptr);
  MModeledClassDescription* order = registry.addModeledClass("/c/Order", "");
  MUnionDescription* choice = registry.addUnion("/u/Choice");
  MOperationDescription* create = registry.addOperation(order, "create", 0, "string");
  // The endpoint is made on its own first because addAssociation takes finished endpoints. Its
  // second endpoint may be null, as the last row shows.
  MAssociationEndpointDescription* end = registry.newAssociationEndpointDescription(
      "r", "/c/Order", nullptr, 0, 1, MAssociationEndpointDescription::REFERENCE, 1);
  // Some rows create their object right inside the table. Entries of a braced list are evaluated
  // from first to last, and the owners they need (order, choice, create) exist already. A union
  // member reports 0, so the identifier alone does not name its kind.
  const struct {
    const MObject* object;
    unsigned int id;
  } rows[] = {
      {order, 32},
      {choice, 41},
      {registry.getRootRegistry(), 37},
      {registry.addAttribute(order, "a", "string", 0, 0, 0, nullptr), 27},
      {registry.addUnionMember(choice, "m", "string"), 0},
      {create, 33},
      {registry.addOperationParameter(create, "p", "string", "in", nullptr), 35},
      {registry.addOperationException(create, "e", "/c/Failure"), 34},
      {end, 26},
      {registry.addAssociation("/a/Link", end, nullptr), 25},
  };
  for (const auto& row : rows) EXPECT_EQ(row.id, row.object->getClassID()) << row.object->getClassName();
}

TEST(MMetaDescriptionTest, DescriptionWithoutRegistryBelongsToItsMaker) {
  // With a null registry nothing else holds the object, so the unique_ptr is its one owner.
  std::unique_ptr<MModeledClassDescription> loose(new MModeledClassDescription("/c/Loose", nullptr, nullptr, ""));
  EXPECT_EQ(nullptr, loose->getClassRegistry());
  loose->sync();  // nothing to ask: stays a root class
  EXPECT_EQ(nullptr, loose->getParentClassDescription());
}
