// String values: storage tiers, encodings, conversions, equality, text form and
// assignment.
#include "data/MStringData.h"

#include "KovUtil/MEncoding.h"
#include "KovUtil/MException.h"
#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/MLockable.h"
#include "KovUtil/MMutex.h"
#include "app/MApp.h"
#include "data/MInteger.h"
#include "data/MStringDataImpl.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// These tests drive MStringData and the two bodies that hold its text, MSDImpl_Latin1 for 8-bit
// text and MSDImpl_Unicode for 16-bit text. The first ones build bodies directly and tell where a
// text is stored from its address; the later ones work through values and check the body chosen,
// conversions, equality, printed form, errors and assignment. Encodings are compared as pointers,
// so the fixture has to set the platform's 16-bit encoding before a value is made and clear the
// shared statics afterwards. The last test switches the global locking strategy, reads the pool's
// m_pLock through this struct, and puts the strategy back.
struct MFixedMemoryPoolInspector {
  static MLockable* lock(const MFixedMemoryPool& p) { return p.m_pLock; }
};

namespace {

typedef MPrimitiveClassDescription P;

// Goes through std::string so that the checks compare characters rather than pointers; the text
// ends at its first zero byte.
std::string str(const MBasicString& s) { return s.c_str(); }

// Widens each character to one 16-bit unit and adds the closing zero, which the constructors need
// because they are given no length. Use plain ASCII here: where char is signed, a byte above 127
// would widen to 0xFFxx. The vector owns the units, so it must live as long as its pointer is
// used.
std::vector<unsigned short> wide(const char* ascii) {
  std::vector<unsigned short> units(ascii, ascii + std::strlen(ascii));
  units.push_back(0);
  return units;
}

// The application runtime names the platform's 16-bit form before values are made.
class MStringDataTest : public ::testing::Test {
 protected:
  void SetUp() override { MEncoding::M_PLATFORM_UNICODE = MEncoding::M_UTF16LE; }
  void TearDown() override {
    // Both statics belong to the whole process, so a value left here would change how later tests
    // choose an encoding.
    MEncoding::M_PLATFORM_UNICODE = nullptr;
    MApp::s_szDefaultStringEncoding = nullptr;
  }
};

// Tells inline storage from separate storage: a text kept inline has its address within the
// object's own bytes. The range is half open, so the address just past the object counts as
// outside.
bool inside(const void* p, const void* object, std::size_t size) {
  const char* c = static_cast<const char*>(p);
  const char* o = static_cast<const char*>(object);
  return c >= o && c < o + size;
}

TEST_F(MStringDataTest, EncodingNamesAreIdentities) {
  // EXPECT_EQ on two char pointers compares addresses, so this asks for one and the same pointer,
  // while the STREQ lines compare the letters.
  EXPECT_EQ(MEncoding::M_ASCII, MEncoding::M_LATIN_1);
  EXPECT_STREQ("LATIN_1", MEncoding::M_LATIN_1);
  EXPECT_STREQ("UTF8", MEncoding::M_UTF8);
  EXPECT_STREQ("UTF16_BigEndian", MEncoding::M_UTF16BE);
  EXPECT_STREQ("UTF16_LittleEndian", MEncoding::M_UTF16LE);
}

TEST_F(MStringDataTest, Latin1StorageTiers) {
  // Freed pool blocks come back last-freed first, so a block just returned is the one
  // a pooled text takes next.
  MFixedMemoryPool* buffers = getLatin1DynBufferPool();
  void* block = buffers->alloc();
  buffers->free(block);
  struct Row {
    unsigned int length;
    const char* tier;
  };
  // The lengths sit on both sides of each limit. With the closing zero, 63 characters take 64
  // bytes and 255 take 256; one character more moves the text to the next tier.
  const Row rows[] = {{0, "inline"}, {63, "inline"}, {64, "pooled"}, {255, "pooled"}, {256, "heap"}, {5000, "heap"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    const std::string text(row.length, 'x');
    // The body dies at the end of each pass and returns its block. That is why the 255 row can
    // find the same block that the 64 row used.
    MSDImpl_Latin1 body(text.c_str());
    EXPECT_EQ(row.length, body.numBytes());
    EXPECT_EQ(text, body.data());
    // Heap is what remains when the text is neither inside the body nor in the known block, so
    // nothing else may take a buffer from this pool during the loop.
    const std::string tier = inside(body.data(), &body, sizeof body) ? "inline"
                             : body.data() == block                 ? "pooled"
                                                                    : "heap";
    EXPECT_EQ(row.tier, tier);
  }
  EXPECT_EQ(block, buffers->alloc());  // every pooled text gave its block back
  buffers->free(block);
}

// From the blocks the thread keeps for its values, as the values themselves: the body
// dropped last is the next one made.
TEST_F(MStringDataTest, Latin1BodiesComeFromTheThreadsKeptBlocks) {
  MSDImpl_Latin1* first = new MSDImpl_Latin1("abc");
  // The address is kept as a number because the pointer itself may not be used once the body is
  // deleted.
  const std::uintptr_t block = reinterpret_cast<std::uintptr_t>(first);
  delete first;
  MSDImpl_Latin1* body = new MSDImpl_Latin1("defg");
  EXPECT_EQ(block, reinterpret_cast<std::uintptr_t>(body));
  EXPECT_STREQ("defg", body->data());
  delete body;
}

// More bodies with pooled texts than the body and buffer pools hold (2048 chunks of 512
// blocks each): the rest come from the C heap, and each goes back where it came from.
TEST_F(MStringDataTest, Latin1BodiesOutgrowTheirPools) {
  // The pools hold 2048 * 512 = 1048576 blocks, so at least 51424 of these bodies have to come
  // from elsewhere. All must be alive at once, hence one loop to make them and another to delete
  // them.
  const size_t count = 1100000;
  // 100 characters fall in the pooled tier, 64 to 255, so each body asks for a text buffer as well
  // as for its own block.
  const std::string text(100, 'y');
  std::vector<MSDImpl_Latin1*> bodies(count);
  for (size_t i = 0; i < count; ++i) bodies[i] = new MSDImpl_Latin1(text.c_str());
  size_t intact = 0;
  for (MSDImpl_Latin1* body : bodies) {
    // Matches are counted and checked once at the end, so a failure gives one message instead of
    // up to a million.
    if (text == body->data()) ++intact;
    delete body;
  }
  EXPECT_EQ(count, intact);
}

TEST_F(MStringDataTest, WideStorageTiers) {
  for (unsigned int count : {0u, 63u, 64u, 700u}) {
    SCOPED_TRACE(count);
    std::vector<unsigned short> units(count, 0x263A);
    units.push_back(0);
    MSDImpl_Unicode body(units.data());
    EXPECT_EQ(count, body.numChars());
    EXPECT_EQ(2 * count, body.numBytes());
    // The inline limit counts units, not bytes: 63 units and the closing zero stay in the body
    // although they take 128 bytes.
    EXPECT_EQ(count < 64, inside(body.data(), &body, sizeof body));
    // The extra unit covers the closing zero, which the body has to store although numChars and
    // numBytes leave it out.
    EXPECT_EQ(0, std::memcmp(units.data(), body.data(), 2 * (count + 1)));
  }
}

TEST_F(MStringDataTest, ConstructionChoosesTheBody) {
  // With no encoding given and no default set, 8-bit text is kept as Latin-1.
  MStringData latin("abc", nullptr);
  EXPECT_EQ(MEncoding::M_ASCII, latin.getEncoding());
  EXPECT_EQ(MEncoding::M_LATIN_1, latin.getEncoding());
  EXPECT_EQ(13u, latin.getClassID());
  EXPECT_EQ(P::m_string, latin.getClassDescription());

  // Another pointer to the same text is an ordinary code page.
  const std::string latinCopy("LATIN_1");
  // The copy has the same letters at another address, so it does not count as the stored Latin-1
  // form and the text is converted to 16 bits. Byte 0xE9 becomes the unit 0x00E9.
  MStringData converted("ab\xE9", latinCopy.c_str());
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, converted.getEncoding());
  EXPECT_EQ(3u, converted.numChars());
  EXPECT_EQ(0xE9, reinterpret_cast<const unsigned short*>(converted.wdata())[2]);

  MStringData fromUtf8("h\xC3\xA9llo", MEncoding::M_UTF8);
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, fromUtf8.getEncoding());
  // The six UTF-8 bytes hold five characters, because C3 A9 is a single one, and five units take
  // ten bytes.
  EXPECT_EQ(5u, fromUtf8.numChars());
  EXPECT_EQ(10u, fromUtf8.numBytes());
  // Starts at a wrong number so that a call which leaves the count untouched fails the check.
  unsigned int count = 99;
  EXPECT_STREQ("h\xC3\xA9llo", fromUtf8.data(MEncoding::M_UTF8, &count));
  EXPECT_EQ(6u, count);
  // A 16-bit value gives its plain string as UTF-8, so the accented letter comes back as two
  // bytes.
  EXPECT_EQ("h\xC3\xA9llo", str(fromUtf8.getAsString()));

