/*
 * Checks how the status a SecurityCallback holds becomes a statement or an exception, and how
 * RepoFactoryUsers keeps signed-in users. The callback tests set status by hand, as the library
 * would, and then call the onSync method that reads it. The list of users is static and outlives a
 * test, so the list tests measure growth from the size found at their start and sign in under
 * server names of their own. Statements are reference counted, and the tests follow those counts
 * to see who holds one.
 */
#include "repo/RepoException.h"
#include "repo/RepoFactoryUser.h"
#include "repo/SecurityCallback.h"
#include "support/SecurityDoubles.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The text is copied into a std::string while the exception still exists. A run that throws
// nothing gives a marker that matches no row, so a missing exception fails the comparison.
std::string authenticateFailure(int status) {
  SecurityCallback callback;
  callback.status = status;
  try {
    callback.onSyncAuthenticate();
  } catch (const RepoException& e) {
    return e.toString().c_str();
  }
  return "<no exception>";
}

}  // namespace

TEST(SecurityCallback, AuthenticationStatusTable) {
  struct Row {
    int status;
    const char* text;
  };
  const Row rows[] = {
      {1, "Authenticate() returned unexpected value: 1"},
      {0, "Authenticate() returned unexpected value: 0"},
      {4, "Authenticate() returned unexpected value: 4"},
      {11, "Authenticate() returned unexpected value: 11"},
      {-3, "Authenticate() returned unexpected value: -3"},
      {2, "Security authentication No statement was returned"},
      {3, "Invalid user or Password, can't connect to repository"},
      {5, "Security Context was not initialized"},
      {10, "Security authentication : Timeout waiting for authentication"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(row.text, authenticateFailure(row.status));
  }
  // A callback the library never completed keeps the status its constructor set.
  EXPECT_EQ("Authenticate() returned unexpected value: 1", authenticateFailure(SecurityCallback().status));
}

TEST(SecurityCallback, HandsOverTheStatementWithAReferenceOfItsOwn) {
  bool destroyed = false;
  FakeStatement* statement = new FakeStatement("user", &destroyed);
  kovSecAuthenticationStatement* result = nullptr;
  {
    SecurityCallback callback;
    callback.status = 2;
    // No reference is added here: the count of 1 from new passes to the callback.
    callback.statement = statement;  // the callback's hold, as the library leaves it
    result = callback.onSyncAuthenticate();
    // The field is cleared on hand-over, so the callback's destruction at the end of this block
    // has no statement left to release.
    EXPECT_EQ(nullptr, callback.statement);
  }
  EXPECT_EQ(statement, result);
  EXPECT_FALSE(destroyed);
  // Still 1, so the reference moved from the callback to the caller and the single release below
  // destroys the statement.
  EXPECT_EQ(1, countOf(result));
  result->release();
  EXPECT_TRUE(destroyed);
}

TEST(SecurityCallback, ContextInitialisation) {
  SecurityCallback ready;
  // Status 0 means success here, while onSyncAuthenticate reports the same value as unexpected.
  ready.status = 0;
  EXPECT_NO_THROW(ready.onSyncContextInit());

  SecurityCallback failed;
  failed.status = 4;
  try {
    failed.onSyncContextInit();
    FAIL() << "no exception";
  } catch (const RepoSecurityException& e) {
    EXPECT_STREQ("Security initialization failed with error : 4", e.toString().c_str());
  }
}

TEST(RepoFactoryUsers, SameUserAndServerReplacesOtherwiseAppends) {
  const unsigned int before = RepoFactoryUsers::size();
  bool firstGone = false;
  FakeStatement* first = new FakeStatement("ann", &firstGone);
  FakeStatement* second = new FakeStatement("ann");
  FakeStatement* elsewhere = new FakeStatement("ann");

  RepoFactoryUsers::signIn("ann", "pw1", "replace-srv", first, true);
  // One reference is the test's own from new, the other was added by the list.
  EXPECT_EQ(2, countOf(first));
  RepoFactoryUsers::signIn("ann", "pw2", "replace-srv", second, false);
  EXPECT_EQ(before + 1, RepoFactoryUsers::size());
  first->release();
  EXPECT_TRUE(firstGone);  // the list gave up its reference when it was replaced

  RepoFactoryUsers::signIn("ann", "pw1", "replace-other", elsewhere, false);
  EXPECT_EQ(before + 2, RepoFactoryUsers::size());

  bool admin = false;
  // This overload looks up by server alone; the one used further down also takes the user.
  kovSecAuthenticationStatement* found = RepoFactoryUsers::getStatement("replace-srv", &admin);
  EXPECT_EQ(second, found);
  EXPECT_FALSE(admin);  // the newer sign-in's right: one taken away is gone
  found->release();
  found = RepoFactoryUsers::getStatement("ann", "replace-other", &admin);
  EXPECT_EQ(elsewhere, found);
  EXPECT_FALSE(admin);
  found->release();
  EXPECT_EQ(nullptr, RepoFactoryUsers::getStatement("no-such-server", &admin));
  EXPECT_FALSE(admin);

  // Renewal uses the password the newest sign-in gave.
  std::vector<std::string> asked;
  RepoFactoryUsers::renewStatements("replace-srv", [&](const MBasicString& user, const MBasicString& password) {
    asked.push_back(std::string(user.c_str()) + ":" + password.c_str());
    return static_cast<kovSecAuthenticationStatement*>(new FakeStatement("ann"));
  });
  EXPECT_EQ(std::vector<std::string>{"ann:pw2"}, asked);
  found = RepoFactoryUsers::getStatement("replace-srv", nullptr);
  EXPECT_NE(second, found);
  // The list's reference and the one getStatement just gave. The list therefore keeps the renewed
  // statement on the reference it was returned with and adds none.
  EXPECT_EQ(2, countOf(found));
  found->release();
  // The renewal made the list drop the old statement, which leaves the test's own reference.
  EXPECT_EQ(1, countOf(second));
  second->release();
  elsewhere->release();
}

TEST(RepoFactoryUsers, SignInsFromManyThreadsAreAllKept) {
  const unsigned int before = RepoFactoryUsers::size();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        // i % 10 gives ten names per thread, so 8 threads make 80 users; the other 40 sign-ins of
        // each thread replace entries.
        const std::string user = "user" + std::to_string(t) + "-" + std::to_string(i % 10);
        RepoFactoryUsers::signIn(user.c_str(), "pw", "threads-srv", nullptr, false);
        // The sign-ins carry no statement, so the lookup can give null; the static release is
        // handed the result without a test.
        kovSecBaseObject::release(RepoFactoryUsers::getStatement("threads-srv", nullptr));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(before + 80, RepoFactoryUsers::size());
}
