/*
 * Pins how an MGlobalName is read from text, joined with others, compared, hashed and written
 * back. Most tests build names with parse or from an instance and a path, then look at path,
 * instance and depth separately, because depth can count elements that the path text does not
 * show. Several tests lean on one another's rules: the hash depends on the path text, equality
 * overlooks a missing instance, and the text forms must encode an instance so that parsing can
 * recover it.
 */
#include "repo/MGlobalName.h"
#include "repo/RepoException.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the one-argument constructor, which looks for the kovcr: prefix and an instance inside the
// text; tests that supply these parts separately use the two-argument form.
MGlobalName parse(const char* text) { return MGlobalName(MBasicString(text)); }

TEST(MGlobalNameTest, ParsingGivesInstancePathAndDepth) {
  const struct {
    const char* text;
    const char* instance;
    const char* path;
    int depth;
  } rows[] = {
      {"kovcr://inst/a//b/", "inst", "/a/b", 2},
      {"//inst/a", "", "/inst/a", 2},
      {"kovcr://in%2Fst/a", "in/st", "/a", 1},
      {"kovcr://x", "x", "", 0},
      {"kovcr:/a", "", "/a", 1},
      {"kovcr://", "", "/", 0},
      {"kovcr:a/b/", "", "a/b", 2},
      {"x", "", "x", 1},
      {"///", "", "/", 0},
      {"KOVCR://x/a", "", "KOVCR:/x/a", 3},
      {"", "", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    MGlobalName name = parse(row.text);
    EXPECT_EQ(row.instance, str(name.getInstance()));
    EXPECT_EQ(row.path, str(name.getPath()));
    EXPECT_EQ(row.depth, name.depth());
  }
}

// The slash ends the instance before decoding, so in%2/a leaves a single digit after the percent
// sign and gets the text that names no escape.
TEST(MGlobalNameTest, MalformedInstanceEscapesThrowTheExactTexts) {
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"kovcr://in%zz/a", "Can not decode escaped character %zz"},
      {"kovcr://in%2/a", "Can not decode escaped character"},
      {"kovcr://in%", "Can not decode escaped character"},
      {"kovcr://%g1", "Can not decode escaped character %g1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      parse(row.text);
      // Reached only if parsing succeeds; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const RepoException& e) {
      EXPECT_EQ(row.message, str(e.getMessage()));
      EXPECT_EQ("RepoException", str(e.getClass()));
    }
  }
  // The base given as text is parsed as well, so a broken instance in it throws from qualify.
  EXPECT_THROW(MGlobalName(MBasicString("a")).qualify(MBasicString("kovcr://%")), RepoException);
}

TEST(MGlobalNameTest, HashIsMd5OfThePathAndZeroOnlyForTheEmptyName) {
  MGlobalName abc(MBasicString(), MBasicString("abc"));
  // The MD5 of abc starts with the bytes 90 01 50 98. Read lowest byte first they make 0x98500190,
  // and getHashVal keeps the low 16 bits, 0x0190.
  EXPECT_EQ(static_cast<int>(0x98500190u), abc.hashCode());
  EXPECT_EQ(0x0190u, abc.getHashVal());
  EXPECT_EQ(0x0190u, parse("abc").getHashVal());

  MGlobalName empty;
  MGlobalName parsedEmpty = parse("");
  EXPECT_EQ(0u, empty.getHashVal());
  EXPECT_TRUE(empty == parsedEmpty);
  // An empty path given explicitly carries the digest of no bytes.
  MGlobalName withInstance(MBasicString("x"), MBasicString(""));
  EXPECT_NE(0u, withInstance.getHashVal());
  // Both paths read as empty and one instance is missing, yet the two are unequal: a default name
  // differs from one given an empty path.
  EXPECT_FALSE(withInstance == empty);
  EXPECT_NE(0u, parse("kovcr://x").getHashVal());
}

