/*
 * Checks how dotted text such as a.b[2].c becomes a key of elements, each a name with an optional
 * index, and how keys are cut, joined and compared. The tests build keys with key() and check both
 * elements() and toString(), because a key's text and its elements can differ. Failures go through
 * repoFailure, whose result is matched exactly, so the exception's type and wording are part of
 * what is tested.
 */
#include "repo/KovRepoAssocKey.h"
#include "repo/RepoException.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

KovRepoAssocKey key(const char* text) { return KovRepoAssocKey(MBasicString(text)); }

// "name[index]" per element, "*" for the wildcard, without "[..]" when there is no
// index; the elements joined by " | ".
std::string elements(const KovRepoAssocKey& k) {
  std::string out;
  for (int i = 0; i < k.length(); ++i) {
    if (i > 0) out += " | ";
    // An empty name is the wildcard. A literal name "*" prints the same here, so a test that must
    // tell them apart reads nameAt itself.
    out += k.nameAt(i)[0] == '\0' ? "*" : k.nameAt(i);
    if (k.indexAt(i) >= 0) out += "[" + std::to_string(k.indexAt(i)) + "]";
  }
  return out;
}

TEST(KovRepoAssocKeyTest, ParsingDottedText) {
  const struct {
    const char* text;
    const char* elements;
  } rows[] = {
      {"a.b[2].c", "a | b[2] | c"},
      {"a.", "a | *"},
      {"a..b", "a | * | b"},
      {"*.x", "* | x"},
      {"a\\.b.c", "a\\.b | c"},
      {"a\\.b\\.c.d", "a\\.b\\.c | d"},
      {"a[x]", "a[0]"},
      {"a[]", "a[0]"},
      {"a[1][2]", "a[1][2]"},
      {"a[1]x", "a[1]x"},
      {"*[2]", "*[2]"},
      {"a[ 7]", "a[7]"},
      {"a[01]", "a[1]"},
      {".", "* | *"},
  };
  // Each text must come back unchanged from toString even where parsing normalizes it: "a[ 7]"
  // gives index 7 and "a[x]" index 0, yet both keep their spelling. A backslash stops the next dot
  // from splitting and stays in the name. In "a[1]x" the bracket is not at the end, so it belongs
  // to the name.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    KovRepoAssocKey k = key(row.text);
    EXPECT_EQ(row.elements, elements(k));
    EXPECT_EQ(row.text, str(k.toString()));
  }
  // A negative index counts as none.
  EXPECT_EQ(-3, key("a[-3]").indexAt(0));
  EXPECT_TRUE(key("a[-3]") == key("a[4]"));
  EXPECT_STREQ("", key("*.x").nameAt(0));

  KovRepoAssocKey empty = key("");
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(0, empty.length());
  EXPECT_EQ("", str(empty.toString()));
  EXPECT_STREQ("", empty.lastName());
  EXPECT_STREQ("c", key("a.b.c").lastName());
}

