// No C++ exception crosses the library's C interface. Every entry point is called with
// its first allocation failing, then its second, and so on until the call needs no
// more: each such call answers KOVQV_NO_MEMORY (or its ordinary status, when it could
// do without), a message it was changing is left as it was, nothing leaks, and the
// library works on. Any other exception is an internal error with a detail.
#include "kovqvTransportTestSupport.h"
#include "kovqvcm.h"
#include "kovqvsd.h"
#include "support/FailingAllocator.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs a call with the allocation after the first `skip` failing.
struct Armed {
  // Number of allocations let through before the failing one, counted from the arming: with 0 the
  // first allocation of the call fails, with 2 the third does.
  long skip;
  // BadAlloc makes the library meet an ordinary shortage of memory. The last test passes
  // OtherException instead, to reach the path for exceptions of another kind.
  failing_alloc::Failure how = failing_alloc::Failure::BadAlloc;
  // The callable is passed by value, so it has been copied before the body arms the allocator, and
  // that copy does not use up any of `skip`.
  template <class F>
  kovqv_status operator()(F f) const {
    // The allocator is armed right before the call and disarmed right after it, which keeps
    // set-up, clean-up and the test framework's own allocations out of the count. Nothing is
    // caught here: an exception that left the library would not pass for a status.
    failing_alloc::failAfter(skip, how);
    kovqv_status s = f();
    failing_alloc::disarm();
    return s;
  }
};

// One row of a test table. `run` prepares what the call needs, wraps just the call under test in
// the Armed it is given, cleans up and returns the status of that call. It is run again for every
// `skip`, so it has to leave shared objects fit for another round.
struct Entry {
  const char* name;
  std::function<kovqv_status(const Armed&)> run;
  kovqvMsg* watch = nullptr;  // a message the call changes: unchanged when it fails
  // The status of the call when no allocation fails, which is not KOVQV_OK for every entry: a
  // request that nobody answers ends in KOVQV_TIMEOUT, and detaching `scratch` gives
  // KOVQV_MSG_NOT_DETACHABLE.
  kovqv_status expected = KOVQV_OK;
};

// Takes a snapshot of a message by encoding it and copying the bytes, so that the result can be
// compared after the message itself has been through a call. A message that does not encode gives
// an empty vector.
std::vector<uint8_t> bytesOf(kovqvMsg* m) {
  const void* p = nullptr;
  uint32_t n = 0;
  if (kovqvMsg_GetAsBytes(m, &p, &n) != KOVQV_OK) return {};
  return std::vector<uint8_t>(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

void noop(kovqvEvent, kovqvMsg*, void*) {}

// Closure for the listeners that check that the library still works. `last` starts at -1, which
// differs from the values sent (5 and 77), so a message that did not arrive cannot look like one
// that did.
struct Got {
  int32_t last = -1;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) { static_cast<Got*>(c)->last = fieldN(m); }
};

// Calls the entry with each of its allocations failing in turn, then with none.
void exhaust(const Entry& e) {
  // If a call makes three allocations, the rounds with skip 0, 1 and 2 each make one of them fail,
  // and the round with skip 3 runs through untouched and ends the loop.
  for (long skip = 0;; ++skip) {
    // Bounds the loop for a call that would keep finding one more allocation to make. The
    // assertion leaves just this function, so the caller goes on with its next entry.
    ASSERT_LT(skip, 100000) << e.name;
    std::vector<uint8_t> before;
    // The snapshot is taken anew in each round, because a round whose call got by without the
    // failing allocation has changed the message. It is taken before `run` arms the allocator, so
    // encoding here cannot be what fails.
    if (e.watch) before = bytesOf(e.watch);
    kovqv_status s = e.run(Armed{skip});
    // Nothing fired, so the call ended with no more than `skip` allocations and each of them has
    // had its turn. This is the clean run, and here the ordinary status is required.
    if (!failing_alloc::fired()) {
      EXPECT_EQ(e.expected, s) << e.name << " without a failing allocation: " << kovqv_GetLastErrorDetail();
      return;
    }
    // Both answers are allowed after a failure, since a call may be able to do without the memory.
    // Any other status means that the failure was reported as something else.
    EXPECT_TRUE(s == KOVQV_NO_MEMORY || s == e.expected)
        << e.name << " with allocation " << skip << " failing: status " << s;
    // The comparison is made for KOVQV_NO_MEMORY alone: a call that succeeded in spite of the
    // failure was meant to change the message.
    if (e.watch && s == KOVQV_NO_MEMORY) {
      EXPECT_EQ(before, bytesOf(e.watch)) << e.name << " changed its message";
    }
  }
}

// Holds the objects the table entries share. `full` is the message to read from and to send,
// `scratch` the one to change, and the handles serve as surroundings for calls that need a
// transport, queue, group or listener. The base class sets up first and tears down last, around
// everything made here.
class KovqvBarrier : public OpenBus {
 protected:
  void SetUp() override {
    OpenBus::SetUp();
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&transport, "barrier", nullptr, "inproc"));
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&queue));
    ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&group));
    // The listener's subject is the send subject of `full`, so sending `full` puts an event on
    // `queue`. Entries that need something to dispatch rely on this, and entries that send have to
    // drain the queue afterwards.
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&listener, queue, noop, transport, "bar.x", nullptr));
    // Gives the I/O event entry a real descriptor to watch. Nothing is written to the pipe, so its
    // read end does not become ready and no I/O callback adds to the queue.
    ASSERT_EQ(0, pipe(fds));
    kovqvMsg_Create(&scratch);
    kovqvMsg_Create(&full);
    kovqvMsg_SetSendSubject(full, "bar.x");
    // The scalar field names here must match the type names given to KOVQV_SCALAR_ENTRIES letter
    // for letter, because its Get entry looks the field up under that name: for I8 it reads "I8"
    // from `full`. A field renamed here would no longer be found, and the clean run would miss its
    // expected KOVQV_OK.
    kovqvMsg_AddI8Ex(full, "I8", 1, 0);
    kovqvMsg_AddU8Ex(full, "U8", 1, 0);
    kovqvMsg_AddI16Ex(full, "I16", 1, 0);
    kovqvMsg_AddU16Ex(full, "U16", 1, 0);
    kovqvMsg_AddI32Ex(full, "I32", 1, 0);
    kovqvMsg_AddU32Ex(full, "U32", 1, 0);
    kovqvMsg_AddI64Ex(full, "I64", 1, 0);
    kovqvMsg_AddU64Ex(full, "U64", 1, 0);
    kovqvMsg_AddF32Ex(full, "F32", 1, 0);
    kovqvMsg_AddF64Ex(full, "F64", 1, 0);
    kovqvMsg_AddIPPort16Ex(full, "IPPort16", 1, 0);
    kovqvMsg_AddIPAddr32Ex(full, "IPAddr32", 1, 0);
    kovqvMsg_AddBoolEx(full, "Bool", 1, 0);
    kovqvMsg_AddDateTimeEx(full, "DateTime", &when, 0);
    kovqvMsg_AddStringEx(full, "String", "text", 0);
    kovqvMsg_AddOpaqueEx(full, "Opaque", "ab", 2, 0);
    kovqvMsg_AddXmlEx(full, "Xml", "<a/>", 4, 0);
    kovqvMsg_AddI32ArrayEx(full, "I32Array", ints, 3, 0);
    // `scratch` is still empty at this point, so the nested message has no fields. The entries
    // start to fill it later.
    kovqvMsg_AddMsgEx(full, "Msg", scratch, 0);
  }
  // The messages and the pipe go before the base class tears down, the reverse of the order in
  // SetUp.
  void TearDown() override {
    kovqvMsg_Destroy(scratch);
    kovqvMsg_Destroy(full);
    close(fds[0]);
    close(fds[1]);
    OpenBus::TearDown();
  }

  kovqvTransport transport = 0;
  kovqvQueue queue = 0;
  kovqvQueueGroup group = 0;
  kovqvEvent listener = 0;
  int fds[2] = {-1, -1};
  kovqvMsg* scratch = nullptr;
  kovqvMsg* full = nullptr;
  kovqvMsgDateTime when{1700000000, 5};
  int32_t ints[3] = {1, 2, 3};
};

}  // namespace

