// Fixed-point values: the text grammar against length and precision, formatting from
// doubles, padding of the fraction and the recorded conformed class.
#include "data/MFixed.h"
#include "data/MInteger.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "ScalarTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using scalar_test::str;
typedef MPrimitiveClassDescription P;
const char* const kBad = "YXSDKC-0125";
const std::string kBadText = "The parameter value supplied is invalid: ";

class MFixedTest : public scalar_test::WithRegistry {
 protected:
  // The tests compare the returned pointer with getClassDescription, so they rely on the registry
  // giving the same description object for the same name.
  MBaseClassDescription* cls(const char* name) { return m_pRegistry->getClassDescription(name); }
};

TEST_F(MFixedTest, TextsAgainstTheClass) {
  // In "fixed.5.2" the first number limits the digits on both sides of the point together and the
  // second those after it. The point is not counted but leading zeros are: "1234.5" has five
  // digits and fits, "12345.6" has six and does not. The plain "fixed" class, also at the end of a
  // path, sets no limit.
  struct Row {
    const char* className;
    const char* text;
    const char* stored;  // null: refused with `reason`
    const char* reason;
  } rows[] = {
      {"fixed", "", "", nullptr},
      {"fixed.5.2", "", "", nullptr},
      {"fixed.5.2", "-", "-", nullptr},
      {"fixed.5.2", ".", ".", nullptr},
      {"fixed.5.2", "+.", "+.", nullptr},
      {"fixed.5.2", "1.5e3", nullptr, ": not in XXX.XXX format"},
      {"fixed.5.2", "1,5", nullptr, ": not in XXX.XXX format"},
      {"fixed.5.2", " 1", nullptr, ": not in XXX.XXX format"},
      {"fixed.5.2", "1 ", nullptr, ": not in XXX.XXX format"},
      {"fixed.5.2", "1.2.3", nullptr, ": not in XXX.XXX format"},
      {"fixed.5.2", "--1", nullptr, ": not in XXX.XXX format"},
      {"fixed.5.2", "1-", nullptr, ": not in XXX.XXX format"},
      {"no.such.class", "1x", nullptr, ": not in XXX.XXX format"},  // the grammar comes first
      {"fixed", "123456789.123456789", "123456789.123456789", nullptr},
      {"/any/path/fixed", "123456789.5", "123456789.5", nullptr},
      {"fixed.5.2", "123.45", "123.45", nullptr},
      {"fixed.5.2", "1234.5", "1234.5", nullptr},
      {"fixed.5.2", "+1.5", "+1.5", nullptr},
      {"fixed.5.2", "123456", nullptr, ": too long"},
      {"fixed.5.2", "12345.6", nullptr, ": too long"},
      {"fixed.5.2", "1.234", nullptr, ": too many digits after the decimal point for this precision"},
      {"fixed.5.2", "-1.234", nullptr, ": too many digits after the decimal point for this precision"},
      {"fixed.7.2", "000123.4", "000123.4", nullptr},
      {"fixed.5.0", "12345", "12345", nullptr},
      {"fixed.5.0", "12345.0", "12345", nullptr},
      {"fixed.5.0", "-7.0", "-7", nullptr},
      {"fixed.5.0", "12.", "12.", nullptr},
      {"fixed.5.0", "1234.00", nullptr, ": too long"},
      {"fixed.5.0", "123.00", nullptr, ": no digits are allowed after the decimal point with a precision of 0"},
      {"fixed.5.0", "12.5", nullptr, ": no digits are allowed after the decimal point with a precision of 0"},
      {"fixed.5.0", "123456", nullptr, ": too long"},
      {"fixed.3.0", "12.34", nullptr, ": too long"},
      {"fixed.3.0", "1.23", nullptr, ": no digits are allowed after the decimal point with a precision of 0"},
  };
  // The rows with precision 0 fix the order of the steps. A lone ".0" is dropped first, so
  // "12345.0" fits as "12345". Then the length is checked, so "1234.00" with six digits is too
  // long. The ban on a fraction comes last, so "123.00" with five digits is refused for that
  // instead.
  for (const Row& row : rows) {
    if (row.stored != nullptr) {
      MFixed value(m_pRegistry, row.className, MBasicString(row.text));
      EXPECT_EQ(row.stored, str(value.toString())) << row.className << " " << row.text;
    } else {
      // The message quotes the text as given, directly followed by the reason, which is why the
      // reasons in the table start with a colon.
      EXPECT_RAISES(MFixed(m_pRegistry, row.className, MBasicString(row.text)), kBad,
                    kBadText + row.text + row.reason);
    }
  }
  // A text without digits is accepted and kept, and the empty one reads as zero.
  EXPECT_EQ(0.0, MFixed(m_pRegistry, "fixed", MBasicString("")).getAsDouble());
  EXPECT_EQ(-12.5, MFixed(m_pRegistry, "fixed", MBasicString("-12.5")).getAsDouble());
}

