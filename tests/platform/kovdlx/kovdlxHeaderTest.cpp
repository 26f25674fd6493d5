/*
 * Checks the header fields of a message and the size it reports. The header tests set a field,
 * read it back through an out pointer, and look at what unset, empty, replaced and refused values
 * leave behind. The reply-to test follows ownership, from a destination the caller destroys early
 * to the handle the message gives out. The size tests compare messages with equal content, then
 * add content to one message step by step.
 */
#include "kovdlxTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

TEST(KovdlxHeaders, UnsentMessageHasDefaultsAndNoSendHeaders) {
  OwnedMsg m;
  // Starts away from the expected 4, so the check passes only if the call writes the value.
  int priority = -1;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetPriority(m, &priority));
  EXPECT_EQ(4, priority);

  // An unset text header is no error: the status is KOVDLX_OK and the pointer becomes null. The
  // pointer is made non-null again before each read, so a call that wrote nothing would be
  // noticed.
  const char* text = "stale";
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetMessageID(m, &text));
  EXPECT_EQ(nullptr, text);
  text = "stale";
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetCorrelationID(m, &text));
  EXPECT_EQ(nullptr, text);
  text = "stale";
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetEncoding(m, &text));
  EXPECT_EQ(nullptr, text);

  // The address of priority is just a handy non-null start value; the test compares the pointer
  // and never uses it as a destination.
  __kovdlxDestination* d = reinterpret_cast<__kovdlxDestination*>(&priority);
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetDestination(m, &d));
  EXPECT_EQ(nullptr, d);
  d = reinterpret_cast<__kovdlxDestination*>(&priority);
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(m, &d));
  EXPECT_EQ(nullptr, d);
}

TEST(KovdlxHeaders, EncodingAndCorrelationIdAreKeptAndReplaced) {
  OwnedMsg m;
  const char* text = nullptr;
  // The second round sets a header that already has a value, which covers replacement as well as
  // the first setting.
  for (const char* encoding : {"UTF-8", "ISO-8859-1"}) {
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetEncoding(m, encoding));
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetEncoding(m, &text));
    EXPECT_STREQ(encoding, text);
  }
  EXPECT_EQ(KOVDLX_INVALID_ARG, kovdlxMsg_SetEncoding(m, ""));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetEncoding(m, &text));
  EXPECT_STREQ("ISO-8859-1", text);  // a refused setting leaves the old one

  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetCorrelationID(m, "ID:1"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetCorrelationID(m, &text));
  // The input may be the very storage that is being replaced. A setter that dropped the old value
  // before taking the new one would read lost text here.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetCorrelationID(m, text));  // its own text back
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetCorrelationID(m, &text));
  EXPECT_STREQ("ID:1", text);
  // Unlike the encoding, a correlation ID may be empty, and it then reads back as "" and not as
  // the null of an unset one.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetCorrelationID(m, ""));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetCorrelationID(m, &text));
  EXPECT_STREQ("", text);
}

TEST(KovdlxHeaders, ReplyToIsTheMessagesOwnCopy) {
  OwnedMsg m;
  {
    // The producer creates a destination, sets it and destroys it right away.
    __kovdlxDestination* mine = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxQueue_Create(&mine, "reply.queue"));
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetReplyTo(m, mine));
    ASSERT_EQ(KOVDLX_OK, kovdlxQueue_Destroy(mine));
  }
  __kovdlxDestination* held = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(m, &held));
  ASSERT_NE(nullptr, held);
  // Starts as the other type, so a call that wrote nothing would fail the comparison.
  kovdlxDestinationType type = KOVDLX_TOPIC;
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetType(held, &type));
  EXPECT_EQ(KOVDLX_QUEUE, type);
  char name[1024] = {};
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(held, name, sizeof name));
  EXPECT_STREQ("reply.queue", name);

  // The message owns it: destroying it through the handle it gave out is refused.
  EXPECT_EQ(KOVDLX_NOT_PERMITTED, kovdlxDestination_Destroy(held));
  EXPECT_EQ(KOVDLX_NOT_PERMITTED, kovdlxQueue_Destroy(held));
  // Setting the one it holds is harmless; a null one is refused and changes nothing.
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_SetReplyTo(m, held));
  EXPECT_EQ(KOVDLX_INVALID_HANDLE, kovdlxMsg_SetReplyTo(m, nullptr));
  // The handle is fetched again after a set and not reused, so the test does not depend on the old
  // pointer outliving a replacement.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(m, &held));
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(held, name, sizeof name));
  EXPECT_STREQ("reply.queue", name);

  OwnedDestination topic(KOVDLX_TOPIC, "reply.topic");
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetReplyTo(m, topic));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(m, &held));
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetType(held, &type));
  EXPECT_EQ(KOVDLX_TOPIC, type);
}