// Makes three table entries for one scalar type; for I8 they add "v" to `scratch`, update "uI8" in
// `scratch` and read "I8" from `full`. The added fields share one name across the types, while the
// update name differs for each, so an update meets just its own type. Add and Update watch
// `scratch`, as they change it. The lambdas use `scratch` and `full` by name, so the macro works
// just inside a KovqvBarrier test.
#define KOVQV_SCALAR_ENTRIES(Name, CType)                                                                    \
  Entry{"kovqvMsg_Add" #Name "Ex", [&](const Armed& a) { return a([&] { return kovqvMsg_Add##Name##Ex(scratch, "v", 1, 0); }); }, \
        scratch},                                                                                            \
      Entry{"kovqvMsg_Update" #Name "Ex",                                                                    \
            [&](const Armed& a) { return a([&] { return kovqvMsg_Update##Name##Ex(scratch, "u" #Name, 2, 0); }); }, scratch}, \
      Entry {                                                                                                \
    "kovqvMsg_Get" #Name "Ex", [&](const Armed& a) {                                                          \
      CType v{};                                                                                             \
      return a([&] { return kovqvMsg_Get##Name##Ex(full, #Name, &v, 0); });                                   \
    }                                                                                                        \
  }

TEST_F(KovqvBarrier, EveryEntryPointAnswersAFailedAllocationWithAStatus) {
  // Outputs shared by the getter entries, which capture them by reference. What is written here is
  // not checked: these entries test the status.
  const char* text = nullptr;
  const void* bytes = nullptr;
  uint32_t size = 0;
  kovqvMsgField field{};
  // The order of the entries matters, since they share `scratch` and `queue`. For instance,
  // kovqvMsg_SetReplySubject ends with a clean run, which is why `scratch` has a reply subject
  // when kovqvMsg_GetReplySubject reads it a little later. An entry that leaves events on the
  // queue would disturb those after it.
  std::vector<Entry> entries = {
      KOVQV_SCALAR_ENTRIES(I8, int8_t),
      KOVQV_SCALAR_ENTRIES(U8, uint8_t),
      KOVQV_SCALAR_ENTRIES(I16, int16_t),
      KOVQV_SCALAR_ENTRIES(U16, uint16_t),
      KOVQV_SCALAR_ENTRIES(I32, int32_t),
      KOVQV_SCALAR_ENTRIES(U32, uint32_t),
      KOVQV_SCALAR_ENTRIES(I64, int64_t),
      KOVQV_SCALAR_ENTRIES(U64, uint64_t),
      KOVQV_SCALAR_ENTRIES(F32, float),
      KOVQV_SCALAR_ENTRIES(F64, double),
      KOVQV_SCALAR_ENTRIES(IPPort16, uint16_t),
      KOVQV_SCALAR_ENTRIES(IPAddr32, uint32_t),
      KOVQV_SCALAR_ENTRIES(Bool, kovqv_bool),
      // Messages.
      {"kovqvMsg_Create", [&](const Armed& a) {
         // The pattern of the entries that create something: the handle starts out empty, the
         // creation alone is armed, and the result is released after the allocator is disarmed, so
         // that the release is neither counted nor made to fail.
         kovqvMsg* m = nullptr;
         kovqv_status s = a([&] { return kovqvMsg_Create(&m); });
         kovqvMsg_Destroy(m);
         return s;
       }},
      {"kovqvMsg_CreateCopy", [&](const Armed& a) {
         kovqvMsg* m = nullptr;
         kovqv_status s = a([&] { return kovqvMsg_CreateCopy(full, &m); });
         kovqvMsg_Destroy(m);
         return s;
       }},
      {"kovqvMsg_CreateFromBytes", [&](const Armed& a) {
         // The byte image is built before arming. Inside the armed call, the failing allocation
         // could land in bytesOf and the library would not be tested.
         std::vector<uint8_t> image = bytesOf(full);
         kovqvMsg* m = nullptr;
         kovqv_status s = a([&] { return kovqvMsg_CreateFromBytes(&m, image.data(), static_cast<uint32_t>(image.size())); });
         kovqvMsg_Destroy(m);
         return s;
       }},
      {"kovqvMsg_Destroy", [&](const Armed& a) {
         // The message to destroy is made anew for each round, unarmed, because the round before
         // has used up its own.
         kovqvMsg* m = nullptr;
         kovqvMsg_CreateCopy(full, &m);
         return a([&] { return kovqvMsg_Destroy(m); });
       }},
      {"kovqvMsg_Detach", [&](const Armed& a) { return a([&] { return kovqvMsg_Detach(scratch); }); }, nullptr,
       KOVQV_MSG_NOT_DETACHABLE},
      {"kovqvMsg_GetAsBytes", [&](const Armed& a) { return a([&] { return kovqvMsg_GetAsBytes(full, &bytes, &size); }); }},
      {"kovqvMsg_GetByteSize", [&](const Armed& a) { return a([&] { return kovqvMsg_GetByteSize(full, &size); }); }},
      {"kovqvMsg_SetSendSubject", [&](const Armed& a) { return a([&] { return kovqvMsg_SetSendSubject(scratch, "a.long.send.subject.beyond.any.small.string.buffer"); }); }},
      {"kovqvMsg_SetReplySubject", [&](const Armed& a) { return a([&] { return kovqvMsg_SetReplySubject(scratch, "a.long.reply.subject.beyond.any.small.string.buffer"); }); }},
      {"kovqvMsg_GetSendSubject", [&](const Armed& a) { return a([&] { return kovqvMsg_GetSendSubject(full, &text); }); }},
      {"kovqvMsg_GetReplySubject", [&](const Armed& a) { return a([&] { return kovqvMsg_GetReplySubject(scratch, &text); }); }},
      {"kovqvMsg_GetNumFields", [&](const Armed& a) { return a([&] { return kovqvMsg_GetNumFields(full, &size); }); }},
      {"kovqvMsg_GetFieldByIndex", [&](const Armed& a) { return a([&] { return kovqvMsg_GetFieldByIndex(full, &field, 0); }); }},
      {"kovqvMsg_GetFieldEx", [&](const Armed& a) { return a([&] { return kovqvMsg_GetFieldEx(full, "String", &field, 0); }); }},
      {"kovqvMsg_AddField", [&](const Armed& a) {
         kovqvMsgField f{};
         kovqvMsg_GetFieldEx(full, "String", &f, 0);
         return a([&] { return kovqvMsg_AddField(scratch, &f); });
       }, scratch},
      {"kovqvMsg_RemoveFieldEx", [&](const Armed& a) {
         // The field is put back in every round, as a removal that succeeded has taken it away.
         // This entry watches no message: the snapshot in exhaust is taken before "gone" is added,
         // so a removal that failed would leave `scratch` different from it without any fault of
         // the call.
         kovqvMsg_AddStringEx(scratch, "gone", "x", 0);
         return a([&] { return kovqvMsg_RemoveFieldEx(scratch, "gone", 0); });
       }},
      {"kovqvMsg_AddDateTimeEx", [&](const Armed& a) { return a([&] { return kovqvMsg_AddDateTimeEx(scratch, "d", &when, 0); }); }, scratch},
      {"kovqvMsg_UpdateDateTimeEx", [&](const Armed& a) { return a([&] { return kovqvMsg_UpdateDateTimeEx(scratch, "ud", &when, 0); }); }, scratch},
      {"kovqvMsg_GetDateTimeEx", [&](const Armed& a) {
         kovqvMsgDateTime d{};
         return a([&] { return kovqvMsg_GetDateTimeEx(full, "DateTime", &d, 0); });
       }},
      {"kovqvMsg_AddStringEx", [&](const Armed& a) { return a([&] { return kovqvMsg_AddStringEx(scratch, "s", "text", 0); }); }, scratch},
      {"kovqvMsg_UpdateStringEx", [&](const Armed& a) { return a([&] { return kovqvMsg_UpdateStringEx(scratch, "us", "text", 0); }); }, scratch},
      {"kovqvMsg_GetStringEx", [&](const Armed& a) { return a([&] { return kovqvMsg_GetStringEx(full, "IPAddr32", &text, 0); }); }},
      {"kovqvMsg_AddOpaqueEx", [&](const Armed& a) { return a([&] { return kovqvMsg_AddOpaqueEx(scratch, "o", "ab", 2, 0); }); }, scratch},
      {"kovqvMsg_UpdateOpaqueEx", [&](const Armed& a) { return a([&] { return kovqvMsg_UpdateOpaqueEx(scratch, "uo", "ab", 2, 0); }); }, scratch},
      {"kovqvMsg_GetOpaqueEx", [&](const Armed& a) { return a([&] { return kovqvMsg_GetOpaqueEx(full, "Opaque", &bytes, &size, 0); }); }},
      {"kovqvMsg_AddXmlEx", [&](const Armed& a) { return a([&] { return kovqvMsg_AddXmlEx(scratch, "x", "<a/>", 4, 0); }); }, scratch},
      {"kovqvMsg_UpdateXmlEx", [&](const Armed& a) { return a([&] { return kovqvMsg_UpdateXmlEx(scratch, "ux", "<a/>", 4, 0); }); }, scratch},
      {"kovqvMsg_GetXmlEx", [&](const Armed& a) { return a([&] { return kovqvMsg_GetXmlEx(full, "Xml", &bytes, &size, 0); }); }},
      {"kovqvMsg_AddI32ArrayEx", [&](const Armed& a) { return a([&] { return kovqvMsg_AddI32ArrayEx(scratch, "a", ints, 3, 0); }); }, scratch},
      {"kovqvMsg_UpdateI32ArrayEx", [&](const Armed& a) { return a([&] { return kovqvMsg_UpdateI32ArrayEx(scratch, "ua", ints, 3, 0); }); }, scratch},
      {"kovqvMsg_GetI32ArrayEx", [&](const Armed& a) {
         const int32_t* values = nullptr;
         return a([&] { return kovqvMsg_GetI32ArrayEx(full, "I32Array", &values, &size, 0); });
       }},
      {"kovqvMsg_AddMsgEx", [&](const Armed& a) { return a([&] { return kovqvMsg_AddMsgEx(scratch, "m", full, 0); }); }, scratch},
      {"kovqvMsg_UpdateMsgEx", [&](const Armed& a) { return a([&] { return kovqvMsg_UpdateMsgEx(scratch, "um", full, 0); }); }, scratch},
      {"kovqvMsg_GetMsgEx", [&](const Armed& a) {
         // `nested` is not destroyed here, unlike the messages that other entries create: it is a
         // part of `full`, which TearDown destroys.
         kovqvMsg* nested = nullptr;
         return a([&] { return kovqvMsg_GetMsgEx(full, "Msg", &nested, 0); });
       }},
      // Library, transports, queues, groups, dispatchers, events.
      {"kovqv_Open (nested)", [&](const Armed& a) {
         // The fixture has the library open already, so this is a further open. It is balanced by
         // a close just when it succeeded, which brings the number of opens back to where it was.
         kovqv_status s = a([&] { return kovqv_Open(); });
         if (s == KOVQV_OK) kovqv_Close();
         return s;
       }},
      {"kovqv_Close (nested)", [&](const Armed& a) {
         // The extra open makes sure that the armed close is not the final one, which would take
         // the library away from the fixture and the entries that follow.
         kovqv_Open();
         return a([&] { return kovqv_Close(); });
       }},
      {"kovqvTransport_Create", [&](const Armed& a) {
         kovqvTransport t = 0;
         kovqv_status s = a([&] { return kovqvTransport_Create(&t, "barrier2", nullptr, "inproc"); });
         if (s == KOVQV_OK) kovqvTransport_Destroy(t);
         return s;
       }},
      {"kovqvTransport_SetDescription", [&](const Armed& a) { return a([&] { return kovqvTransport_SetDescription(transport, "app.instance.session.with.a.long.description"); }); }},
      {"kovqvTransport_Destroy", [&](const Armed& a) {
         kovqvTransport t = 0;
         kovqvTransport_Create(&t, "barrier3", nullptr, "inproc");
         return a([&] { return kovqvTransport_Destroy(t); });
       }},
      {"kovqvTransport_CreateInbox", [&](const Armed& a) {
         char inbox[64];
         return a([&] { return kovqvTransport_CreateInbox(transport, inbox, sizeof inbox); });
       }},
      {"kovqvTransport_Send", [&](const Armed& a) {
         kovqv_status s = a([&] { return kovqvTransport_Send(transport, full); });
         // A send that went through has queued an event for the fixture's listener. Dispatching
         // with a wait of 0 until the status is no longer KOVQV_OK empties the queue, so that
         // events do not pile up from round to round.
         while (kovqvQueue_TimedDispatch(queue, 0) == KOVQV_OK) {
         }
         return s;
       }},
      {"kovqvTransport_SendRequest", [&](const Armed& a) {
         kovqvMsg* reply = nullptr;
         kovqvMsg* req = nullptr;
         kovqvMsg_Create(&req);
         // This test has no listener on the subject and the wait is 0.0, so the clean run ends at
         // once with KOVQV_TIMEOUT, the status this entry expects.
         kovqvMsg_SetSendSubject(req, "bar.nobody");
         kovqv_status s = a([&] { return kovqvTransport_SendRequest(transport, req, &reply, 0.0); });
         kovqvMsg_Destroy(req);
         kovqvMsg_Destroy(reply);
         return s;
       }, nullptr, KOVQV_TIMEOUT},
      {"kovqvQueue_Create", [&](const Armed& a) {
         kovqvQueue q = 0;
         kovqv_status s = a([&] { return kovqvQueue_Create(&q); });
         if (s == KOVQV_OK) kovqvQueue_DestroyEx(q, nullptr, nullptr);
         return s;
       }},
      {"kovqvQueue_DestroyEx", [&](const Armed& a) {
         kovqvQueue q = 0;
         kovqvQueue_Create(&q);
         return a([&] { return kovqvQueue_DestroyEx(q, nullptr, nullptr); });
       }},
      {"kovqvQueue_TimedDispatch", [&](const Armed& a) {
         // Puts an event on the queue for the armed dispatch, because on an empty queue the clean
         // run would have nothing to dispatch and miss KOVQV_OK. The loop below clears an event
         // that a failed dispatch may have left behind.
         kovqvTransport_Send(transport, full);
         kovqv_status s = a([&] { return kovqvQueue_TimedDispatch(queue, 0); });
         while (kovqvQueue_TimedDispatch(queue, 0) == KOVQV_OK) {
         }
         return s;
       }},
      {"kovqvQueue_GetCount", [&](const Armed& a) { return a([&] { return kovqvQueue_GetCount(queue, &size); }); }},
      {"kovqvQueue_GetPriority", [&](const Armed& a) { return a([&] { return kovqvQueue_GetPriority(queue, &size); }); }},
      {"kovqvQueue_SetPriority", [&](const Armed& a) { return a([&] { return kovqvQueue_SetPriority(queue, 2); }); }},
      {"kovqvQueue_SetPendingLimits", [&](const Armed& a) { return a([&] { return kovqvQueue_SetPendingLimits(queue, 10, 1000); }); }},
      {"kovqvQueueGroup_Create", [&](const Armed& a) {
         kovqvQueueGroup g = 0;
         kovqv_status s = a([&] { return kovqvQueueGroup_Create(&g); });
         if (s == KOVQV_OK) kovqvQueueGroup_Destroy(g);
         return s;
       }},
      {"kovqvQueueGroup_Add", [&](const Armed& a) {
         kovqv_status s = a([&] { return kovqvQueueGroup_Add(group, queue); });
         // The queue is taken out whatever the status was, so that the next round adds it to a
         // group that does not hold it yet.
         kovqvQueueGroup_Remove(group, queue);
         return s;
       }},
      {"kovqvQueueGroup_Remove", [&](const Armed& a) {
         kovqvQueueGroup_Add(group, queue);
         return a([&] { return kovqvQueueGroup_Remove(group, queue); });
       }},
      {"kovqvQueueGroup_TimedDispatch", [&](const Armed& a) {
         kovqvQueueGroup_Add(group, queue);
         kovqvTransport_Send(transport, full);
         kovqv_status s = a([&] { return kovqvQueueGroup_TimedDispatch(group, 0); });
         // The queue leaves the group first, and what a failed group dispatch may have left is
         // then cleared through the queue itself.
         kovqvQueueGroup_Remove(group, queue);
         while (kovqvQueue_TimedDispatch(queue, 0) == KOVQV_OK) {
         }
         return s;
       }},
      {"kovqvQueueGroup_Destroy", [&](const Armed& a) {
         kovqvQueueGroup g = 0;
         kovqvQueueGroup_Create(&g);
         // The group is destroyed while the queue is still in it. Later entries and the check at
         // the end of the test go on using that queue, so it has to outlive the group.
         kovqvQueueGroup_Add(g, queue);
         return a([&] { return kovqvQueueGroup_Destroy(g); });
       }},
      {"kovqvDispatcher_CreateEx", [&](const Armed& a) {
         kovqvDispatcher d = 0;
         kovqv_status s = a([&] { return kovqvDispatcher_CreateEx(&d, queue, 0.01); });
         if (s == KOVQV_OK) kovqvDispatcher_Destroy(d);
         return s;
       }},
      {"kovqvDispatcher_Destroy", [&](const Armed& a) {
         kovqvDispatcher d = 0;
         kovqvDispatcher_CreateEx(&d, queue, 0.01);
         return a([&] { return kovqvDispatcher_Destroy(d); });
       }},
      {"kovqvEvent_CreateListener", [&](const Armed& a) {
         kovqvEvent e = 0;
         // At 27 characters the subject does not fit the inline buffer of std::string in the
         // common standard libraries, so a copy held in one needs an allocation of its own, which
         // gives one more point to fail.
         kovqv_status s = a([&] { return kovqvEvent_CreateListener(&e, queue, noop, transport, "bar.y.with.a.longer.subject", nullptr); });
         if (s == KOVQV_OK) kovqvEvent_DestroyEx(e, nullptr);
         return s;
       }},
      {"kovqvEvent_CreateTimer", [&](const Armed& a) {
         kovqvEvent e = 0;
         kovqv_status s = a([&] { return kovqvEvent_CreateTimer(&e, queue, noop, 100.0, nullptr); });
         if (s == KOVQV_OK) kovqvEvent_DestroyEx(e, nullptr);
         return s;
       }},
      {"kovqvEvent_CreateIO", [&](const Armed& a) {
         kovqvEvent e = 0;
         kovqv_status s = a([&] { return kovqvEvent_CreateIO(&e, queue, noop, fds[0], KOVQV_IO_READ, nullptr); });
         if (s == KOVQV_OK) kovqvEvent_DestroyEx(e, nullptr);
         return s;
       }},
      {"kovqvEvent_DestroyEx", [&](const Armed& a) {
         kovqvEvent e = 0;
         kovqvEvent_CreateListener(&e, queue, noop, transport, "bar.z", nullptr);
         return a([&] { return kovqvEvent_DestroyEx(e, nullptr); });
       }},
      {"kovqvEvent_GetListenerSubject", [&](const Armed& a) { return a([&] { return kovqvEvent_GetListenerSubject(listener, &text); }); }},
      {"kovqvEvent_GetListenerTransport", [&](const Armed& a) {
         kovqvTransport t = 0;
         return a([&] { return kovqvEvent_GetListenerTransport(listener, &t); });
       }},
      {"kovqvEvent_SetPendingLimits", [&](const Armed& a) { return a([&] { return kovqvEvent_SetPendingLimits(listener, 10, 1000); }); }},
      // Mutexes and texts.
      {"_kovqvMutex_Create", [&](const Armed& a) {
         kovqvMutex m = nullptr;
         kovqv_status s = a([&] { return _kovqvMutex_Create(&m); });
         if (s == KOVQV_OK) _kovqvMutex_Destroy(m);
         return s;
       }},
      {"_kovqvMutex_Lock, _kovqvMutex_Unlock", [&](const Armed& a) {
         kovqvMutex m = nullptr;
         _kovqvMutex_Create(&m);
         kovqv_status s = a([&] { return _kovqvMutex_Lock(m); });
         // Lock and unlock are armed separately with the same `skip`. The unlock is tried just
         // after a lock that succeeded, since otherwise the mutex is not held.
         if (s == KOVQV_OK) s = a([&] { return _kovqvMutex_Unlock(m); });
         _kovqvMutex_Destroy(m);
         return s;
       }},
      {"_kovqvMutex_Destroy", [&](const Armed& a) {
         kovqvMutex m = nullptr;
         _kovqvMutex_Create(&m);
         return a([&] { return _kovqvMutex_Destroy(m); });
       }},
      {"kovqvStatus_GetText, kovqv_GetLastErrorDetail", [&](const Armed& a) {
         return a([&] {
           // These two functions return text and not a status, so the result is turned into one: a
           // non-empty status text and a non-null detail give KOVQV_OK. Anything else gives
           // KOVQV_INVALID_ARG, which exhaust accepts neither after a failure nor in the clean
           // run.
           bool texts = *kovqvStatus_GetText(KOVQV_NO_MEMORY) && kovqv_GetLastErrorDetail();
           return texts ? kovqv_status{KOVQV_OK} : kovqv_status{KOVQV_INVALID_ARG};
         });
       }},
  };
  for (const Entry& e : entries) exhaust(e);

  // The library still works.
  Got got;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, queue, Got::cb, transport, "bar.after", &got));
  ASSERT_EQ(KOVQV_OK, sendN(transport, "bar.after", 5));
  // A single dispatch has to bring the message just sent, which holds because the entries above
  // have drained the queue. With a leftover event in front, `last` would still be -1.
  ASSERT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(queue, 1.0));
  EXPECT_EQ(5, got.last);
  kovqvEvent_DestroyEx(l, nullptr);
}

namespace {

// A self-signed certificate with its key, as PEM text and as PKCS#12 bytes (password "pw").
struct Identity {
  std::string pem;
  std::string certificate;
  // Binary data kept in a string. It can contain zero bytes, so it has to be passed on with its
  // size and not as a C string.
  std::string p12;
  Identity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("barrier"), -1, -1, 0);
    // Taking its own subject as issuer, together with signing by its own key below, is what makes
    // the certificate self-signed.
    X509_set_issuer_name(x, X509_get_subject_name(x));
    X509_set_pubkey(x, key);
    // The signature covers the fields set above, so signing has to come after them; a field
    // changed later would make it invalid.
    X509_sign(x, key, EVP_sha256());
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    certificate = drain(b);
    // The null cipher writes the key without encryption. The memory BIO was emptied by the drain
    // before, so the next one returns the key text alone, and `pem` becomes the certificate
    // followed by the key.
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    pem = certificate + drain(b);
    PKCS12* p = PKCS12_create("pw", "barrier", key, x, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    // With a null `der`, OpenSSL allocates the buffer itself, which is why OPENSSL_free releases
    // it. A result of 0 or less leaves `p12` empty, and the test that uses it then stops at its
    // first assertion.
    int n = i2d_PKCS12(p, &der);
    if (n > 0) p12.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    PKCS12_free(p);
    BIO_free(b);
    X509_free(x);
    EVP_PKEY_free(key);
  }
  // Returns what the memory BIO holds and empties it for the next write. The data pointer leads
  // into the BIO's own memory, so the copy has to be made before the reset.
  static std::string drain(BIO* b) {
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<size_t>(n));
    (void)BIO_reset(b);
    return out;
  }
};

}  // namespace

