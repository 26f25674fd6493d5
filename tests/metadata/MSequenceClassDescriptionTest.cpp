/*
 * Checks how sequence class names are parsed, brought to one canonical form and turned into
 * classes by the class registry. A lookup by short or by full name ends at the same class; a good
 * name registers the sequence after its element class, and a bad one yields null and leaves the
 * registry's list of names as it was. The tests therefore compare the size of that list before and
 * after, and compare pointers to show that two spellings share one class. Tests that need a
 * registry build their own, so the order and number of names made depend on that test alone.
 */
#include "KovUtil/MException.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MRegistryDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <string>

// Lengths 0 and -1 both mean no limit and drop out of the name, so the first three rows lead to
// sequence[string] with a stored length of 0. A limit inside a nested name is treated the same
// way: sequence[sequence[i4,0],3] becomes sequence[sequence[i4],3].
TEST(MSequenceClassDescriptionTest, SequenceNamesAreMadeUnderTheirCanonicalName) {
  MClassRegistry registry(nullptr);
  registry.addModeledClass("/kovra/public/class/yx/baseDocument/MDataSection", "");
  // The folder of a sequence is its element's folder with sequence/yx put in after /kovra/public:
  // /kovra/public/class/yx/baseDocument gives /kovra/public/sequence/yx/class/yx/baseDocument. A
  // nested name adds that part once, not once per level.
  const struct {
    const char* name;
    const char* fullName;
    const char* contained;
    unsigned int maxLength;
  } rows[] = {
      {"sequence[string]", "/kovra/public/sequence/yx/scalar/yx/sequence[string]", "/kovra/public/scalar/yx/string", 0},
      {"sequence[string,0]", "/kovra/public/sequence/yx/scalar/yx/sequence[string]", "/kovra/public/scalar/yx/string",
       0},
      {"sequence[string,-1]", "/kovra/public/sequence/yx/scalar/yx/sequence[string]",
       "/kovra/public/scalar/yx/string", 0},
      {"sequence[string,5]", "/kovra/public/sequence/yx/scalar/yx/sequence[string,5]",
       "/kovra/public/scalar/yx/string", 5},
      {"sequence[sequence[i4,0],3]", "/kovra/public/sequence/yx/scalar/yx/sequence[sequence[i4],3]",
       "/kovra/public/sequence/yx/scalar/yx/sequence[i4]", 3},
      {"sequence[sequence[i4,2]]", "/kovra/public/sequence/yx/scalar/yx/sequence[sequence[i4,2]]",
       "/kovra/public/sequence/yx/scalar/yx/sequence[i4,2]", 0},
      {"sequence[MDataSection]", "/kovra/public/sequence/yx/class/yx/baseDocument/sequence[MDataSection]",
       "/kovra/public/class/yx/baseDocument/MDataSection", 0},
      {"/kovra/public/sequence/yx/scalar/yx/sequence[r8,0]", "/kovra/public/sequence/yx/scalar/yx/sequence[r8]",
       "/kovra/public/scalar/yx/r8", 0},
  };
  // Row order matters, because the list of names compared after the loop is in order of creation.
  for (const auto& row : rows) {
    MSequenceClassDescription* sequence = MSequenceClassDescription::downCast(registry.getClassDescription(row.name));
    ASSERT_NE(nullptr, sequence) << row.name;
    EXPECT_STREQ(row.fullName, sequence->getName().c_str()) << row.name;
    EXPECT_STREQ(row.contained, sequence->getContainedClassName().c_str()) << row.name;
    EXPECT_EQ(row.maxLength, sequence->getMaxLength()) << row.name;
    EXPECT_EQ(40u, sequence->getClassID());
    EXPECT_TRUE(sequence->isSystemDefined());
    // The contained class must be the registry's own object, not a second description of the same
    // name.
    EXPECT_EQ(registry.getClassDescription(row.contained), sequence->getContainedClassDescription()) << row.name;
    EXPECT_NE(nullptr, sequence->getContainedClassDescription()) << row.name;
    EXPECT_EQ(sequence, registry.getRootRegistry()->getClass(row.fullName));
    // The same name again finds the class made the first time.
    EXPECT_EQ(sequence, registry.getClassDescription(row.name)) << row.name;
  }
  // One class per canonical name, each registered once; the inner sequence of a nested
  // name came into being first.
  const MList<MBasicString>* names = registry.getClassNames();
  // The 24 names skipped are those of a new registry and the MDataSection class added above. Eight
  // names follow: the first three rows share one, the two nested rows make two each and the other
  // three rows make one each.
  std::string made;
  for (unsigned int i = 24; i < names->size(); ++i) made += std::string((*names)[i].c_str()) + "\n";
  EXPECT_EQ(
      "/kovra/public/sequence/yx/scalar/yx/sequence[string]\n"
      "/kovra/public/sequence/yx/scalar/yx/sequence[string,5]\n"
      "/kovra/public/sequence/yx/scalar/yx/sequence[i4]\n"
      "/kovra/public/sequence/yx/scalar/yx/sequence[sequence[i4],3]\n"
      "/kovra/public/sequence/yx/scalar/yx/sequence[i4,2]\n"
      "/kovra/public/sequence/yx/scalar/yx/sequence[sequence[i4,2]]\n"
      "/kovra/public/sequence/yx/class/yx/baseDocument/sequence[MDataSection]\n"
      "/kovra/public/sequence/yx/scalar/yx/sequence[r8]\n",
      made);
}

