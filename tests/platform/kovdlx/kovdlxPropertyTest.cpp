/*
 * Checks typed message properties: which stored types can be read as a short or as text, what
 * setting a name again does, and how the names are listed. A table drives the conversion test,
 * where each row stores one property on a fresh message and the test reads it back both ways. The
 * listing tests take an enumeration from a message and step through it. The enumeration is an
 * object of its own, which has to be destroyed separately from the message.
 */
#include "kovdlxTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// One row of the conversion table: how to store a value, and what reading it as a short and as
// text must then give. There is no status for the text read, since it succeeds for each row.
struct ConversionCase {
  const char* what;
  std::function<kovdlx_status(__kovdlxMsg*)> set;  // sets property "p"
  kovdlx_status shortStatus;
  short shortValue;  // when shortStatus is KOVDLX_OK
  const char* text;
};

// The stored type decides before the value does. Bytes and shorts read as a short, while an int is
// refused with KOVDLX_CONVERSION_FAILED even when it is 2. Text is parsed, and text that is no
// whole number from -32768 to 32767 gives KOVDLX_NUMBER_FORMAT, so "32768" fails by one. The list
// is built on the first call and lives until the program ends, so the reference stays valid.
const std::vector<ConversionCase>& conversionCases() {
  static const std::vector<ConversionCase> cases = {
      {"boolean true", [](__kovdlxMsg* m) { return kovdlxMsg_SetBooleanProperty(m, "p", KOVDLX_TRUE); },
       KOVDLX_CONVERSION_FAILED, 0, "true"},
      {"boolean from any non-zero", [](__kovdlxMsg* m) { return kovdlxMsg_SetBooleanProperty(m, "p", 7); },
       KOVDLX_CONVERSION_FAILED, 0, "true"},
      {"boolean false", [](__kovdlxMsg* m) { return kovdlxMsg_SetBooleanProperty(m, "p", KOVDLX_FALSE); },
       KOVDLX_CONVERSION_FAILED, 0, "false"},
      {"byte", [](__kovdlxMsg* m) { return kovdlxMsg_SetByteProperty(m, "p", static_cast<char>(-5)); },
       KOVDLX_OK, -5, "-5"},
      {"short", [](__kovdlxMsg* m) { return kovdlxMsg_SetShortProperty(m, "p", -32768); },
       KOVDLX_OK, -32768, "-32768"},
      {"int, even a small one", [](__kovdlxMsg* m) { return kovdlxMsg_SetIntProperty(m, "p", 2); },
       KOVDLX_CONVERSION_FAILED, 0, "2"},
      {"long -1", [](__kovdlxMsg* m) { return kovdlxMsg_SetLongProperty(m, "p", -1LL); },
       KOVDLX_CONVERSION_FAILED, 0, "-1"},
      {"long beyond 32 bits", [](__kovdlxMsg* m) { return kovdlxMsg_SetLongProperty(m, "p", 1LL << 40); },
       KOVDLX_CONVERSION_FAILED, 0, "1099511627776"},
      {"float", [](__kovdlxMsg* m) { return kovdlxMsg_SetFloatProperty(m, "p", 1.5f); },
       KOVDLX_CONVERSION_FAILED, 0, "1.5"},
      {"double", [](__kovdlxMsg* m) { return kovdlxMsg_SetDoubleProperty(m, "p", 0.1); },
       KOVDLX_CONVERSION_FAILED, 0, "0.1"},
      {"text \"2\"", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "2"); },
       KOVDLX_OK, 2, "2"},
      {"text with plus sign", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "+3"); },
       KOVDLX_OK, 3, "+3"},
      {"text at the short minimum", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "-32768"); },
       KOVDLX_OK, -32768, "-32768"},
      {"text above the short range", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "32768"); },
       KOVDLX_NUMBER_FORMAT, 0, "32768"},
      {"text with a blank", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", " 2"); },
       KOVDLX_NUMBER_FORMAT, 0, " 2"},
      {"text with trailing junk", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "2x"); },
       KOVDLX_NUMBER_FORMAT, 0, "2x"},
      {"text of a real", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "2.0"); },
       KOVDLX_NUMBER_FORMAT, 0, "2.0"},
      {"hexadecimal text", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "0x10"); },
       KOVDLX_NUMBER_FORMAT, 0, "0x10"},
      {"two signs", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "+-1"); },
       KOVDLX_NUMBER_FORMAT, 0, "+-1"},
      {"sign alone", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", "-"); },
       KOVDLX_NUMBER_FORMAT, 0, "-"},
      {"empty text", [](__kovdlxMsg* m) { return kovdlxMsg_SetStringProperty(m, "p", ""); },
       KOVDLX_NUMBER_FORMAT, 0, ""},
  };
  return cases;
}

}  // namespace

TEST(KovdlxProperty, ReadsFollowTheJmsConversionRules) {
  for (const ConversionCase& c : conversionCases()) {
    SCOPED_TRACE(c.what);
    // A fresh message for each row keeps a property left by one row from answering for the next.
    OwnedMsg m;
    ASSERT_EQ(KOVDLX_OK, c.set(m));
    // No row expects 1234, so finding it afterwards shows that the output was not touched.
    short value = 1234;
    EXPECT_EQ(c.shortStatus, kovdlxMsg_GetShortProperty(m, "p", &value));
    // A refused read leaves the output as it was.
    EXPECT_EQ(c.shortStatus == KOVDLX_OK ? c.shortValue : 1234, value);
    // Text comes back as it was stored, not normalised: "+3" keeps its sign and " 2" its blank,
    // even where the short read parses or refuses it.
    EXPECT_EQ(c.text, stringProperty(m, "p"));
  }
}