  const std::vector<unsigned short> units = wide("wide");
  MStringData sixteen(units.data(), nullptr);
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, sixteen.getEncoding());
  EXPECT_EQ(4u, sixteen.numChars());

  MStringData fromString(MBasicString("text"));
  EXPECT_EQ(MEncoding::M_ASCII, fromString.getEncoding());
  // The MWString is gone after this statement, yet the value is read below, so the value may not
  // depend on it.
  MStringData fromWide(MWString(units.data()));
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, fromWide.getEncoding());
  EXPECT_EQ("wide", str(fromWide.getAsString()));
}

TEST_F(MStringDataTest, PlatformUnicodeGivenAsBytesMayLieAtAnyAddress) {
  // 16-bit text handed over in a byte buffer need not be aligned to its units.
  alignas(4) const char buffer[] = {'x', 'a', 0, 'b', 0, 0, 0};
  // The buffer is aligned to 4, so buffer + 1 is certain to be an odd address. From there the
  // bytes pair up as 'a' 0, 'b' 0 and the closing 0 0.
  MStringData ab(buffer + 1, MEncoding::M_PLATFORM_UNICODE);
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, ab.getEncoding());
  EXPECT_EQ(2u, ab.numChars());
  EXPECT_EQ("ab", str(ab.getAsString()));
}

