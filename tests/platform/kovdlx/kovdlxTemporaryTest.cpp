// Temporary destinations: short names, any connection sends, only the owner consumes,
// gone with their connection or when deleted, and who frees the object.
#include "kovdlxBrokerSupport.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

// The buffer is far larger than the 51 bytes the length check uses, so a name that is too long
// fails there and not here.
std::string nameOf(__kovdlxDestination* d) {
  char buffer[1024];
  EXPECT_EQ(KOVDLX_OK, kovdlxDestination_GetName(d, buffer, sizeof buffer));
  return buffer;
}

TEST(KovdlxTemporary, OnlyItsConnectionConsumesAndItIsGoneWithThatConnection) {
  // Both connections give the same address and therefore reach the same destinations; only the
  // connection differs between owner and other.
  OwnedConnection owner("mem://KovdlxTemporary.Owner"), other("mem://KovdlxTemporary.Owner");
  OwnedSession mine(owner, KOVDLX_QUEUE), theirs(other, KOVDLX_QUEUE);
  __kovdlxDestination* temp = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxQueueSession_CreateTemporaryQueue(mine, &temp));
  const std::string name = nameOf(temp);
  // Room for 50 characters and the terminating NUL; the call must succeed with exactly that much.
  char fits[51];
  EXPECT_EQ(KOVDLX_OK, kovdlxQueue_GetQueueName(temp, fits, sizeof fits)) << "the kit keeps 50 characters";

  // Another connection sends to it by name, as a reply goes to a reply-to destination.
  OwnedDestination byName(KOVDLX_QUEUE, name.c_str());
  OwnedProducer p(theirs, KOVDLX_QUEUE);
  ASSERT_EQ(KOVDLX_OK, sendText(p, byName, "reply"));
  __kovdlxMsgConsumer* refused = nullptr;
  // The refusal depends on the connection and not on the handle: sending through the same byName
  // has just worked.
  EXPECT_EQ(KOVDLX_NOT_PERMITTED, kovdlxQueueSession_CreateReceiver(theirs, &refused, byName, nullptr));
  {
    // The scope closes the consumer before the owner's session and connection are closed below.
    OwnedConsumer r(receiver(mine, temp));
    EXPECT_EQ("reply", nextText(r));
  }
  // Another connection cannot delete it either.
  EXPECT_EQ(KOVDLX_NOT_PERMITTED, kovdlxQueueSession_DeleteTemporaryQueue(theirs, byName));

  // The owner's session and connection are closed by hand while the other connection, its producer
  // and byName stay open, so the next send differs from the earlier one only in that the owner is
  // gone.
  mine.close();
  owner.close();
  EXPECT_EQ(KOVDLX_DESTINATION_DELETED, sendText(p, byName, "too late"));
  // Closing the connection ended the destination but not the caller's handle, which still has to
  // be destroyed once. Only an explicit delete, as in the next test, takes the handle with it.
  EXPECT_EQ(KOVDLX_OK, kovdlxQueue_Destroy(temp)) << "the object outlives its destination";
}

// Runs the same steps for a queue and a topic, with one handle from the create call and a second
// one made from the name. The second is what makes checks after the delete possible, since the
// first must not be touched any more.
TEST(KovdlxTemporary, DeletingFreesTheObjectAndAnOpenConsumerGetsNothingMore) {
  OwnedConnection c("mem://KovdlxTemporary.Delete");
  for (kovdlxDestinationType kind : {KOVDLX_QUEUE, KOVDLX_TOPIC}) {
    OwnedSession s(c, kind);
    __kovdlxDestination* temp = nullptr;
    ASSERT_EQ(KOVDLX_OK, kind == KOVDLX_QUEUE ? kovdlxQueueSession_CreateTemporaryQueue(s, &temp)
                                              : kovdlxTopicSession_CreateTemporaryTopic(s, &temp));
    const std::string name = nameOf(temp);
    // A search backwards from position 0 can only match at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(0u, name.rfind("$TMP$.", 0)) << name;
    OwnedDestination byName(kind, name.c_str());
    // Created before the send, because a topic subscriber would miss anything published earlier.
    OwnedConsumer r(kind == KOVDLX_QUEUE ? receiver(s, temp) : subscriber(s, temp));
    OwnedProducer p(s, kind);
    // Left unread on purpose: the open consumer must not get it after the delete either.
    ASSERT_EQ(KOVDLX_OK, sendText(p, byName, "before"));

    // A durable subscription cannot be on one.
    __kovdlxMsgConsumer* durable = nullptr;
    if (kind == KOVDLX_TOPIC) {
      EXPECT_EQ(KOVDLX_INVALID_DESTINATION,
                kovdlxTopicSession_CreateDurableSubscriber(s, &durable, temp, "d", nullptr, KOVDLX_FALSE));
    }
    // From here on temp is a dangling pointer, and everything below goes through byName.
    ASSERT_EQ(KOVDLX_OK, kind == KOVDLX_QUEUE ? kovdlxQueueSession_DeleteTemporaryQueue(s, temp)
                                              : kovdlxTopicSession_DeleteTemporaryTopic(s, temp));
    // The object is freed (AddressSanitizer would report it otherwise); the one made
    // from the name is an ordinary object and deleting through it frees nothing.
    EXPECT_EQ(KOVDLX_DESTINATION_DELETED, sendText(p, byName, "after"));
    EXPECT_EQ("<none>", nextText(r));
    __kovdlxMsg* m = nullptr;
    // A receive without a timeout has to report the deletion, as no message can ever end its wait.
    EXPECT_EQ(KOVDLX_DESTINATION_DELETED, kovdlxMsgConsumer_Receive(r, &m)) << "a wait without end would never end";
    // With a timeout the wait ends by itself, so a caller that polls sees an ordinary timeout and
    // does not learn of the deletion from this status.
    EXPECT_EQ(KOVDLX_TIMEOUT, kovdlxMsgConsumer_ReceiveTimeout(r, &m, 5));
    // A second delete reports the destination as gone and leaves byName to its owner, which
    // destroys it at the end of the round.
    EXPECT_EQ(KOVDLX_DESTINATION_DELETED, kind == KOVDLX_QUEUE ? kovdlxQueueSession_DeleteTemporaryQueue(s, byName)
                                                               : kovdlxTopicSession_DeleteTemporaryTopic(s, byName));
    r.close();
  }
}

