// The XML writer's scalar texts against the library's own formatting and escaping, value
// by value, and documents written one after another on one thread.
#include "KovUtil/MStrUtil.h"
#include "data/MAssocList.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "message/MDataXmlDeserializer.h"
#include "message/MDataXmlSerializer.h"
#include "message/MTree.h"
#include "message/MessageTestSupport.h"
#include "metadata/MClassRegistry.h"
#include "metadata/SchemaModelBuilder.h"
#include "metadata/XsdTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using msgtest::raisedBy;
using msgtest::str;

// Elements of this class's document close with ns:Holder, the last part of this path.
const char* const kHolder = "/kovra/public/class/yx/Numbers/Holder";
const char* const kTexts = "/kovra/public/sequence/yx/class/yx/Numbers/sequence[string]";

// Writes values through the registry's default XML writer and compares the resulting text. Each
// call of write uses its own clone of that writer, so documents share only what the writers of one
// thread share, and elementText cuts one attribute's text out of such a document.
class XmlWriterTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    m_registry.setDefaultDataXmlSerializer(&m_writer);
    m_registry.setDefaultDataXmlDeserializer(&m_reader);
    schema_model::ModelBuilder model(m_registry, *m_app.getXsdRegistry());
    // Each pair is an attribute name and its type. The two can differ, as in u1 of type ui1, and
    // the tests look elements up by the attribute name.
    model.modeledClass(kHolder, "",
                       {{"r8", "r8"}, {"r4", "r4"}, {"i1", "i1"}, {"i2", "i2"}, {"i4", "i4"}, {"i8", "i8"},
                        {"u1", "ui1"}, {"u2", "ui2"}, {"u4", "ui4"}, {"u8", "ui8"}, {"text", "string"},
                        {"more", "string"}});
    model.sequenceClass(kTexts, "/kovra/public/scalar/yx/string", 0);
    m_registry.sync();
    m_registry.syncInheritance();
  }

  // An error raised by serialize passes through to the caller, which the test of a broken document
  // relies on. The text is copied out by its length before the tree that supplied it goes.
  std::string write(const MData& value) {
    std::unique_ptr<MDataSerializer> writer(m_registry.getDataSerializerByMessageFormat(M_XMLQV_MESSAGE_FORMAT)->clone());
    writer->setClassRegistry(&m_registry);
    MTree tree(M_XMLQV_MESSAGE_FORMAT);
    writer->serialize(&value, tree);
    const char* text = nullptr;
    unsigned length = 0;
    if (!tree.getTextBody(text, length)) return "<no text body>";
    return std::string(text, length);
  }

  // The text of the one element `name` of the document written for `record`.
  std::string elementText(const MInstance& record, const std::string& name) {
    // Gives the characters between the first opening and the first closing tag. For <i4>7</i4>
    // found at 0, the closing tag is at 5 and the opening one is 4 long, so 5 - 0 - 4 = 1
    // character, "7", is taken. An absent or self-closed element gives the marker text instead of
    // an empty string, so the two cannot be confused.
    const std::string document = write(record);
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const size_t start = document.find(open);
    const size_t end = document.find(close);
    if (start == std::string::npos || end == std::string::npos || end < start) return "<no element " + name + ">";
    return document.substr(start + open.size(), end - start - open.size());
  }

  XsdTestApp m_app;
  MDataXmlSerializer m_writer;
  MDataXmlDeserializer m_reader;
  // Declared last, so it is built after the application object it points to and destroyed before
  // that object and the two serializers handed to it in SetUp.
  MClassRegistry m_registry{&m_app};
};