// The digest is taken on first use: copies and assignments made before or after it
// carry the same hash, and a name set to one element in place is the name constructed.
TEST(MGlobalNameTest, HashesAgreeWhenTakenLateAndForElementsSetInPlace) {
  for (const char* text : {"o", "abc", "o1234567", "a b.c"}) {
    SCOPED_TRACE(text);
    const MGlobalName made{MBasicString(), MBasicString(text)};
    // The digest comes from a separate object so that made has not been asked for its hash when it
    // is copied and assigned below.
    const int digest = MGlobalName(MBasicString(), MBasicString(text)).hashCode();
    MGlobalName early(made);  // copied before anybody asked for the hash
    MGlobalName assigned = parse("/other");
    // Forces a digest of the old path, so the assignment that follows must replace a hash already
    // taken.
    EXPECT_NE(0u, assigned.getHashVal());
    assigned = made;
    MGlobalName set = parse("kovcr://inst/x/y");
    // Replaces the whole name: the instance inst and both old elements go, leaving a relative path
    // of one element.
    set.setElement(text);
    const MGlobalName* const names[] = {&made, &early, &assigned, &set};
    for (const MGlobalName* name : names) {
      EXPECT_EQ(static_cast<unsigned int>(digest) & 0xFFFFu, name->getHashVal());
      EXPECT_TRUE(*name == made);
      EXPECT_EQ(1, name->depth());
      EXPECT_EQ(std::string(text), str(name->getPath()));
      EXPECT_EQ("", str(name->getInstance()));
    }
    MGlobalName later(made);  // copied after the hash was taken
    EXPECT_EQ(made.getHashVal(), later.getHashVal());
    EXPECT_FALSE(set == parse("/other"));
  }
}

// A missing instance matches any other, so equality is not transitive: inX equals bare and bare
// equals inY, but inX and inY differ. Code that groups names by equality cannot assume otherwise.
TEST(MGlobalNameTest, EqualityIgnoresAMissingInstance) {
  MGlobalName inX(MBasicString("x"), MBasicString("/a/b"));
  MGlobalName inY(MBasicString("y"), MBasicString("/a/b"));
  MGlobalName bare = parse("/a//b");
  EXPECT_TRUE(inX == bare);
  EXPECT_TRUE(bare == inY);
  EXPECT_TRUE(inX != inY);
  // The leading slash is part of the path, so absolute and relative names with the same elements
  // differ.
  EXPECT_FALSE(parse("/a/b") == parse("a/b"));
  EXPECT_TRUE(inX.isEqual(&bare));
  KovRepoStringData text("/a/b");
  // The same characters in a value of another class do not make it equal, and null is simply
  // unequal.
  EXPECT_FALSE(inX.isEqual(&text));
  EXPECT_FALSE(inX.isEqual(nullptr));
}

TEST(MGlobalNameTest, TextAndUrlForms) {
  EXPECT_EQ("kovcr://inst/a/b", str(MGlobalName(MBasicString("inst"), MBasicString("/a/b")).toString(false)));
  EXPECT_EQ("kovcr:/a/b", str(parse("/a/b").toString(false)));
  // The slash inside the instance must be encoded, or reading the text back would end the instance
  // at a.
  EXPECT_EQ("kovcr://a%2Fb/a/b", str(MGlobalName(MBasicString("a/b"), MBasicString("/a/b")).toString(false)));
  EXPECT_EQ("kovcr:", str(MGlobalName().toString(false)));
  // Without the argument, toString gives the path alone, dropping prefix and instance.
  EXPECT_EQ("/a/b", str(parse("kovcr://i/a/b").toString()));
  // Round trip of an escaped instance; a relative path comes back absolute.
  EXPECT_EQ("kovcr://in%2Fst/a", str(parse("kovcr://in%2Fst/a").toString(false)));
  MGlobalName relative(MBasicString("x"), MBasicString("a"));
  EXPECT_EQ("kovcr://x/a", str(relative.toString(false)));
  EXPECT_EQ("/a", str(parse("kovcr://x/a").getPath()));

  // The URL form turns spaces into plus signs and leaves the asterisk, whereas the percent sign
  // and the byte E9 become escapes.
  EXPECT_EQ("kovcr://i+j/a+b/c*d", str(MGlobalName(MBasicString("i j"), MBasicString("/a b/c*d")).toURLString()));
  EXPECT_EQ("kovcr:/a%E9%25", str(parse("/a\xE9%").toURLString()));
  EXPECT_EQ("kovcr://a%2Fb/c", str(MGlobalName(MBasicString("a/b"), MBasicString("/c")).toURLString()));
}

