/*
 * Pins how version texts are parsed into four numbers, how versions compare with each other and
 * with texts, and what the library's own banner says.
 */
#include "repo/KovRepoVersion.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {


TEST(KovRepoVersionTest, ParsingReadsEachNumberAsAtoiDoes) {
  // Each number ends at the first character that is not a digit, so " -2.+3.4x_V5" gives -2, 3, 4
  // and 5. The label is read only after '_', skipping one character whatever it is: "_X7" gives 7,
  // while a fourth dotted number is ignored.
  const struct {
    const char* text;
    int major, minor, patch, label;
  } rows[] = {
      {"5.4.1_V18", 5, 4, 1, 18}, {"3.2", 3, 2, 0, 0},      {"5", 5, 0, 0, 0},         {"", 0, 0, 0, 0},
      {"abc", 0, 0, 0, 0},        {"5.4.1.18", 5, 4, 1, 0}, {"5.4.1_X7", 5, 4, 1, 7},  {"5.4.1_", 5, 4, 1, 0},
      {" -2.+3.4x_V5", -2, 3, 4, 5}, {"1..2", 1, 0, 2, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    KovRepoVersion v{MBasicString(row.text)};
    EXPECT_EQ(row.major, v.getMajorVersion());
    EXPECT_EQ(row.minor, v.getMinorVersion());
    EXPECT_EQ(row.patch, v.getPatchVersion());
    EXPECT_EQ(row.label, v.getLabel());
  }
  KovRepoVersion v{MBasicString("5.4.1_V18")};
  EXPECT_EQ("5.4.1_V18", str(v.toString()));
  EXPECT_EQ("5.4.1_V18", str(v.getVersion()));
  EXPECT_EQ("5.4.1", str(v.shortString()));
  EXPECT_EQ("KOV/Repository client library", str(v.getDescription()));
}

TEST(KovRepoVersionTest, ComparisonsAreLexicographicOverTheFourNumbers) {
  // The first difference decides: a beats b on the minor number although b has the larger patch
  // and label.
  const KovRepoVersion a(5, 1, 0, 0), b(5, 0, 9, 99), c(5, 0, 0, 1), d(5, 0, 0, 0), d2(5, 0, 0, 0);
  EXPECT_TRUE(a > b);
  EXPECT_FALSE(b > a);
  EXPECT_TRUE(c > d);
  EXPECT_FALSE(d > d2);
  EXPECT_TRUE(d >= d2);
  EXPECT_FALSE(d < d2);
  EXPECT_TRUE(d < c);
  EXPECT_TRUE(d == d2);
  EXPECT_FALSE(c == d);
  EXPECT_TRUE(KovRepoVersion(-1, 0, 0, 0) < d);
  EXPECT_TRUE(a > "5.0.9_V99");
  EXPECT_FALSE(d > "5.0.0_V0");
  EXPECT_TRUE(d >= "5.0.0");
  // A null text ranks below even 5.0.0 with label 0.
  EXPECT_TRUE(d > static_cast<const char*>(nullptr));
  EXPECT_TRUE(d >= static_cast<const char*>(nullptr));
  KovRepoVersion copy(a);
  copy = d;
  EXPECT_TRUE(copy == d);
}

TEST(KovRepoVersionTest, TheClientLibraryBanner) {
  EXPECT_EQ("5.0.0", str(KovRepoBanner::version.shortString()));
  EXPECT_EQ("5.0.0_V0", str(KovRepoBanner::version.toString()));
  const std::string banner = str(KovRepoBanner::banner);
  // Position 0 means the banner starts with this line.
  EXPECT_EQ(0u, banner.find("KOV/Repository 5.0.0_V0\n"));
  EXPECT_EQ('\n', banner.back());
  EXPECT_EQ(2, std::count(banner.begin(), banner.end(), '\n'));
}

}  // namespace