// Reals are written as the C library's "%20.20G" (and "%12.12G" of a widened single)
// prints them: padded, exact to the last of the twenty digits, upper-case exponents, and
// non-finite values in its words.
TEST_F(XmlWriterTexts, RealsAsTheLibrarysFormatterPrintsThem) {
  // The values sit around the places where the G format changes shape. With twenty digits it turns
  // to an exponent from 1e20 upwards and below 1e-4, so 1e-4 is written out and 1e-5 is not.
  // 99999999999999999999.0 has no double of its own and is the same value as 1e20.
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 0.1,
                                 -1.0 / 3.0,
                                 12.5,
                                 1e20,
                                 1e21,
                                 123456789012345678901.0,
                                 99999999999999999999.0,
                                 9.999999999999999e22,
                                 1e-4,
                                 1e-5,
                                 5e-324,
                                 DBL_MIN,
                                 DBL_MAX,
                                 -DBL_MAX,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
  // The nearest single to 1e12 is 999999995904, which still fits twelve digits and prints without
  // an exponent; 1e13f needs thirteen and prints with one. 1e-45f becomes the smallest subnormal.
  std::vector<float> floats = {0.0f, -0.0f, 0.1f, 1.5f, 1e12f, 1e13f, 123456789012.0f, FLT_MIN, FLT_MAX,
                               1e-45f, std::numeric_limits<float>::infinity()};
  // The fixed seed makes every run test the same values, so a failure can be repeated.
  std::mt19937_64 bits(87);
  for (int i = 0; i < 400; ++i) {
    // One draw yields three values: all 64 bits read as a double, a decimal from -1000 to 1000 in
    // steps of 0.001, and the upper 32 bits read as a single. A remainder of 1012500, for example,
    // gives 12500 / 1000 = 12.5. Raw bit patterns can also be subnormal, infinite or NaN.
    const uint64_t pattern = bits();
    double d = 0;
    std::memcpy(&d, &pattern, sizeof(d));
    doubles.push_back(d);
    // Values of every size and of a few digits, as most data has.
    doubles.push_back(static_cast<double>(static_cast<int64_t>(pattern % 2000001) - 1000000) / 1000.0);
    const uint32_t small = static_cast<uint32_t>(pattern >> 32);
    float f = 0;
    std::memcpy(&f, &small, sizeof(f));
    floats.push_back(f);
  }
  for (const double value : doubles) {
    SCOPED_TRACE(MStrUtil::double2string_nozeros(value, 20, 20).c_str());
    MInstance record(&m_registry, kHolder);
    record.set("r8", MReal(value));
    // Comparing texts and not numbers tells -0 from 0 and lets a NaN match, which would never
    // equal itself as a number.
    EXPECT_EQ(str(MStrUtil::double2string_nozeros(value, 20, 20)), elementText(record, "r8"));
  }
  for (const float value : floats) {
    SCOPED_TRACE(MStrUtil::float2string_nozeros(value, 12, 12).c_str());
    MInstance record(&m_registry, kHolder);
    record.set("r4", MReal(value));
    EXPECT_EQ(str(MStrUtil::float2string_nozeros(value, 12, 12)), elementText(record, "r4"));
  }
}