// The secure-daemon library's functions and the credential store behind them.
TEST_F(KovqvBarrier, SecureDaemonCredentialsAnswerAFailedAllocationWithAStatus) {
  Identity id;
  // Stops when the key, certificate or container could not be made, before that shows up as a
  // misleading status from the library.
  ASSERT_FALSE(id.pem.empty() || id.p12.empty());
  std::vector<Entry> entries = {
      {"kovqvSecureDaemon_SetUserNameWithPassword",
       [&](const Armed& a) { return a([] { return kovqvSecureDaemon_SetUserNameWithPassword("user", "pw"); }); }},
      {"kovqvSecureDaemon_SetUserNameWithPassword, a token",
       [&](const Armed& a) { return a([] { return kovqvSecureDaemon_SetUserNameWithPassword("", "token"); }); }},
      {"kovqvSecureDaemon_SetDaemonCert", [&](const Armed& a) {
         return a([&] { return kovqvSecureDaemon_SetDaemonCert("ssl:localhost:7501", id.certificate.c_str()); });
       }},
      {"kovqvSecureDaemon_SetUserCertWithKey",
       [&](const Armed& a) { return a([&] { return kovqvSecureDaemon_SetUserCertWithKey(id.pem.c_str(), ""); }); }},
      {"kovqvSecureDaemon_SetUserCertWithKeyBin", [&](const Armed& a) {
         return a([&] {
           return kovqvSecureDaemon_SetUserCertWithKeyBin(id.p12.data(), static_cast<unsigned>(id.p12.size()), "pw");
         });
       }},
  };
  for (const Entry& e : entries) exhaust(e);
}