TEST(KovRepoAssocKeyTest, BadElementsAndPositionsFailWithExactTexts) {
  const struct {
    const char* text;
    const char* message;
  } bad[] = {{"[1]", "Invalid Key: [1]"}, {"a.[1]", "Invalid Key: [1]"}, {"a]", "Invalid Key: a]"}};
  // The message quotes the failing element, not the whole key: "a.[1]" reports "[1]".
  for (const auto& row : bad) {
    EXPECT_EQ(std::string("RepoException: ") + row.message, repoFailure([&] { key(row.text); })) << row.text;
  }
  KovRepoAssocKey abc = key("a.b.c");
  EXPECT_EQ("RepoException: Invalid Key: x]", repoFailure([&] { abc.append(MBasicString("y.x]")); }));
  EXPECT_EQ("RepoException: Invalid Key: x]", repoFailure([&] { abc.prepend(MBasicString("x].y")); }));
  EXPECT_EQ("RepoException: Invalid Key: ]", repoFailure([&] { abc.replace(0, MBasicString("]")); }));
  // z is valid and [2] is not, so a z added before the failure would show up in the two checks
  // that follow.
  EXPECT_EQ("RepoException: Invalid Key: [2]", repoFailure([&] { abc.appendTo(MBasicString("z.[2]")); }));
  EXPECT_EQ("a | b | c", elements(abc));  // unchanged by the failed appendTo
  EXPECT_EQ("a.b.c", str(abc.toString()));

  const std::string tail = "index out of bounds (greater than or Equal to Length";
  EXPECT_EQ("OperationFailedException: nameAt: index out of bounds (negative)", repoFailure([&] { abc.nameAt(-1); }));
  EXPECT_EQ("OperationFailedException: nameAt: " + tail, repoFailure([&] { abc.nameAt(3); }));
  EXPECT_EQ("OperationFailedException: indexAt: index out of bounds (negative)", repoFailure([&] { abc.indexAt(-1); }));
  EXPECT_EQ("OperationFailedException: indexAt: " + tail, repoFailure([&] { abc.indexAt(3); }));
  EXPECT_EQ("OperationFailedException: replace: index out of bounds (negative)",
            repoFailure([&] { abc.replace(-1, MBasicString("x")); }));
  EXPECT_EQ("OperationFailedException: replace: index out of bounds", repoFailure([&] { abc.replace(3, MBasicString("x")); }));
}

TEST(KovRepoAssocKeyTest, SubKeysCheckTheirBoundsInOrder) {
  KovRepoAssocKey abc = key("a.b[1].c");
  EXPECT_TRUE(abc.subKey(0, 0).isEmpty());
  EXPECT_EQ("b[1].c", str(abc.subKey(1, 3).toString()));
  EXPECT_EQ("b[1].c", str(abc.subKey(1).toString()));
  EXPECT_EQ("a.b[1]", str(abc.subKey(0, 2).toString()));
  const struct {
    int start, end;
    const char* message;
  } rows[] = {
      {0, 4, "subKey: End Index Out of Bounds"},   {3, 3, "subKey: Start Index Out of Bounds"},
      {2, 1, "subKey: Index Out of Bounds"},       {-1, 5, "subKey: End Index Out of Bounds"},
      {-1, 2, "subKey: Index Out of Bounds"},      {0, -1, "subKey: Index Out of Bounds"},
  };
  // {-1, 5} breaks both bounds and reports the end, so the end is checked against the length
  // first. {3, 3} fails although the range is empty, because the start must be below the length.
  for (const auto& row : rows) {
    EXPECT_EQ(std::string("OperationFailedException: ") + row.message, repoFailure([&] { abc.subKey(row.start, row.end); }))
        << row.start << "," << row.end;
  }
  for (int start : {3, -1}) {
    EXPECT_EQ("OperationFailedException: subKey: Start Index Out of Bounds", repoFailure([&] { abc.subKey(start); }));
  }
}

