// The value base as every kind shows it: type test, base conversions and paths, and
// the tracking record.
#include "data/MBool.h"
#include "data/MInteger.h"
#include "data/MReal.h"
#include "KovUtil/MException.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Copies the characters out, so the result stays usable after a temporary MBasicString is gone and
// comparisons with literals go by content.
std::string str(const MBasicString& s) { return s.c_str(); }

// The error a call raises, or a failure when it raises none.
MException raised(const std::function<void()>& call) {
  // An MException is caught by reference and returned as a copy for the caller to inspect. An
  // exception of another type is not caught here and ends the test.
  try {
    call();
  } catch (const MException& e) {
    return e;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a default MException
  // goes back and the caller's own expectations still run on it.
  ADD_FAILURE() << "no exception";
  return MException();
}

TEST(MData, ClassIdsAndNames) {
  MBool b(1);
  MInteger i(5);
  MReal r(1.5);
  EXPECT_EQ(3u, b.getClassID());
  EXPECT_EQ(9u, i.getClassID());
  EXPECT_EQ(11u, r.getClassID());
  EXPECT_STREQ("MBool", b.getClassName());
  EXPECT_STREQ("MInteger", i.getClassName());
  EXPECT_STREQ("MReal", r.getClassName());
  // Unlike the EXPECT_STREQ lines above, this compares two pointers: getClassName must return the
  // constant itself, not merely equal text, because instanceOf tells types apart by address.
  EXPECT_EQ(MBool::s_pcClassName, b.getClassName());
  EXPECT_STREQ("MData", MData::s_pcClassName);
  EXPECT_EQ(".[", str(MData::PathTokenList));
}

TEST(MData, TypeTestIsByAddressOfTheConstant) {
  MInteger i(5);
  MData* value = &i;
  EXPECT_TRUE(value->instanceOf(MData::s_pcClassName));
  EXPECT_TRUE(value->instanceOf(MInteger::s_pcClassName));
  EXPECT_FALSE(value->instanceOf(MBool::s_pcClassName));
  // The copy has the same characters at another address, so a true answer on the next line would
  // mean that the type test had started to compare text.
  const std::string copy(MData::s_pcClassName);
  EXPECT_FALSE(value->instanceOf(copy.c_str()));
  EXPECT_FALSE(value->instanceOf(MObject::s_pcClassName));

  // Null comes back as null, and a value of the wrong kind also gives null instead of an error, so
  // the result of downCast has to be checked before use.
  EXPECT_EQ(nullptr, MData::downCast(static_cast<MData*>(nullptr)));
  EXPECT_EQ(value, MData::downCast(value));
  EXPECT_EQ(nullptr, MBool::downCast(value));
  EXPECT_EQ(&i, MInteger::downCast(value));
  const MData* constValue = value;
  EXPECT_EQ(&i, MInteger::downCast(constValue));
  EXPECT_EQ(nullptr, MReal::downCast(constValue));
}

TEST(MData, BaseConversionsRaiseBadTypeNamingTheType) {
  MBool b(1);
  MInteger i(5);
  MReal r(1.5);
  // `detail` is the type name that ends the message: "int" gives "Incorrect data type used: int".
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* detail;
  };
  // The lambdas hold b, i and r by reference, so the table must not outlive them. The rows pair a
  // kind with a conversion it does not offer.
  const Row rows[] = {
      {"int of bool", [&] { b.getAsInt(); }, "int"},
      {"char of bool", [&] { b.getAsChar(); }, "char"},
      {"uchar of bool", [&] { b.getAsUChar(); }, "unsigned char"},
      {"boolean of integer", [&] { i.getAsBoolean(); }, "Mboolean"},
      {"double of integer", [&] { i.getAsDouble(); }, "double"},
      {"float of integer", [&] { i.getAsFloat(); }, "float"},
      {"int of real", [&] { r.getAsInt(); }, "int"},
      {"ulong of real", [&] { r.getAsULong(); }, "unsigned long"},
      {"ushort of bool", [&] { b.getAsUShort(); }, "unsigned short"},
      {"short of real", [&] { r.getAsShort(); }, "short"},
      {"long of bool", [&] { b.getAsLong(); }, "long"},
      {"uint of real", [&] { r.getAsUInt(); }, "unsigned int"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MException e = raised(row.call);
    EXPECT_EQ("YXSDKC-0126", str(e.getErrorCode()));
    EXPECT_EQ("Marshaller", str(e.getCategory()));
    EXPECT_EQ("errorRole", str(e.getRole()));
    EXPECT_EQ(std::string("Incorrect data type used: ") + row.detail, str(e.getDescription(0)));
    // The file name shows that the error came from the base class's conversion and not from code
    // of the kind itself.
    EXPECT_EQ("S/MData", str(e.getFileName()));
  }
}

TEST(MData, ConversionOperatorsGoThroughTheVirtualConversions) {
  // The value 2, not 1, shows that the stored number comes back as it is and is not reduced to 0
  // or 1.
  MBool b(2);
  const MData& value = b;
  EXPECT_EQ(2, static_cast<unsigned char>(value));  // getAsBoolean, not getAsUChar
  EXPECT_THROW(b.getAsUChar(), MException);
  MInteger i(300);
  const MData& number = i;
  EXPECT_EQ(300, static_cast<int>(number));
  // 300 does not fit in eight bits, and 300 - 256 leaves 44. The narrowing raises no error.
  EXPECT_EQ(44, static_cast<char>(number));
  // The operator exists for this kind too, but it ends in getAsDouble, which MInteger leaves to
  // the base, so it raises. The outer cast to void drops the unused result.
  EXPECT_THROW(static_cast<void>(static_cast<double>(number)), MException);
  MReal r(2.5);
  EXPECT_DOUBLE_EQ(2.5, static_cast<double>(static_cast<const MData&>(r)));
}

TEST(MData, ScalarPaths) {
  MBool b(1);
  // An empty path names the value itself, whatever the second argument. A scalar has no
  // attributes, so a name such as "a" is refused.
  EXPECT_EQ(&b, b.get("", 1));
  EXPECT_EQ(&b, b.get("", 0));
  const MException e = raised([&] { b.get("a", 1); });
  EXPECT_EQ("YXSDKC-0088", str(e.getErrorCode()));
  EXPECT_EQ("The Attribute is not defined in this class: a", str(e.getDescription(0)));
  EXPECT_EQ("S/MData", str(e.getFileName()));
}

TEST(MData, GetAsStringIsTheTextForm) {
  MBool b(1);
  MInteger i(5);
  MReal r(1.5f);
  const MData* values[] = {&b, &i, &r};
  for (const MData* v : values) EXPECT_EQ(str(v->toString()), str(v->getAsString()));
}

TEST(MData, TrackingRecordIsMadeOnceAndCopiedOut) {
  MInteger i(5);
  // Kept as a std::string, so the second request is compared with the text of the first. A record
  // made anew at each call would give another id.
  const std::string first = str(i.getTrackingInfo().getTrackingId());
  EXPECT_EQ(29u, first.size());
  EXPECT_EQ(first, str(i.getTrackingInfo().getTrackingId()));

  MTrackingInfo given("G");
  given.addApplicationInfo("A");
  i.setTrackingInfo(given);
  given.addApplicationInfo("later");  // the value holds its own copy
  // The text is the id and then the application entry, set off by '#'. "later" is absent because
  // it was added after the record was handed over.
  EXPECT_EQ("#G#A#", str(i.getTrackingInfo().toString()));

  // Copies of scalars start without a record.
  MInteger copy(i);
  std::unique_ptr<MData> cloned(i.clone(1));
  // i now has the id "G", so a copy that took the record along would show "G" here. The last check
  // also rules out one new record shared by the copy and the clone.
  EXPECT_NE("G", str(copy.getTrackingInfo().getTrackingId()));
  EXPECT_NE("G", str(cloned->getTrackingInfo().getTrackingId()));
  EXPECT_NE(str(copy.getTrackingInfo().getTrackingId()), str(cloned->getTrackingInfo().getTrackingId()));
}

TEST(MData, NoKindEqualsNullOrAnotherKind) {
  // All three hold one, so the pairs differ in kind and not in number.
  MBool b(1);
  MInteger i(1);
  MReal r(1.0);
  const MData* values[] = {&b, &i, &r};
  for (const MData* v : values) {
    EXPECT_FALSE(v->isEqual(nullptr));
    // Pointer identity gives the expected answer: of the nine pairs, the three that match a value
    // with itself are equal and the other six are not.
    for (const MData* w : values) EXPECT_EQ(v == w, v->isEqual(w)) << v->getClassName() << w->getClassName();
  }
}

}  // namespace