TEST(KovdlxProperty, RealsReadAsTextThatReadsBackExactly) {
  // A message copied by way of text properties must keep its numbers.
  for (double d : {0.1, -2.5e-300, 1e300, 123456789.123456789, 1.0 / 3}) {
    OwnedMsg m;
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetDoubleProperty(m, "d", d));
    // Equality is exact on purpose. A double can need 17 significant digits to survive the trip
    // through text, as 1.0 / 3 may, yet the table above wants plain "0.1" for 0.1, so a fixed 17
    // digits would not do.
    EXPECT_EQ(d, std::strtod(stringProperty(m, "d").c_str(), nullptr)) << d;
  }
  // 16777217 is 2^24 + 1, which a float cannot hold, so that literal is already 16777216 before it
  // is stored.
  for (float f : {0.1f, 3.4e38f, -1.17549435e-38f, 16777217.0f, 1.0f / 3}) {
    OwnedMsg m;
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetFloatProperty(m, "f", f));
    // Parsed with strtof and not strtod: the double nearest to 0.1 differs from 0.1f, so a
    // comparison in double would fail for a correct text.
    EXPECT_EQ(f, std::strtof(stringProperty(m, "f").c_str(), nullptr)) << f;
  }
}

TEST(KovdlxProperty, AbsentPropertyIsNotFound) {
  OwnedMsg m;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetShortProperty(m, "yx_type", 2));
  short s = 9;
  EXPECT_EQ(KOVDLX_NOT_FOUND, kovdlxMsg_GetShortProperty(m, "yx_encoding", &s));
  // For an absent name the short read leaves its output alone, while the text read below sets its
  // pointer to null.
  EXPECT_EQ(9, s);
  const char* text = "stale";
  EXPECT_EQ(KOVDLX_NOT_FOUND, kovdlxMsg_GetStringProperty(m, "YX_TYPE", &text));  // names are exact
  EXPECT_EQ(nullptr, text);
}

// One name goes from short to text to int to long. After each change the reads must follow the
// newest type, with nothing left of the one before.
TEST(KovdlxProperty, SettingReplacesWhateverTypeWasThere) {
  OwnedMsg m;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetShortProperty(m, "yx_type", 2));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(m, "yx_type", "2"));  // as a copy re-sets it
  short s = 0;
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetShortProperty(m, "yx_type", &s));
  EXPECT_EQ(2, s);
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetIntProperty(m, "yx_type", 2));
  // The value is still 2, but it is now stored as an int, so the same read that worked for the
  // text "2" is refused.
  EXPECT_EQ(KOVDLX_CONVERSION_FAILED, kovdlxMsg_GetShortProperty(m, "yx_type", &s));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetLongProperty(m, "yx_type", -1));
  EXPECT_EQ("-1", stringProperty(m, "yx_type"));
}

namespace {

// Collects the names that are left, copying each into a string. The end is KOVDLX_OK with a null
// name, so both parts of the loop condition are needed: the status stops it on an error, the null
// at the end. The walk uses the enumeration up, so a second call would return an empty list.
std::vector<std::string> names(__kovdlxMsgEnum* e) {
  std::vector<std::string> out;
  const char* name = nullptr;
  while (kovdlxMsgEnum_GetNextName(e, &name) == KOVDLX_OK && name != nullptr) out.push_back(name);
  return out;
}

}  // namespace

TEST(KovdlxProperty, NamesComeInTheOrderFirstSetAndEndWithNoName) {
  OwnedMsg m;
  __kovdlxMsgEnum* e = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetPropertyNames(m, &e));
  const char* name = "stale";
  EXPECT_EQ(KOVDLX_OK, kovdlxMsgEnum_GetNextName(e, &name));  // no properties: the end at once
  EXPECT_EQ(nullptr, name);
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgEnum_Destroy(e));

  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetShortProperty(m, "yx_type", 2));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(m, "yx_tracking", "G"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(m, "yx_tracking_info_1", "A"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(m, "yx_type", "2"));  // keeps its place
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetPropertyNames(m, &e));
  // yx_type was set twice but is listed once, in its first place, although its type changed from
  // short to text.
  EXPECT_EQ((std::vector<std::string>{"yx_type", "yx_tracking", "yx_tracking_info_1"}), names(e));
  for (int i = 0; i < 2; ++i) {  // past the end stays at the end
    name = "stale";
    EXPECT_EQ(KOVDLX_OK, kovdlxMsgEnum_GetNextName(e, &name));
    EXPECT_EQ(nullptr, name);
  }
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgEnum_Destroy(e));
}

TEST(KovdlxProperty, EnumerationIsASnapshotThatOutlivesTheMessage) {
  // Allocated by hand so that the test can choose the moment the message is destroyed, while the
  // enumeration is still in use.
  auto* m = new OwnedMsg;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetIntProperty(*m, "a", 1));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetIntProperty(*m, "b", 2));
  __kovdlxMsgEnum* e = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetPropertyNames(*m, &e));
  const char* first = nullptr;
  // Takes "a" from the walk and keeps the bare pointer, to be read again once the message is gone.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgEnum_GetNextName(e, &first));

  // Copying every property onto the message it enumerates, as a copy step does, and
  // then destroying the message, leaves the walk and the names it gave intact.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(*m, "c", "3"));
  // A hundred more properties make it likely that the message's storage has to grow, which would
  // expose an enumeration that pointed into it.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(*m, ("x" + std::to_string(i)).c_str(), "v"));
  }
  delete m;
  // The text is still readable after the delete, so the names must not live in the message.
  EXPECT_STREQ("a", first);
  // Only "b" is left: "a" was taken before, and "c" and the "x" names were set after the snapshot.
  EXPECT_EQ((std::vector<std::string>{"b"}), names(e));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgEnum_Destroy(e));
}