TEST_F(MFixedTest, ClassLookupErrors) {
  // "string" is a class the error treats like an unknown name: a description that is not a fixed
  // one counts as not available.
  EXPECT_RAISES(MFixed(m_pRegistry, "string", MBasicString("1")), "YXSDKC-0087",
                "Class description not available for: string");
  EXPECT_RAISES(MFixed(m_pRegistry, "no.such", 1.0), "YXSDKC-0087", "Class description not available for: no.such");
  // The casts choose between the constructor that takes a registry and the one that takes an MApp,
  // since a bare null would not say which is meant.
  EXPECT_RAISES(MFixed(static_cast<MClassRegistry*>(nullptr), "fixed.5.2", MBasicString("1")), "YXSDKC-0079",
                "NULL parameter passed: MClassRegistry instance");
  // The MApp constructor refuses null even for the plain class, unlike the registry constructor
  // below.
  EXPECT_RAISES(MFixed(static_cast<MApp*>(nullptr), "fixed", 1.0), "YXSDKC-0079",
                "NULL parameter passed: MApp instance");
  // The plain class needs no registry.
  EXPECT_EQ("1.5", str(MFixed(static_cast<MClassRegistry*>(nullptr), "fixed", MBasicString("1.5")).toString()));
}

TEST_F(MFixedTest, FromDoubles) {
  // Doubles are rounded to the precision and filled with zeros to the length plus one, the extra
  // place being for the point: 3.14159 in "fixed.5.2" gives "003.14", six characters. A sign takes
  // one of these places, as in "-01.50". With precision 0 there is no point but the width stays,
  // so 12.7 gives "000013".
  struct Row {
    const char* className;
    double value;
    const char* stored;
  } rows[] = {
      {"fixed", 1.5, "1.500000"},
      {"fixed.5.2", 3.14159, "003.14"},
      {"fixed.5.2", -1.5, "-01.50"},
      {"fixed.5.2", 123456.789, "123456.79"},
      {"fixed.5.0", 12.7, "000013"},
      {"fixed.10.2", 3.14159, "00000003.14"},
      {"fixed.200.150", 0.5, nullptr},
  };
  // The length is a minimum width here, not a limit: 123456.789 is stored as "123456.79" in
  // "fixed.5.2", though a text with that many digits would be refused.
  for (const Row& row : rows) {
    MFixed value(m_pRegistry, row.className, row.value);
    if (row.stored != nullptr) {
      EXPECT_EQ(row.stored, str(value.toString())) << row.className;
    } else {
      // A class longer than any fixed formatting buffer still gets its whole text.
      const std::string text = str(value.toString());
      // 200 places and the point make 201. With 150 digits after the point, 50 places remain
      // before it, so "0.5" starts at index 49 and 149 zeros follow from index 52.
      EXPECT_EQ(201u, text.size());
      EXPECT_EQ("0.5", text.substr(49, 3));
      EXPECT_EQ(std::string(149, '0'), text.substr(52));
    }
  }
  // The constructor accepts infinity and stores its printed form. The grammar is applied when
  // getPadded reads the text, so the error comes up there.
  MFixed infinite(m_pRegistry, "fixed.5.2", INFINITY);
  EXPECT_NE(std::string::npos, str(infinite.toString()).find("inf"));
  EXPECT_EQ(kBad, str(scalar_test::raised([&] { infinite.getPadded(); }).getErrorCode()));
  // Unlike the constructor's refusal, this message does not quote the text: the reason directly
  // follows the fixed part.
  EXPECT_EQ(kBadText + ": not in XXX.XXX format",
            str(scalar_test::raised([&] { infinite.getPadded(); }).getDescription(0)));
}