// The first open starts the library's thread and tables, and must not be left half
// done by an allocation that fails; the final close frees them.
TEST_F(KovqvBarrier, CertifiedDeliveryAndDistributedQueuesAnswerAFailedAllocationWithAStatus) {
  TempDir dir;
  // Two files, because `cm` keeps the first ledger in use throughout the test while the
  // kovqvcmTransport_Create entry opens the second again in each round.
  const std::string ledger = dir.path + "/barrier.ledger", ledger2 = ledger + "2";
  kovqvcmTransport cm = 0, dq = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Create(&cm, transport, "BS", 0, ledger.c_str(), 0, nullptr));
  // Registers a listener name that no transport in this test takes, so messages sent on bar.x are
  // kept for it and the ledger calls have state to work on.
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(cm, "BL", "bar.x"));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_CreateDistributedQueueEx(&dq, transport, "BQ", 1, 2, 0, 0.05, 1.0));
  kovqvEvent cmListener = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&cmListener, queue, noop, cm, "bar.x", nullptr));
  uint64_t seq = 0;
  const char* text = nullptr;
  unsigned value = 0;
  kovqvMsg* sent = nullptr;
  kovqvMsg_CreateCopy(full, &sent);
  // `sent` has to go through `cm` before the table runs: the entries that read its sequence and
  // sender, and the one that confirms it, expect KOVQV_OK from it. It is a copy, made so that
  // `full` is not the message tied to this send.
  kovqvcmTransport_Send(cm, sent);
  // Both the fixture's listener and `cmListener` listen on bar.x, so one certified send can leave
  // more than one event. The loop runs until the queue has none left.
  auto drain = [&] {
    while (kovqvQueue_TimedDispatch(queue, 0) == KOVQV_OK) {
    }
  };
  std::vector<Entry> entries = {
      {"kovqvcmTransport_Create", [&](const Armed& a) {
         kovqvcmTransport c = 0;
         kovqv_status s = a([&] { return kovqvcmTransport_Create(&c, transport, "BC", 1, ledger2.c_str(), 1, "relay"); });
         if (s == KOVQV_OK) kovqvcmTransport_Destroy(c);
         return s;
       }},
      {"kovqvcmTransport_Destroy", [&](const Armed& a) {
         kovqvcmTransport c = 0;
         kovqvcmTransport_Create(&c, transport, "", 0, nullptr, 0, nullptr);
         return a([&] { return kovqvcmTransport_Destroy(c); });
       }},
      {"kovqvcmTransport_SetDefaultCMTimeLimit", [&](const Armed& a) { return a([&] { return kovqvcmTransport_SetDefaultCMTimeLimit(cm, 2.5); }); }},
      {"kovqvcmTransport_Send", [&](const Armed& a) {
         kovqv_status s = a([&] { return kovqvcmTransport_Send(cm, full); });
         drain();
         return s;
       }},
      {"kovqvcmTransport_SendRequest", [&](const Armed& a) {
         kovqvMsg* reply = nullptr;
         kovqv_status s = a([&] { return kovqvcmTransport_SendRequest(cm, full, &reply, 0.0); });
         kovqvMsg_Destroy(reply);
         drain();
         return s;
       }, nullptr, KOVQV_TIMEOUT},
      {"kovqvcmTransport_AddListener", [&](const Armed& a) {
         kovqv_status s = a([&] { return kovqvcmTransport_AddListener(cm, "BL2", "bar.y"); });
         // Removed after every round, whether the add succeeded or not, so that each round
         // registers a name that is not there yet.
         kovqvcmTransport_RemoveListener(cm, "BL2", "bar.y");
         return s;
       }},
      {"kovqvcmTransport_RemoveListener", [&](const Armed& a) {
         kovqvcmTransport_AddListener(cm, "BL3", "bar.y");
         return a([&] { return kovqvcmTransport_RemoveListener(cm, "BL3", "bar.y"); });
       }},
      {"kovqvcmTransport_ReviewLedger", [&](const Armed& a) {
         return a([&] {
           return kovqvcmTransport_ReviewLedger(
               cm, [](kovqvcmTransport, const char*, kovqvMsg*, void*) -> void* { return nullptr; }, ">", nullptr);
         });
       }},
      {"kovqvcmEvent_CreateListener", [&](const Armed& a) {
         kovqvEvent e = 0;
         kovqv_status s = a([&] { return kovqvcmEvent_CreateListener(&e, queue, noop, cm, "bar.z", nullptr); });
         if (s == KOVQV_OK) kovqvcmEvent_DestroyEx(e, 1, nullptr);
         return s;
       }},
      {"kovqvcmEvent_CreateListener (member)", [&](const Armed& a) {
         kovqvEvent e = 0;
         kovqv_status s = a([&] { return kovqvcmEvent_CreateListener(&e, queue, noop, dq, "bar.z", nullptr); });
         if (s == KOVQV_OK) kovqvcmEvent_DestroyEx(e, 0, nullptr);
         return s;
       }},
      {"kovqvcmEvent_DestroyEx", [&](const Armed& a) {
         kovqvEvent e = 0;
         kovqvcmEvent_CreateListener(&e, queue, noop, cm, "bar.z", nullptr);
         kovqv_status s = a([&] { return kovqvcmEvent_DestroyEx(e, 1, nullptr); });
         // A destroy that failed leaves the listener in place, so it is destroyed again with the
         // allocator disarmed. Otherwise each failing round would leave one more listener on
         // bar.z.
         if (s != KOVQV_OK) kovqvcmEvent_DestroyEx(e, 1, nullptr);
         return s;
       }},
      {"kovqvcmEvent_SetExplicitConfirm", [&](const Armed& a) { return a([&] { return kovqvcmEvent_SetExplicitConfirm(cmListener); }); }},
      {"kovqvcmEvent_ConfirmMsg", [&](const Armed& a) { return a([&] { return kovqvcmEvent_ConfirmMsg(cmListener, sent); }); }},
      {"kovqvMsg_SetCMTimeLimit", [&](const Armed& a) { return a([&] { return kovqvMsg_SetCMTimeLimit(scratch, 1.5); }); }},
      {"kovqvMsg_GetCMSequence", [&](const Armed& a) { return a([&] { return kovqvMsg_GetCMSequence(sent, &seq); }); }},
      {"kovqvMsg_GetCMSender", [&](const Armed& a) { return a([&] { return kovqvMsg_GetCMSender(sent, &text); }); }},
      {"kovqvcmTransport_CreateDistributedQueueEx", [&](const Armed& a) {
         kovqvcmTransport c = 0;
         kovqv_status s = a([&] { return kovqvcmTransport_CreateDistributedQueueEx(&c, transport, "BQ2", 1, 1, 1, 0.05, 1.0); });
         if (s == KOVQV_OK) kovqvcmTransport_Destroy(c);
         return s;
       }},
      {"kovqvcmTransport_GetWorkerWeight", [&](const Armed& a) { return a([&] { return kovqvcmTransport_GetWorkerWeight(dq, &value); }); }},
      {"kovqvcmTransport_GetWorkerTasks", [&](const Armed& a) { return a([&] { return kovqvcmTransport_GetWorkerTasks(dq, &value); }); }},
      {"kovqvcmTransport_SetWorkerWeight", [&](const Armed& a) { return a([&] { return kovqvcmTransport_SetWorkerWeight(dq, 3); }); }},
      {"kovqvcmTransport_SetWorkerTasks", [&](const Armed& a) { return a([&] { return kovqvcmTransport_SetWorkerTasks(dq, 3); }); }},
      {"kovqvcmTransport_SetCompleteTime", [&](const Armed& a) { return a([&] { return kovqvcmTransport_SetCompleteTime(dq, 2.0); }); }},
  };
  for (const Entry& e : entries) exhaust(e);
  // Still works: a certified message reaches its listener.
  Got got;
  kovqvEvent e = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e, queue, Got::cb, cm, "bar.w", &got));
  kovqvMsg* m = makeMsg("bar.w", 77);
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Send(cm, m));
  kovqvMsg_Destroy(m);
  // Dispatches until the value has arrived, so other events that are still on the queue before it
  // do no harm.
  EXPECT_TRUE(dispatchUntil(queue, [&] { return got.last == 77; }));
  kovqvMsg_Destroy(sent);
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e, 1, nullptr));
  // Listeners are destroyed before the certified transports they were created on, and all of this
  // happens while the fixture's transport underneath still exists.
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(cmListener, 1, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(dq));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(cm));
}