// The unsigned maxima have every bit set, so a writer that took them as signed would print -1. The
// casts give each value the width of its attribute.
TEST_F(XmlWriterTexts, IntegersAtTheEndsOfTheirClasses) {
  const struct {
    const char* attribute;
    MInteger value;
    const char* text;
  } rows[] = {
      {"i1", MInteger(static_cast<char>(-128)), "-128"},
      {"i2", MInteger(static_cast<short>(-32768)), "-32768"},
      {"i4", MInteger(std::numeric_limits<int>::min()), "-2147483648"},
      {"i4", MInteger(0), "0"},
      {"i8", MInteger(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {"i8", MInteger(std::numeric_limits<long long>::max()), "9223372036854775807"},
      {"u1", MInteger(static_cast<unsigned char>(255)), "255"},
      {"u2", MInteger(static_cast<unsigned short>(65535)), "65535"},
      {"u4", MInteger(0u), "0"},
      {"u8", MInteger(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    MInstance record(&m_registry, kHolder);
    record.set(row.attribute, row.value);
    EXPECT_EQ(row.text, elementText(record, row.attribute));
  }
}

// Every byte but NUL, alone, in runs and at both ends of a text, is escaped as the
// library's escape does it.
TEST_F(XmlWriterTexts, TextIsEscapedAsTheLibraryEscapesIt) {
  std::string every;
  // The counter is an int because an unsigned char could never reach 256. NUL is left out since
  // the text is passed on through c_str(), which would end there.
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  const std::vector<std::string> texts = {every, "&starts", "ends<", "\x01", "plain text", "a&&b<<>>\"'\r\r",
                                          "caf\xe9 \x7f\x80\xff"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    MInstance record(&m_registry, kHolder);
    record.set("text", MStringData(MBasicString(text.c_str())));
    record.set("more", MStringData(MBasicString("")));
    EXPECT_EQ(str(MStrUtil::escapeXMLIllegalCharacters(text.c_str(), static_cast<unsigned>(text.size()))),
              elementText(record, "text"));
    // An empty string must still be written as an opening and a closing tag; a missing or
    // self-closed element would give elementText's marker and fail here.
    EXPECT_EQ("", elementText(record, "more"));
  }
}

// Documents written one after another on one thread, small after large and after a
// write that failed half way, each hold exactly their own content.
TEST_F(XmlWriterTexts, EachDocumentOfAThreadHoldsOnlyItsOwnContent) {
  MInstance small(&m_registry, kHolder);
  small.set("i4", MInteger(7));
  const std::string expected = write(small);
  // Also makes sure that expected is a real document, as the later comparisons would hold just as
  // well between two "<no text body>" markers. The root closes right after i4, so the unset
  // attributes u1 to more leave no elements behind it.
  EXPECT_NE(std::string::npos, expected.find("<i4>7</i4></ns:Holder>")) << expected;

  MSequence many(&m_registry, kTexts);
  for (int i = 0; i < 40000; ++i) many.append(MStringData(MBasicString("a text of thirty-odd characters")));
  const std::string large = write(many);
  // Each text has 31 characters, so the bound of 40 per item also counts on more than 9 characters
  // of markup around each.
  EXPECT_GT(large.size(), 40000u * 40u);
  EXPECT_EQ(expected, write(small));

  MAssocList broken(&m_registry);
  // The valid entry comes before the one with the empty name. The list accepts that name on
  // append, and the error is raised only when the list is written.
  broken.append("x", MInteger(1));
  broken.append("", MInteger(2));
  EXPECT_EQ("YXSDKC-0125", str(raisedBy([&] { write(broken); }).getErrorCode()));
  EXPECT_EQ(expected, write(small));
  EXPECT_EQ(large, write(many));
}

// A writer's last document is its text whenever that is asked for, while other writers
// of the thread write theirs; once asked for, the text follows every later write.
TEST_F(XmlWriterTexts, AWritersTextIsItsLastDocumentWhenAskedLate) {
  MInstance first(&m_registry, kHolder);
  first.set("i4", MInteger(1));
  MInstance second(&m_registry, kHolder);
  second.set("text", MStringData(MBasicString("second")));
  const std::string firstText = write(first);
  const std::string secondText = write(second);

  // Kept by the test instead of going through write, whose clone is gone on return, so that its
  // text can be asked for after other writers have run.
  MDataXmlSerializer writer;
  writer.setClassRegistry(&m_registry);
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  writer.serialize(&first, tree);
  EXPECT_EQ(secondText, write(second));
  EXPECT_EQ(firstText, write(first));
  const MBasicString* text = writer.toXML();
  EXPECT_EQ(firstText, str(*text));
  EXPECT_EQ(firstText, str(*writer.toXML()));

  MTree again(M_XMLQV_MESSAGE_FORMAT);
  writer.serialize(&second, again);
  // Reads through the pointer obtained before the second serialize: it must stay valid and show
  // the new document without another call of toXML.
  EXPECT_EQ(secondText, str(*text));
  const char* body = nullptr;
  unsigned length = 0;
  // Stops the test here on failure, because building a string from a null body would be undefined.
  ASSERT_TRUE(again.getTextBody(body, length));
  EXPECT_EQ(secondText, std::string(body, length));
}

}  // namespace