TEST_F(MStringDataTest, DefaultStringEncodingAppliesWhenNoneIsGiven) {
  MApp::s_szDefaultStringEncoding = MEncoding::M_UTF8;
  // The null encoding now stands for UTF-8, so the two bytes are read as one character instead of
  // two Latin-1 ones.
  MStringData value("\xC3\xA9", nullptr);
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, value.getEncoding());
  EXPECT_EQ(1u, value.numChars());
  unsigned int count = 0;
  EXPECT_STREQ("\xC3\xA9", value.data(nullptr, &count));  // asked in the default too
  EXPECT_EQ(2u, count);
}

TEST_F(MStringDataTest, DataInRequestedEncodings) {
  MStringData latin("abc", nullptr);
  unsigned int count = 0;
  const char* stored = latin.data(MEncoding::M_ASCII, &count);
  EXPECT_EQ(stored, latin.data(MEncoding::M_LATIN_1));  // no copy: the stored text itself
  EXPECT_EQ(latin.numBytes(), count);
  EXPECT_STREQ("abc", latin.data(MEncoding::M_UTF8, &count));
  EXPECT_EQ(3u, count);
  // A null encoding asks wdata for the platform's 16-bit form; three characters give six bytes.
  const char* utf16 = latin.wdata(nullptr, &count);
  EXPECT_EQ(6u, count);
  EXPECT_EQ('b', reinterpret_cast<const unsigned short*>(utf16)[1]);
  EXPECT_STREQ("\0a\0b\0c", std::string(latin.data(MEncoding::M_UTF16BE, &count), 6).c_str());
  EXPECT_EQ(6u, count);

  // A code page the converter does not know gives null and a count of 0.
  count = 7;
  EXPECT_EQ(nullptr, latin.data("no-such-code-page", &count));
  EXPECT_EQ(0u, count);
  // The refused request must leave the value itself as it was.
  EXPECT_EQ("abc", str(latin.getAsString()));

  MStringData sixteen("\xC3\xA9t\xC3\xA9", MEncoding::M_UTF8);
  // Five UTF-8 bytes were stored as three units, and each fits one Latin-1 byte.
  EXPECT_STREQ("\xE9t\xE9", sixteen.data(MEncoding::M_LATIN_1, &count));
  EXPECT_EQ(3u, count);
  const MWString asWide = sixteen.getAsWString();
  EXPECT_EQ(3u, asWide.numChars());
  EXPECT_EQ(0xE9, asWide.data()[0]);
  EXPECT_EQ("\xC3\xA9t\xC3\xA9", str(static_cast<MBasicString>(sixteen)));
}