TEST(MSequenceClassDescriptionTest, TheElementMayBeARestrictedClassMadeOnDemand) {
  MClassRegistry registry(nullptr);
  const unsigned int before = registry.getClassNames()->size();
  MSequenceClassDescription* sequence =
      MSequenceClassDescription::downCast(registry.getClassDescription("sequence[char.10]"));
  ASSERT_NE(nullptr, sequence);
  EXPECT_STREQ("/kovra/public/sequence/yx/scalar/yx/sequence[char.10]", sequence->getName().c_str());
  // Two classes are new: char.10 at index `before`, which the next check reads, and the sequence
  // after it.
  EXPECT_EQ(before + 2, registry.getClassNames()->size());
  EXPECT_STREQ("/kovra/public/scalar/yx/char.10", (*registry.getClassNames())[before].c_str());
  EXPECT_EQ(registry.getClassDescription("char.10"), sequence->getContainedClassDescription());
}

TEST(MSequenceClassDescriptionTest, NamesThatAreNotSequencesOfKnownClassesYieldNothing) {
  MClassRegistry registry(nullptr);
  const unsigned int before = registry.getClassNames()->size();
  // In turn: no closing bracket, a length that is not a number, an unknown element, an empty
  // element, a full name in a class folder instead of a sequence folder, an unknown element in a
  // full name, no opening bracket, and text before the word sequence.
  for (const char* name : {"sequence[string", "sequence[string,x]", "sequence[unknownClass]", "sequence[]",
                           "/kovra/public/class/yx/sequence[string]", "/kovra/public/sequence/yx/scalar/yx/sequence[nothing]",
                           "/kovra/public/sequence/yx/scalar/yx/string]", "xsequence[string]"}) {
    EXPECT_EQ(nullptr, registry.getClassDescription(name)) << name;
    MBasicString fullName;
    EXPECT_FALSE(MSequenceClassDescription::checkBoundedSequence(&registry, name, fullName)) << name;
  }
  // Neither the failed lookups nor the direct checks may leave a class behind.
  EXPECT_EQ(before, registry.getClassNames()->size());
  // A known class that is not a sequence.
  MBasicString fullName;
  EXPECT_FALSE(MSequenceClassDescription::isSequenceClass(&registry, "string", fullName));
  // The name is a good one here, so the missing registry alone causes the refusal.
  EXPECT_FALSE(MSequenceClassDescription::checkBoundedSequence(nullptr, "sequence[string]", fullName));
}

namespace {
// Puts `levels` openers before the element and as many closers after it: nested(2, "i4", ",3]")
// gives sequence[sequence[i4,3],3]. A length in the closer limits every level alike.
std::string nested(unsigned int levels, const std::string& element, const std::string& closer = "]") {
  std::string name;
  for (unsigned int i = 0; i < levels; ++i) name += "sequence[";
  name += element;
  for (unsigned int i = 0; i < levels; ++i) name += closer;
  return name;
}
}  // namespace

