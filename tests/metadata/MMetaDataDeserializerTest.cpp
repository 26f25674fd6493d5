// The metadata reader over class, union, association and sequence objects held in a
// map-backed properties tree, into a registry of an application with an XSD registry.
#include "metadata/MMetaDataDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "config/MPropertySource.h"
#include "data/MDataFactory.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "metadata/MAssociationDescription.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXsdRegistry.h"
#include "support/MapProperties.h"
#include "support/RaisedBy.h"
#include "XsdTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using testsupport::raisedBy;

namespace {

// Members are built in the order they are declared and destroyed in reverse. The registry takes
// the application's address and the factory takes the registry's, so app has to come before
// registry and registry before factory; the reader, which is pointed at these objects, goes before
// they do.
class MetaDataReading : public ::testing::Test {
 protected:
  // The registry and the factory refer to each other. The factory gets the registry in the
  // initializer list, and the body closes the loop with setDataFactory. The reader is connected to
  // the registries and to version 1 of the /app/class schema here, so each test can read straight
  // away.
  MetaDataReading() : registry(&app), factory(&registry) {
    registry.setDataFactory(&factory);
    reader.setClassRegistry(&registry);
    reader.setXsdRegistry(app.getXsdRegistry());
    reader.setXsd(app.getXsdRegistry()->getXsd("/app/class", "", 1));
  }

  // Reads the shared tree from its root, with both path arguments empty. The cast yields null both
  // when the reader returns null and when the result is no MMetaDescription, so a test that
  // expects a description has to check for null before using it.
  MMetaDescription* read(unsigned int category) {
    return dynamic_cast<MMetaDescription*>(reader.deserialize(MPropertySource(tree, "", "", category)));
  }
  std::string failure(unsigned int category) {
    const MException e = raisedBy([&] { read(category); });
    return std::string(e.getErrorCode().c_str()) + " " + e.getDescription(0).c_str();
  }
  // Null when the registry knows no such name or holds another kind of description under it,
  // because downCast accepts a null pointer.
  MModeledClassDescription* modeled(const char* name) {
    return MModeledClassDescription::downCast(registry.getClassDescription(name));
  }

  XsdTestApp app;
  MClassRegistry registry;
  MDataFactory factory;
  MMetaDataDeserializer reader;
  // The constructor text names the properties object as a whole, and error texts repeat it after
  // "in properties:". The name of the class that is read comes from the /name entry, which each
  // test sets itself.
  MapProperties tree{"/app/class/Order"};
};

}  // namespace

// The supported numbers are not contiguous: 105 lies between two accepted ones and is still
// refused. Scanning 100 to 119 therefore checks the gaps as well as the five hits.
TEST_F(MetaDataReading, AcceptsClassUnionAssociationSequenceAndMetadataRequestsOnly) {
  MapProperties any;
  for (unsigned int category = 100; category < 120; ++category) {
    const bool supported = category == 103 || category == 104 || category == 106 || category == 107 || category == 114;
    EXPECT_EQ(reader.isDeserializable(MPropertySource(any, "", "", category)), supported) << category;
  }
  // Another category reads nothing.
  tree.set("/name", "/app/class/Order");
  // The tree holds a valid /name at this point, so the null comes from the category and not from
  // missing data. 105 lies inside the scanned range and 67 far below it; neither leaves a class in
  // the registry.
  EXPECT_EQ(read(105), nullptr);
  EXPECT_EQ(read(67), nullptr);
  EXPECT_EQ(registry.getClassDescription("/app/class/Order"), nullptr);
}