// The library whose version text sorts below "3.1.2" leaves freeing the object to
// Queue_Destroy / Topic_Destroy, as the kit expects of such a library.
TEST(KovdlxTemporary, AnOlderVersionLeavesTheObjectToItsCaller) {
  // RTLD_LOCAL keeps the symbols of this library out of the global scope, so calls made by name
  // still reach the library the program is linked with. Every function of the old one is therefore
  // looked up by hand.
  void* old = dlopen(KOVDLX_OLDVERSION_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, old) << dlerror();
  // Uses EXPECT because ASSERT cannot leave a function that returns a value.
  auto sym = [&](const char* name) {
    void* f = dlsym(old, name);
    EXPECT_NE(nullptr, f) << name;
    return f;
  };
  // The compiler cannot check these casts against the looked-up functions, so each must repeat the
  // signature in kovdlx.h and change along with it.
  auto version = reinterpret_cast<const char* (*)()>(sym("kovdlx_Version"));
  // Compares bytes, not numbers: "3.1.10" would also sort below "3.1.2", because '1' comes before
  // '2'.
  ASSERT_LT(std::strcmp(version(), "3.1.2"), 0);
  auto createFactory = reinterpret_cast<__kovdlxConnectionFactory* (*)()>(sym("kovdlxConnectionFactory_Create"));
  auto setUrl = reinterpret_cast<kovdlx_status (*)(__kovdlxConnectionFactory*, const char*)>(
      sym("kovdlxConnectionFactory_SetServerURL"));
  auto connect = reinterpret_cast<kovdlx_status (*)(__kovdlxConnectionFactory*, __kovdlxConnection**, const char*,
                                                    const char*)>(sym("kovdlxConnectionFactory_CreateConnection"));
  auto destroyFactory =
      reinterpret_cast<kovdlx_status (*)(__kovdlxConnectionFactory*)>(sym("kovdlxConnectionFactory_Destroy"));
  auto createSession = reinterpret_cast<kovdlx_status (*)(__kovdlxConnection*, __kovdlxSession**, kovdlx_bool,
                                                          kovdlxAcknowledgeMode)>(
      sym("kovdlxQueueConnection_CreateQueueSession"));
  auto createTemp = reinterpret_cast<kovdlx_status (*)(__kovdlxSession*, __kovdlxDestination**)>(
      sym("kovdlxQueueSession_CreateTemporaryQueue"));
  auto deleteTemp = reinterpret_cast<kovdlx_status (*)(__kovdlxSession*, __kovdlxDestination*)>(
      sym("kovdlxQueueSession_DeleteTemporaryQueue"));
  auto queueName = reinterpret_cast<kovdlx_status (*)(__kovdlxDestination*, char*, int)>(sym("kovdlxQueue_GetQueueName"));
  auto destroyQueue = reinterpret_cast<kovdlx_status (*)(__kovdlxDestination*)>(sym("kovdlxQueue_Destroy"));
  auto closeSession = reinterpret_cast<kovdlx_status (*)(__kovdlxSession*)>(sym("kovdlxSession_Close"));
  auto closeConnection = reinterpret_cast<kovdlx_status (*)(__kovdlxConnection*)>(sym("kovdlxConnection_Close"));

  // These handles belong to the old library and may only go to its functions. The owner types call
  // the linked library, so this test keeps raw handles and releases them itself.
  __kovdlxConnectionFactory* f = createFactory();
  ASSERT_EQ(KOVDLX_OK, setUrl(f, "mem://KovdlxTemporary.Old"));
  __kovdlxConnection* c = nullptr;
  ASSERT_EQ(KOVDLX_OK, connect(f, &c, nullptr, nullptr));
  // The connection is used after its factory is gone, so it must not depend on it.
  destroyFactory(f);
  __kovdlxSession* s = nullptr;
  ASSERT_EQ(KOVDLX_OK, createSession(c, &s, KOVDLX_FALSE, KOVDLX_AUTO_ACKNOWLEDGE));
  __kovdlxDestination* temp = nullptr;
  ASSERT_EQ(KOVDLX_OK, createTemp(s, &temp));
  ASSERT_EQ(KOVDLX_OK, deleteTemp(s, temp));
  char name[51];
  // Reading the name after the delete shows the object is still alive. It has to come before the
  // destroy, which is the one call that frees it here.
  EXPECT_EQ(KOVDLX_OK, queueName(temp, name, sizeof name)) << "still the caller's";
  EXPECT_EQ(KOVDLX_OK, destroyQueue(temp));
  EXPECT_EQ(KOVDLX_OK, closeSession(s));
  EXPECT_EQ(KOVDLX_OK, closeConnection(c));
}

}  // namespace
