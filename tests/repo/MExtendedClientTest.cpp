/*
 * Checks MExtendedClient's static text helpers, its choice of a commit time for variables, and the
 * settings a fresh client starts with. The helper tests call the static functions directly and
 * compare either the returned text or the line that repoFailure builds from the exception class
 * and message, with "none" when nothing is thrown. Only the last test needs a live client object.
 */
#include "repo/KovRepoCommitData.h"
#include "repo/MExtendedClient.h"

#include "CacheClient.h"
#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

// A reference needs a name between two pairs: a%%b%% counts because b stands between them, while
// %%A B%% fails on its space and a backslash before either pair spoils the match.
TEST(MExtendedClientTest, HasSubstitutionVarFindsOnlyCompleteUnescapedReferences) {
  struct Case {
    const char* text;
    bool answer;
  } cases[] = {{"", false},        {"%%", false},      {"%%A%%", true},     {"a%%b%%", true},
               {"%%A%", false},    {"50%%", false},    {"a%%b", false},     {"%%A B%%", false},
               {"\\%%A%%", false}, {"\\%", false},     {"x %%A%% y", true}, {"%%A\\%%", false}};
  for (const Case& c : cases) EXPECT_EQ(MExtendedClient::hasSubstitutionVar(c.text), c.answer) << c.text;
}

TEST(MExtendedClientTest, DecodesPercentEscapesAndNamesTheBadOne) {
  EXPECT_EQ(str(MExtendedClient::decodePctAndSlash("plain")), "plain");
  EXPECT_EQ(str(MExtendedClient::decodePctAndSlash("a%41b")), "aAb");
  EXPECT_EQ(str(MExtendedClient::decodePctAndSlash("%2f%2F")), "//");
  EXPECT_EQ(str(MExtendedClient::decodePctAndSlash(nullptr)), "");
  // With a%4 the second digit is missing, so the message names no escape; %g1 has both characters
  // and is quoted.
  EXPECT_EQ(repoFailure([] { MExtendedClient::decodePctAndSlash("a%4"); }),
            "RepoException: Can not decode escaped character");
  EXPECT_EQ(repoFailure([] { MExtendedClient::decodePctAndSlash("%g1"); }),
            "RepoException: Can not decode escaped character %g1");
}

TEST(MExtendedClientTest, VariableNamesMustBeNonEmptyWithoutWhiteSpace) {
  EXPECT_EQ(repoFailure([] { MExtendedClient::verifyGVName(""); }),
            "NotAllowedException: Can not have empty variable names");
  EXPECT_EQ(repoFailure([] { MExtendedClient::verifyGVName("a b"); }),
            "NotAllowedException: May not have white space in variable names");
  EXPECT_EQ(repoFailure([] { MExtendedClient::verifyGVName("a\tb"); }),
            "NotAllowedException: May not have white space in variable names");
  EXPECT_EQ(repoFailure([] { MExtendedClient::verifyGVName("%%A%%"); }), "none");
}

TEST(MExtendedClientTest, CommitTimeOfVariablesComesFromTheFirstModifiedOne) {
  KovRepoCommitData record("u1");
  EXPECT_EQ(repoFailure([&] { MExtendedClient::getGVCommitTime(record); }), "RepoException: No Global vars to process");
  record.getRemVars().append("GONE");
  // A removal alone satisfies the check for work to do but supplies no time, hence null instead of
  // an exception.
  EXPECT_EQ(MExtendedClient::getGVCommitTime(record), nullptr);
  record.getModVars().append(GlobalVar("A", "a", "", 70));
  record.getModVars().append(GlobalVar("B", "b", "", 80));
  // The caller owns the returned long, so the test wraps it.
  std::unique_ptr<long> time(MExtendedClient::getGVCommitTime(record));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(*time, 70);
  EXPECT_EQ(MExtendedClient::LEN_REMOTE_REF_SLASH_PREFIX, 28);
}

TEST(MExtendedClientTest, DefaultsOfEveryClient) {
  CacheClient* client = new CacheClient();
  EXPECT_EQ(client->getPassword(), nullptr);
  EXPECT_EQ(client->getDefaultSubstitution(), 0);
  client->setDefaultSubstitution(1);
  EXPECT_EQ(client->getDefaultSubstitution(), 1);
  EXPECT_TRUE(client->removeNodeFromCache(nullptr));
  EXPECT_EQ(KovRepoClient::DEFAULT_CLIENT_USAGE_HINT, KovRepoClient::CLIENT_USAGE_READ_WRITE);
  // The client was made with new because destroy takes it here; null is accepted too.
  KovRepoClient::destroy(client);
  KovRepoClient::destroy(nullptr);
}
