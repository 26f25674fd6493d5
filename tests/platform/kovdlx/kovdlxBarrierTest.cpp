// No C++ exception crosses the library's C interface: every entry point is called with
// its first allocation failing, then its second, and so on until the call needs no
// more. Each such call answers KOVDLX_NO_MEMORY or its ordinary status, a message it
// was changing keeps its size, and nothing leaks. Any other exception is an internal
// error.
#include "kovdlxTestSupport.h"
#include "support/FailingAllocator.h"

#include <functional>
#include <vector>

namespace {

// Runs a single library call with the allocator armed. Set-up and clean-up stay outside the
// functor passed in, so that only the allocations of the call under test are counted and made to
// fail.
struct Armed {
  // How many allocations succeed before one fails: 0 fails the first, 1 the second. The ordinary
  // run passes -1.
  long skip;
  template <class F>
  kovdlx_status operator()(F f) const {
    failing_alloc::failAfter(skip);
    kovdlx_status s = f();
    // Has to come before anything else allocates, since the clean-up in the entries and the
    // messages of gtest would otherwise meet the failure. The caller asks fired() after this
    // point.
    failing_alloc::disarm();
    return s;
  }
};

struct Entry {
  const char* name;
  // Must be repeatable, because it is run once normally and then once for every allocation
  // position; each run therefore makes and destroys its own handles, or changes the shared message
  // in the same way again.
  std::function<kovdlx_status(const Armed&)> run;
  __kovdlxMsg* watch = nullptr;  // a message the call changes: its size unchanged when it fails
};

// Moves the failure one allocation further on each round and stops at the first round in which it
// was never reached, as the call then ran to its end undisturbed. A call that allocates twice
// takes three rounds: skip 0 and 1 fail, skip 2 does not fire and must give the ordinary status.
void exhaust(const Entry& e) {
  // The reference answer, whatever it is; later rounds are compared with it and not with
  // KOVDLX_OK.
  const kovdlx_status ordinary = e.run(Armed{-1});
  for (long skip = 0;; ++skip) {
    // Ends the loop if a call keeps reaching the failure for ever. The assertion leaves only this
    // function, so the test goes on with the next entry.
    ASSERT_LT(skip, 10000) << e.name;
    // Measured after the ordinary run, so a setter has already stored its value once. A failed
    // repeat must keep that size.
    int before = e.watch ? kovdlxMsg_ByteSize(e.watch) : 0;
    kovdlx_status s = e.run(Armed{skip});
    if (!failing_alloc::fired()) {
      EXPECT_EQ(ordinary, s) << e.name;
      return;
    }
    // The ordinary status is accepted too, because a call may get over a failed allocation and
    // still succeed.
    EXPECT_TRUE(s == KOVDLX_NO_MEMORY || s == ordinary) << e.name << " with allocation " << skip << " failing: " << s;
    if (e.watch && s == KOVDLX_NO_MEMORY) {
      EXPECT_EQ(before, kovdlxMsg_ByteSize(e.watch)) << e.name << " changed its message";
    }
  }
}

}  // namespace

