/*
 * Exercises the static string conversions that turn class names and folder paths into forms an XML
 * schema can hold, and back again. Names are escaped with words between underscores and paths with
 * percent codes, each through its own pair of functions. The caller supplies the output buffer,
 * and tables pair each input with the wanted result.
 */
#include "metadata/MXmlSchemaUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The buffer starts out holding the second argument because mangle keeps or drops that text
// depending on how the name begins.
std::string mangled(const char* name, const char* before = "") {
  MBasicString out(before);
  MXmlSchemaUtil::mangle(name, out);
  return out.c_str();
}

std::string unmangled(const char* name) {
  MBasicString out;
  MXmlSchemaUtil::unmangle(name, out);
  return out.c_str();
}

TEST(MXmlSchemaUtil, Mangle) {
  struct Row {
    const char* name;
    const char* before;
    const char* want;
  };
  // A start that is not a letter gets one extra underscore, and an underscore in the name is
  // doubled, so _a ends up with three in front. A tab has no word and becomes its four-digit code,
  // _x0009_.
  const Row rows[] = {
      {"Order Id", "", "Order_sp_Id"},
      {"1st", "", "_1st"},
      {"^closure^", "", "__caret_closure_caret_"},
      {"_a", "", "___a"},
      {"a_b", "", "a__b"},
      {"a:b", "", "a_colon_b"},
      {"x-y.z", "", "x-y.z"},
      {"-a", "", "_-a"},
      {"Ab", "X", "XAb"},  // a letter start appends
      {"9", "X", "_9"},    // any other start replaces
      {"", "X", "X"},
      {"a\tb", "", "a_x0009_b"},
      {"a\xE9", "", "a_x00E9_"},
      {"a\x7F", "", "a_x007F_"},
      {"a~{|}`", "", "a_tilde__lcub__verbar__rcub__grave_"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.want, mangled(r.name, r.before)) << r.name;
}

TEST(MXmlSchemaUtil, Unmangle) {
  struct Row {
    const char* name;
    const char* want;
  };
  // A word counts only between two underscores, and its letter case does not matter. Both caret
  // and carat lead to the same character.
  const Row rows[] = {
      {"__caret_closure_caret_", "^closure^"},
      {"Order_sp_Id", "Order Id"},
      {"a_SP_b", "a b"},
      {"a_carat_b", "a^b"},
      {"a_foo_b", "a_foo_b"},  // unknown word: unchanged
      {"a_b", "a_b"},          // no closing underscore
      {"a_sp", "a_sp"},
      {"a_", "a_"},
      {"_x0009_", "_x0009_"},  // hexadecimal escapes are never decoded
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(r.want, unmangled(r.name)) << r.name;
}

TEST(MXmlSchemaUtil, EveryPrintableNameRoundTrips) {
  std::string all;
  // Codes 32 to 126 are the printable ASCII characters. Others are left out because their
  // hexadecimal escapes would not come back.
  for (int c = 32; c < 127; ++c) all += static_cast<char>(c);
  const char* names[] = {"1st", "^closure^", "_a", "Order Id", "a__b", "__", "_", all.c_str()};
  for (const char* name : names) {
    MBasicString m, back;
    MXmlSchemaUtil::mangle(name, m);
    MXmlSchemaUtil::unmangle(m, back);
    EXPECT_STREQ(name, back.c_str()) << m.c_str();
  }
}

TEST(MXmlSchemaUtil, NamespacePaths) {
  MBasicString escaped;
  MXmlSchemaUtil::mangleNamespace("/a b/{c}", escaped);
  EXPECT_STREQ("/a b/%7Bc%7D", escaped.c_str());
  MBasicString all;
  // The percent sign is itself escaped, to %25, so a literal one cannot be taken for the start of
  // an escape on the way back.
  MXmlSchemaUtil::mangleNamespace("%<>\"{}|\\^`", all);
  EXPECT_STREQ("%25%3C%3E%22%7B%7D%7C%5C%5E%60", all.c_str());

  struct Row {
    const char* path;
    const char* want;
  };
  // An escape cut short by the end of the path loses its percent sign but keeps the digit after
  // it.
  const Row rows[] = {
      {"/a b/%7Bc%7D", "/a b/{c}"},
      {"ab%4", "ab4"},
      {"ab%", "ab"},
      {"%25%3c", "%<"},
      {"a%G1b", "a%G1b"},  // not an escape: kept as it stands
  };
  for (const Row& r : rows) {
    MBasicString out;
    MXmlSchemaUtil::unmangleNamespace(r.path, out);
    EXPECT_STREQ(r.want, out.c_str()) << r.path;
  }
}

TEST(MXmlSchemaUtil, FolderPrefixesAndObjectTypes) {
  // The folder word may stand anywhere in the path, and where two occur, union or sequence wins
  // over class.
  EXPECT_EQ(2, MXmlSchemaUtil::getYxObjectType("/x/union/y/class/z"));
  EXPECT_EQ(1, MXmlSchemaUtil::getYxObjectType("/kovra/public/class/yx/A"));
  EXPECT_EQ(3, MXmlSchemaUtil::getYxObjectType("/kovra/public/sequence/yx/class/A"));
  EXPECT_EQ(0, MXmlSchemaUtil::getYxObjectType("/tmp/x"));

  struct Row {
    const char* path;
    const char* want;
  };
  const Row rows[] = {
      {"/kovra/public/class/yx/Shop/Order", "/yx/Shop/Order"},
      {"/kovra/public/union/yx/Shop/Pay", "/yx/Shop/Pay"},
      {"/kovra/public/sequence/yx/class/yx/Shop/sequence[Line]", "/yx/Shop/sequence[Line]"},
      {"/kovra/public/sequence/yx/union/yx/Shop/sequence[Pay]", "/yx/Shop/sequence[Pay]"},
      {"/other/sequence/x", "/other/sequence/x"},
      {"/tmp/x", "/tmp/x"},
      {"/class/", ""},  // shorter than the prefix it cuts
  };
  for (const Row& r : rows) {
    // The old content shows that the result replaces what the buffer held, even when that result
    // is empty.
    MBasicString out("stale");
    MXmlSchemaUtil::yx2xsdNamespace(r.path, out);
    EXPECT_STREQ(r.want, out.c_str()) << r.path;
  }
}

TEST(MXmlSchemaUtil, BaseXsdTypes) {
  EXPECT_STREQ("yx:i1", MXmlSchemaUtil::getBaseXsdType(54).c_str());
  EXPECT_STREQ("yx:i1", MXmlSchemaUtil::getBaseXsdType(42).c_str());
  EXPECT_STREQ("yx:classType", MXmlSchemaUtil::getBaseXsdType(32).c_str());
  EXPECT_STREQ("yx:unionType", MXmlSchemaUtil::getBaseXsdType(41).c_str());
  EXPECT_STREQ("xsd:anyType", MXmlSchemaUtil::getBaseXsdType(57).c_str());
  EXPECT_STREQ("yx:assocList", MXmlSchemaUtil::getBaseXsdType(63).c_str());
  EXPECT_STREQ("", MXmlSchemaUtil::getBaseXsdType(33).c_str());
  EXPECT_STREQ("", MXmlSchemaUtil::getBaseXsdType(64).c_str());
}

}  // namespace