// Names come from repository files and received messages: nesting is bounded, and a
// name far too deep is turned away at once, without recursion on its text.
TEST(MSequenceClassDescriptionTest, NestingBeyondTheLimitResolvesToNoClass) {
  MClassRegistry registry(nullptr);
  const unsigned int before = registry.getClassNames()->size();
  const std::string prefix = "/kovra/public/sequence/yx/scalar/yx/";
  // 65 levels must already be refused, so the limit is at most 64. The last name has 100001
  // openers but only 100000 closers, because its element is itself an opener.
  for (const std::string& name : {nested(65, "i4"), nested(100000, "i4"), nested(100000, "i4", ",3]"),
                                  prefix + nested(65, "i4"), prefix + nested(100000, "i4"),
                                  nested(100000, "sequence[")}) {
    // nested(100000, "i4") is 1000002 characters long, so a failure shows only the first 40 and
    // the size.
    SCOPED_TRACE(name.substr(0, 40) + "... " + std::to_string(name.size()) + " characters");
    EXPECT_EQ(nullptr, registry.getClassDescription(name.c_str()));
    MBasicString fullName;
    EXPECT_FALSE(MSequenceClassDescription::isSequenceClass(&registry, name.c_str(), fullName));
    MBasicString canonical;
    MBasicString contained;
    unsigned int maxLength = 0;
    // This overload works on the text alone, so the depth limit has to hold without a registry
    // too.
    EXPECT_FALSE(MSequenceClassDescription::isSequenceClass(name.c_str(), canonical, contained, maxLength));
  }
  EXPECT_EQ(before, registry.getClassNames()->size());

  // The deepest name allowed makes one class per level, each holding the next inner one.
  const std::string deepest = nested(MSequenceClassDescription::maxNesting, "i4", ",2]");
  MBaseClassDescription* outer = registry.getClassDescription(deepest.c_str());
  ASSERT_NE(nullptr, outer);
  // Every level carries the length 2, so the canonical form drops nothing and equals the folder
  // plus the name as written.
  EXPECT_EQ(prefix + deepest, outer->getName().c_str());
  EXPECT_EQ(before + MSequenceClassDescription::maxNesting, registry.getClassNames()->size());
  const MBaseClassDescription* level = outer;
  // Walks from the outside in. At each step the class must be named after the `depth` innermost
  // levels, and after the last step `level` points at the element class i4.
  for (unsigned int depth = MSequenceClassDescription::maxNesting; depth > 0; --depth) {
    const MSequenceClassDescription* sequence = MSequenceClassDescription::downCast(level);
    ASSERT_NE(nullptr, sequence) << depth;
    EXPECT_EQ(prefix + nested(depth, "i4", ",2]"), sequence->getName().c_str()) << depth;
    EXPECT_EQ(2u, sequence->getMaxLength());
    level = sequence->getContainedClassDescription();
  }
  EXPECT_EQ(registry.getClassDescription("i4"), level);
  EXPECT_EQ(outer, registry.getClassDescription((prefix + deepest).c_str()));
}

TEST(MSequenceClassDescriptionTest, RegistryChecksGiveTheCanonicalName) {
  MClassRegistry registry(nullptr);
  MBasicString fullName;
  ASSERT_TRUE(MSequenceClassDescription::checkBoundedSequence(&registry, "sequence[string,-1]", fullName));
  EXPECT_STREQ("/kovra/public/sequence/yx/scalar/yx/sequence[string]", fullName.c_str());
  // A name the registry knows is given back as it is.
  ASSERT_TRUE(MSequenceClassDescription::isSequenceClass(&registry, "sequence[string,7]", fullName));
  // Unlike checkBoundedSequence above, which rewrites the name, this call hands back the short
  // spelling, so a caller that needs the canonical name cannot count on getting it here.
  EXPECT_STREQ("sequence[string,7]", fullName.c_str());
  ASSERT_TRUE(MSequenceClassDescription::isSequenceClass(
      &registry, "/kovra/public/sequence/yx/scalar/yx/sequence[string,7]", fullName));
  EXPECT_STREQ("/kovra/public/sequence/yx/scalar/yx/sequence[string,7]", fullName.c_str());
}