TEST(KovdlxBarrier, EveryEntryPointAnswersAFailedAllocationWithAStatus) {
  OwnedMsg msg;
  OwnedDestination queue(KOVDLX_QUEUE, "orders.in"), topic(KOVDLX_TOPIC, "prices");
  // The text and the properties "s" and "h" give the getters below something to find; the setters
  // in the table use other property names and so leave these two alone.
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(msg, "body"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetStringProperty(msg, "s", "v"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetShortProperty(msg, "h", 3));
  char buffer[64];
  const char* text = nullptr;
  int n = 0;
  short h = 0;
  kovdlxMsgType type{};
  kovdlxDestinationType dtype{};
  __kovdlxDestination* dest = nullptr;
  // With 200 characters this cannot fit inside a std::string object. The property names in the
  // table have 28 characters for the same reason, as the common standard libraries keep only 15 or
  // 22 in place.
  const std::string longText(200, 'x');

  // The entries share one message and run in this order, so later ones see what earlier ones
  // stored: kovdlxMsg_GetReplyTo, for instance, reads the destination that kovdlxMsg_SetReplyTo
  // has just set.
  std::vector<Entry> entries = {
      {"kovdlxDestination_Create", [&](const Armed& a) {
         __kovdlxDestination* d = nullptr;
         kovdlx_status s = a([&] { return kovdlxDestination_Create(&d, KOVDLX_QUEUE, "a.queue.name.beyond.small.strings"); });
         // A failed creation leaves the handle null, so there is something to destroy only when
         // the call got through.
         if (d) kovdlxDestination_Destroy(d);
         return s;
       }},
      {"kovdlxDestination_Destroy", [&](const Armed& a) {
         // A fresh handle for every round, made before the allocator is armed, so that a failure
         // can only strike inside the destroy call.
         __kovdlxDestination* d = nullptr;
         kovdlxDestination_Create(&d, KOVDLX_TOPIC, "t");
         return a([&] { return kovdlxDestination_Destroy(d); });
       }},
      {"kovdlxDestination_GetType", [&](const Armed& a) { return a([&] { return kovdlxDestination_GetType(queue, &dtype); }); }},
      {"kovdlxDestination_GetName", [&](const Armed& a) { return a([&] { return kovdlxDestination_GetName(queue, buffer, sizeof buffer); }); }},
      {"kovdlxQueue_Create", [&](const Armed& a) {
         __kovdlxDestination* d = nullptr;
         kovdlx_status s = a([&] { return kovdlxQueue_Create(&d, "a.queue.name.beyond.small.strings"); });
         if (d) kovdlxQueue_Destroy(d);
         return s;
       }},
      {"kovdlxQueue_Destroy", [&](const Armed& a) {
         __kovdlxDestination* d = nullptr;
         kovdlxQueue_Create(&d, "q");
         return a([&] { return kovdlxQueue_Destroy(d); });
       }},
      {"kovdlxQueue_GetQueueName", [&](const Armed& a) { return a([&] { return kovdlxQueue_GetQueueName(queue, buffer, sizeof buffer); }); }},
      {"kovdlxTopic_Create", [&](const Armed& a) {
         __kovdlxDestination* d = nullptr;
         kovdlx_status s = a([&] { return kovdlxTopic_Create(&d, "a.topic.name.beyond.small.strings"); });
         if (d) kovdlxTopic_Destroy(d);
         return s;
       }},
      {"kovdlxTopic_Destroy", [&](const Armed& a) {
         __kovdlxDestination* d = nullptr;
         kovdlxTopic_Create(&d, "t");
         return a([&] { return kovdlxTopic_Destroy(d); });
       }},
      {"kovdlxTopic_GetTopicName", [&](const Armed& a) { return a([&] { return kovdlxTopic_GetTopicName(topic, buffer, sizeof buffer); }); }},
      {"kovdlxTextMsg_Create", [&](const Armed& a) {
         __kovdlxMsg* m = nullptr;
         kovdlx_status s = a([&] { return kovdlxTextMsg_Create(&m); });
         if (m) kovdlxMsg_Destroy(m);
         return s;
       }},
      {"kovdlxMsg_CreateCopy", [&](const Armed& a) {
         __kovdlxMsg* m = nullptr;
         kovdlx_status s = a([&] { return kovdlxMsg_CreateCopy(msg, &m); });
         if (m) kovdlxMsg_Destroy(m);
         return s;
       }},
      {"kovdlxMsg_Destroy", [&](const Armed& a) {
         __kovdlxMsg* m = nullptr;
         // Copying the prepared message gives the destroy call one with a text and properties to
         // release.
         kovdlxMsg_CreateCopy(msg, &m);
         return a([&] { return kovdlxMsg_Destroy(m); });
       }},
      {"kovdlxMsg_GetType", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetType(msg, &type); }); }},
      {"kovdlxMsg_GetByteSize", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetByteSize(msg, &n); }); }},
      {"kovdlxMsg_ByteSize", [&](const Armed& a) {
         // There is no status to pass on, so a positive size is turned into KOVDLX_OK to fit the
         // armed call.
         return a([&] { return kovdlxMsg_ByteSize(msg) > 0 ? KOVDLX_OK : KOVDLX_INVALID_ARG; });
       }},
      {"kovdlxTextMsg_SetText", [&](const Armed& a) { return a([&] { return kovdlxTextMsg_SetText(msg, longText.c_str()); }); }, msg},
      {"kovdlxTextMsg_GetText", [&](const Armed& a) { return a([&] { return kovdlxTextMsg_GetText(msg, &text); }); }},
      {"kovdlxMsg_SetCorrelationID", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetCorrelationID(msg, longText.c_str()); }); }, msg},
      {"kovdlxMsg_GetCorrelationID", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetCorrelationID(msg, &text); }); }},
      {"kovdlxMsg_GetMessageID", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetMessageID(msg, &text); }); }},
      {"kovdlxMsg_GetPriority", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetPriority(msg, &n); }); }},
      {"kovdlxMsg_GetDestination", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetDestination(msg, &dest); }); }},
      {"kovdlxMsg_SetReplyTo", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetReplyTo(msg, queue); }); }},
      {"kovdlxMsg_GetReplyTo", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetReplyTo(msg, &dest); }); }},
      {"kovdlxMsg_SetEncoding", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetEncoding(msg, longText.c_str()); }); }, msg},
      {"kovdlxMsg_GetEncoding", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetEncoding(msg, &text); }); }},
      {"kovdlxMsg_SetBooleanProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetBooleanProperty(msg, "b.property.name.beyond.small", 1); }); }, msg},
      {"kovdlxMsg_SetByteProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetByteProperty(msg, "y.property.name.beyond.small", 1); }); }, msg},
      {"kovdlxMsg_SetShortProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetShortProperty(msg, "h.property.name.beyond.small", 1); }); }, msg},
      {"kovdlxMsg_SetIntProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetIntProperty(msg, "i.property.name.beyond.small", 1); }); }, msg},
      {"kovdlxMsg_SetLongProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetLongProperty(msg, "l.property.name.beyond.small", 1); }); }, msg},
      {"kovdlxMsg_SetFloatProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetFloatProperty(msg, "f.property.name.beyond.small", 1); }); }, msg},
      {"kovdlxMsg_SetDoubleProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetDoubleProperty(msg, "d.property.name.beyond.small", 1); }); }, msg},
      {"kovdlxMsg_SetStringProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_SetStringProperty(msg, "s.property.name.beyond.small", longText.c_str()); }); }, msg},
      {"kovdlxMsg_GetShortProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetShortProperty(msg, "h", &h); }); }},
      {"kovdlxMsg_GetStringProperty", [&](const Armed& a) { return a([&] { return kovdlxMsg_GetStringProperty(msg, "s", &text); }); }},
      {"kovdlxMsg_GetPropertyNames, kovdlxMsgEnum_GetNextName, kovdlxMsgEnum_Destroy", [&](const Armed& a) {
         __kovdlxMsgEnum* names = nullptr;
         kovdlx_status s = a([&] { return kovdlxMsg_GetPropertyNames(msg, &names); });
         // Without an enumerator the other two calls have nothing to work on, so the round ends
         // here.
         if (s != KOVDLX_OK) return s;
         // Each of the three calls is armed anew, so the count starts again from skip for each
         // one.
         s = a([&] { return kovdlxMsgEnum_GetNextName(names, &text); });
         // Runs even when reading the name failed, or the enumerator would leak. The earlier
         // failure is the one reported.
         kovdlx_status d = a([&] { return kovdlxMsgEnum_Destroy(names); });
         return s != KOVDLX_OK ? s : d;
       }},
      {"kovdlxStatus_GetText, kovdlx_Version", [&](const Armed& a) {
         // Neither function returns a status, so a first character other than NUL in both texts
         // counts as success.
         return a([&] { return *kovdlxStatus_GetText(KOVDLX_NO_MEMORY) && *kovdlx_Version() ? KOVDLX_OK : KOVDLX_INVALID_ARG; });
       }},
  };
  for (const Entry& e : entries) exhaust(e);
  // The last round of each setter ran without a failure, so the message must hold the complete
  // values after all the interrupted attempts.
  EXPECT_EQ(longText, textOf(msg));
  EXPECT_EQ(longText, stringProperty(msg, "s.property.name.beyond.small"));
}
