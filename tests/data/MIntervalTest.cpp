// Durations from text and from numbers, their canonical text and their limits.
#include "data/MDate.h"
#include "data/MInterval.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "ScalarTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using scalar_test::str;
// Expected error code for each refusal in these tests, whether the interval is built from text or
// from numbers.
const char* const kBad = "YXSDKC-0125";
// Ends in a colon and a space because the rejected text is appended to form the expected message.
const std::string kFormat =
    "The parameter value supplied is invalid: Interval must be in P###DT###H###M###.###S format: ";

// The canonical text folds days, hours and minutes into one count of seconds: P1DT2H3M4S is 86400
// + 7200 + 180 + 4 = 93784. Six decimals appear only when there is a fraction. Empty text counts
// as zero, yet P0D is refused while P0DT is accepted.
TEST(MInterval, FromText) {
  struct Row {
    const char* text;
    const char* canonical;  // null: refused with the format sentence
  } rows[] = {
      {"", "PT0S"},
      {"PT", "PT0S"},
      {"P0DT", "PT0S"},
      {"P1D", "PT86400S"},
      {"P1DT2H3M4S", "PT93784S"},
      {"P1DT2H3M4.5S", "PT93784.500000S"},
      {"P-1D", "PT-86400S"},
      {"PT-5S", "PT-5S"},
      {"PT-1.5S", "PT-1.500000S"},  // the fraction keeps its magnitude
      {"P1MT5S", "PT5S"},           // what precedes the T is skipped
      {"P24855DT11647S", "PT2147483647S"},
      {"P0D", nullptr},
      {"P1M", nullptr},
      {"PT5", nullptr},
      {"PT5S ", nullptr},
      {"Q1D", nullptr},
      {"PTxS", nullptr},
      {"PTnanS", nullptr},
  };
  for (const Row& row : rows) {
    if (row.canonical != nullptr) {
      EXPECT_EQ(row.canonical, str(MInterval(MBasicString(row.text)).toString())) << row.text;
    } else {
      EXPECT_RAISES(MInterval(MBasicString(row.text)), kBad, kFormat + row.text);
    }
  }
}

// The largest total is 2147483647 seconds, which is 24855 days (2147472000) plus 11647 seconds;
// one more second is refused. These cases check only the error code, not the message.
TEST(MInterval, TotalsBeyondThirtyTwoBitSecondsAreRefused) {
  for (const char* text : {"P24856D", "PT2147483648S", "P-24856D", "P24855DT11648S"}) {
    const MException e = scalar_test::raised([&] { MInterval(MBasicString(text)); });
    EXPECT_EQ(kBad, str(e.getErrorCode())) << text;
  }
  EXPECT_EQ(kBad, str(scalar_test::raised([] { MInterval(24856, 0, 0, 0.0f); }).getErrorCode()));
  // NaN compares false against any bound, so plain range or sign comparisons would not catch it.
  EXPECT_EQ(kBad, str(scalar_test::raised([] { MInterval(0, 0, 0, std::nanf("")); }).getErrorCode()));
  EXPECT_EQ(kBad, str(scalar_test::raised([] { MInterval(0, 0, 0, INFINITY); }).getErrorCode()));
}

// The fractions used here are exact in binary, so the six printed decimals carry no float
// rounding.
TEST(MInterval, FromNumbers) {
  EXPECT_EQ("PT93784S", str(MInterval(1, 2, 3, 4.0f).toString()));
  EXPECT_EQ("PT1.500000S", str(MInterval(0, 0, 0, 1.5f).toString()));
  EXPECT_EQ("PT0.250000S", str(MInterval(0, 0, 0, 0.25f).toString()));
  EXPECT_EQ("PT0S", str(MInterval(0, 0, 0, 0.0f).toString()));
  // Unlike text, where P-1D is valid, the numeric constructor refuses a negative component. The
  // two spaces after the colon are part of the expected message.
  const std::string negative = "The parameter value supplied is invalid:  Cannot have negative value(s)";
  EXPECT_RAISES(MInterval(-1, 0, 0, 0.0f), kBad, negative);
  EXPECT_RAISES(MInterval(0, -1, 0, 0.0f), kBad, negative);
  EXPECT_RAISES(MInterval(0, 0, 0, -0.5f), kBad, negative);
}

TEST(MInterval, EqualityAndCopies) {
  MInterval day(MBasicString("P1D"));
  MInterval numbers(1, 0, 0, 0.0f);
  EXPECT_TRUE(day.isEqual(&numbers));
  EXPECT_FALSE(day.isEqual(nullptr));
  MDate date(2024, 1, 1);
  // Another data type compares unequal rather than raising.
  EXPECT_FALSE(day.isEqual(&date));
  // The caller owns the clone, so the smart pointer deletes it.
  std::unique_ptr<MData> copy(day.clone(0));
  EXPECT_TRUE(day.isEqual(copy.get()));
  // Starts from a different value so that the check below proves the assignment replaced it.
  MInterval assigned(MBasicString("PT1S"));
  assigned = day;
  EXPECT_EQ("PT86400S", str(assigned.toString()));
  EXPECT_EQ(10u, day.getClassID());
  EXPECT_EQ(MPrimitiveClassDescription::m_interval, day.getClassDescription());
  EXPECT_TRUE(day.conformType(MPrimitiveClassDescription::m_any));
  EXPECT_FALSE(day.conformType(MPrimitiveClassDescription::m_time));
  EXPECT_EQ(str(day.toString()), str(day.getAsString()));
}

}  // namespace
