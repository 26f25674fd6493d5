#include "message/MDataQvSerializerContext.h"

#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string bytesOf(const kovqvMsg* message) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(const_cast<kovqvMsg*>(message), &bytes, &size));
  return std::string(static_cast<const char*>(bytes), size);
}

MQvMsgOwner newMessage() {
  MQvMsgOwner msg;
  EXPECT_EQ(KOVQV_OK, createQvMsg(msg));
  return msg;
}

MBasicString withNul(const char* head, const char* tail) {
  MBasicString path(head);
  path += '\0';
  path += tail;
  return path;
}

// Whatever the message held before, the list written into it is what toMessage gives an
// empty one, and writing it again leaves it as it is. A path holding a NUL travels up to
// the NUL, as the bus measures a text, and a message holding that is known for the list.
TEST(MDataQvSerializerIdxList, WritesOneFormAndKnowsItAgain) {
  const std::vector<std::pair<const char*, std::vector<MBasicString>>> lists = {
      {"no prefix", {}},
      {"one prefix", {"/app/stock"}},
      {"several prefixes", {"/app/stock", "/app/all", "/b", "/app/stock/more"}},
      {"a path with a NUL", {withNul("/app", "hidden")}},
      {"paths alike up to a NUL", {"/x", withNul("/app", "one"), withNul("/app", "two")}},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.first);
    MDataQvSerializerIdxList prefixes;
    for (const MBasicString& path : list.second) prefixes.findAndSetIdx(path);
    MQvMsgOwner expected = newMessage();
    prefixes.toMessage(expected.get());
    EXPECT_TRUE(prefixes.isIn(expected.get()));

    MQvMsgOwner message = newMessage();
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddStringEx(message.get(), "default", "/stale", 0));
    ASSERT_EQ(KOVQV_OK, kovqvMsg_AddI32Ex(message.get(), "7", 7, 0));
    prefixes.writeInto(message.get());
    EXPECT_EQ(bytesOf(expected.get()), bytesOf(message.get()));
    uint32_t count = 0;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetNumFields(message.get(), &count));
    if (count == 0) continue;
    kovqvMsgField before;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(message.get(), &before, 0));
    prefixes.writeInto(message.get());
    kovqvMsgField after;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetFieldByIndex(message.get(), &after, 0));
    EXPECT_EQ(before.data.str, after.data.str);  // not written again
    EXPECT_EQ(bytesOf(expected.get()), bytesOf(message.get()));
  }
}

// A list cleared between messages, as a writer's is, answers each new set of prefixes
// as a fresh list does: the same indexes and the same list written, whichever longer,
// shorter or different sets it held before (past the count where it keeps a map too).
TEST(MDataQvSerializerIdxList, AClearedListAnswersAsAFreshOne) {
  std::vector<MBasicString> many;
  for (int i = 0; i < 20; ++i) many.push_back(MBasicString(("/pkg/number/" + std::to_string(i)).c_str()));
  const std::vector<std::vector<MBasicString>> sets = {
      {"/app/stock", "/app/all", "/b"},
      {"/app/all"},
      {},
      {"/b", "/app/a/rather/long/package/path", "/app/stock"},
      many,
      {"/app/stock", "/pkg/number/3"},
      {"/app/stock", "/app/all", "/b", "/c"},
  };
  MDataQvSerializerIdxList reused;
  for (size_t round = 0; round < sets.size(); ++round) {
    SCOPED_TRACE(round);
    reused.clear();
    MDataQvSerializerIdxList fresh;
    for (int twice = 0; twice < 2; ++twice) {  // the second time each is known
      for (const MBasicString& path : sets[round]) EXPECT_EQ(fresh.findAndSetIdx(path), reused.findAndSetIdx(path));
    }
    EXPECT_EQ(fresh.getCount(), reused.getCount());
    MQvMsgOwner expected = newMessage();
    fresh.toMessage(expected.get());
    MQvMsgOwner written = newMessage();
    reused.toMessage(written.get());
    EXPECT_EQ(bytesOf(expected.get()), bytesOf(written.get()));
    EXPECT_TRUE(reused.isIn(expected.get()));
  }
}

TEST(MDataQvSerializerIdxList, APathHoldingANulTravelsUpToIt) {
  MDataQvSerializerIdxList prefixes;
  prefixes.findAndSetIdx(withNul("/app", "hidden"));
  MQvMsgOwner message = newMessage();
  prefixes.writeInto(message.get());
  const char* text = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(message.get(), "default", &text, 0));
  EXPECT_STREQ("/app", text);
}

}  // namespace
