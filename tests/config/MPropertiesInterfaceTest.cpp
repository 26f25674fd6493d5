// The properties interface's shared behaviour: the refusals of a store that keeps the
// base versions, link values, the "|0" rule and the command-line parameter substitution.
#include "config/MGlobalNameData.h"
#include "config/MProperties.h"
#include "config/MPropertiesEnumerator.h"
#include "config/MPropertyParameterSubstitution.h"
#include "data/MBinary.h"
#include "data/MStringData.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// The least store there is: it reads nothing and keeps every base version.
class ReadNothing : public MProperties {
 public:
  // False means no value was found, and the output argument is left untouched. Declaring these
  // overloads hides the base's others, so the using declaration below is needed to reach the
  // one-argument getValue that the test calls.
  bool getValue(const MBasicString&, MBasicString&) const override { return false; }
  bool getValue(const MBasicString&, int&) const override { return false; }
  bool getValue(const MBasicString&, unsigned int&) const override { return false; }
  bool getValue(const MBasicString&, unsigned char&) const override { return false; }
  using MProperties::getValue;
  int getPropertyCount(const MBasicString&) const override { return 0; }
  MPropertiesEnumerator* newEnumerator(const MBasicString&) const override { return nullptr; }
  bool isRepo() const override { return false; }
};

class NoEntries : public MPropertiesEnumerator {
 public:
  // Reports the end at once. The using declaration keeps the base overload with an MData pointer
  // visible, which this override would otherwise hide.
  bool next(unsigned char&, MBasicString&, MBasicString&, MPropertiesEnumerator**) override { return false; }
  using MPropertiesEnumerator::next;
};

// Runs the call and requires an MException with the unsupported operation code. The detail is
// searched for as a substring, so the description may hold more text around it.
void expectUnsupported(const std::function<void()>& call, const std::string& detail) {
  try {
    call();
    ADD_FAILURE() << "no exception for " << detail;
  } catch (const MException& e) {
    EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_USAGE_UNSUPPORTED_OPERATION);
    EXPECT_NE(std::string(e.getDescription(0).c_str()).find(detail), std::string::npos) << e.getDescription(0).c_str();
  }
}

TEST(MPropertiesBase, StoresWithoutWritingRefuseEveryWrite) {
  ReadNothing p;
  MGlobalNameData link("/a/b");
  unsigned char bytes[2] = {1, 2};
  MBinary binary(bytes, 2);
  // These texts are compared letter for letter with the library's messages, so a change of wording
  // has to be made on both sides.
  const std::string set = "MProperties::setValue() not implemmented";
  const std::string append = "MProperties::appendValue() not implemmented";
  // Each overload is called separately, for string object, character text, link and binary,
  // because a store could override one and leave the others to the base. All four name the same
  // method in their message.
  expectUnsupported([&] { p.setValue("x", MBasicString("v")); }, set);
  expectUnsupported([&] { p.setValue("x", "v"); }, set);
  expectUnsupported([&] { p.setValue("x", link); }, set);
  expectUnsupported([&] { p.setValue("x", binary); }, set);
  expectUnsupported([&] { p.appendValue("x", MBasicString("v")); }, append);
  expectUnsupported([&] { p.appendValue("x", "v"); }, append);
  expectUnsupported([&] { p.appendValue("x", link); }, append);
  expectUnsupported([&] { p.appendValue("x", binary); }, append);
  expectUnsupported([&] { p.deleteValue("x"); }, "MProperties::deleteValue() not implemmented");
  expectUnsupported([&] { p.lock(); }, "MProperties::lock() not implemmented");
  // The one-argument form returns an object the caller must delete. The delete runs only if the
  // call fails to throw, and then keeps the failing test from leaking.
  expectUnsupported([&] { delete p.getValue(MBasicString("x")); }, "MProperties::getValue() not implemmented");

  NoEntries e;
  unsigned char flag = 0;
  MBasicString name;
  MData* value = nullptr;
  // The type of value picks the base overload; with an MBasicString there, NoEntries' own next
  // would be called and return false.
  expectUnsupported([&] { e.next(flag, name, value, nullptr); }, "MPropertiesEnumerator::next() not implemmented");

  // The state queries have harmless defaults instead of throwing, so callers can ask isWritable
  // before they try to write.
  EXPECT_FALSE(p.isLocked());
  EXPECT_FALSE(p.isChanged());
  EXPECT_FALSE(p.isWritable());
  EXPECT_STREQ(p.toString().c_str(), "NOT IMPLEMENTED");
  EXPECT_STREQ(p.getClassName(), "MProperties");
  EXPECT_EQ(p.getRegistry(), nullptr);
  EXPECT_TRUE(p.getPath().empty());
}