// A plain TEST without the fixture, since the fixture would have opened the library already and
// neither the first open nor the final close could be reached.
TEST(KovqvBarrierLife, FirstOpenAndFinalCloseAnswerAFailedAllocation) {
  for (long skip = 0;; ++skip) {
    ASSERT_LT(skip, 10000);
    kovqv_status s = Armed{skip}([] { return kovqv_Open(); });
    // Read before the close below arms the allocator again. It tells whether the open itself met
    // the failure, and that decides when the loop ends.
    bool fired = failing_alloc::fired();
    if (s == KOVQV_OK) {
      // An open that reports success must be complete even if one allocation failed on the way;
      // creating a queue shows that the library can be used.
      kovqvQueue q = 0;
      EXPECT_EQ(KOVQV_OK, kovqvQueue_Create(&q)) << skip;
      kovqv_status closed = Armed{skip}([] { return kovqv_Close(); });
      if (closed != KOVQV_OK) {
        EXPECT_EQ(KOVQV_NO_MEMORY, closed) << skip;
        // The retry runs unarmed and must succeed, which shows that the failed close did not count
        // as one.
        EXPECT_EQ(KOVQV_OK, kovqv_Close()) << "a close that failed must leave the library open: " << skip;
      }
      // One open has been matched by one close that succeeded, so a further close must find the
      // library closed.
      EXPECT_EQ(KOVQV_NOT_OPEN, kovqv_Close()) << skip;
    } else {
      // A failed open must undo everything it began. The close that follows has to answer
      // KOVQV_NOT_OPEN, and the next round then starts again from a closed library.
      EXPECT_EQ(KOVQV_NO_MEMORY, s) << skip;
      EXPECT_EQ(KOVQV_NOT_OPEN, kovqv_Close()) << "half open after allocation " << skip << " failed";
    }
    if (!fired) break;
  }
}

TEST_F(KovqvBarrier, AnotherExceptionIsAnInternalErrorWithADetail) {
  kovqvQueue q = 0;
  // With skip 0 the very first allocation of the call throws an exception other than a lack of
  // memory, so the answer has to be KOVQV_INTERNAL_ERROR and not KOVQV_NO_MEMORY.
  kovqv_status s = Armed{0, failing_alloc::Failure::OtherException}([&] { return kovqvQueue_Create(&q); });
  EXPECT_EQ(KOVQV_INTERNAL_ERROR, s);
  // The text of the injected exception must come through in the error detail, while the text of
  // the status stays general.
  EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("injected failure"))
      << kovqv_GetLastErrorDetail();
  EXPECT_STREQ("Internal error in the bus library", kovqvStatus_GetText(KOVQV_INTERNAL_ERROR));
  // The same call, now unarmed, must succeed: the exception has left no lock held or table damaged
  // in a way that stops a queue from being created.
  EXPECT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
}
