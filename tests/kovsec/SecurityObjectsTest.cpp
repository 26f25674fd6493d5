/*
 * Checks how the security objects share ownership through reference counts, and how credentials,
 * property sets and callbacks behave at their edges. Objects made with new start with one count,
 * which belongs to the test; handing one to a principal, iterator or management object adds a
 * count for that holder. The tests read the totals with countOf, then release in a chosen order to
 * show who keeps what alive. Lists and callback fields differ: the code that fills them must
 * supply the count they later give up.
 */
#include "kovsec/KovsecDoubles.h"
#include "kovsec/PrivCredential.h"
#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecCallback.h"
#include "kovsec/kovSecGroup.h"
#include "kovsec/kovSecManagement.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecResource.h"
#include "support/SecurityDoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

TEST(kovSecBaseObject, CountsReferencesAndDestroysAtZero) {
  bool destroyed = false;
  FakeStatement* statement = new FakeStatement("u", &destroyed);
  // Both calls return the new total: 1 from construction becomes 2, then release brings it back to
  // 1 and the object survives.
  EXPECT_EQ(2, statement->reference());
  EXPECT_EQ(1, statement->release());
  EXPECT_FALSE(destroyed);
  {
    // The helper adds no lasting count. It gives up the one already there when the scope ends, so
    // statement must not be used after the block.
    kovSecBaseObjectHelper guard(statement);
  }
  EXPECT_TRUE(destroyed);
  // The static forms accept null and return 0, so callers need no check of their own.
  EXPECT_EQ(0, kovSecBaseObject::reference(nullptr));
  EXPECT_EQ(0, kovSecBaseObject::release(nullptr));
}

TEST(PrivPrincipal, HoldsOneCredentialAndDropsTheStatementWithIt) {
  bool statementGone = false;
  FakeStatement* statement = new FakeStatement("alice", &statementGone);
  FakePrincipal* principal = new FakePrincipal("alice", statement);
  EXPECT_EQ(2, countOf(statement));
  EXPECT_TRUE(principal->hasAuthenticationStatement());
  EXPECT_EQ(statement, principal->getAuthenticationStatement());
  // Still 2, because getAuthenticationStatement lends its pointer without adding a count; the
  // caller must not release it.
  EXPECT_EQ(2, countOf(statement));

  PrivPassword* first = new PrivPassword("one");
  PrivPassword* second = new PrivPassword("two");
  // Adding a credential makes the principal let go of its statement, so the statement falls from 2
  // to 1, the test's own count.
  EXPECT_EQ(0, principal->addCredential(first));
  EXPECT_EQ(2, countOf(first));
  EXPECT_FALSE(principal->hasAuthenticationStatement());
  EXPECT_EQ(1, countOf(statement));

  principal->addCredential(second);
  EXPECT_EQ(1, countOf(first));
  kovSecCredential* held = principal->getCredential();
  EXPECT_EQ(second, held);
  // Three counts: the test, the principal and the one getCredential added for its caller. Unlike
  // the statement getter, each non-null result here must be released.
  EXPECT_EQ(3, countOf(second));
  held->release();

  principal->removeCredential(first);  // not the one held
  EXPECT_EQ(second, principal->getCredential());
  // Balances the getCredential call inside the check above; without it the final count of second
  // would be 2, not 1.
  second->release();
  principal->removeAllCredentials();
  EXPECT_EQ(nullptr, principal->getCredential());
  EXPECT_EQ(1, countOf(second));

  principal->release();
  first->release();
  second->release();
  EXPECT_FALSE(statementGone);
  statement->release();
  EXPECT_TRUE(statementGone);
}

