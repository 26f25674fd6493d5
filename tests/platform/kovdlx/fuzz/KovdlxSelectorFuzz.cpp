// Fuzz target for message selectors, which come from configuration: the bytes (up to
// the first NUL) are the selector of a queue receiver. The library must answer with a
// receiver or with KOVDLX_INVALID_SELECTOR and a text naming the fault; a receiver then
// evaluates the selector on a message carrying every property type and the headers.

#include "kovdlx.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "selector fuzz check failed: %s\n", what);
    std::abort();
  }
}

struct Fixture {
  __kovdlxConnection* connection = nullptr;
  __kovdlxSession* session = nullptr;
  __kovdlxDestination* queue = nullptr;
  __kovdlxMsgProducer* sender = nullptr;
  __kovdlxMsg* message = nullptr;

  Fixture() {
    __kovdlxConnectionFactory* factory = kovdlxConnectionFactory_Create();
    require(factory != nullptr, "factory");
    require(kovdlxConnectionFactory_SetServerURL(factory, "mem://selector-fuzz") == KOVDLX_OK, "url");
    require(kovdlxConnectionFactory_CreateConnection(factory, &connection, nullptr, nullptr) == KOVDLX_OK, "connect");
    kovdlxConnectionFactory_Destroy(factory);
    kovdlxConnection_Start(connection);
    require(kovdlxQueueConnection_CreateQueueSession(connection, &session, KOVDLX_FALSE, KOVDLX_AUTO_ACKNOWLEDGE) ==
                KOVDLX_OK,
            "session");
    kovdlxQueue_Create(&queue, "q");
    kovdlxQueueSession_CreateSender(session, &sender, queue);
    kovdlxTextMsg_Create(&message);
    kovdlxTextMsg_SetText(message, "body");
    kovdlxMsg_SetCorrelationID(message, "corr");
    kovdlxMsg_SetBooleanProperty(message, "b", KOVDLX_TRUE);
    kovdlxMsg_SetByteProperty(message, "y", 7);
    kovdlxMsg_SetShortProperty(message, "yx_type", 2);
    kovdlxMsg_SetIntProperty(message, "i", -40000);
    kovdlxMsg_SetLongProperty(message, "l", 9000000000LL);
    kovdlxMsg_SetFloatProperty(message, "f", 1.5f);
    kovdlxMsg_SetDoubleProperty(message, "d", -2.25e300);
    kovdlxMsg_SetStringProperty(message, "s", "2");
    kovdlxMsg_SetStringProperty(message, "t", "a_b%c");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const std::string selector(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  __kovdlxMsgConsumer* receiver = nullptr;
  const kovdlx_status status = kovdlxQueueSession_CreateReceiver(fixture.session, &receiver, fixture.queue,
                                                                 selector.c_str());
  if (status == KOVDLX_INVALID_SELECTOR) {
    require(receiver == nullptr, "no receiver for a bad selector");
    const char* text = kovdlxStatus_GetText(status);
    require(text != nullptr && std::strstr(text, "Invalid message selector: ") == text, "the text names the fault");
    return 0;
  }
  require(status == KOVDLX_OK && receiver != nullptr, "a receiver or a selector fault");
  require(kovdlxQueueSender_SendEx(fixture.sender, fixture.message, 1, 4, 0) == KOVDLX_OK, "send");
  __kovdlxMsg* got = nullptr;
  const kovdlx_status received = kovdlxMsgConsumer_ReceiveNoWait(receiver, &got);
  require(received == KOVDLX_OK || received == KOVDLX_TIMEOUT, "receive");
  if (got != nullptr) kovdlxMsg_Destroy(got);
  require(kovdlxMsgConsumer_Close(receiver) == KOVDLX_OK, "close");
  // Whatever the selector left behind goes, so the next input starts from an empty queue.
  __kovdlxMsgConsumer* drain = nullptr;
  kovdlxQueueSession_CreateReceiver(fixture.session, &drain, fixture.queue, nullptr);
  while (kovdlxMsgConsumer_ReceiveNoWait(drain, &got) == KOVDLX_OK) kovdlxMsg_Destroy(got);
  kovdlxMsgConsumer_Close(drain);
  return 0;
}