TEST(MGlobalNameTest, DisplayTextShortensInTheMiddle) {
  MGlobalName twelve = parse("/abcdefghijk");  // 12 characters
  // Three of the ten places go to the dots; the other seven split into three characters from the
  // front and four from the back. A limit of 4 still gives five characters, since one is kept at
  // each end.
  EXPECT_EQ("/ab...hijk", str(twelve.toDisplayString(10)));
  EXPECT_EQ("/...k", str(twelve.toDisplayString(4)));
  EXPECT_EQ("/...k", str(twelve.toDisplayString(5)));
  EXPECT_EQ("/abcdefghijk", str(twelve.toDisplayString(12)));
  EXPECT_EQ(11u, twelve.toDisplayString(11).length());
}

TEST(MGlobalNameTest, ComponentsParentsAndAncestry) {
  MGlobalName ab = parse("/a/b");
  EXPECT_EQ("a", str(ab.nameAt(0)));
  EXPECT_EQ("b", str(ab.nameAt(1)));
  EXPECT_EQ("", str(ab.nameAt(2)));
  // An index outside the elements, on either side, yields an empty text and no exception.
  EXPECT_EQ("", str(ab.nameAt(-1)));
  EXPECT_EQ("y", str(parse("x/y").nameAt(1)));

  const struct {
    const char* of;
    // The root is its own parent, while a single relative element has the empty path as parent.
    const char* parent;
  } parents[] = {{"/a/b/c", "/a/b"}, {"/a", "/"}, {"/", "/"}, {"a/b", "a"}, {"a", ""}};
  for (const auto& row : parents) {
    SCOPED_TRACE(row.of);
    EXPECT_EQ(row.parent, str(parse(row.of).getParent().getPath()));
  }
  EXPECT_EQ("i", str(MGlobalName(MBasicString("i"), MBasicString("/a/b")).getParent().getInstance()));

  const struct {
    const char* parent;
    const char* child;
    // Ancestry is strict and goes by whole elements, so /a is not a parent of /ab or of itself;
    // the root, which counts as its own parent, is the exception. Instances conflict only when
    // both are present.
    bool is;
  } ancestry[] = {
      {"/a", "/a/b/c", true},  {"/a", "/a", false},   {"/a", "/ab", false}, {"/a/b", "/a/bc", false},
      {"/", "/a", true},       {"/", "/", true},      {"a", "/a/b", false}, {"", "a/b", true},
      {"kovcr://x/a", "kovcr://y/a/b", false},        {"kovcr://x/a", "/a/b", true},
  };
  for (const auto& row : ancestry) {
    SCOPED_TRACE(std::string(row.parent) + " of " + row.child);
    EXPECT_EQ(row.is, parse(row.parent).isParentOf(parse(row.child)));
  }
}

// Keeps empty strings as elements, which the depth checks on joined names depend on.
MList<MBasicString> list(std::initializer_list<const char*> items) {
  MList<MBasicString> out;
  for (const char* item : items) out.append(MBasicString(item));
  return out;
}