// One class object carries the attribute, operation and property variants together. The tree is
// filled first, read once, and then the class, its attributes and the two classes derived from the
// operation are checked.
TEST_F(MetaDataReading, ReadsAClassWithAttributesOperationsAndExtendedProperties) {
  tree.set("/name", "/app/class/Order");
  // name, readable, writeable (null: absent), expected read-only, write-only
  struct Access {
    const char* name;
    const char* readable;
    const char* writeable;
    bool readOnly;
    bool writeOnly;
  };
  // A flag rises when one value is true and the other false: "ro" with true/false is read-only,
  // "wo" with false/true is write-only. With both false, as in "none", neither flag is set, just
  // as in "plain", where both entries are absent.
  const Access access[] = {
      {"plain", nullptr, nullptr, false, false}, {"ro", "true", "false", true, false},
      {"wo", "false", "true", false, true},      {"none", "false", "false", false, false},
      {"both", "TRUE", "mtrue", false, false},
  };
  int index = 0;
  for (const Access& a : access) {
    // The number after the bar is the position of a repeated entry, so the five rows become
    // /attribute|0 to /attribute|4. The entries 5 and 6 below continue this count by hand: a row
    // added to the table would collide with /attribute|5 unless they are renumbered, and the
    // expected total of 7 would change too.
    const std::string at = "/attribute|" + std::to_string(index++);
    tree.set(at + "/name", a.name);
    tree.set(at + "/attributeType/name", "string");
    // A null pointer leaves the entry out altogether, which is a different input from an entry
    // with empty text.
    if (a.readable != nullptr) tree.set(at + "/isReadable", a.readable);
    if (a.writeable != nullptr) tree.set(at + "/isWriteable", a.writeable);
  }
  // This type is given by its full scalar path, while the parameter qty below uses the short name
  // "i4". The default's string form "7I4" shows that the path leads to the same 4-byte integer
  // type.
  tree.set("/attribute|5/name", "id");
  tree.set("/attribute|5/attributeType/name", "/kovra/public/scalar/yx/i4");
  tree.set("/attribute|5/default", "7");
  tree.set("/attribute|5/isKey", "true");
  tree.set("/attribute|5/extendedProperties/unit", "pieces");
  tree.set("/attribute|6/name", "note");
  tree.set("/attribute|6/attributeType/name", "string");
  // The entry exists but its text is empty. The reader treats this as having no default, so
  // getDefaultValue gives null and not an empty string object.
  tree.set("/attribute|6/default", "");
  tree.set("/extendedProperties/color", "blue");
  // This gives "nested" an entry below it and no text of its own. The reader takes over direct
  // name and value pairs such as color and passes over this one without an error.
  tree.set("/extendedProperties/nested/deeper", "skipped");
  // A repeated entry may be written without a number and then counts as number 0; the refusal test
  // shows the same rule when /attribute/name is reported under /attribute|0.
  tree.set("/operation/name", "submit");
  tree.set("/operation/returnType/name", "string");
  tree.set("/operation/parameter|0/name", "qty");
  tree.set("/operation/parameter|0/parameterType/name", "i4");
  // The direction decides which generated classes receive the parameter: "inout" puts qty into the
  // request and the reply, while memo, which has no direction, goes into the request alone.
  tree.set("/operation/parameter|0/direction", "inout");
  tree.set("/operation/parameter|0/default", "3");
  tree.set("/operation/parameter|1/name", "memo");
  tree.set("/operation/parameter|1/parameterType/name", "string");
  tree.set("/operation/raises/name", "fail");
  // The test adds no description for /app/class/Failure, and the class is still read in full, so
  // an operation may name an exception class that the registry does not hold yet.
  tree.set("/operation/raises/raisesType/name", "/app/class/Failure");

  // The category 103 asks for a class. The assertion after it is fatal because the rest of the
  // test dereferences the result.
  MModeledClassDescription* order = MModeledClassDescription::downCast(read(103));
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(registry.getClassDescription("/app/class/Order"), order);
  EXPECT_TRUE(order->getParentClassName().empty()) << "no superclass link: no parent";
  // Five rows of the access table plus id and note make 7.
  ASSERT_EQ(order->getAttributeCount(), 7u);
  for (const Access& a : access) {
    // getAttribute looks up by position or by name; wrapping the text in MBasicString makes this
    // the lookup by name.
    const MAttributeDescription* attribute = order->getAttribute(MBasicString(a.name));
    ASSERT_NE(attribute, nullptr) << a.name;
    EXPECT_EQ(attribute->isReadOnly(), a.readOnly) << a.name;
    EXPECT_EQ(attribute->isWriteOnly(), a.writeOnly) << a.name;
    EXPECT_FALSE(attribute->isKey()) << a.name;
    EXPECT_TRUE(attribute->isMangledAttributeNamePresent()) << "the schema's writer names " << a.name;
  }
  const MAttributeDescription* id = order->getAttribute(MBasicString("id"));
  EXPECT_TRUE(id->isKey());
  // The default arrives as text and is stored as a typed value. The cast proves that "7" became an
  // integer, and the assertion has to be fatal because the next line dereferences the pointer.
  ASSERT_NE(MInteger::downCast(id->getDefaultValue()), nullptr);
  EXPECT_STREQ(id->getDefaultValue()->getAsString().c_str(), "7I4");
  EXPECT_STREQ(id->getProperty("unit").c_str(), "pieces");
  EXPECT_EQ(order->getAttribute(MBasicString("note"))->getDefaultValue(), nullptr) << "an empty default is none";
  EXPECT_STREQ(order->getProperty("color").c_str(), "blue");
  EXPECT_TRUE(order->getProperty("nested").empty()) << "entries with entries below are skipped";

  const MOperationDescription* submit = order->getOperation("submit");
  ASSERT_NE(submit, nullptr);
  EXPECT_FALSE(submit->isOneway());
  // Reading an operation also registers two classes beside its owner. Their names keep the owner's
  // path and join the kind, the owner's short name and the operation name with carets:
  // /app/class/Order and submit give /app/class/^request^Order^submit.
  MModeledClassDescription* request = modeled("/app/class/^request^Order^submit");
  MModeledClassDescription* reply = modeled("/app/class/^reply^Order^submit");
  ASSERT_NE(request, nullptr);
  ASSERT_NE(reply, nullptr);
  EXPECT_NE(request->getAttribute(MBasicString("qty")), nullptr) << "in-out: in both classes";
  EXPECT_NE(reply->getAttribute(MBasicString("qty")), nullptr);
  EXPECT_NE(request->getAttribute(MBasicString("memo")), nullptr) << "no direction: in";
  EXPECT_EQ(reply->getAttribute(MBasicString("memo")), nullptr);
  EXPECT_TRUE(request->getAttribute(MBasicString("qty"))->isMangledAttributeNamePresent());
}