// UTF-8 of Latin-1 bytes, worked out by hand.
std::string latin1ToUtf8(const std::string& latin1) {
  std::string out;
  // The loop variable has to be unsigned, or bytes above 127 would be negative and take the ASCII
  // branch. For 0xE9, the shift gives 3 and so 0xC3, and the low six bits give 0x29 and so 0xA9.
  for (unsigned char b : latin1) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Texts of every length class, with bytes above 127, converted whole in both
// directions: Latin-1 text handed out in other code pages, and UTF-8 text stored as
// 16-bit text of the right length.
TEST_F(MStringDataTest, TextsOfAnyLengthConvertWhole) {
  for (unsigned int length : {0u, 1u, 15u, 16u, 17u, 255u, 256u, 300u, 1024u, 5000u}) {
    SCOPED_TRACE(length);
    std::string latin1;
    // The bytes run from 1 to 255, since a zero would end the text early. 37 shares no factor with
    // 255, so all 255 values turn up before the pattern repeats: 1, 38, 75 and so on.
    for (unsigned int i = 0; i < length; ++i) latin1 += static_cast<char>(1 + (i * 37) % 255);
    const std::string utf8 = latin1ToUtf8(latin1);
    std::u16string utf16(latin1.begin(), latin1.end());
    // Copying from a signed char extends the sign, turning 0xE9 into 0xFFE9; the cast keeps the
    // low byte and gives 0x00E9.
    for (char16_t& unit : utf16) unit = static_cast<unsigned char>(unit);

    MStringData stored(latin1.c_str(), nullptr);
    unsigned int count = 0;
    const char* asUtf8 = stored.data(MEncoding::M_UTF8, &count);
    ASSERT_NE(nullptr, asUtf8);
    EXPECT_EQ(utf8, std::string(asUtf8, count));
    const char* asWide = stored.wdata(nullptr, &count);
    ASSERT_NE(nullptr, asWide);
    EXPECT_EQ(2 * length, count);
    EXPECT_EQ(0, std::memcmp(utf16.data(), asWide, count));

    MStringData converted(utf8.c_str(), MEncoding::M_UTF8);
    EXPECT_EQ(length, converted.numChars());
    EXPECT_EQ(0, std::memcmp(utf16.data(), converted.wdata(nullptr, nullptr), 2 * length));
    // Equality is asked from both sides because the two values hold different bodies, one 16-bit
    // and one Latin-1.
    EXPECT_TRUE(converted.isEqual(&stored));
    EXPECT_TRUE(stored.isEqual(&converted));
  }
}

TEST_F(MStringDataTest, Equality) {
  const std::vector<unsigned short> ab = wide("ab");
  const std::vector<unsigned short> abc = wide("abc");
  MStringData latinAb("ab", nullptr);
  MStringData latinAbc("abc", nullptr);
  MStringData wideAb(ab.data(), nullptr);
  MStringData wideAbc(abc.data(), nullptr);
  // The vector from wide() dies with this statement, so the value must have taken a copy of the
  // units.
  MStringData wideAbd(wide("abd").data(), nullptr);
  MStringData utf8Ab("ab", MEncoding::M_UTF8);
  MInteger number(1);
  // A row refers to the values above rather than copying them, so they must outlive the table.
  struct Row {
    const char* name;
    const MStringData& left;
    const MData* right;
    bool equal;
  };
  const Row rows[] = {
      {"Latin-1 ab, 16-bit ab", latinAb, &wideAb, true},
      {"16-bit ab, Latin-1 ab", wideAb, &latinAb, true},
      {"16-bit ab, converted ab", wideAb, &utf8Ab, true},
      {"16-bit ab, 16-bit abc", wideAb, &wideAbc, false},
      {"16-bit abc, 16-bit ab", wideAbc, &wideAb, false},
      {"16-bit abc, 16-bit abd", wideAbc, &wideAbd, false},
      {"16-bit ab, Latin-1 abc", wideAb, &latinAbc, false},
      {"Latin-1 abc, 16-bit ab", latinAbc, &wideAb, false},
      {"Latin-1 ab, Latin-1 abc", latinAb, &latinAbc, false},
      {"itself", latinAb, &latinAb, true},
      {"an integer", latinAb, &number, false},
      {"null", latinAb, nullptr, false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.equal, row.left.isEqual(row.right)) << row.name;
  MStringData wideE("\xC3\xA9", MEncoding::M_UTF8);
  // The cast turns the temporary into something whose address can be taken; it lives until the
  // whole check is done.
  EXPECT_TRUE(wideE.isEqual(&static_cast<const MStringData&>(MStringData("\xE9", nullptr))));
}

TEST_F(MStringDataTest, TextForm) {
  EXPECT_EQ("\"\"", str(MStringData("", nullptr).toString()));
  EXPECT_EQ("\"abc\"", str(MStringData("abc", nullptr).toString()));
  const std::string kb(1024, 'k');
  const std::string whole = str(MStringData(kb.c_str(), nullptr).toString());
  // 1024 bytes is the longest text printed whole; the other two characters are the quotes.
  EXPECT_EQ(1026u, whole.size());
  EXPECT_EQ("\"" + kb + "\"", whole);
  const std::string more(1025, 'm');
  // One byte more and the text is cut to its first 255 characters, followed by three dots inside
  // the closing quote.
  EXPECT_EQ("\"" + std::string(255, 'm') + "...\"", str(MStringData(more.c_str(), nullptr).toString()));

  // 513 units are 1026 bytes: cut, though the UTF-8 form has only 513 bytes.
  std::vector<unsigned short> units(513, 'w');
  units.push_back(0);
  const std::string cut = str(MStringData(units.data(), nullptr).toString());
  // One quote, 255 characters, three dots and one quote make 260.
  EXPECT_EQ(260u, cut.size());
  EXPECT_EQ("\"" + std::string(255, 'w') + "...\"", cut);
  EXPECT_EQ("\"h\xC3\xA9\"", str(MStringData("h\xC3\xA9", MEncoding::M_UTF8).toString()));
}

TEST_F(MStringDataTest, Errors) {
  struct Row {
    const char* name;
    void (*call)();
    const char* code;
    const char* description;
  };
  // The casts pick the 8-bit or the 16-bit constructor, since a bare null would fit both. The
  // parameter name in the description shows which one refused. An unknown code page raises an
  // error here, whereas data() answers it with null.
  const Row rows[] = {
      {"null 8-bit", [] { MStringData(static_cast<const char*>(nullptr), nullptr); }, "YXSDKC-0079",
       "NULL parameter passed: szSource"},
      {"null 16-bit", [] { MStringData(static_cast<const unsigned short*>(nullptr), nullptr); }, "YXSDKC-0079",
       "NULL parameter passed: uSource"},
      {"unknown code page", [] { MStringData("abc", "no-such-code-page"); }, "YXSDKC-0129",
       "Failed to convert type to UTF-16BE - Unsupported conversion"},
      {"int of a string", [] { MStringData("5", nullptr).getAsInt(); }, "YXSDKC-0126", "Incorrect data type used: int"},
  };
  for (const Row& row : rows) {
    try {
      row.call();
      // Reached only when the call returns normally, so a missing error is reported instead of
      // passing unnoticed.
      ADD_FAILURE() << row.name << ": no error";
    } catch (const MException& e) {
      EXPECT_EQ(row.code, str(e.getErrorCode())) << row.name;
      EXPECT_EQ(row.description, str(e.getDescription(0))) << row.name;
    }
  }
}

TEST_F(MStringDataTest, AssigningOwnTextOrPartOfItKeepsIt) {
  // The lengths lie around the tier limits, so taking a tail also moves the text between tiers:
  // 256 goes from heap to pooled, and 64 from pooled to inline.
  for (unsigned int length : {10u, 63u, 64u, 200u, 255u, 256u, 3000u}) {
    SCOPED_TRACE(length);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    MStringData value(text.c_str(), nullptr);
    // The source points into the value's own storage, so the old text may not be released or
    // overwritten before it has been copied.
    value = value.data();
    EXPECT_EQ(text, value.data());
    // A tail of its own text, whatever tier it moves to.
    value = value.data() + length / 2;
    EXPECT_EQ(text.substr(length / 2), value.data());
    // An odd length keeps the larger half: 63 - 31 = 32.
    EXPECT_EQ(length - length / 2, value.numBytes());
    MStringData& self = value;
    value = self;
    EXPECT_EQ(text.substr(length / 2), value.data());
  }
}

TEST_F(MStringDataTest, Assignments) {
  MStringData value("abc", nullptr);
  // A zero character means empty text, not a text of one zero byte.
  value = '\0';
  EXPECT_EQ(0u, value.numBytes());
  EXPECT_EQ(MEncoding::M_ASCII, value.getEncoding());
  value = 'z';
  EXPECT_STREQ("z", value.data());
  EXPECT_THROW(value = static_cast<const char*>(nullptr), MException);
  // The refused null must leave the earlier text in place.
  EXPECT_STREQ("z", value.data());

  const std::vector<unsigned short> units = wide("sixteen");
  // The value changes from a Latin-1 body to a 16-bit one; the next assignment replaces 16-bit
  // text with 16-bit text, and the one after goes back to Latin-1.
  value = MWString(units.data());
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, value.getEncoding());
  EXPECT_EQ("sixteen", str(value.getAsString()));
  value = MWString(wide("again").data());
  EXPECT_EQ("again", str(value.getAsString()));
  value = "latin";
  EXPECT_EQ(MEncoding::M_ASCII, value.getEncoding());
  value = MBasicString("basic");
  EXPECT_STREQ("basic", value.data());
  value = '\0';
  EXPECT_STREQ("", value.data());

  MStringData sixteen(units.data(), nullptr);
  value = sixteen;
  EXPECT_TRUE(value.isEqual(&sixteen));
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, value.getEncoding());
  sixteen = MBasicString("to latin");
  EXPECT_EQ(MEncoding::M_ASCII, sixteen.getEncoding());
  EXPECT_STREQ("to latin", sixteen.data());
}

