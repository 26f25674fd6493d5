/*
 * Exercises the string class MBasicString and the byte buffer MBasicBytes through their public
 * operations, and looks inside their storage to pin where the text lives and how it grows. Most
 * tests build a value, edit or search it and compare the result with a std::string or a literal.
 * Tables of named cases cover positions at, before and beyond the length, null sources and npos.
 * The pool tests depend on the order of new and delete, since freed blocks are handed out again.
 */
#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Exposes m_store to the tests, because content checks alone cannot tell inline text from text in
// a block.
struct MBasicStringInspector {
  static unsigned int capacity(const MBasicString& s) { return s.m_store.m_uiCapacity; }
  // True for a pool block as well as for the C heap: the growth test expects it right after the
  // move to the pool.
  static bool onHeap(const MBasicString& s) { return s.m_store.m_ucHeap == 1; }
  static bool inlineArea(const MBasicString& s) { return s.m_store.m_pBuffer == s.m_store.m_acInline; }
  static unsigned int capacity(const MBasicBytes& b) { return b.m_store.m_uiCapacity; }
};

namespace {

using I = MBasicStringInspector;
const unsigned int npos = MBasicString::npos;

std::string chars(unsigned int n, char c = 'x') { return std::string(n, c); }

// Growth takes twice the length that did not fit: 65 characters give 130, 131 give 262. Text
// already inside the capacity leaves it alone.
TEST(MBasicString, StorageGrowsFromInlineToPoolToHeap) {
  MBasicString s(chars(63).c_str());
  EXPECT_EQ(64u, I::capacity(s));
  EXPECT_TRUE(I::inlineArea(s));
  s += 'a';  // the 64th character still fits inline
  EXPECT_TRUE(I::inlineArea(s));
  EXPECT_EQ(64u, I::capacity(s));
  s += 'b';  // the 65th moves to a pool block
  EXPECT_TRUE(I::onHeap(s));
  EXPECT_EQ(130u, I::capacity(s));
  // 65 + 65 = 130 fills the block exactly, so one more character must force the next move.
  s += chars(65).c_str();  // 130 characters: still in the block
  EXPECT_EQ(130u, I::capacity(s));
  s += 'c';  // the 131st moves to the C heap
  EXPECT_EQ(262u, I::capacity(s));
  EXPECT_EQ(131u, s.length());
  EXPECT_EQ(chars(63) + "ab" + chars(65) + "c", std::string(s.c_str()));
}

// A string built from text gets the next multiple of 64 above its length: 64 characters give 128
// and 192 give 256. So 64 characters start in a block, although a string that grows to 64 stays
// inline. A requested capacity of 10 is kept as it is, while 0 and 1000 both end as 64 in a block.
TEST(MBasicString, InitialCapacityRule) {
  struct Case {
    const char* name;
    MBasicString s;
    unsigned int capacity;
    bool heap;
  };
  Case cases[] = {
      {"64-char source", MBasicString(chars(64).c_str()), 128, true},
      {"192-char source", MBasicString(chars(192).c_str()), 256, true},
      {"requested 1000", MBasicString(1000u), 64, true},
      {"requested 0", MBasicString(0u), 64, true},
      {"requested 10", MBasicString(10u), 10, false},
      {"copy of a big string", MBasicString(MBasicString(chars(10).c_str())), 64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.capacity, I::capacity(c.s)) << c.name;
    EXPECT_EQ(c.heap, I::onHeap(c.s)) << c.name;
  }
  // A small requested capacity is a real limit: ten characters fill it, and the eleventh moves the
  // text to a block of 2 * 11 = 22.
  MBasicString ten(10u);
  ten += chars(10).c_str();
  EXPECT_FALSE(I::onHeap(ten));
  ten += 'y';
  EXPECT_TRUE(I::onHeap(ten));
  EXPECT_EQ(22u, I::capacity(ten));
}

// Positions in "abcab" are a0 b1 c2 a3 b4. find_last_of with a string looks for the whole needle,
// so "ba" is not found, though a character set would match at 4. For the backward searches the
// position is the last allowed start: "ab" from 2 gives 0, and 'c' from 1 gives npos.
// find_first_not_of takes npos and still finds the 'b' at 2, where std::string would give npos.
TEST(MBasicString, Searches) {
  const MBasicString abc("abc"), abcab("abcab"), empty;
  struct Case {
    const char* name;
    unsigned int got, want;
  };
  const Case cases[] = {
      {"find_cstr empty needle at start", abc.find_cstr("", 3), 3},
      {"find_cstr beyond length", abc.find_cstr("", 4), npos},
      {"find_cstr", abcab.find_cstr("ab", 1), 3},
      {"find char", abcab.find('b', 2), 4},
      {"find char missing", abcab.find('z'), npos},
      {"find substring", abcab.find(MBasicString("cab")), 2},
      {"find_last_of needle", abcab.find_last_of(MBasicString("ab"), npos), 3},
      {"find_last_of needle from 2", abcab.find_last_of(MBasicString("ab"), 2), 0},
      {"find_last_of needle too long", abcab.find_last_of(MBasicString("abcabx"), npos), npos},
      {"find_last_of empty needle", abcab.find_last_of(MBasicString(""), npos), npos},
      {"find_last_of is no character set", abcab.find_last_of(MBasicString("ba"), npos), npos},
      {"find_last_of char", abcab.find_last_of('a'), 3},
      {"find_last_of char from beyond", abcab.find_last_of('b', 99), 4},
      {"find_last_of char on empty", empty.find_last_of('a'), npos},
      {"rfind", abcab.rfind('c', 1), npos},
      {"find_first_not_of from npos", MBasicString("aab").find_first_not_of('a', npos), 2},
      {"find_last_not_of", MBasicString("abb").find_last_not_of('b'), 0},
      {"find_last_not_of none", MBasicString("bb").find_last_not_of('b'), npos},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

// The count limits both sides: compare(0, 2, "abz") sets "ab" against "ab" and gives 0, where
// std::string would use the whole argument. When one text is a prefix of the other, the shorter is
// less, with exactly -1 or 1. For differing characters just the sign is pinned.
TEST(MBasicString, CompareAndEquality) {
  EXPECT_EQ(-1, MBasicString("ab").compare(0, npos, "abc"));
  EXPECT_EQ(1, MBasicString("abcd").compare(0, npos, "abc"));
  EXPECT_EQ(0, MBasicString("abc").compare(0, npos, "abc"));
  EXPECT_EQ(0, MBasicString("abc").compare(0, 2, "abz"));
  EXPECT_LT(MBasicString("abc").compare(0, 3, "abz"), 0);

  // A null pointer equals the empty string and nothing longer.
  EXPECT_TRUE(MBasicString("").isEqual(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(MBasicString("a").isEqual(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(MBasicString("a").isEqual('a'));
  EXPECT_FALSE(MBasicString("aa").isEqual('a'));
  EXPECT_TRUE("abc" == MBasicString("abc"));
  EXPECT_TRUE(MBasicString("abc") != MBasicString("abd"));
  EXPECT_FALSE(MBasicString("ab") == MBasicString("abc"));
}

// Reading at the length gives the terminator, and reading further gives the last character: abc[7]
// is 'c'. An empty string has no last character, so it gives the terminator there too.
TEST(MBasicString, IndexBeyondTheLength) {
  const MBasicString abc("abc"), empty;
  EXPECT_EQ('c', abc[7]);
  EXPECT_EQ('\0', abc[3]);
  EXPECT_EQ('b', abc[1u]);
  EXPECT_EQ('\0', empty[1]);
}

// A position beyond the length leaves the string unchanged instead of throwing: insert at 5
// appends to "hello", insert at 6 does nothing. A null source inserts nothing, but in replace it
// still removes the range, so "hello" without positions 1 and 2 is "hlo".
TEST(MBasicString, Edits) {
  struct Case {
    const char* name;
    MBasicString got;
    std::string want;
  };
  Case cases[] = {
      {"substr rest", MBasicString("hello").substr(2, npos), "llo"},
      {"substr at length", MBasicString("hello").substr(5, 1), ""},
      {"substr count 0", MBasicString("hello").substr(1, 0), ""},
      {"erase to end", MBasicString("hello").erase(1, npos), "h"},
      {"erase beyond", MBasicString("hello").erase(9, 1), "hello"},
      {"insert at end", MBasicString("hello").insert(5, "!"), "hello!"},
      {"insert beyond", MBasicString("hello").insert(6, "!"), "hello"},
      {"insert null", MBasicString("hello").insert(1, nullptr), "hello"},
      {"replace", MBasicString("hello").replace(1, 3, "EY"), "hEYo"},
      {"replace null erases", MBasicString("hello").replace(1, 2, nullptr), "hlo"},
      {"replace growing", MBasicString("ab").replace(1, 1, chars(100).c_str()), "a" + chars(100)},
      {"concatenation", MBasicString("ab") + MBasicString("cd") + 'e' + "f", "abcdef"},
      {"c string first", "x" + MBasicString("y"), "xy"},
      {"null appends nothing", MBasicString("x") + static_cast<const char*>(nullptr), "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, std::string(c.got.c_str())) << c.name;
    // The stored length is checked apart from the text, since c_str() is read up to its first NUL
    // and would not show a wrong length.
    EXPECT_EQ(c.want.size(), c.got.length()) << c.name;
  }
}

// The source of each edit lies in the buffer being changed, so it must be read before that buffer
// is released or shifted.
TEST(MBasicString, OperationsOnItsOwnText) {
  MBasicString s(chars(60, 'a').c_str());
  s += s;  // grows while the source is the old buffer
  EXPECT_EQ(chars(120, 'a'), std::string(s.c_str()));

  MBasicString t("0123456789");
  // Inserts "56789" after "01". Making room moves the very characters that are being copied.
  t.insert(2, t.c_str() + 5);  // a tail of itself
  EXPECT_STREQ("015678923456789", t.c_str());

  MBasicString big(chars(200, 'b').c_str());
  // 200 - 1 + 200 = 399 characters exceed the initial 256, so the text moves while its old buffer
  // is still the source.
  big.replace(0, 1, big.c_str());  // 200 characters in place of 1, from the buffer itself
  EXPECT_EQ(399u, big.length());
  EXPECT_EQ(chars(399, 'b'), std::string(big.c_str()));

  MBasicString u("hello");
  u = u.c_str() + 1;
  EXPECT_STREQ("ello", u.c_str());
}

TEST(MBasicString, SubstringConstructors) {
  // An offset equal to the length is allowed and gives an empty string; the count is cut to what
  // is left.
  EXPECT_STREQ("", MBasicString("abc", 3, 5).c_str());
  EXPECT_STREQ("bc", MBasicString("abc", 1, npos).c_str());
  EXPECT_STREQ("b", MBasicString(MBasicString("abc"), 1, 1).c_str());
  // Caught by hand because the fields of the exception are checked, not just its type.
  try {
    MBasicString("abc", 4, 1);
    FAIL() << "offset beyond the source must throw";
  } catch (const MException& e) {
    EXPECT_STREQ("KOVUTIL_ERROR_STRING", e.getErrorCode().c_str());
    EXPECT_STREQ("Cannot initialize string, offset is beyond end of source string", e.getDescription(0).c_str());
    EXPECT_TRUE(e.getRole().empty());
    EXPECT_TRUE(e.getCategory().empty());
    // This exception carries the path of its source file, and its role and category are empty.
    EXPECT_STREQ("KovUtil/MBasicString.cpp", e.getFileName().c_str());
    EXPECT_GT(e.getLine(), 0u);
  }
  // A count of 0 does not excuse an offset of 3 in a text of 2.
  EXPECT_THROW(MBasicString(MBasicString("ab"), 3, 0), MException);
}

TEST(MBasicString, AssignmentRules) {
  MBasicString s("abc");
  // Assigning null empties the string.
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.empty());
  s = 'z';
  EXPECT_STREQ("z", s.c_str());
  s = s;
  EXPECT_STREQ("z", s.c_str());
  s = MBasicString(chars(300).c_str());
  EXPECT_EQ(300u, s.length());
}

// After the delete, a is used as an address to compare and never dereferenced. The test holds as
// long as no other string object is allocated between the delete and the second new.
TEST(MBasicString, NewComesFromTheObjectPool) {
  MBasicString* a = new MBasicString("pooled");
  delete a;
  MBasicString* b = new MBasicString("again");
  EXPECT_EQ(a, b);  // the freed block comes back first
  delete b;
}

// More live strings than the shared pools hold (2048 chunks of 512): the rest come from
// the C heap, and every one goes back to where it came from.
TEST(MBasicString, MillionsOfLiveStringsOutgrowThePools) {
  // 2048 * 512 = 1048576 blocks, so three million live objects go well past a pool.
  const size_t count = 3000000;
  const std::string text(255, 'x');
  std::vector<MBasicString*> strings(count);
  for (size_t i = 0; i < count; ++i) {
    // At least 65 characters, so no text fits inline and each string needs a block besides its own
    // object.
    const unsigned int length = 65 + static_cast<unsigned int>(i % 191);  // 65 to 255
    strings[i] = new MBasicString(text.c_str(), 0, length);
    ASSERT_EQ(length, strings[i]->length()) << i;
  }
  // Each kept its own text whatever storage it got.
  size_t intact = 0;
  // Checks each text just before freeing it, while all later strings are still alive. Counting the
  // intact ones gives a single failure instead of up to three million.
  for (size_t i = 0; i < count; ++i) {
    const size_t length = 65 + i % 191;
    if (strings[i]->length() == length && text.compare(0, length, strings[i]->c_str()) == 0) ++intact;
    delete strings[i];
  }
  EXPECT_EQ(count, intact);
  // Both kinds of storage must still serve a new string after being drained and refilled.
  MBasicString after(text.c_str());
  EXPECT_EQ(text, after.c_str());
}

TEST(MBasicBytes, KeepsEmbeddedNuls) {
  const char raw[] = {'a', '\0', 'b'};
  MBasicBytes b(raw, 3);
  EXPECT_EQ(3u, b.length());
  const char* d = b.data();
  // Four bytes are compared for a length of 3, so the terminator behind the data is checked too.
  EXPECT_EQ(0, std::memcmp(d, "a\0b\0", 4));

  MBasicBytes c;
  c.append(raw, 3);
  c.append(raw, 3);
  c.append(MBasicString("xy"));
  c.append('!');
  c += b;
  // 3 + 3 + 2 + 1 + 3 = 12 bytes; the comparison below takes 13 to include the terminator.
  EXPECT_EQ(12u, c.length());
  EXPECT_EQ(0, std::memcmp(c.data(), "a\0ba\0bxy!a\0b", 13));

  MBasicBytes copy(c);
  EXPECT_EQ(12u, copy.length());
  // A null source gives an empty buffer whatever length is passed.
  MBasicBytes none(nullptr, 5);
  EXPECT_EQ(0u, none.length());
}

// data() has to put a NUL right behind the current length, here at index 5 after 4 + 1 + 0
// appended bytes.
TEST(MBasicBytes, AppendLeavesTheTerminatorToData) {
  MBasicBytes b(8u);
  b.append("abcd", 4);
  char* raw = const_cast<char*>(b.data());
  raw[4] = 'Z';  // something stale after the last byte
  b.append("e", 1);
  b.append("", 0);
  EXPECT_EQ(5u, b.length());
  EXPECT_EQ('\0', b.data()[5]);
}

// insert stops at the NUL inside "XY\0Z", so two bytes are added and 5 + 2 = 7. In replace the
// count also limits the source: three bytes go out and "abc" of "abcdef" comes in, unlike the
// string's replace, which puts in the whole text.
TEST(MBasicBytes, EditsTakeDataUpToItsFirstNul) {
  MBasicBytes b("hello", 5);
  b.insert(1, "XY\0Z", 4);
  EXPECT_EQ(7u, b.length());
  EXPECT_STREQ("hXYello", b.data());
  b.replace(0, 3, "abcdef");
  EXPECT_STREQ("abcello", b.data());
  b.erase(3, npos);
  EXPECT_STREQ("abc", b.data());
}

}  // namespace