TEST_F(MetaDataReading, ReadsTheSuperclassThroughItsLinkAndAUnionWithItsMembers) {
  tree.set("/name", "/app/class/Special");
  // The parent is recorded by name. No class /app/class/Base is added here, so the test checks the
  // stored name and not a resolved parent description.
  tree.set("/superclass/name", "/app/class/Base");
  MModeledClassDescription* special = MModeledClassDescription::downCast(read(103));
  ASSERT_NE(special, nullptr);
  EXPECT_STREQ(special->getParentClassName().c_str(), "/app/class/Base");

  // The union gets a map of its own because the fixture's tree still holds the entries of the
  // class Special.
  MapProperties choice("/app/union/Choice");
  choice.set("/name", "/app/union/Choice");
  choice.set("/unionMember|0/name", "text");
  choice.set("/unionMember|0/memberType/name", "string");
  choice.set("/unionMember|1/name", "count");
  choice.set("/unionMember|1/memberType/name", "i4");
  choice.set("/extendedProperties/origin", "test");
  MUnionDescription* unionDescription = MUnionDescription::downCast(
      dynamic_cast<MMetaDescription*>(reader.deserialize(MPropertySource(choice, "", "", 104))));
  ASSERT_NE(unionDescription, nullptr);
  // Registered under /app/union/Choice but looked up by its short name. Comparing the pointers
  // shows that the reader returns the registered object itself and not a copy.
  EXPECT_EQ(registry.getClassDescription("Choice"), unionDescription);
  EXPECT_STREQ(unionDescription->getProperty("origin").c_str(), "test");
  for (const char* name : {"text", "count"}) {
    const MMemberDescription* member = unionDescription->getMember(name);
    ASSERT_NE(member, nullptr) << name;
    EXPECT_TRUE(member->isMangledMemberNamePresent()) << name;
  }
}