TEST_F(MStringDataTest, CopiesCloneAndConform) {
  MStringData sixteen("\xE2\x98\xBA smile", MEncoding::M_UTF8);
  // clone hands over a new object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<MData> deep(sixteen.clone(1));
  std::unique_ptr<MData> shallow(sixteen.clone(0));
  const MStringData* copy = MStringData::downCast(deep.get());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(MEncoding::M_PLATFORM_UNICODE, copy->getEncoding());
  EXPECT_EQ(0, std::memcmp(sixteen.wdata(), copy->wdata(), sixteen.numBytes()));
  EXPECT_TRUE(deep->isEqual(shallow.get()));
  MStringData latin("plain", nullptr);
  MStringData latinCopy(latin);
  EXPECT_EQ(MEncoding::M_ASCII, latinCopy.getEncoding());
  EXPECT_TRUE(latin.isEqual(&latinCopy));

  EXPECT_TRUE(latin.conformType(P::m_any));
  EXPECT_TRUE(latin.conformType(P::m_string));
  EXPECT_FALSE(latin.conformType(P::m_i4));
  EXPECT_FALSE(latin.conformType(nullptr));
}

TEST_F(MStringDataTest, MultiThreadedApplicationsLockThePools) {
  // The strategy is global to the process, so it is saved here and put back at the end.
  const unsigned int saved = MMutex::s_uiLockingStrategy;
  MLockable* before = MFixedMemoryPoolInspector::lock(*getLatin1Pool());
  MMutex::s_uiLockingStrategy = 1;
  // Setting the strategy is not enough by itself; this call makes the pools take it up, which
  // shows as a different lock pointer.
  MSDImpl_Latin1::UpdateThreadingStrategy();
  EXPECT_NE(before, MFixedMemoryPoolInspector::lock(*getLatin1Pool()));
  // 100 characters need a pooled buffer, so making the value uses the pools while the new lock is
  // in place.
  MStringData value(std::string(100, 'p').c_str(), nullptr);
  EXPECT_EQ(100u, value.numBytes());
  // The old strategy must be back before the update call, which applies the current one. The
  // checks above are EXPECTs and carry on after a failure, so these two lines still run.
  MMutex::s_uiLockingStrategy = saved;
  MSDImpl_Latin1::UpdateThreadingStrategy();
}

}  // namespace
