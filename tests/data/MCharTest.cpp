// Fixed-length character values: the zero-padded buffer of the class width, the count
// checked before trailing zeros drop, both storage forms, conversions, text forms and
// widening to a larger character class.
#include "data/MBinary.h"
#include "data/MChar.h"
#include "KovUtil/MEncoding.h"
#include "app/MApp.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "ScalarTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using scalar_test::str;
typedef MPrimitiveClassDescription P;

class MCharTest : public scalar_test::WithRegistry {
 protected:
  // The tests compare the returned pointers directly, so this relies on the registry handing out
  // the same description object for the same name.
  MBaseClassDescription* cls(const char* name) { return m_pRegistry->getClassDescription(name); }
  // The length is passed explicitly, so zero bytes inside or at the end of the text reach the
  // constructor instead of ending it.
  MChar latin1(const char* className, const std::string& text) {
    return MChar(m_pRegistry, className, text.data(), static_cast<unsigned int>(text.size()), MEncoding::M_ASCII);
  }
  // The length goes in as bytes, twice the number of units. The units are taken from memory as
  // they lie, so the little-endian label holds on a little-endian host.
  MChar utf16(const char* className, const std::u16string& text) {
    return MChar(m_pRegistry, className, reinterpret_cast<const unsigned short*>(text.data()),
                 static_cast<unsigned int>(2 * text.size()), MEncoding::M_UTF16LE);
  }
};

TEST_F(MCharTest, KeepsTheClassWidthZeroPaddedAndTerminated) {
  MChar ab = latin1("char.5", "ab");
  EXPECT_EQ(2u, ab.numChars());
  EXPECT_EQ(2u, ab.size());
  EXPECT_EQ(5u, ab.numAllocatedBytes());
  EXPECT_EQ(0, std::memcmp("ab\0\0\0", ab.getData(), 5));
  EXPECT_EQ("[2,ab]", str(ab.toString()));
  unsigned int count = 99;
  // Asking for Latin-1 gives back the stored buffer itself with no conversion, and the count of
  // characters replaces the 99 put there beforehand.
  EXPECT_EQ(ab.getData(), ab.data(MEncoding::M_LATIN_1, &count));
  EXPECT_EQ(2u, count);

  // A text that fills the class is still a terminated text.
  MChar full = latin1("char.3", "abc");
  EXPECT_EQ(3u, full.numAllocatedBytes());
  // The comparison reads a fourth byte, the terminator, which lies beyond the three bytes reported
  // as allocated.
  EXPECT_STREQ("abc", full.getData());
  EXPECT_EQ(cls("char.3"), full.getClassDescription());
  EXPECT_EQ(4u, full.getClassID());
}

TEST_F(MCharTest, CountsTrailingZerosBeforeDroppingThem) {
  const std::string abZeros("ab\0\0", 4);
  // Four characters are counted against a width of three and refused, although only two would
  // remain once the zeros were dropped.
  EXPECT_RAISES(latin1("char.3", abZeros), "YXSDKC-0103",
                "The MData sub-class failed the validation as per class description char.3: size mismatch");
  EXPECT_EQ(2u, latin1("char.4", abZeros).numChars());
  // A value made only of zeros keeps one character instead of becoming empty. Its text form still
  // shows nothing after the comma, as the first byte is already zero.
  MChar zeros = latin1("char.2", std::string("\0\0", 2));
  EXPECT_EQ(1u, zeros.numChars());
  EXPECT_EQ("[1,]", str(zeros.toString()));
  // The width counts characters and not bytes: six bytes of UTF-16 fit into char.3.
  EXPECT_EQ(3u, utf16("char.3", u"xyz").numChars());
}