// Each row builds a complete association and changes the endpointType of the first endpoint.
// Spelling in mixed case is accepted, while an unknown word such as "aggregation" and an absent
// entry both fall back to REFERENCE.
TEST_F(MetaDataReading, ReadsAnAssociationWithTheKindsOfItsEndpoints) {
  // endpointType text (null: absent) and the kind it gives.
  const struct {
    const char* text;
    MAssociationEndpointDescription::MAssociationType kind;
  } kinds[] = {
      {"CoNtAiNmEnT", MAssociationEndpointDescription::CONTAINMENT},
      {"constraint_ref", MAssociationEndpointDescription::CONSTRAINT_REF},
      {"reference", MAssociationEndpointDescription::REFERENCE},
      {"aggregation", MAssociationEndpointDescription::REFERENCE},
      {nullptr, MAssociationEndpointDescription::REFERENCE},
  };
  // The rows share one registry, so each association needs its own name: A0 to A4. With a repeated
  // name, the lookup below could not tell the association of this row from an earlier one.
  int n = 0;
  for (const auto& kind : kinds) {
    MapProperties object("/app/association/A");
    const std::string name = "/app/association/A" + std::to_string(n++);
    object.set("/name", name);
    // Both endpoints get the entries that an endpoint needs to be accepted. What differs between
    // them is set after this loop.
    for (const char* endpoint : {"/endpoint|0", "/endpoint|1"}) {
      object.set(std::string(endpoint) + "/class/name", "/app/class/Order");
      object.set(std::string(endpoint) + "/minMultiplicity", "0");
      // A negative maximum is legal input and is kept as the number -1, as the check on endpoint A
      // confirms.
      object.set(std::string(endpoint) + "/maxMultiplicity", "-1");
      object.set(std::string(endpoint) + "/keyField|0", "id");
      object.set(std::string(endpoint) + "/keyField|1", "item");
    }
    object.set("/endpoint|0/roleName", "owner");
    // Set on the second endpoint alone, so one association covers both cases: endpoint A without
    // the entry is navigable, and endpoint B with "false" is not. Entry 0 becomes endpoint A and
    // entry 1 becomes endpoint B.
    object.set("/endpoint|1/isNavigable", "false");
    if (kind.text != nullptr) object.set("/endpoint|0/endpointType", kind.text);
    MAssociationDescription* association = MAssociationDescription::downCast(
        dynamic_cast<MMetaDescription*>(reader.deserialize(MPropertySource(object, "", "", 106))));
    ASSERT_NE(association, nullptr);
    EXPECT_EQ(registry.getAssociationDescription(name.c_str()), association);
    const MAssociationEndpointDescription* a = association->getEndpointA();
    EXPECT_EQ(a->getAssociationType(), kind.kind) << (kind.text != nullptr ? kind.text : "absent");
    EXPECT_STREQ(a->getRoleName().c_str(), "owner");
    EXPECT_EQ(a->getMaxMultiplicity(), -1);
    EXPECT_TRUE(a->isNavigable());
    EXPECT_FALSE(association->getEndpointB()->isNavigable());
    // The size is asserted first because the next line indexes the list. Position 1 holding "item"
    // shows that key fields keep the order of their numbers.
    ASSERT_EQ(a->getKeyAttributes()->size(), 2u);
    EXPECT_STREQ((*a->getKeyAttributes())[1u].c_str(), "item");
  }
}