TEST(KovdlxByteSize, SameContentGivesTheSameSize) {
  auto build = [](__kovdlxMsg* m) {
    kovdlxTextMsg_SetText(m, "<a>1</a>");
    kovdlxMsg_SetShortProperty(m, "yx_type", 2);
    kovdlxMsg_SetStringProperty(m, "yx_tracking", "G");
    kovdlxMsg_SetEncoding(m, "UTF-8");
  };
  OwnedMsg a, b, fresh1, fresh2;
  build(a);
  build(b);
  // Two messages without content must agree too, so the size may not vary from one object to the
  // next.
  EXPECT_EQ(byteSize(fresh1), byteSize(fresh2));
  EXPECT_EQ(byteSize(a), byteSize(b));
  EXPECT_EQ(byteSize(a), kovdlxMsg_ByteSize(a));

  const int before = byteSize(a);
  build(a);  // setting the same values again adds nothing
  EXPECT_EQ(before, byteSize(a));
}

TEST(KovdlxByteSize, GrowsWithEveryPieceOfContent) {
  // The order of the rows matters, because they all act on one message. "<a/>" grows the text only
  // because the row before set it to "", and "xyz" replaces the "x" stored under the same name
  // "t", which adds two characters but no property.
  const std::vector<std::pair<const char*, std::function<void(__kovdlxMsg*)>>> steps = {
      {"empty text", [](__kovdlxMsg* m) { kovdlxTextMsg_SetText(m, ""); }},
      {"longer text", [](__kovdlxMsg* m) { kovdlxTextMsg_SetText(m, "<a/>"); }},
      {"boolean property", [](__kovdlxMsg* m) { kovdlxMsg_SetBooleanProperty(m, "b", KOVDLX_TRUE); }},
      {"short property", [](__kovdlxMsg* m) { kovdlxMsg_SetShortProperty(m, "s", 1); }},
      {"long property", [](__kovdlxMsg* m) { kovdlxMsg_SetLongProperty(m, "l", 1); }},
      {"string property", [](__kovdlxMsg* m) { kovdlxMsg_SetStringProperty(m, "t", "x"); }},
      {"longer string value", [](__kovdlxMsg* m) { kovdlxMsg_SetStringProperty(m, "t", "xyz"); }},
      {"correlation id", [](__kovdlxMsg* m) { kovdlxMsg_SetCorrelationID(m, "c"); }},
      {"encoding", [](__kovdlxMsg* m) { kovdlxMsg_SetEncoding(m, "UTF-8"); }},
      {"reply-to", [](__kovdlxMsg* m) {
         // This destination is gone when the lambda returns, so the size taken afterwards has to
         // come from what the message itself holds.
         OwnedDestination d(KOVDLX_QUEUE, "q");
         kovdlxMsg_SetReplyTo(m, d);
       }},
  };
  OwnedMsg m;
  int size = byteSize(m);
  // Even a message without content has a size above zero.
  EXPECT_GT(size, 0);
  for (const auto& step : steps) {
    step.second(m);
    const int next = byteSize(m);
    // Each size is compared with the one just before it, so a single step that adds nothing fails
    // under its own label.
    EXPECT_GT(next, size) << step.first;
    size = next;
  }
}
