/*
 * Pins down the subject rules with two tables, one for which strings are well formed and one for
 * which listening pattern takes in which subject. Each row goes straight to isValidSubject or
 * subjectMatches, with no bus or listener set up, so rows are independent and can be added in any
 * order.
 */
#include "kovqvSubject.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovqv_internal;

TEST(KovqvSubject, ValidityTable) {
  struct Row {
    const char* subject;
    bool plain;     // valid to send on
    bool wildcard;  // valid to listen on
  } rows[] = {
      {"a", true, true},
      {"a.b.c", true, true},
      {"_INBOX.x.1", true, true},
      {"", false, false},
      {".a", false, false},
      {"a.", false, false},
      {"a..b", false, false},
      {"has space", false, false},
      {"tab\there", false, false},
      {"*", false, true},
      {">", false, true},
      {"a.*.c", false, true},
      {"a.>", false, true},
      {"a.>.c", false, false},  // ">" only last
      {"a*.b", false, false},   // wildcard characters only as whole tokens
      {"a.b>", false, false},
  };
  // Both modes run on each row: "a.>" must fail with false and pass with true. The quotes keep the
  // empty subject visible in a failure message.
  for (const Row& r : rows) {
    EXPECT_EQ(r.plain, isValidSubject(r.subject, false)) << '"' << r.subject << '"';
    EXPECT_EQ(r.wildcard, isValidSubject(r.subject, true)) << '"' << r.subject << '"';
  }
  // One token of plain letters, so only length can decide: 255 characters pass, 256 do not.
  EXPECT_TRUE(isValidSubject(std::string(255, 'x'), false));
  EXPECT_FALSE(isValidSubject(std::string(256, 'x'), false));
}

// "*" takes exactly one token and ">" one or more, so "a.>" matches "a.b.c.d" but not "a".
TEST(KovqvSubject, MatchTable) {
  struct Row {
    const char* pattern;
    const char* subject;
    bool match;
  } rows[] = {
      {"a.b", "a.b", true},
      {"a.b", "a.b.c", false},
      {"a.*", "a.b", true},
      {"a.*", "a.b.c", false},
      {"a.*", "a", false},
      {"a.*.c", "a.b.c", true},
      {"a.*.c", "a.b.b.c", false},
      {"*.*", "a.b", true},
      {"a.>", "a.b", true},
      {"a.>", "a.b.c.d", true},
      {"a.>", "a", false},
      {">", "x", true},
      {">", "x.y.z", true},
      {"_SDK.>", "_SDK.app.instance", true},
      {"_SDK.>", "SDK.app", false},
      // Wildcards never reach inboxes; the inbox itself does.
      {">", "_INBOX.abc.1", false},
      {"_INBOX.>", "_INBOX.abc.1", false},
      {"_INBOX.*.1", "_INBOX.abc.1", false},
      {"_INBOX.abc.1", "_INBOX.abc.1", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.match, subjectMatches(r.pattern, r.subject)) << r.pattern << " ~ " << r.subject;
}