TEST(MGlobalNameTest, JoiningAppendingAndPrepending) {
  MGlobalName base(MBasicString("b"), MBasicString("/x/y"));
  // A relative name goes below the base and takes its instance; an absolute path stays as it is,
  // and an instance already present wins over the base's.
  EXPECT_EQ("/x/y/r/s", str(parse("r/s").qualify(base).getPath()));
  EXPECT_EQ("b", str(parse("r").qualify(base).getInstance()));
  EXPECT_EQ("/abs", str(parse("/abs").qualify(base).getPath()));
  MGlobalName emptyQualified = MGlobalName().qualify(base);
  EXPECT_EQ("", str(emptyQualified.getPath()));
  EXPECT_EQ("b", str(emptyQualified.getInstance()));
  EXPECT_EQ("r", str(MGlobalName(MBasicString("r"), MBasicString("s")).qualify(base).getInstance()));
  EXPECT_EQ("/x/y/r", str(parse("r").qualify(MBasicString("kovcr://q/x/y")).getPath()));

  EXPECT_EQ("/a/b", str(parse("/a").append(MBasicString("b")).getPath()));
  EXPECT_EQ("/a/b", str(parse("/a").append(MBasicString("/b")).getPath()));
  EXPECT_EQ("/b", str(MGlobalName().append(MBasicString("b")).getPath()));
  MGlobalName appended = parse("/a").append(list({"b", "", "c"}));
  EXPECT_EQ("/a/b/c", str(appended.getPath()));
  // One element from /a plus three from the list, though the path shows only three because the
  // empty one is not written.
  EXPECT_EQ(4, appended.depth());  // empty elements count
  EXPECT_EQ("/b", str(parse("/").append(list({"b"})).getPath()));
  // Joining getHashVal to the upper half of hashCode must restore hashCode, which ties the short
  // hash to its low 16 bits.
  EXPECT_EQ(appended.hashCode(), static_cast<int>(appended.getHashVal() | (appended.hashCode() & ~0xFFFF)));

  // Text is split before it is prepended, so its extra slashes add no elements and the depth is 4.
  // Its leading slash also makes the relative c/d absolute.
  MGlobalName prepended = parse("c/d").prepend(MBasicString("//a//b//"));
  EXPECT_EQ("/a/b/c/d", str(prepended.getPath()));
  EXPECT_EQ(4, prepended.depth());
  EXPECT_EQ("/c", str(parse("/c").prepend(MBasicString("/")).getPath()));
  EXPECT_EQ("/c", str(parse("/c").prepend(MBasicString("")).getPath()));
  // With a list there is no slash to read, so the name's own form decides: /c/d stays absolute and
  // c stays relative.
  EXPECT_EQ("/p/q/c/d", str(parse("/c/d").prepend(list({"p", "", "q"})).getPath()));
  EXPECT_EQ("p/c", str(parse("c").prepend(list({"p"})).getPath()));
  EXPECT_EQ("/c", str(parse("/c").prepend(list({})).getPath()));
}

TEST(MGlobalNameTest, ElementConstructorsKeepElementsAsGiven) {
  KovRepoString elements[] = {"a", "", "b"};
  MGlobalName name(MBasicString("i"), elements, 3, true);
  EXPECT_EQ("/a/b", str(name.getPath()));
  EXPECT_EQ(3, name.depth());
  // Depths differ, 3 against 2, but the hash is taken from the path text and therefore agrees.
  EXPECT_EQ(parse("/a/b").hashCode(), name.hashCode());
  // A null array is tolerated even with a count of 2 and leaves just the root.
  EXPECT_EQ("/", str(MGlobalName(MBasicString(), nullptr, 2, true).getPath()));
  EXPECT_EQ("", str(MGlobalName(MBasicString(), list({}), false).getPath()));
  // Elements are not decoded, so a lone percent sign survives.
  EXPECT_EQ("a%/b", str(MGlobalName(MBasicString(), list({"a%", "b"}), false).getPath()));
}