TEST(KovRepoAssocKeyTest, DerivedKeysAndTheirTexts) {
  KovRepoAssocKey a = key("a");
  // Appending empty text adds a wildcard, whereas prepending empty text, further down, adds
  // nothing. The wildcard is written as an empty name, so both results read "a." and not "a.*".
  KovRepoAssocKey viaText = a.append(MBasicString(""));
  KovRepoAssocKey viaKey = a.append(key("*"));
  for (const KovRepoAssocKey* k : {&viaText, &viaKey}) {
    EXPECT_EQ("a | *", elements(*k));
    EXPECT_EQ("a.", str(k->toString()));
  }
  EXPECT_EQ("a", str(a.toString()));  // the receiver is unchanged
  KovRepoAssocKey joined = key("x").append(key("y[2].z"));
  EXPECT_EQ("x.y[2].z", str(joined.toString()));
  EXPECT_EQ("y[2].z", str(KovRepoAssocKey().append(key("y[2].z")).toString()));

  KovRepoAssocKey p1 = KovRepoAssocKey().prepend(MBasicString("a.b"));
  EXPECT_EQ("a | b", elements(p1));
  EXPECT_EQ("a.b", str(p1.toString()));
  KovRepoAssocKey p2 = key("c").prepend(MBasicString("a."));
  EXPECT_EQ("a | c", elements(p2));
  // "a." adds one element, but its text is joined as it stands: "a." + "." + "c". Parsing "a..c"
  // again would give three elements.
  EXPECT_EQ("a..c", str(p2.toString()));
  // Unlike the parser, prepend splits at an escaped dot too and leaves the backslash in the first
  // name.
  EXPECT_EQ("a\\ | b | c", elements(key("c").prepend(MBasicString("a\\.b"))));
  EXPECT_EQ("* | b | c", elements(key("c").prepend(MBasicString(".b"))));
  EXPECT_EQ("c", str(key("c").prepend(MBasicString("")).toString()));

  KovRepoAssocKey r1 = key("a.b.c").replace(1, MBasicString("x[4]"));
  EXPECT_EQ("a.x[4].c", str(r1.toString()));
  KovRepoAssocKey r2 = a.replace(0, MBasicString("*"));
  EXPECT_STREQ("*", r2.nameAt(0));  // a literal name here, not the wildcard
  EXPECT_EQ("*", str(r2.toString()));
  // Replacing by name keeps the index of the element it changes, here [2]; replacing by position,
  // above, takes the index from the new text.
  KovRepoAssocKey r3 = key("a.b[2]").replace(MBasicString("b"), MBasicString("*"));
  EXPECT_EQ("a | *[2]", elements(r3));
  EXPECT_EQ("a.*[2]", str(r3.toString()));
  KovRepoAssocKey r4 = key("*.b").replace(MBasicString(""), MBasicString("w"));
  EXPECT_EQ("w | b", elements(r4));
  // Nothing matches q, yet the text is built anew, so "*.b" now reads ".b".
  EXPECT_EQ(".b", str(key("*.b").replace(MBasicString("q"), MBasicString("w")).toString()));

  std::vector<const char*> texts = {"a.b", "c[1]"};
  MList<MBasicString> list;
  for (const char* t : texts) list.append(MBasicString(t));
  // A list entry becomes one element, so the dot in "a.b" does not split it.
  KovRepoAssocKey fromList(list);
  EXPECT_EQ("a.b | c[1]", elements(fromList));
  EXPECT_EQ("a.b.c[1]", str(fromList.toString()));
}

TEST(KovRepoAssocKeyTest, Comparisons) {
  EXPECT_TRUE(key("a.b[1]") == key("a.b"));
  EXPECT_FALSE(key("a[1]") == key("a[2]"));
  EXPECT_FALSE(key("A") == key("a"));
  EXPECT_FALSE(key("a.b") == key("a"));
  EXPECT_TRUE(key("a.*") == key("a."));
  EXPECT_FALSE(key("a.*") == key("a.b"));
  EXPECT_TRUE(key("a.b").startsWith(key("a")));
  EXPECT_TRUE(key("a[2].b").startsWith(key("a")));
  EXPECT_FALSE(key("a").startsWith(key("a.b")));
  // An index in the prefix must be present in the key. The reverse, a[2].b against a, passes.
  EXPECT_FALSE(key("a.b").startsWith(key("a[2]"), 0));
  EXPECT_TRUE(key("x.a[2].b").startsWith(key("a[2]"), 1));
  EXPECT_FALSE(key("x.a").startsWith(key("a"), 2));
  EXPECT_FALSE(key("x.a").startsWith(key("a"), -1));
  // Adding a length to this offset would overflow an int; the answer must still be false.
  EXPECT_FALSE(key("x.a").startsWith(key("a"), 2147483647));
  EXPECT_TRUE(key("x.a.b").endsWith(key("a.b")));
  // endsWith treats the extra index as a difference, although == accepts a.b[1] and a.b as equal.
  EXPECT_FALSE(key("x.a.b[1]").endsWith(key("a.b")));
  EXPECT_FALSE(key("b").endsWith(key("a.b")));
}

}  // namespace