TEST(PrivPrincipal, CopiesShareCredentialAndStatement) {
  FakeStatement* statement = new FakeStatement("carol");
  FakePrincipal withStatement("carol", statement);
  PrivToken* token = new PrivToken("tok", 3);
  FakePrincipal* withToken = new FakePrincipal("bob");
  withToken->addCredential(token);
  EXPECT_EQ(2, countOf(statement));
  EXPECT_EQ(2, countOf(token));

  FakePrincipal* copy = new FakePrincipal(withStatement);
  EXPECT_STREQ("carol", copy->getName());
  EXPECT_EQ(statement, copy->getAuthenticationStatement());
  EXPECT_EQ(3, countOf(statement));

  copy->copy(withToken);  // the other's objects replace the copy's own
  EXPECT_STREQ("bob", copy->getName());
  EXPECT_FALSE(copy->hasAuthenticationStatement());
  EXPECT_EQ(2, countOf(statement));
  // The test, withToken and copy each hold the token.
  EXPECT_EQ(3, countOf(token));
  // Copying a principal onto itself, by either route, must neither lose nor add a count.
  copy->copy(copy);
  *copy = *copy;
  EXPECT_EQ(3, countOf(token));

  copy->release();
  EXPECT_EQ(2, countOf(token));
  withToken->release();
  EXPECT_EQ(1, countOf(token));
  token->release();
  // Drops the test's count only. withStatement lives on the stack and still holds the statement
  // until the scope ends.
  statement->release();
}

TEST(PrivCredential, KindsAndValues) {
  PrivPassword* password = new PrivPassword("secret");
  PrivPassword same("secret");
  PrivPassword other("other");
  PrivToken token("secret", 6);
  EXPECT_EQ(0, password->type());
  EXPECT_EQ(1, token.type());
  EXPECT_TRUE(*password == same);
  EXPECT_FALSE(*password != same);
  EXPECT_TRUE(*password != other);
  // The text is the same in both, but a password and a token never compare equal here because
  // their kinds differ.
  EXPECT_TRUE(*password != token);
  EXPECT_FALSE(token == *password);

  kovSecCredential* duplicate = password->duplicate();
  EXPECT_TRUE(*duplicate == *password);
  // A duplicate is a separate object with an equal value and its own single count, so it is
  // released separately.
  EXPECT_EQ(1, countOf(duplicate));
  duplicate->release();
  password->release();

  const char bytes[] = {'a', 'b', '\0', 'c'};
  // The value ends at the first zero byte: 4 bytes are passed in, but the token keeps "ab" and
  // reports length 2.
  PrivToken cut(bytes, 4);
  int length = -1;
  EXPECT_STREQ("ab", cut.getToken(&length));
  EXPECT_EQ(2, length);
  const char unterminated[] = {'x', 'y', 'z'};
  // The array has no terminator, so the length must bound the read; the token stores "xy" and
  // terminates it itself.
  PrivToken bounded(unterminated, 2);
  EXPECT_STREQ("xy", bounded.getToken(nullptr));
  PrivToken copied(bounded);
  EXPECT_TRUE(copied == bounded);
}

TEST(PrivProperties, ReplacesValuesAndIterates) {
  kovSecProperties* properties = kovSecContext::newkovSecProperties();
  properties->setProperty("a", "1");
  properties->setProperty("a", "2");
  static_cast<PrivProperties*>(properties)->insert("b", "3");
  EXPECT_STREQ("2", properties->getProperty("a"));
  EXPECT_EQ(nullptr, properties->getProperty("missing"));

  kovSecProperties::Iterator* it = properties->getIterator();
  // The iterator takes its own count on the set, making 2.
  EXPECT_EQ(2, countOf(properties));
  std::map<std::string, std::string> seen;
  const char* name = nullptr;
  const char* value = nullptr;
  while (it->next(name, value) == 1) seen[name] = value;
  // At the end next returns 0 and sets both pointers to null, so values from the last pair do not
  // linger.
  EXPECT_EQ(0, it->next(name, value));
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}), seen);
  it->reset();
  EXPECT_EQ(1, it->next(name, value));
  // Released before the iterator on purpose: the set must outlive the test's count while the
  // iterator still refers to it.
  properties->release();
  it->release();  // the iterator held the set until now
}