TEST_F(MCharTest, OnlyCharacterClassesAreAccepted) {
  // A class of another kind and a name the registry does not know end in the same error.
  for (const char* name : {"string", "binary.4", "no.such.class"}) {
    EXPECT_RAISES(latin1(name, "a"), "YXSDKC-0087", "Class description not available for: Not a MChar type");
  }
  // The casts choose the constructor overload, since a bare nullptr would fit several of them.
  EXPECT_RAISES(MChar(static_cast<MClassRegistry*>(nullptr), "char.2", "a", 1, nullptr), "YXSDKC-0079",
                "NULL parameter passed: MClassRegistry instance");
  EXPECT_RAISES(MChar(m_pRegistry, "char.2", static_cast<const char*>(nullptr), 1, nullptr), "YXSDKC-0079",
                "NULL parameter passed: pCharValue");
  EXPECT_RAISES(MChar(m_pRegistry, "char.2", static_cast<const unsigned short*>(nullptr), 2, nullptr),
                "YXSDKC-0079", "NULL parameter passed: pUCharValue");
  EXPECT_RAISES(MChar(static_cast<MApp*>(nullptr), "char.2", "a", 1, nullptr), "YXSDKC-0079",
                "NULL parameter passed: MApp instance");
}

TEST_F(MCharTest, SixteenBitTextGivenAsBytesMayLieAtAnyAddress) {
  // A reader hands over field bytes wherever they lie in its buffer, so the units are
  // not aligned; the trailing zero unit still drops.
  alignas(4) const char buffer[] = {'x', 'a', 0, 'b', 0, 0, 0};
  // The array starts on a multiple of four, so buffer + 1 is odd. The six bytes from there are the
  // units a, b and zero, and dropping the last leaves two characters.
  MChar ab(m_pRegistry, "char.3", buffer + 1, 6, MEncoding::M_UTF16LE);
  EXPECT_EQ(2u, ab.numChars());
  // The cast gives the temporary a name-like lvalue whose address can be taken; it lives until the
  // end of the full expression, long enough for the comparison.
  EXPECT_TRUE(ab.isEqual(&static_cast<const MChar&>(utf16("char.3", u"ab"))));
}

TEST_F(MCharTest, TextForms) {
  // A UTF-16 value shows only a marker for its encoding, neither its count nor its characters.
  EXPECT_EQ("[UNICODE:UTF16_LittleEndian]", str(utf16("char.5", u"ab").toString()));
  const std::string long2000(2000, 'x');
  EXPECT_EQ("[2000," + long2000.substr(0, 1024) + "...]", str(latin1("char.2000", long2000).toString()));
  // This is the boundary: 1024 characters are shown in full, and the dots appear only when
  // something was cut off.
  const std::string exactly1024(1024, 'y');
  EXPECT_EQ("[1024," + exactly1024 + "]", str(latin1("char.1024", exactly1024).toString()));
  // The shown text ends at its first zero byte; the count is the whole count.
  EXPECT_EQ("[3,a]", str(latin1("char.3", std::string("a\0b", 3)).toString()));
}

TEST_F(MCharTest, EqualityAcrossFormsAndClasses) {
  MChar latinAb = latin1("char.2", "ab");
  MChar wideAb = utf16("char.5", u"ab");
  MChar wideAx = utf16("char.5", u"ax");
  // Equality looks at the characters, not at the storage form or the class width: char.2 in
  // Latin-1 equals char.5 in UTF-16, in both directions.
  EXPECT_TRUE(latinAb.isEqual(&wideAb));
  EXPECT_TRUE(wideAb.isEqual(&latinAb));
  EXPECT_FALSE(wideAb.isEqual(&wideAx));
  EXPECT_FALSE(latinAb.isEqual(&static_cast<const MChar&>(latin1("char.2", "a"))));
  // The same two bytes in a value of another kind are not equal, and a null argument gives false
  // rather than an error.
  MBinary bytes("ab", 2);
  EXPECT_FALSE(latinAb.isEqual(&bytes));
  EXPECT_FALSE(latinAb.isEqual(nullptr));
}

