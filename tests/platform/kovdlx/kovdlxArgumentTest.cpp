/*
 * Checks how the C interface answers misuse, and that its status texts can be told apart. The
 * first test runs a table of bad calls that share one set of output variables; before each call
 * these are filled with a marker pointer, and afterwards the status and all the pointers are
 * compared with what the table row says. The second test walks the status codes and collects their
 * texts in a set, so that two codes with the same text show up as a missing entry.
 */
#include "kovdlxTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The pointer output a call is handed, which a failed call must clear.
enum class Out { None, Msg, Dest, Enum, Text };

// One row of the table. The call is a closure over the test's local variables, so a row can only
// be run while those are in scope.
struct BadCall {
  const char* what;
  std::function<kovdlx_status()> call;
  kovdlx_status expected;
  // A row that leaves this out claims that the call touches none of the four watched pointers.
  Out output = Out::None;
};

}  // namespace

TEST(KovdlxArguments, EveryBadArgumentIsAnsweredWithAStatus) {
  OwnedMsg m;
  OwnedDestination d(KOVDLX_QUEUE, "q");
  __kovdlxMsgEnum* e = nullptr;
  // A live enumerator is needed for the row that passes a good handle but no output. It stays
  // valid through the whole table and is destroyed at the end.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetPropertyNames(m, &e));
  // A handle of another kind, as a directory lookup hands results out through void*.
  void* destinationAsVoid = d.handle;
  // The detour through void* is what lets this compile, as the two handle types are unrelated. The
  // library has to notice the wrong kind at run time; if it accepted the handle in the destroy
  // row, the destination would be destroyed a second time when its owner goes out of scope.
  __kovdlxMsg* wrongKind = static_cast<__kovdlxMsg*>(destinationAsVoid);

  __kovdlxMsg* msgOut = nullptr;
  __kovdlxDestination* destOut = nullptr;
  __kovdlxMsgEnum* enumOut = nullptr;
  const char* text = nullptr;
  // These plain outputs are only there to give the calls a valid address; their values are never
  // read, so they need no initial value.
  kovdlxMsgType msgType;
  kovdlxDestinationType destType;
  short s;
  int i;
  char buffer[8];

  // Each row has one thing wrong and the rest in order, so the expected status is unambiguous: a
  // null or foreign handle gives KOVDLX_INVALID_HANDLE, while a missing output, name or value, an
  // empty name or an unknown destination type gives KOVDLX_INVALID_ARG. A new row that breaks both
  // rules at once would also test which check comes first.
  const std::vector<BadCall> calls = {
      {"TextMsg_Create without output", [&] { return kovdlxTextMsg_Create(nullptr); }, KOVDLX_INVALID_ARG},
      {"CreateCopy of null", [&] { return kovdlxMsg_CreateCopy(nullptr, &msgOut); }, KOVDLX_INVALID_HANDLE, Out::Msg},
      {"CreateCopy without output", [&] { return kovdlxMsg_CreateCopy(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"CreateCopy of another kind", [&] { return kovdlxMsg_CreateCopy(wrongKind, &msgOut); },
       KOVDLX_INVALID_HANDLE, Out::Msg},
      {"Destroy null", [&] { return kovdlxMsg_Destroy(nullptr); }, KOVDLX_INVALID_HANDLE},
      {"Destroy another kind", [&] { return kovdlxMsg_Destroy(wrongKind); }, KOVDLX_INVALID_HANDLE},
      {"GetType of null", [&] { return kovdlxMsg_GetType(nullptr, &msgType); }, KOVDLX_INVALID_HANDLE},
      {"GetType without output", [&] { return kovdlxMsg_GetType(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"GetByteSize of null", [&] { return kovdlxMsg_GetByteSize(nullptr, &i); }, KOVDLX_INVALID_HANDLE},
      {"GetByteSize without output", [&] { return kovdlxMsg_GetByteSize(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"SetText on null", [&] { return kovdlxTextMsg_SetText(nullptr, "x"); }, KOVDLX_INVALID_HANDLE},
      {"SetText of null", [&] { return kovdlxTextMsg_SetText(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"GetText of null", [&] { return kovdlxTextMsg_GetText(nullptr, &text); }, KOVDLX_INVALID_HANDLE, Out::Text},
      {"GetText without output", [&] { return kovdlxTextMsg_GetText(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"SetCorrelationID of null", [&] { return kovdlxMsg_SetCorrelationID(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"GetCorrelationID without output", [&] { return kovdlxMsg_GetCorrelationID(m, nullptr); },
       KOVDLX_INVALID_ARG},
      {"GetMessageID of null", [&] { return kovdlxMsg_GetMessageID(nullptr, &text); }, KOVDLX_INVALID_HANDLE, Out::Text},
      {"GetPriority without output", [&] { return kovdlxMsg_GetPriority(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"GetDestination of null", [&] { return kovdlxMsg_GetDestination(nullptr, &destOut); },
       KOVDLX_INVALID_HANDLE, Out::Dest},
      {"GetReplyTo without output", [&] { return kovdlxMsg_GetReplyTo(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"SetReplyTo on null", [&] { return kovdlxMsg_SetReplyTo(nullptr, d); }, KOVDLX_INVALID_HANDLE},
      {"SetEncoding of null", [&] { return kovdlxMsg_SetEncoding(m, nullptr); }, KOVDLX_INVALID_ARG},
      {"GetEncoding of null", [&] { return kovdlxMsg_GetEncoding(nullptr, &text); }, KOVDLX_INVALID_HANDLE, Out::Text},
      {"property on null", [&] { return kovdlxMsg_SetIntProperty(nullptr, "p", 1); }, KOVDLX_INVALID_HANDLE},
      {"property without name", [&] { return kovdlxMsg_SetShortProperty(m, nullptr, 1); }, KOVDLX_INVALID_ARG},
      {"property with empty name", [&] { return kovdlxMsg_SetDoubleProperty(m, "", 1); }, KOVDLX_INVALID_ARG},
      {"string property of null", [&] { return kovdlxMsg_SetStringProperty(m, "p", nullptr); },
       KOVDLX_INVALID_ARG},
      {"GetShortProperty without output", [&] { return kovdlxMsg_GetShortProperty(m, "p", nullptr); },
       KOVDLX_INVALID_ARG},
      {"GetShortProperty without name", [&] { return kovdlxMsg_GetShortProperty(m, nullptr, &s); },
       KOVDLX_INVALID_ARG},
      {"GetStringProperty of another kind", [&] { return kovdlxMsg_GetStringProperty(wrongKind, "p", &text); },
       KOVDLX_INVALID_HANDLE, Out::Text},
      {"GetPropertyNames without output", [&] { return kovdlxMsg_GetPropertyNames(m, nullptr); },
       KOVDLX_INVALID_ARG},
      {"GetPropertyNames of null", [&] { return kovdlxMsg_GetPropertyNames(nullptr, &enumOut); },
       KOVDLX_INVALID_HANDLE, Out::Enum},
      {"GetNextName of null", [&] { return kovdlxMsgEnum_GetNextName(nullptr, &text); }, KOVDLX_INVALID_HANDLE, Out::Text},
      {"GetNextName without output", [&] { return kovdlxMsgEnum_GetNextName(e, nullptr); }, KOVDLX_INVALID_ARG},
      {"MsgEnum_Destroy null", [&] { return kovdlxMsgEnum_Destroy(nullptr); }, KOVDLX_INVALID_HANDLE},
      {"Destination_Create without output", [&] { return kovdlxDestination_Create(nullptr, KOVDLX_QUEUE, "q"); },
       KOVDLX_INVALID_ARG},
      {"Destination_Create of type 0",
       [&] { return kovdlxDestination_Create(&destOut, static_cast<kovdlxDestinationType>(0), "q"); },
       KOVDLX_INVALID_ARG, Out::Dest},
      {"Destination_Create of type 3",
       [&] { return kovdlxDestination_Create(&destOut, static_cast<kovdlxDestinationType>(3), "q"); },
       KOVDLX_INVALID_ARG, Out::Dest},
      {"Destination_Create without name", [&] { return kovdlxDestination_Create(&destOut, KOVDLX_TOPIC, nullptr); },
       KOVDLX_INVALID_ARG, Out::Dest},
      {"Queue_Create with empty name", [&] { return kovdlxQueue_Create(&destOut, ""); }, KOVDLX_INVALID_ARG, Out::Dest},
      {"Topic_Create without output", [&] { return kovdlxTopic_Create(nullptr, "t"); }, KOVDLX_INVALID_ARG},
      {"Destination_Destroy null", [&] { return kovdlxDestination_Destroy(nullptr); }, KOVDLX_INVALID_HANDLE},
      {"Destination_GetType without output", [&] { return kovdlxDestination_GetType(d, nullptr); },
       KOVDLX_INVALID_ARG},
      {"Destination_GetType of null", [&] { return kovdlxDestination_GetType(nullptr, &destType); },
       KOVDLX_INVALID_HANDLE},
      {"Destination_GetName into null", [&] { return kovdlxDestination_GetName(d, nullptr, 8); },
       KOVDLX_INVALID_ARG},
      {"Queue_GetQueueName of null", [&] { return kovdlxQueue_GetQueueName(nullptr, buffer, 8); },
       KOVDLX_INVALID_HANDLE},
  };
  for (const BadCall& c : calls) {
    // Any address that is not null will do as the marker, since it is compared and never
    // dereferenced. It is set again for every row, because an earlier row may have cleared one of
    // the pointers.
    void* const stale = &i;
    msgOut = static_cast<__kovdlxMsg*>(stale);
    destOut = static_cast<__kovdlxDestination*>(stale);
    enumOut = static_cast<__kovdlxMsgEnum*>(stale);
    text = static_cast<const char*>(stale);
    // For "CreateCopy of null" the row names Out::Msg, so msgOut must now be null while destOut,
    // enumOut and text must still hold the address of i. For "GetType of null" all four must still
    // hold it.
    EXPECT_EQ(c.expected, c.call()) << c.what;
    // A failed creator or pointer getter never leaves a stale pointer behind.
    EXPECT_EQ(c.output == Out::Msg ? nullptr : stale, msgOut) << c.what;
    EXPECT_EQ(c.output == Out::Dest ? nullptr : stale, destOut) << c.what;
    EXPECT_EQ(c.output == Out::Enum ? nullptr : stale, enumOut) << c.what;
    EXPECT_EQ(c.output == Out::Text ? nullptr : stale, static_cast<const void*>(text)) << c.what;
  }
  // This getter returns the size itself and has no status to give, so a bad handle reads as size
  // 0.
  EXPECT_EQ(0, kovdlxMsg_ByteSize(nullptr));
  EXPECT_EQ(0, kovdlxMsg_ByteSize(wrongKind));
  // Success here also shows that the enumerator outlived the bad calls made on it.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgEnum_Destroy(e));
}

TEST(KovdlxStatus, EveryStatusHasItsOwnConstantText) {
  // A new status code has to be added to this list by hand, or its text goes unchecked.
  const int known[] = {KOVDLX_OK, KOVDLX_INVALID_ARG, KOVDLX_INVALID_HANDLE, KOVDLX_CONVERSION_FAILED,
                       KOVDLX_NUMBER_FORMAT, KOVDLX_BUFFER_TOO_SMALL, KOVDLX_NO_MEMORY,
                       KOVDLX_MSG_TOO_LARGE, KOVDLX_INVALID_DESTINATION, KOVDLX_NOT_PERMITTED,
                       KOVDLX_INTERNAL_ERROR, KOVDLX_CLOSED, KOVDLX_NOT_TRANSACTED, KOVDLX_INVALID_SELECTOR,
                       KOVDLX_INVALID_URL, KOVDLX_DESTINATION_DELETED, KOVDLX_IN_USE, KOVDLX_INVALID_DIRECTORY,
                       KOVDLX_NO_DESTINATION, KOVDLX_CONNECT_FAILED, KOVDLX_CONNECTION_LOST, KOVDLX_NOT_FOUND,
                       KOVDLX_TIMEOUT};
  std::set<std::string> texts;
  for (int status : known) {
    const char* text = kovdlxStatus_GetText(status);
    // Stops the test on null, because building a std::string from a null pointer below would be
    // undefined.
    ASSERT_NE(nullptr, text) << status;
    EXPECT_STRNE("Unknown status", text) << status;
    texts.insert(text);
  }
  // The set compares contents, not addresses. With 23 codes listed, two that shared a text would
  // leave 22 entries.
  EXPECT_EQ(sizeof known / sizeof known[0], texts.size());
  // Written as numbers rather than constants, so a renumbering of the constants cannot slip
  // through unnoticed.
  EXPECT_STREQ("Not found", kovdlxStatus_GetText(35));
  EXPECT_STREQ("Timed out", kovdlxStatus_GetText(50));
  // 41 lies between 35 and 50, which both have texts, so a gap inside the range is covered as well
  // as values far outside it.
  for (int status : {-1, 1, 41, 9999}) EXPECT_STREQ("Unknown status", kovdlxStatus_GetText(status));
}
