/*
 * Creates destination handles through the C calls and checks what can be read back: the type and
 * name they were given, a name read that respects the caller's buffer size, and queue and topic
 * calls that refuse the other type. Results arrive through out parameters while the return value
 * carries the status. The first two tests leave the handles to OwnedDestination; the last one
 * works with raw handles, because destroying them is part of what it checks.
 */
#include "kovdlxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(KovdlxDestination, KeepsTypeAndName) {
  struct Case {
    kovdlxDestinationType type;
    const char* name;
  };
  for (const Case& c : {Case{KOVDLX_QUEUE, "orders.in"}, Case{KOVDLX_TOPIC, "prices"}}) {
    OwnedDestination d(c.type, c.name);
    kovdlxDestinationType type = static_cast<kovdlxDestinationType>(0);
    ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetType(d, &type));
    EXPECT_EQ(c.type, type);
    char name[51];
    ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(d, name, sizeof name));
    EXPECT_STREQ(c.name, name);
  }
}

TEST(KovdlxDestination, NameNeverOverrunsTheBuffer) {
  // Fifty characters need 51 bytes with the terminator, so 51 is the smallest size that succeeds
  // and 50 fails by a single byte.
  const std::string longName(50, 'n');
  OwnedDestination d(KOVDLX_QUEUE, longName.c_str());
  char buffer[64];

  std::memset(buffer, 'X', sizeof buffer);
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(d, buffer, 51));  // exactly fits
  EXPECT_EQ(longName, buffer);
  // Byte 51 is the first one past the stated size. The array is longer than that, so an overrun
  // would show up here and not in other memory.
  EXPECT_EQ('X', buffer[51]);

  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(KOVDLX_BUFFER_TOO_SMALL, kovdlxDestination_GetName(d, buffer, 50));
  EXPECT_EQ('\0', buffer[0]);  // no cut name that could pass for a real one
  for (int i = 1; i < 64; ++i) EXPECT_EQ('X', buffer[i]) << i;

  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(KOVDLX_INVALID_ARG, kovdlxDestination_GetName(d, buffer, 0));
  EXPECT_EQ(KOVDLX_INVALID_ARG, kovdlxDestination_GetName(d, buffer, -1));
  // With a size of 0 or less not even a terminator may be written, unlike the too-small case
  // above.
  EXPECT_EQ('X', buffer[0]);
}

TEST(KovdlxDestination, QueueAndTopicFormsRefuseTheOtherType) {
  __kovdlxDestination* queue = nullptr;
  __kovdlxDestination* topic = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxQueue_Create(&queue, "q"));
  ASSERT_EQ(KOVDLX_OK, kovdlxTopic_Create(&topic, "t"));
  char name[8];
  ASSERT_EQ(KOVDLX_OK, kovdlxQueue_GetQueueName(queue, name, sizeof name));
  EXPECT_STREQ("q", name);
  ASSERT_EQ(KOVDLX_OK, kovdlxTopic_GetTopicName(topic, name, sizeof name));
  EXPECT_STREQ("t", name);

  EXPECT_EQ(KOVDLX_INVALID_DESTINATION, kovdlxQueue_GetQueueName(topic, name, sizeof name));
  // The buffer still held "t" from the read before, so the refusal must have emptied it.
  EXPECT_STREQ("", name);
  EXPECT_EQ(KOVDLX_INVALID_DESTINATION, kovdlxTopic_GetTopicName(queue, name, sizeof name));
  // A refused destroy must leave the handle alive, since both are destroyed for real below.
  EXPECT_EQ(KOVDLX_INVALID_DESTINATION, kovdlxQueue_Destroy(topic));
  EXPECT_EQ(KOVDLX_INVALID_DESTINATION, kovdlxTopic_Destroy(queue));

  EXPECT_EQ(KOVDLX_OK, kovdlxTopic_Destroy(topic));
  EXPECT_EQ(KOVDLX_OK, kovdlxDestination_Destroy(queue));
}