// Extended properties are read for classes and unions, but a sequence drops them without an error,
// so getProperty gives an empty text for a name that is present in the input.
TEST_F(MetaDataReading, ReadsASequenceWithoutItsExtendedPropertiesOrARecordedDescription) {
  MapProperties object("/app/sequence/Orders");
  object.set("/name", "/app/sequence/Orders");
  object.set("/elementType/name", "/kovra/public/scalar/yx/string");
  object.set("/extendedProperties/ignored", "yes");
  MSequenceClassDescription* sequence = MSequenceClassDescription::downCast(
      dynamic_cast<MMetaDescription*>(reader.deserialize(MPropertySource(object, "", "", 107))));
  ASSERT_NE(sequence, nullptr);
  // Without a maxLength entry the sequence has no bound. The cast gives the constant the unsigned
  // type that getMaxLength returns, so that like types are compared.
  EXPECT_EQ(sequence->getMaxLength(), static_cast<unsigned int>(MSequenceClassDescription::unlimited));
  EXPECT_TRUE(sequence->getProperty("ignored").empty());

  // The same map is used again with a new name and a length added; the element type from the first
  // read stays in it.
  object.set("/name", "/app/sequence/Few");
  object.set("/maxLength", "5");
  sequence = MSequenceClassDescription::downCast(
      dynamic_cast<MMetaDescription*>(reader.deserialize(MPropertySource(object, "", "", 107))));
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->getMaxLength(), 5u);
}

// Each row breaks one rule and gives the part of the error text that identifies the failure. The
// paths in these texts show the reader's numbering: an entry written as /endpoint|0/keyField is
// reported as /endpoint|0/keyField|0.
TEST_F(MetaDataReading, RefusesMalformedObjectsWithTheirTexts) {
  const std::string root = "/app/class/Order";
  const struct {
    const char* label;
    unsigned int category;
    std::vector<std::pair<std::string, std::string>> values;
    // Matched as a part of the error code, a space and the description joined together. A row may
    // therefore give just a code, such as "YXSDKC-0125", or a piece from the middle of the
    // description.
    std::string expected;
  } cases[] = {
      {"class without name", 103, {}, "YXSDKC-0040 Deserialization of metadata failed. Error retrieving value for /name--"
                                       "path = >>> Context: path = , in properties: /app/class/Order"},
      {"attribute without type",
       103,
       {{"/name", root}, {"/attribute/name", "x"}},
       "Error retrieving value for /attribute|0/attributeType/name--path = /attribute|0>>> Context: path = /attribute|0"},
      {"endpoint without key fields",
       106,
       {{"/name", "/app/association/A"}, {"/endpoint|0/class/name", root}, {"/endpoint|0/minMultiplicity", "1"},
        {"/endpoint|0/maxMultiplicity", "1"}},
       "Key Fields for assoication endpoint should not be empty--path = /endpoint|0>>> Context: path = /endpoint|0"},
      {"empty key field",
       106,
       {{"/name", "/app/association/A"}, {"/endpoint|0/class/name", root}, {"/endpoint|0/minMultiplicity", "1"},
        {"/endpoint|0/maxMultiplicity", "1"}, {"/endpoint|0/keyField", ""}},
       "Required value is empty for /endpoint|0/keyField|0--path = /endpoint|0/keyField|0>>>"},
      {"multiplicity that is no number",
       106,
       {{"/name", "/app/association/A"}, {"/endpoint|0/class/name", root}, {"/endpoint|0/minMultiplicity", "one"}},
       "Error retrieving value for /endpoint|0/minMultiplicity--"},
      {"one-way operation with an in-out parameter",
       103,
       {{"/name", root}, {"/operation/name", "fire"}, {"/operation/oneway", "true"},
        {"/operation/parameter/name", "p"}, {"/operation/parameter/parameterType/name", "i4"},
        {"/operation/parameter/direction", "inout"}},
       "YXSDKC-0057 "},
      {"one-way operation with a parameter of direction IN",
       103,
       {{"/name", root}, {"/operation/name", "fire"}, {"/operation/oneway", "true"},
        {"/operation/parameter/name", "p"}, {"/operation/parameter/parameterType/name", "i4"},
        {"/operation/parameter/direction", "IN"}},
       " direction=IN"},
      {"bad default text", 103, {{"/name", root}, {"/attribute/name", "n"}, {"/attribute/attributeType/name", "i4"},
                                 {"/attribute/default", "seven"}}, "YXSDKC-0125"},
  };
  for (const auto& c : cases) {
    // An object that fails halfway leaves what was built before the error in the registry, as the
    // end of this test shows. Several rows use the same class name, so a new registry for each row
    // keeps leftovers of one from affecting the next.
    XsdTestApp freshApp;
    MClassRegistry fresh(&freshApp);
    // This reader is given a class registry and no schema registry or schema; the errors in the
    // table do not depend on either.
    MMetaDataDeserializer freshReader;
    freshReader.setClassRegistry(&fresh);
    MapProperties object("/app/class/Order");
    for (const auto& value : c.values) object.set(value.first, value.second);
    const MException e = raisedBy([&] { freshReader.deserialize(MPropertySource(object, "", "", c.category)); });
    const std::string text = std::string(e.getErrorCode().c_str()) + " " + e.getDescription(0).c_str();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.label << ": " << text;
  }
  // The one-way refusal is the reader's own, with the direction as given.
  tree.set("/name", root);
  tree.set("/operation/name", "fire");
  tree.set("/operation/oneway", "true");
  tree.set("/operation/parameter/name", "p");
  tree.set("/operation/parameter/parameterType/name", "i4");
  tree.set("/operation/parameter/direction", "inout");
  const MException e = raisedBy([&] { read(103); });
  EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_CONFIG_INVALID_FOR_ONEWAY_OPERATION);
  // The file name in the exception tells which source raised it. Checking it along with the code
  // separates a refusal by the reader from one raised deeper down while the operation is built.
  EXPECT_STREQ(e.getFileName().c_str(), "S/MMetaDataDeserializer");
  EXPECT_NE(std::string(e.getDescription(0).c_str()).find("direction=inout"), std::string::npos);
  EXPECT_NE(modeled("/app/class/Order"), nullptr) << "what was built before the error stays";
}