TEST_F(MFixedTest, PaddingFollowsTheEffectiveClass) {
  // Zeros are added after an existing point. "2." gets three of them, while "7" and the empty text
  // have no point and stay as they are.
  struct Row {
    const char* text;
    const char* padded;
  } rows[] = {{"1.5", "1.500"}, {"2.", "2.000"}, {"7", "7"}, {"-0.25", "-0.250"}, {"", ""}};
  for (const Row& row : rows) {
    MFixed value(m_pRegistry, "fixed.10.3", MBasicString(row.text));
    EXPECT_EQ(row.padded, str(value.getPadded())) << row.text;
  }
  MFixed plain(m_pRegistry, "fixed", MBasicString("1.5"));
  EXPECT_EQ("1.5", str(plain.getPadded()));
  EXPECT_TRUE(plain.conformType(P::m_any));
  EXPECT_EQ("1.5", str(plain.getPadded()));

  // Conformed to a narrower precision: never cut.
  MFixed six(m_pRegistry, "fixed", 1.5);
  // A false answer does not mean that nothing happened: the target class is recorded all the same,
  // and getClassDescription returns it from now on.
  EXPECT_FALSE(six.conformType(cls("fixed.10.2")));
  EXPECT_EQ(cls("fixed.10.2"), six.getClassDescription());
  // Six decimals are more than the recorded precision of 2, and padding does not shorten them.
  EXPECT_EQ("1.500000", str(six.getPadded()));
  // A modeled or other non-primitive target clears the record.
  MFixed two(m_pRegistry, "fixed.5.2", MBasicString("1.5"));
  EXPECT_FALSE(two.conformType(cls("fixed.10.3")));
  // The recorded class decides, not the one given at construction: precision 3 turns "1.5" into
  // "1.500".
  EXPECT_EQ("1.500", str(two.getPadded()));
  // A clone takes the recorded class along.
  std::unique_ptr<MData> clone(two.clone(0));
  EXPECT_EQ(cls("fixed.10.3"), clone->getClassDescription());
  // A null target is refused and also clears the record, so class and padding fall back to
  // "fixed.5.2" and its two decimals.
  EXPECT_FALSE(two.conformType(nullptr));
  EXPECT_EQ(cls("fixed.5.2"), two.getClassDescription());
  EXPECT_EQ("1.50", str(two.getPadded()));
  EXPECT_TRUE(two.conformType(cls("fixed.5.2")));
}

TEST_F(MFixedTest, EqualityIsByTextAndOwnClass) {
  // b is the same number as a but another text, and c has the same text but another class. Either
  // difference is enough to make them unequal.
  MFixed a(m_pRegistry, "fixed.5.2", MBasicString("1.5"));
  MFixed b(m_pRegistry, "fixed.5.2", MBasicString("1.50"));
  MFixed c(m_pRegistry, "fixed.6.2", MBasicString("1.5"));
  MFixed d(m_pRegistry, "fixed.5.2", MBasicString("1.5"));
  EXPECT_FALSE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  EXPECT_TRUE(a.isEqual(&d));
  // Conforming d records another class but leaves the equality alone, because the class given at
  // construction is the one compared.
  d.conformType(P::m_any);
  EXPECT_TRUE(a.isEqual(&d));
  MInteger i(1);
  EXPECT_FALSE(a.isEqual(&i));
  EXPECT_EQ(7u, a.getClassID());
  EXPECT_EQ("YXSDKC-0126", str(scalar_test::raised([&] { a.getAsInt(); }).getErrorCode()));
}

}  // namespace
