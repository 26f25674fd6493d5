/*
 * Exercises a string of 16-bit units: where it stores its text, how it counts units, and how it
 * compares, searches and edits. Expected values are built by widening ASCII literals, and results
 * are read back by count rather than up to a terminator, so embedded 0 units stay visible. An
 * inspector reads the storage fields for the capacity checks. Several cases pass a string a
 * pointer into its own buffer, which must work even when the edit moves or replaces that buffer.
 */
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MWString.h"

#include <gtest/gtest.h>

#include <string>

// Text counts as inline only when both signs agree: the buffer pointer is at the built-in array
// and the heap flag is 0.
struct MWStringInspector {
  static unsigned int capacity(const MWString& s) { return s.m_uiCapacity; }
  static bool inlineArea(const MWString& s) { return s.m_pBuffer == s.m_auInline && s.m_ucHeap == 0; }
};

namespace {

using I = MWStringInspector;
using U16 = std::basic_string<unsigned short>;
const unsigned int npos = MWString::npos;

// Widens through unsigned char, so a byte such as 0xE9 would become 0x00E9 and not a sign-extended
// 0xFFE9. The result is often a temporary, whose c_str() is valid only until the end of the full
// expression.
U16 units(const char* ascii) {
  U16 u;
  for (const char* p = ascii; *p; ++p) u.push_back(static_cast<unsigned char>(*p));
  return u;
}
// Copies by count, so a 0 unit inside the text does not cut the result short.
U16 of(const MWString& s) { return U16(s.data(), s.numChars()); }

// Construction counts the terminator: 63 units need 64 places and stay inline, while 64 units go
// to the heap with twice their length, 128. Appending grows later, at the 65th unit, and again
// doubles the new length: 2 * 65 = 130.
TEST(MWString, StorageRule) {
  const U16 u63(63, 'a');
  const U16 u64(64, 'a');
  MWString inlineText(u63.c_str());
  EXPECT_TRUE(I::inlineArea(inlineText));
  EXPECT_EQ(64u, I::capacity(inlineText));
  MWString heapText(u64.c_str());
  EXPECT_FALSE(I::inlineArea(heapText));
  EXPECT_EQ(128u, I::capacity(heapText));

  inlineText += static_cast<unsigned short>('b');  // fills the inline buffer
  EXPECT_TRUE(I::inlineArea(inlineText));
  EXPECT_EQ(64u, inlineText.numChars());
  inlineText += static_cast<unsigned short>('c');
  EXPECT_FALSE(I::inlineArea(inlineText));
  EXPECT_EQ(130u, I::capacity(inlineText));
  EXPECT_EQ(u63 + units("bc"), of(inlineText));

  struct Row {
    unsigned int request, capacity;
    bool inlineArea;
  };
  for (const Row& row : {Row{1, 1, true}, Row{64, 64, true}, Row{0, 64, false}, Row{65, 64, false}}) {
    MWString s(row.request);
    EXPECT_EQ(row.capacity, I::capacity(s)) << row.request;
    EXPECT_EQ(row.inlineArea, I::inlineArea(s)) << row.request;
    EXPECT_EQ(0u, s.numChars());
    // The request is only a starting size: these 26 units exceed the capacity of the first row, 1,
    // and must still arrive whole.
    s = units("grows past a small request").c_str();
    EXPECT_EQ(units("grows past a small request"), of(s));
  }
}

TEST(MWString, ConstructionAndAccess) {
  const U16 seven = units("abcdefg");
  MWString s(seven.c_str());
  EXPECT_EQ(7u, s.numChars());
  EXPECT_EQ(14u, s.numBytes());
  EXPECT_EQ(0, s.data()[7]);

  EXPECT_EQ(0u, MWString(static_cast<const unsigned short*>(nullptr)).numChars());
  EXPECT_EQ(units("cde"), of(MWString(seven.c_str(), 2, 3)));
  // A count past the end is cut to what is left: from offset 5 of 7 units, 100 becomes 2.
  EXPECT_EQ(units("fg"), of(MWString(seven.c_str(), 5, 100)));
  // An offset equal to the length is valid and gives an empty string; only offsets beyond it
  // raise, hence 8 and 10 below.
  EXPECT_EQ(U16(), of(MWString(seven.c_str(), 7, 1)));
  EXPECT_EQ(units("bcdefg"), of(MWString(s, 1, npos)));
  EXPECT_EQ(U16(), of(MWString(static_cast<const unsigned short*>(nullptr), 0, 5)));

  for (unsigned int start : {8u, 10u}) {
    try {
      MWString bad(s, start, 1);
      ADD_FAILURE() << start;
    } catch (const MException& e) {
      EXPECT_STREQ(M_ERR_STRING_CANNOT_INITIALIZE, e.getErrorCode().c_str());
      EXPECT_STREQ("YXSDKC-0142", e.getErrorCode().c_str());
      EXPECT_STREQ("Cannot initialize string, offset is beyond end of source string", e.getDescription(0).c_str());
    }
  }
  EXPECT_THROW(MWString(seven.c_str(), 8, 1), MException);
  EXPECT_THROW(s.substr(10), MException);
  EXPECT_EQ(U16(), of(s.substr(7)));
  EXPECT_EQ(units("ef"), of(s.substr(4, 2)));
}

TEST(MWString, EmbeddedZeroUnitsSurviveCountedOperations) {
  MWString s(units("ab").c_str());
  // Appending a single unit counts it even when it is 0, so the length becomes 2 + 1 + 2 = 5 after
  // the next append.
  s += static_cast<unsigned short>(0);
  s += units("cd").c_str();
  EXPECT_EQ(5u, s.numChars());
  MWString copy(s);
  EXPECT_EQ(of(s), of(copy));
  MWString assigned;
  assigned = s;
  EXPECT_EQ(of(s), of(assigned));
  MWString joined(units("x").c_str());
  joined += s;
  EXPECT_EQ(6u, joined.numChars());
  // Terminated-text operations stop at the 0 unit.
  MWString fromPointer(s.data());
  EXPECT_EQ(units("ab"), of(fromPointer));
  // The pointer form compares up to the first 0 unit and so sees only "ab", while the string form
  // also compares counts, 5 against 2.
  EXPECT_TRUE(s.isEqual(units("ab").c_str()));
  EXPECT_FALSE(s.isEqual(fromPointer));  // the counts differ
}

TEST(MWString, AssignmentAndComparison) {
  MWString s(units("abc").c_str());
  s = s.data();  // its own buffer: no change
  EXPECT_EQ(units("abc"), of(s));
  s = s;
  EXPECT_EQ(units("abc"), of(s));
  // Source and destination overlap here, so the units have to be moved without first clearing or
  // releasing the buffer.
  s = s.data() + 1;  // a tail of its own buffer
  EXPECT_EQ(units("bc"), of(s));
  s = static_cast<unsigned short>('z');
  EXPECT_TRUE(s.isEqual(static_cast<unsigned short>('z')));
  EXPECT_FALSE(MWString(units("zz").c_str()).isEqual(static_cast<unsigned short>('z')));
  s = static_cast<const unsigned short*>(nullptr);
  EXPECT_EQ(0u, s.numChars());

  MWString empty;
  EXPECT_TRUE(empty.isEqual(static_cast<const unsigned short*>(nullptr)));
  EXPECT_FALSE(MWString(units("a").c_str()).isEqual(static_cast<const unsigned short*>(nullptr)));
  EXPECT_TRUE(MWString(units("abc").c_str()).isEqual(MWString(units("abc").c_str())));
  EXPECT_TRUE(MWString(units("abc").c_str()) != MWString(units("abd").c_str()));
  EXPECT_TRUE(MWString(units("abc").c_str()) != units("ab").c_str());

  const MWString base(units("ab").c_str());
  EXPECT_EQ(units("abc"), of(base + static_cast<unsigned short>('c')));
  EXPECT_EQ(units("abcd"), of(base + units("cd").c_str()));
  EXPECT_EQ(units("ab"), of(base + static_cast<const unsigned short*>(nullptr)));
  MWString grown(base);
  grown += static_cast<const unsigned short*>(nullptr);
  grown += MWString();
  EXPECT_EQ(units("ab"), of(grown));
  // Seven doublings take 2 units to 2 * 128 = 256, leaving the inline buffer on the way, so the
  // source may be the very buffer that growth replaces.
  for (int i = 0; i < 7; ++i) grown += grown;  // appending itself, across growths
  EXPECT_EQ(256u, grown.numChars());
  EXPECT_EQ(units("abab"), U16(grown.data() + 252, 4));

  const MWString abc(units("abc").c_str());
  EXPECT_EQ(0, abc.compare(0, 3, MWString(units("abc").c_str())));
  EXPECT_LT(abc.compare(0, 3, MWString(units("abd").c_str())), 0);
  EXPECT_GT(abc.compare(1, 2, MWString(units("ba").c_str())), 0);
  // With npos as the count the comparison ends at the terminators; a shorter text that is a prefix
  // of the other sorts first, as the next check shows.
  EXPECT_EQ(0, abc.compare(1, npos, MWString(units("bc").c_str())));  // stops at the 0 units
  EXPECT_LT(abc.compare(0, npos, MWString(units("abcd").c_str())), 0);
}

TEST(MWString, Searching) {
  const MWString s(units("abcab").c_str());
  EXPECT_EQ(3u, s.find(static_cast<unsigned short>('a'), 1));
  EXPECT_EQ(npos, s.find(static_cast<unsigned short>('z')));
  EXPECT_EQ(3u, s.find(MWString(units("ab").c_str()), 1));
  EXPECT_EQ(npos, s.find(MWString(units("abx").c_str())));
  // The final "b" matches the first unit of "bab" but the text ends there, so a partial match at
  // the end must not count.
  EXPECT_EQ(npos, s.find(MWString(units("bab").c_str())));
  // An empty text is found at the start position itself, up to and including the length 5; from 6
  // on there is no such position.
  EXPECT_EQ(3u, s.find(MWString(), 3));
  EXPECT_EQ(5u, s.find(MWString(), 5));
  EXPECT_EQ(npos, s.find(MWString(), 6));

  EXPECT_EQ(npos, MWString().find_last_of(static_cast<unsigned short>('a')));
  EXPECT_EQ(3u, s.find_last_of(static_cast<unsigned short>('a')));
  // A start past the end is cut to the last unit, and the search runs backwards from there.
  EXPECT_EQ(3u, s.find_last_of(static_cast<unsigned short>('a'), 99));
  EXPECT_EQ(0u, s.find_last_of(static_cast<unsigned short>('a'), 2));
  EXPECT_EQ(npos, s.find_last_of(static_cast<unsigned short>('c'), 1));

  const MWString pad(units("xxaxx").c_str());
  EXPECT_EQ(2u, pad.find_first_not_of(static_cast<unsigned short>('x')));
  // A start of npos searches from the beginning here and does not mean past the end.
  EXPECT_EQ(2u, pad.find_first_not_of(static_cast<unsigned short>('x'), npos));
  EXPECT_EQ(npos, pad.find_first_not_of(static_cast<unsigned short>('x'), 3));
  EXPECT_EQ(2u, pad.find_last_not_of(static_cast<unsigned short>('x')));
  EXPECT_EQ(npos, pad.find_last_not_of(static_cast<unsigned short>('x'), 1));
  EXPECT_EQ(npos, MWString().find_last_not_of(static_cast<unsigned short>('x')));
}

TEST(MWString, Editing) {
  MWString s(units("abcd").c_str());
  s.replace(1, 2, units("XYZ").c_str());
  EXPECT_EQ(units("aXYZd"), of(s));
  // A null replacement acts as an empty text, so this only removes the three units.
  s.replace(1, 3, nullptr);
  EXPECT_EQ(units("ad"), of(s));
  s.insert(1, units("bc").c_str());
  EXPECT_EQ(units("abcd"), of(s));
  s.insert(1, nullptr);
  // An offset past the end is ignored here, whereas substr and the constructors raise for it.
  s.erase(10, 1);
  EXPECT_EQ(units("abcd"), of(s));
  s.erase(2);
  EXPECT_EQ(units("ab"), of(s));
  s.insert(2, units("cd").c_str());
  s.replace(3, npos, units("DEF").c_str());
  EXPECT_EQ(units("abcDEF"), of(s));
  // The source "DEF" lies in the tail, which moves two places right as one unit becomes three. The
  // old text must therefore be read correctly despite the move, or the front would receive shifted
  // units.
  s.replace(0, 1, s.data() + 3);  // a text from its own buffer
  EXPECT_EQ(units("DEFbcDEF"), of(s));

  MWString big(units("0123456789").c_str());
  const U16 long100(100, 'q');
  // The result has 10 + 100 = 110 units, beyond the inline area, so the head, the new text and the
  // tail all have to reach a new buffer.
  big.insert(5, long100.c_str());  // grows while moving the tail
  EXPECT_EQ(units("01234") + long100 + units("56789"), of(big));
  big.erase(0);
  EXPECT_EQ(0u, big.numChars());
  EXPECT_EQ(0, big.data()[0]);
}

}  // namespace