TEST_F(MCharTest, ConversionsOnRequest) {
  MChar accented = latin1("char.4", "caf\xe9");
  unsigned int count = 0;
  const char* utf8 = accented.data(MEncoding::M_UTF8, &count);
  ASSERT_NE(nullptr, utf8);
  // The byte E9 becomes the two bytes C3 A9, so four characters give a count of five.
  EXPECT_EQ(5u, count);
  EXPECT_EQ(0, std::memcmp("caf\xc3\xa9", utf8, 5));
  const char* wide = accented.wdata(nullptr, &count);
  ASSERT_NE(nullptr, wide);
  // The count from wdata is in bytes: four units of two bytes each.
  EXPECT_EQ(8u, count);
  EXPECT_EQ(0, std::memcmp(u"caf\u00e9", wide, 8));

  MChar w = utf16("char.3", u"h\u00e9");
  const char* back = w.data(MEncoding::M_LATIN_1, &count);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(2u, count);
  EXPECT_EQ(0, std::memcmp("h\xe9", back, 2));
  // An unknown code page gives null without raising, and the count is set to zero, so the 2 from
  // the call before does not linger.
  EXPECT_EQ(nullptr, w.data("no-such-code-page", &count));
  EXPECT_EQ(0u, count);
}

// Latin-1 values wider than a short text, with bytes above 127, handed out whole.
TEST_F(MCharTest, WideLatin1ValuesConvertWhole) {
  // The widths lie on both sides of 256, and one is well beyond it.
  for (unsigned int width : {255u, 256u, 600u}) {
    SCOPED_TRACE(width);
    std::string text;
    std::string utf8;
    std::u16string utf16;
    for (unsigned int i = 0; i < width; ++i) {
      // The values run from 0x41 to 0xFE, so no zero byte occurs that could be dropped or end the
      // text early. The first byte above 127 comes at i = 9, where 65 + 63 gives 128.
      const unsigned char b = static_cast<unsigned char>(0x41 + (i * 7) % 0xBE);
      text += static_cast<char>(b);
      utf16 += static_cast<char16_t>(b);
      if (b < 0x80) {
        utf8 += static_cast<char>(b);
      } else {
        // Two bytes are enough for every Latin-1 character: E9 gives C0 | 3 = C3 and 80 | 29 = A9.
        utf8 += static_cast<char>(0xC0 | (b >> 6));
        utf8 += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    const std::string className = "char." + std::to_string(width);
    MChar value = latin1(className.c_str(), text);
    unsigned int count = 0;
    const char* asUtf8 = value.data(MEncoding::M_UTF8, &count);
    ASSERT_NE(nullptr, asUtf8);
    EXPECT_EQ(utf8, std::string(asUtf8, count));
    const char* asWide = value.wdata(nullptr, &count);
    ASSERT_NE(nullptr, asWide);
    EXPECT_EQ(2 * width, count);
    EXPECT_EQ(0, std::memcmp(utf16.data(), asWide, count));
  }
}

TEST_F(MCharTest, BytesInACodePageNameTheirOwnClass) {
  const char utf8[] = "h\xc3\xa9llo";  // five characters in six bytes
  // With no class name given, the bytes are first converted to UTF-16 and the class follows from
  // the number of characters, so six bytes name char.5 and not char.6.
  MChar five(m_pRegistry, utf8, 6, MEncoding::M_UTF8);
  EXPECT_EQ(cls("char.5"), five.getClassDescription());
  EXPECT_EQ(5u, five.numChars());
  EXPECT_EQ(10u, five.numBytes());
  EXPECT_EQ(MEncoding::M_UTF16LE, five.getEncoding());

  // Empty input still yields one character of char.1, so there is no value of width zero here.
  MChar empty(m_pRegistry, "", 0, MEncoding::M_UTF8);
  EXPECT_EQ(cls("char.1"), empty.getClassDescription());
  EXPECT_EQ(1u, empty.numChars());

  const std::string unsupported = "YXSDKC-0030  Unsupported use of internal SDK methods";
  // This constructor refuses Latin-1 and a null encoding outright, while an unknown code page gets
  // as far as the conversion and fails there with a different code.
  EXPECT_RAISES(MChar(m_pRegistry, "a", 1, MEncoding::M_LATIN_1), "YXSDKC-0030", unsupported);
  EXPECT_RAISES(MChar(m_pRegistry, "a", 1, static_cast<const char*>(nullptr)), "YXSDKC-0030", unsupported);
  EXPECT_RAISES(MChar(m_pRegistry, "a", 1, "no-such-code-page"), "YXSDKC-0130",
                "Failed to convert source string into Unicode   Unsupported conversion");
}

TEST_F(MCharTest, SingleCharactersAndTheDefaultEncoding) {
  MChar x('x', nullptr);
  EXPECT_EQ("[1,x]", str(x.toString()));
  EXPECT_EQ(P::m_char, x.getClassDescription());
  MChar wideA(static_cast<unsigned short>(0x41), nullptr);
  EXPECT_EQ("[UNICODE:UTF16_LittleEndian]", str(wideA.toString()));
  // 0x41 is the letter A, so the 16-bit and the 8-bit constructor must give equal values.
  EXPECT_TRUE(wideA.isEqual(&static_cast<const MChar&>(MChar('A', nullptr))));
  MChar viaUtf8('a', MEncoding::M_UTF8);
  EXPECT_EQ(1u, viaUtf8.numChars());
  EXPECT_TRUE(viaUtf8.isEqual(&static_cast<const MChar&>(MChar('a', nullptr))));

  // The default is a static member used when the encoding argument is null. It turns the two bytes
  // C3 A9 into one UTF-16 character here, and is set back to null at once because other tests pass
  // a null encoding too.
  MApp::s_szDefaultStringEncoding = MEncoding::M_UTF8;
  MChar converted(m_pRegistry, "char.2", "\xc3\xa9", 2, nullptr);
  MApp::s_szDefaultStringEncoding = nullptr;
  EXPECT_EQ(1u, converted.numChars());
  EXPECT_EQ("[UNICODE:UTF16_LittleEndian]", str(converted.toString()));
}

TEST_F(MCharTest, WidensToALargerCharacterClass) {
  MChar abc = latin1("char.3", "abc");
  // A refused request must leave the class as it was, and so must the accepted request for any;
  // the check of the class further down covers both.
  EXPECT_FALSE(abc.conformType(cls("char.2")));
  EXPECT_FALSE(abc.conformType(cls("binary.10")));
  EXPECT_FALSE(abc.conformType(P::m_string));
  EXPECT_TRUE(abc.conformType(P::m_any));
  EXPECT_EQ(cls("char.3"), abc.getClassDescription());
  // Conforming to a wider character class is not a mere question: it changes the class of the
  // value itself, while the buffer keeps its three bytes until a copy is made.
  EXPECT_TRUE(abc.conformType(cls("char.5")));
  EXPECT_EQ(cls("char.5"), abc.getClassDescription());
  EXPECT_EQ(3u, abc.numAllocatedBytes());
  // A copy is made in the new width, as a writer needs it.
  std::unique_ptr<MData> copy(abc.clone(0));
  EXPECT_EQ(5u, MChar::downCast(copy.get())->numAllocatedBytes());
  EXPECT_TRUE(abc.isEqual(copy.get()));
  MChar assigned = latin1("char.1", "z");
  // Assignment takes over the class along with the characters, so a value that began as char.1
  // ends as char.5.
  assigned = abc;
  EXPECT_EQ("[3,abc]", str(assigned.toString()));
  EXPECT_EQ(cls("char.5"), assigned.getClassDescription());
}

// The index into the table is the width itself. The table is static, so this test needs no
// registry.
TEST(MCharTypeLookup, NamesEveryWidthUpTo1023) {
  EXPECT_EQ("char.0", str(MChar::m_charTypeLookup[0]));
  EXPECT_EQ("char.7", str(MChar::m_charTypeLookup[7]));
  EXPECT_EQ("char.1023", str(MChar::m_charTypeLookup[1023]));
}

}  // namespace