TEST(kovSecACL, ReleasesItsMembers) {
  FakePrincipal* one = new FakePrincipal("one");
  FakePrincipal* two = new FakePrincipal("two");
  PrivGroup* group = new PrivGroup("admins");
  kovSecACL* acl = new kovSecACL();
  for (kovSecPrincipal* p : {static_cast<kovSecPrincipal*>(one), static_cast<kovSecPrincipal*>(two)}) {
    // Destroying the acl gives up one count per member, so one is added for the list first.
    // Without it, acl->release() would use up the test's own count and the later releases would
    // touch destroyed objects.
    p->reference();
    acl->principals.append(p);
  }
  group->reference();
  acl->groups.append(group);
  acl->release();
  EXPECT_EQ(1, countOf(one));
  EXPECT_EQ(1, countOf(two));
  EXPECT_EQ(1, countOf(group));
  one->release();
  two->release();
  group->release();

  kovSecSessionInfo* info = new kovSecSessionInfo();
  info->sessionVariables.append(new MBasicString("var"));
  info->release();  // the texts go with it (no leak under the sanitizer)
}

TEST(PrivContext, PlainFactoriesAndNoVerification) {
  FakeContext* context = new FakeContext();
  kovSecPassword* password = context->newkovSecPassword("pw");
  EXPECT_STREQ("pw", password->getPassword());
  kovSecToken* token = context->newkovSecToken("tk", 2);
  EXPECT_STREQ("tk", token->getToken(nullptr));
  kovSecGroup* group = context->newkovSecGroup("g");
  EXPECT_STREQ("g", group->getName());
  EXPECT_EQ(1, countOf(password));
  password->release();
  token->release();
  group->release();

  EXPECT_STREQ("", context->getHierarchyDelimiters());
  context->setHierarchyDelimiters("/.");
  EXPECT_STREQ("/.", context->getHierarchyDelimiters());
  context->setLastError("boom");
  EXPECT_STREQ("boom", context->getLastError().c_str());
  // A marker value: finding 7 again after the call shows that the flag was left unwritten.
  unsigned char replayed = 7;
  EXPECT_EQ(8, context->verifySignature("x", 1, nullptr, replayed));
  EXPECT_EQ(7, replayed);
  EXPECT_EQ(8, context->verifySignature("x", 1, nullptr, nullptr, &replayed));

  FakePrincipal* principal = new FakePrincipal("admin");
  FakeManagement* management = new FakeManagement(context, principal);
  // The management object holds both the context and the principal, so each goes from 1 to 2 and
  // returns to the test alone after its release.
  EXPECT_EQ(2, countOf(context));
  EXPECT_EQ(2, countOf(principal));
  EXPECT_EQ(0, management->getHierarchical());
  EXPECT_EQ(1, management->setHierarchical(1));
  EXPECT_EQ(1, management->getSetACLFromParentNOOP());
  management->release();
  EXPECT_EQ(1, countOf(context));
  principal->release();
  context->release();
}

TEST(kovSecCallback, HooksGiveUpWhatIsHeldAndClear) {
  bool destroyed = false;
  kovSecCallback callback;
  EXPECT_EQ(1, callback.status);
  EXPECT_EQ(0u, callback.flags);
  callback.status = 2;
  // Plain assignment adds no count, so the callback now carries the statement's only one, and the
  // hook's release destroys it.
  callback.statement = new FakeStatement("u", &destroyed);
  callback.acl = new kovSecACL();
  callback.names.append(new MBasicString("n"));
  callback.propertySets.append(kovSecContext::newkovSecProperties());
  // The base hook releases what the fields hold, then resets them: status goes from 2 back to 1,
  // the pointers become null and the lists empty.
  callback.onAuthenticate();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(1, callback.status);
  EXPECT_EQ(nullptr, callback.statement);
  EXPECT_EQ(nullptr, callback.acl);
  EXPECT_TRUE(callback.names.empty());
  EXPECT_TRUE(callback.propertySets.empty());

  FakeStatement* kept = new FakeStatement("u");
  callback.statement = kept;
  // Unlike the hook, clear leaves the count at 1, so whoever still owns the statement must keep a
  // pointer and release it, as done here through kept.
  callback.clear();  // releases nothing
  EXPECT_EQ(1, countOf(kept));
  kept->release();
}