// The rule applies to every step of a path, not just the last: "a|1/b|0/c|2" loses only the middle
// marker and becomes "a|1/b/c|2". Position 10 ends in a zero too, but "a|10" has to stay whole.
TEST(MPropertiesBase, PositionZeroIsThePlainName) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"a|0/b|0", "a/b"}, {"a/b", "a/b"}, {"a|1/b|0/c|2", "a|1/b/c|2"}, {"|0", ""}, {"a|10", "a|10"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(MProperties::ErasePositionZero(c.path).c_str(), c.expected) << c.path;
  }
}

TEST(MGlobalNameDataTest, IsALinkNotAString) {
  // The shared primitive descriptions live while a class registry does.
  MClassRegistry registry(nullptr);
  MGlobalNameData a("/cfg/conn");
  MGlobalNameData same("/cfg/conn");
  MGlobalNameData other("/cfg/other");
  MStringData text("/cfg/conn");
  EXPECT_TRUE(a.isEqual(&same));
  EXPECT_FALSE(a.isEqual(&other));
  // The same text in an MStringData is not equal, because the kind of value counts as well as its
  // content.
  EXPECT_FALSE(a.isEqual(&text));
  EXPECT_FALSE(a.isEqual(nullptr));
  EXPECT_STREQ(a.toString().c_str(), "/cfg/conn");
  EXPECT_STREQ(a.getAsString().c_str(), "/cfg/conn");
  // A link describes itself as a string although it never equals one, so code that must tell them
  // apart cannot go by the class description.
  EXPECT_EQ(a.getClassDescription(), MPrimitiveClassDescription::m_string);
  EXPECT_EQ(a.getClassID(), 0);

  // downCast answers null both for a null pointer and for another type, so callers need a single
  // check.
  EXPECT_EQ(MGlobalNameData::downCast(static_cast<MData*>(nullptr)), nullptr);
  EXPECT_EQ(MGlobalNameData::downCast(static_cast<MData*>(&text)), nullptr);
  EXPECT_EQ(MGlobalNameData::downCast(static_cast<MData*>(&a)), &a);
  // The type test is by the constant's address, not its text.
  std::string copy = MGlobalNameData::s_pcClassName;
  EXPECT_FALSE(a.instanceOf(copy.c_str()));

  EXPECT_TRUE(a.conformType(MPrimitiveClassDescription::m_any));
  EXPECT_TRUE(a.conformType(MPrimitiveClassDescription::m_string));
  EXPECT_FALSE(a.conformType(MPrimitiveClassDescription::m_binary));
  EXPECT_FALSE(a.conformType(MPrimitiveClassDescription::m_i4));

  try {
    (void)a.getAsInt();
    ADD_FAILURE() << "a link has no number";
  } catch (const MException& e) {
    EXPECT_STREQ(e.getErrorCode().c_str(), M_ERR_DATA_BAD_TYPE);
  }

  // Both values of the flag must give an equal but separate object, which the caller owns.
  for (unsigned char deep : {0, 1}) {
    std::unique_ptr<MData> copyOf(a.clone(deep));
    EXPECT_TRUE(copyOf->isEqual(&a));
    EXPECT_NE(copyOf.get(), &a);
  }
}