// Category 114 configures the registry and builds no description, so null is the normal result
// here and not a sign of failure. The effect is seen in the registry's search root.
TEST_F(MetaDataReading, TheMetadataElementSetsTheSearchAndSkipsALoadUrlWithoutName) {
  MapProperties config("/cfg/instance");
  // A loadUrl without a name is passed over and the elements after it still take effect. A
  // searchUrl without a name is an error, as the second half of the test shows.
  config.set("A/metadata/loadUrl|0/other", "x");
  config.set("A/metadata/searchUrl/name", "/app/models");
  EXPECT_EQ(reader.deserialize(MPropertySource(config, "A", "A/metadata", 114)), nullptr);
  EXPECT_STREQ(registry.getModelDocumentSearchRoot().c_str(), "/app/models");
  EXPECT_STREQ(registry.getModelDocumentSearchName().c_str(), "unused");

  MapProperties noName("/cfg/instance");
  noName.set("A/metadata/searchUrl/other", "x");
  const MException e = raisedBy([&] { reader.deserialize(MPropertySource(noName, "A", "A/metadata", 114)); });
  EXPECT_NE(std::string(e.getDescription(0).c_str()).find("Error retrieving value for A/metadata/searchUrl/name"),
            std::string::npos);
}

TEST_F(MetaDataReading, AnAttributeOfANestedSequenceNameTooDeepStaysUnresolved) {
  std::string deep = "string";
  // Each pass wraps the name once more: "string" becomes "sequence[string]", then
  // "sequence[sequence[string]]", up to 300 levels.
  for (int i = 0; i < 300; ++i) deep = "sequence[" + deep + "]";
  tree.set("/name", "/app/class/Deep");
  tree.set("/attribute/name", "items");
  tree.set("/attribute/attributeType/name", deep);
  MModeledClassDescription* deepClass = MModeledClassDescription::downCast(read(103));
  // Reading the class succeeds because the attribute keeps its type as a name. The depth matters
  // when the name is resolved, and there the outcome is a null class and not an exception.
  ASSERT_NE(deepClass, nullptr);
  // Gives the registry the chance to resolve the type, so that the null checked next is a refusal
  // of the depth and not merely a lookup that has not run yet.
  registry.sync();
  EXPECT_EQ(deepClass->getAttribute(MBasicString("items"))->getAttributeClassDescription(), nullptr);
  EXPECT_EQ(registry.getClassDescription(deep.c_str()), nullptr);
}