// The parser gets no registry and so accepts elements nobody has registered, such as x. The
// contained name is the folder without its sequence/yx part, joined to the element.
TEST(MSequenceClassDescriptionTest, FullFormParsingKeepsShortPathsAsTheyAre) {
  // 4294967295 is what -1 becomes as a 32-bit unsigned number. It drops out of the canonical name
  // like 0, but maxLength reports it unchanged.
  const struct {
    const char* name;
    bool ok;
    const char* canonical;
    const char* contained;
    unsigned int maxLength;
  } rows[] = {
      {"/kovra/public/sequence/yx/scalar/yx/sequence[string,5]", true,
       "/kovra/public/sequence/yx/scalar/yx/sequence[string,5]", "/kovra/public/scalar/yx/string", 5},
      // Paths shorter than the public prefix lose nothing.
      {"/a/sequence[x,0]", true, "/a/sequence[x]", "/a/x", 0},
      {"sequence[x]", true, "/sequence[x]", "/x", 0},
      {"/kovra/public/sequence/yx/scalar/yx/sequence[string,4294967295]", true,
       "/kovra/public/sequence/yx/scalar/yx/sequence[string]", "/kovra/public/scalar/yx/string", 4294967295u},
      {"/kovra/public/sequence/yx/scalar/yx/sequence[string,x]", false, "", "", 0},
      {"/kovra/public/sequence/yx/scalar/yx/list[string]", false, "", "", 0},
  };
  for (const auto& row : rows) {
    MBasicString canonical;
    MBasicString contained;
    unsigned int maxLength = 0;
    EXPECT_EQ(row.ok, MSequenceClassDescription::isSequenceClass(row.name, canonical, contained, maxLength))
        << row.name;
    // The outputs of a refused name are not checked; the empty strings in those rows only fill the
    // fields.
    if (!row.ok) continue;
    EXPECT_STREQ(row.canonical, canonical.c_str()) << row.name;
    EXPECT_STREQ(row.contained, contained.c_str()) << row.name;
    EXPECT_EQ(row.maxLength, maxLength) << row.name;
  }
}

TEST(MSequenceClassDescriptionTest, ConstructorsRefuseWhatTheyCannotUse) {
  MClassRegistry registry(nullptr);
  const unsigned int before = registry.getClassNames()->size();
  try {
    // This form has to read element and length out of the name, and "strings" has no brackets to
    // read them from.
    MSequenceClassDescription bad("/kovra/public/sequence/yx/scalar/yx/strings", &registry, nullptr);
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("YXSDKC-0062", e.getErrorCode().c_str());
    EXPECT_EQ(std::string("Please see the document for valid class values for attributes. The configuration file "
                          "contains an invalid type : /kovra/public/sequence/yx/scalar/yx/strings"),
              e.getDescription(0).c_str());
  }
  try {
    // The name is well formed this time; what is refused is the element, given as a short name
    // instead of a full path.
    MSequenceClassDescription bad("/s/sequence[string]", "string", 0, &registry, nullptr);
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("YXSDKC-0013", e.getErrorCode().c_str());
    EXPECT_NE(std::string::npos, std::string(e.getDescription(0).c_str()).find(": string is not a valid global name"));
  }
  // A constructor that throws must not have entered its class in the registry first.
  EXPECT_EQ(before, registry.getClassNames()->size());

  // The explicit form takes what it is given; the contained class is resolved later.
  MSequenceClassDescription* explicitSequence =
      registry.addSequenceClass("/s/Lines", "/kovra/public/scalar/yx/i8", 20);
  // "Lines" has no brackets, so the length and the element come from the arguments and not from
  // the name.
  EXPECT_EQ(20u, explicitSequence->getMaxLength());
  EXPECT_EQ(registry.getClassDescription("i8"), explicitSequence->getContainedClassDescription());
  EXPECT_EQ(explicitSequence, registry.getClassDescription("Lines"));
  // An element class that appears only later is asked for again.
  MSequenceClassDescription* pending = registry.addSequenceClass("/s/Later", "/c/Later", 0);
  EXPECT_EQ(nullptr, pending->getContainedClassDescription());
  MModeledClassDescription* later = registry.addModeledClass("/c/Later", "");
  registry.sync();
  // The null answer given before the class existed must not be kept as the final one.
  EXPECT_EQ(later, pending->getContainedClassDescription());
  // Without a registry nothing resolves.
  MSequenceClassDescription loose("/s/sequence[i4]", "/kovra/public/scalar/yx/i4", 0, nullptr, nullptr);
  // i4 is known to every new registry, so the null comes from the missing registry alone.
  EXPECT_EQ(nullptr, loose.getContainedClassDescription());
}

TEST(MSequenceClassDescriptionTest, OnlySequenceValuesCanConform) {
  MClassRegistry registry(nullptr);
  MBaseClassDescription* sequence = registry.getClassDescription("sequence[i4]");
  ASSERT_NE(nullptr, sequence);
  TestValue integer(9, registry.getClassDescription("i4"));
  // A single i4 value is refused by sequence[i4], even though its class is the element class.
  EXPECT_FALSE(sequence->isValidData(&integer));
  EXPECT_FALSE(sequence->isValidData(nullptr));
}