// The indexes are gone through once, from 0 up, and each replaces at most one marker, a percent
// sign, one digit and a percent sign. So "a%1%b%1%" with x for 1 becomes "axb%1%", and the second
// marker stays.
TEST(MPropertyParameterSubstitutionTest, FirstMarkerOfEachRegisteredIndexLowestFirst) {
  const struct {
    const char* name;
    std::function<void(MPropertyParameterSubstitution&)> setUp;
    const char* text;
    const char* expected;
  } cases[] = {
      {"only the first marker", [](MPropertyParameterSubstitution& s) { s.registerParameter(1, "x"); }, "a%1%b%1%",
       "axb%1%"},
      {"unregistered marker stays", [](MPropertyParameterSubstitution& s) { s.registerParameter(2, "v"); },
       "%0%-%2%", "%0%-v"},
      {"value brings a higher marker",
       [](MPropertyParameterSubstitution& s) {
         // Index 0 turns "%0%" into "%1%", and index 1, whose turn comes next, turns that into
         // "y". Inserted values are therefore searched again for higher indexes.
         s.registerParameter(0, "%1%");
         s.registerParameter(1, "y");
       },
       "%0%", "y"},
      {"value brings a lower marker",
       [](MPropertyParameterSubstitution& s) {
         // The reverse does not work: index 0 finds no marker in "%1%", then index 1 inserts
         // "%0%", and index 0 does not get a second turn.
         s.registerParameter(0, "z");
         s.registerParameter(1, "%0%");
       },
       "%1%", "%0%"},
      {"two digits never match", [](MPropertyParameterSubstitution& s) { s.registerParameter(1, "x"); }, "%10%",
       "%10%"},
      {"no percent sign", [](MPropertyParameterSubstitution& s) { s.registerParameter(1, "x"); }, "plain", "plain"},
      {"empty value removes the marker", [](MPropertyParameterSubstitution& s) { s.registerParameter(4, ""); },
       "a%4%b", "ab"},
      {"nothing registered", [](MPropertyParameterSubstitution&) {}, "%0%%9%", "%0%%9%"},
      {"higher index registered first",
       [](MPropertyParameterSubstitution& s) {
         // Registered in falling order to show that the order of the calls has no influence on the
         // result.
         s.registerParameter(3, "c");
         s.registerParameter(1, "a");
       },
       "%1%%3%", "ac"},
      {"index 9", [](MPropertyParameterSubstitution& s) { s.registerParameter(9, "nine"); }, "%9%", "nine"},
      {"a later value replaces", [](MPropertyParameterSubstitution& s) {
         s.registerParameter(2, "old");
         s.registerParameter(2, "new");
       },
       "%2%", "new"},
  };
  for (const auto& c : cases) {
    // A fresh object per case, so parameters registered by one case cannot leak into the next.
    MPropertyParameterSubstitution s;
    c.setUp(s);
    MBasicString text(c.text);
    // The text is changed in place and returned by reference, so the caller's string is the result
    // and no copy is made.
    EXPECT_EQ(&s.substitute(text), &text);
    EXPECT_STREQ(text.c_str(), c.expected) << c.name;
  }
}

TEST(MPropertyParameterSubstitutionTest, OnlyIndexesZeroToNineAreKept) {
  MPropertyParameterSubstitution s;
  EXPECT_TRUE(s.registerParameter(9, "x"));
  // An index above 9 is refused by the return value and not by an exception, so a caller who
  // ignores it loses the parameter silently.
  EXPECT_FALSE(s.registerParameter(10, "y"));
  EXPECT_FALSE(s.registerParameter(255, "y"));
  MBasicString text("%9%");
  // The refused calls left the value for index 9 as it was.
  EXPECT_STREQ(s.substitute(text).c_str(), "x");
}

}  // namespace
