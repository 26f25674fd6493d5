/*
 * Checks who owns the memory behind a text message: what goes in is copied, and what comes out
 * points into the message. The tests change or free one side and then read the other, first with
 * the caller's buffer, then with the message's own pointer passed back to it, and last with a copy
 * whose original is deleted. They need no connection, as they work on messages alone.
 */
#include "kovdlxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(KovdlxTextMsg, NewMessageIsATextMessageWithoutText) {
  OwnedMsg m;
  kovdlxMsgType type = static_cast<kovdlxMsgType>(0);
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetType(m, &type));
  EXPECT_EQ(6, type);

  // Starts non-null so that the check below proves the call clears the pointer when there is no
  // text.
  const char* text = "stale";
  EXPECT_EQ(KOVDLX_NOT_FOUND, kovdlxTextMsg_GetText(m, &text));
  EXPECT_EQ(nullptr, text);
}

TEST(KovdlxTextMsg, TextIsCopiedInAndHandedOutAsTheMessagesOwn) {
  OwnedMsg m;
  std::string body = "<order id=\"7\">caf\xc3\xa9</order>";
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(m, body.c_str()));
  body[1] = 'X';  // the caller's buffer is not the message's
  EXPECT_EQ("<order id=\"7\">caf\xc3\xa9</order>", textOf(m));

  // An empty text must be stored as a text; it is not the same as the NOT_FOUND of a new message.
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(m, ""));
  const char* text = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_GetText(m, &text));  // empty text is still a text
  EXPECT_STREQ("", text);

  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(m, "second"));
  EXPECT_EQ("second", textOf(m));
}

TEST(KovdlxTextMsg, SettingTheTextItHandedOutKeepsIt) {
  OwnedMsg m;
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(m, std::string(100, 'a').c_str()));
  const char* own = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_GetText(m, &own));
  // The argument points into the storage being replaced. A setter that released the old text
  // before copying the new one would read freed memory; the property setter below runs the same
  // risk.
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(m, own));
  EXPECT_EQ(std::string(100, 'a'), textOf(m));

  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(m, "p", std::string(50, 'p').c_str()));
  const char* value = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetStringProperty(m, "p", &value));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(m, "p", value));
  EXPECT_EQ(std::string(50, 'p'), stringProperty(m, "p"));
}

TEST(KovdlxTextMsg, CopyCarriesEverythingAndIsIndependent) {
  // Held on the heap so the original can be deleted halfway through while the copy lives on. After
  // that delete, m dangles too.
  auto* original = new OwnedMsg;
  __kovdlxMsg* m = *original;
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(m, "body"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetShortProperty(m, "yx_type", 2));
  // Above 32767, the largest short, so the copy can later be asked for a conversion that must
  // fail.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetIntProperty(m, "count", 40000));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(m, "yx_tracking", "G1"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetCorrelationID(m, "corr-1"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetEncoding(m, "UTF-8"));
  {
    // The destination is destroyed at the end of this scope, before the copy is made, so the
    // message must keep its own record of it.
    OwnedDestination reply(KOVDLX_TOPIC, "replies");
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetReplyTo(m, reply));
  }

  __kovdlxMsg* raw = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_CreateCopy(m, &raw));
  OwnedMsg copy(raw);
  // Compared before the copy is changed, while both must still have the same size.
  EXPECT_EQ(byteSize(m), byteSize(copy));

  // The copy changes alone.
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(copy, "changed"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(copy, "yx_tracking", "G2"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetCorrelationID(copy, "corr-2"));
  EXPECT_EQ("body", textOf(m));
  EXPECT_EQ("G1", stringProperty(m, "yx_tracking"));
  const char* corr = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetCorrelationID(m, &corr));
  EXPECT_STREQ("corr-1", corr);

  // The copy outlives its original, with every property keeping its type.
  delete original;
  short s = 0;
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetShortProperty(copy, "yx_type", &s));
  EXPECT_EQ(2, s);
  // Fails because 40000 does not fit a short, which shows that the copy kept the int as an int.
  EXPECT_EQ(KOVDLX_CONVERSION_FAILED, kovdlxMsg_GetShortProperty(copy, "count", &s));
  EXPECT_EQ("40000", stringProperty(copy, "count"));
  const char* encoding = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetEncoding(copy, &encoding));
  EXPECT_STREQ("UTF-8", encoding);
  __kovdlxDestination* reply = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(copy, &reply));
  char name[16];
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(reply, name, sizeof name));
  EXPECT_STREQ("replies", name);
}