// The context is the piece of text that error messages append to say where reading stood. It works
// with a path alone, and names a description once one has been set for that place.
TEST(MMetaDataDeserializerContext, TextNamesThePathAndTheDescriptionBuiltThere) {
  MClassRegistry registry(nullptr);
  MMetaDataDeserializerContext context("/attribute|0");
  EXPECT_STREQ(context.toString().c_str(), "path = /attribute|0");
  context.setMD(registry.addModeledClass("/app/class/Order", ""));
  EXPECT_STREQ(context.toString().c_str(), "path = /attribute|0 used by /app/class/Order");
}

TEST(MMetaDataDeserializer, KindOfARepositoryObjectIsTheEarliestFolderWordOfItsPath) {
  // The position in the path decides, not a ranking of the words: /a/union/b/class/X is a union
  // and /a/class/b/union/X a class. The word has to be a whole folder with something below it, so
  // "classes" and a path ending in /class both give 0, as does an empty path.
  const struct {
    const char* path;
    unsigned int category;
  } rows[] = {
      {"/a/class/X", 103},        {"/a/union/b/class/X", 104}, {"/a/class/b/union/X", 103},
      {"/a/association/X", 106},  {"/a/sequence/X", 107},      {"/a/classes/X", 0},
      {"/a/class", 0},            {"", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(MMetaDataDeserializer::categoryOfPath(row.path), row.category) << row.path;
}

// A "byte" default is a 1-byte integer of the class "byte": attributes of that class
// take it, and so do those of class "i1"; an "i1" value still stays out of a "byte" one.
TEST_F(MetaDataReading, ByteDefaultsFitByteAndI1Attributes) {
  tree.set("/name", "/app/class/Order");
  tree.set("/attribute|0/name", "flag");
  tree.set("/attribute|0/attributeType/name", "byte");
  // A negative number shows that "byte" is signed here; it has to come back as -5 through
  // getAsChar.
  tree.set("/attribute|0/default", "-5");
  tree.set("/attribute|1/name", "small");
  tree.set("/attribute|1/attributeType/name", "i1");
  tree.set("/attribute|1/default", "3");
  MModeledClassDescription* order = MModeledClassDescription::downCast(read(103));
  ASSERT_NE(order, nullptr);
  const MData* byteDefault = order->getAttribute(MBasicString("flag"))->getDefaultValue();
  const MData* i1Default = order->getAttribute(MBasicString("small"))->getDefaultValue();
  ASSERT_NE(MInteger::downCast(byteDefault), nullptr);
  // The value is an MInteger like other integers, but its class is "byte" and not "i1". The checks
  // below depend on that difference.
  EXPECT_EQ(byteDefault->getClassDescription(), registry.getClassDescription("byte"));
  EXPECT_EQ(MInteger::downCast(byteDefault)->getAsChar(), -5);

  // Set through an instance, as an adapter copies defaults in.
  MInstance record(&registry, "/app/class/Order");
  EXPECT_NO_THROW(record.set("flag", byteDefault));
  EXPECT_NO_THROW(record.set("small", byteDefault));
  EXPECT_NO_THROW(record.set("small", i1Default));
  // The one refused pairing: a value of class "i1" for the "byte" attribute. The other direction
  // was accepted above, so the rule is not symmetric.
  EXPECT_EQ(raisedBy([&] { record.set("flag", i1Default); }).getErrorCode(), MBasicString("YXSDKC-0089"));
  // The caller owns what the factory creates, hence the unique_ptr. A byte made this way has to be
  // accepted by both attributes just like one read from a default.
  std::unique_ptr<MData> made(factory.create("byte", "7"));
  EXPECT_NO_THROW(record.set("flag", made.get()));
  EXPECT_NO_THROW(record.set("small", made.get()));
}