// A name made from C texts reads as the one made from the same elements as strings:
// empty elements skipped, the depth as given, long paths whole.
TEST(MGlobalNameTest, NamesFromTextsMatchNamesFromElements) {
  const std::string longElement(300, 'x');
  const std::vector<std::vector<const char*>> cases = {
      {}, {"a"}, {"a", "", "b"}, {"", "a"}, {"a", ""}, {"", ""}, {"dir", longElement.c_str(), "o1"}};
  for (const auto& texts : cases) {
    for (bool absolute : {true, false}) {
      std::vector<KovRepoString> elements(texts.begin(), texts.end());
      const int n = static_cast<int>(texts.size());
      // An empty vector's data() need not be null, so null is passed explicitly to make the empty
      // case definite.
      const MGlobalName expected(MBasicString("i"), elements.empty() ? nullptr : elements.data(), n, absolute);
      const MGlobalName made = MGlobalName::fromTexts(MBasicString("i"), texts.empty() ? nullptr : texts.data(), n, absolute);
      SCOPED_TRACE(str(expected.getPath()));
      EXPECT_EQ(str(expected.getPath()), str(made.getPath()));
      EXPECT_EQ(expected.depth(), made.depth());
      EXPECT_EQ("i", str(made.getInstance()));
      EXPECT_EQ(expected.hashCode(), made.hashCode());
    }
  }
  // A null entry is left out of the path just as an empty text is.
  const char* withNull[] = {"a", nullptr, "b"};
  EXPECT_EQ("/a/b", str(MGlobalName::fromTexts(MBasicString(), withNull, 3, true).getPath()));
}

TEST(MGlobalNameTest, CodingsOfReservedCharacters) {
  MGlobalName n;
  EXPECT_EQ("a%20b%23c", str(n.escape("a b#c")));
  // Escapes made here use lower-case hex digits, unlike the %2F from encodePctAndSlash.
  EXPECT_EQ("%7b%7d%5b%5d%27%22%7f", str(n.escape("{}[]'\"\x7f")));
  EXPECT_EQ("$&()*+,-./:;=?@\\|~", str(n.escape("$&()*+,-./:;=?@\\|~")));
  // Unlike decodePctAndSlash, unescape never rejects these inputs: incomplete or non-hex escapes
  // stay as written, and a doubled percent sign becomes one.
  const struct {
    const char* in;
    const char* out;
  } unescapes[] = {{"a%20b", "a b"}, {"100%%", "100%"}, {"%zz", "%zz"}, {"5%", "5%"}, {"x%4", "x%4"}, {"%4A%4a", "JJ"}};
  for (const auto& row : unescapes) EXPECT_EQ(row.out, str(n.unescape(row.in))) << row.in;
  EXPECT_EQ("%25%2F", str(MGlobalName::encodePctAndSlash("%/")));
  EXPECT_EQ("", str(MGlobalName::encodePctAndSlash(nullptr)));
  EXPECT_EQ("a/%", str(MGlobalName::decodePctAndSlash("a%2f%25")));
  EXPECT_EQ("abc-xyz", str(MGlobalName::toLowerCase("AbC-XyZ")));
}

TEST(MGlobalNameTest, ValueClassOperations) {
  MGlobalName name = parse("kovcr://i/a");
  ASSERT_NE(nullptr, MGlobalName::pPCD);
  EXPECT_TRUE(MGlobalName::isConformType(name.getClassDescription()));
  // The description carries a different name from getClassName, so the two texts are not
  // interchangeable.
  EXPECT_EQ("AssociativeList", str(name.getClassDescription()->getName()));
  EXPECT_TRUE(name.getClassDescription()->isValidData(&name));
  KovRepoInteger number(1);
  EXPECT_FALSE(name.getClassDescription()->isValidData(&number));
  EXPECT_FALSE(name.getClassDescription()->isValidData(nullptr));
  EXPECT_STREQ("MGlobalName", name.getClassName());

  // The clone belongs to the test, which deletes it at the end; downCast returns the same pointer
  // and no new object.
  KovRepoData* value = name.clone(false);
  EXPECT_EQ(value, MGlobalName::downCast(value));
  EXPECT_TRUE(*MGlobalName::downCast(value) == name);
  // A value of another class gives null, so callers have to check the result before using it.
  EXPECT_EQ(nullptr, MGlobalName::downCast(static_cast<KovRepoData*>(&number)));
  // The type test is by pointer: the same text elsewhere is not the class.
  char copy[] = "MGlobalName";
  EXPECT_FALSE(name.instanceOf(copy));
  EXPECT_TRUE(name.instanceOf("KovRepoData"));
  delete value;
}

}  // namespace
