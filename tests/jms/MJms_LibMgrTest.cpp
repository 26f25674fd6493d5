// The loader over the project's own JMS client library (the copy CTest puts on the
// search path for the JmsLoader tests).
#include "jms/MJms_LibMgr.h"

#include "JmsTestSupport.h"
#include "KovUtil/MMutex.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using jmstest::endsWith;
using jmstest::libraryOpenings;
using jmstest::lookups;
using jmstest::raisedBy;
using jmstest::startsWith;

namespace {

using JmsLoaderFresh = jmstest::FreshProcess;

// The library as the process has it, without loading it: null when it is not loaded.
void* loadedLibrary() { return dlopen("libkovdlx64.so", RTLD_NOW | RTLD_NOLOAD); }

// Releases a message even when an assertion leaves the test early.
struct Message {
  // Null until a create call fills it. A test that destroys the message itself must set this back
  // to null, or the destructor destroys it a second time.
  __kovdlxMsg* handle = nullptr;
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() {
    if (handle != nullptr) MJms_LibMgr::s_kovdlxMsg_Destroy(handle);
  }
};

}  // namespace

TEST_F(JmsLoaderFresh, NothingIsOpenedUntilTheFirstWrapperCall) {
  // The kit does not link the library: it is not in the process until a wrapper runs.
  ASSERT_EQ(nullptr, loadedLibrary());
  // getVersion returns the stored text and does not open the library, so it is empty here and the
  // library is still not loaded on the next line.
  EXPECT_STREQ("", MJms_LibMgr::getVersion().c_str());
  EXPECT_EQ(nullptr, loadedLibrary());
  EXPECT_EQ(nullptr, MJms_LibMgr::s_hJmsLib);

  // Even a plain status lookup goes through the loader, so this call is what opens the library.
  EXPECT_STREQ("Not found", MJms_LibMgr::s_kovdlxStatus_GetText(35));
  // A successful dlopen adds a reference even with RTLD_NOLOAD, so the handle is given back with
  // dlclose at the end of the test.
  void* library = loadedLibrary();
  ASSERT_NE(nullptr, library);
  // The test has called dlopen three times itself through loadedLibrary, yet one opening is
  // counted, so these probes are not part of the number.
  EXPECT_EQ(1, libraryOpenings());
  EXPECT_NE(nullptr, MJms_LibMgr::s_hJmsLib);

  // The opening read the library's own version text.
  using VersionFn = const char* (*)();
  // Looked up directly, past the wrappers, so that the stored version is compared with an
  // independent answer from the library.
  auto version = reinterpret_cast<VersionFn>(dlsym(library, "kovdlx_Version"));
  ASSERT_NE(nullptr, version);
  EXPECT_STREQ(version(), MJms_LibMgr::getVersion().c_str());
  EXPECT_FALSE(MJms_LibMgr::getVersion().empty());
  dlclose(library);
}

TEST_F(JmsLoaderFresh, TheVersionRowAsTheFirstCallOpensAndAnswers) {
  const char* version = MJms_LibMgr::s_kovdlx_Version();
  ASSERT_NE(nullptr, version);
  EXPECT_STREQ(version, MJms_LibMgr::getVersion().c_str());
  EXPECT_EQ(1, libraryOpenings());
  // The opening asks for the version too, so one lookup has to serve both that query and the call
  // itself.
  EXPECT_EQ(1, lookups("kovdlx_Version"));
}

TEST_F(JmsLoaderFresh, OpensOnceAndBindsEachFunctionOnce) {
  // An explicit opening followed by wrapper calls, and repeated in each round: four requests in
  // all, of which only the first may reach the loader.
  MJms_LibMgr::s_OpenSharedLib();
  for (int round = 0; round < 3; ++round) {
    Message m;
    ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_Create(&m.handle));
    ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_SetJMSEncoding(m.handle, "UTF-8"));
    const char* encoding = nullptr;
    ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetJMSEncoding(m.handle, &encoding));
    MJms_LibMgr::s_OpenSharedLib();
  }
  EXPECT_EQ(1, libraryOpenings());
  EXPECT_EQ(1, lookups("kovdlx_Version"));
  EXPECT_EQ(1, lookups("kovdlxTextMsg_Create"));
  // The destroy row is called by the destructor of m at the end of each round, so three calls
  // share this one lookup.
  EXPECT_EQ(1, lookups("kovdlxMsg_Destroy"));
  // The two encoding rows bind the library's names, not their own.
  EXPECT_EQ(1, lookups("kovdlxMsg_SetEncoding"));
  EXPECT_EQ(1, lookups("kovdlxMsg_GetEncoding"));
  EXPECT_EQ(0, lookups("kovdlxMsg_SetJMSEncoding"));
  EXPECT_EQ(0, lookups("kovdlxMsg_GetJMSEncoding"));
}

TEST_F(JmsLoaderFresh, ConcurrentFirstCallsOpenTheLibraryOnce) {
  // The string pools must exclude, as in any multi-threaded program of the kit.
  MMutex::s_uiLockingStrategy = 1;
  // The locking strategy is set and passed on to the strings before the first thread starts, while
  // nothing else can be using them.
  MBasicString::UpdateThreadingStrategy();

  const int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread counts itself in and then spins until all eight have arrived, so that their
      // first wrapper calls fall as close together as possible. Without this the first thread
      // could finish the opening before the others start.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      __kovdlxMsg* m = nullptr;
      if (MJms_LibMgr::s_kovdlxTextMsg_Create(&m) == 0 && m != nullptr) {
        ++created;
        MJms_LibMgr::s_kovdlxMsg_Destroy(m);
      }
    });
  }
  // The counters are read only after every thread has ended, so no lookup or creation can still be
  // under way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(kThreads, created.load());
  // The opening and its version query must happen once however the threads interleave, which is
  // stricter than the rule for binding below.
  EXPECT_EQ(1, libraryOpenings());
  EXPECT_EQ(1, lookups("kovdlx_Version"));
  EXPECT_FALSE(MJms_LibMgr::getVersion().empty());
  // Binding takes no lock: threads racing on a row may each look it up, never more.
  EXPECT_GE(lookups("kovdlxTextMsg_Create"), 1);
  EXPECT_LE(lookups("kovdlxTextMsg_Create"), kThreads);
}

TEST(JmsLoader, ATextMessageThroughTheWrappers) {
  Message m;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_Create(&m.handle));
  ASSERT_NE(nullptr, m.handle);
  kovdlxMsgType type = static_cast<kovdlxMsgType>(0);
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetType(m.handle, &type));
  EXPECT_EQ(KOVDLX_TEXT_MESSAGE, type);

  // Size of the message before it has text or properties, kept as the baseline for the check that
  // it grows.
  int emptySize = -1;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetByteSize(m.handle, &emptySize));

  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_SetText(m.handle, "<order id=\"7\"/>"));
  const char* text = nullptr;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_GetText(m.handle, &text));
  EXPECT_STREQ("<order id=\"7\"/>", text);

  // Properties as the envelope writes and re-reads them: a text "2" reads as a short.
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_SetStringProperty(m.handle, "yx_type", "2"));
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_SetShortProperty(m.handle, "yx_ver", 3));
  short shortValue = 0;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetShortProperty(m.handle, "yx_type", &shortValue));
  EXPECT_EQ(2, shortValue);
  const char* textValue = nullptr;
  // The conversion also works the other way: the short 3 reads as the text "3". This leaves
  // textValue non-null, which the failed read below relies on.
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetStringProperty(m.handle, "yx_ver", &textValue));
  EXPECT_STREQ("3", textValue);
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_SetJMSEncoding(m.handle, "ISO-8859-1"));
  const char* encoding = nullptr;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetJMSEncoding(m.handle, &encoding));
  EXPECT_STREQ("ISO-8859-1", encoding);

  // Statuses come back unchanged, with the library's own text; the wrapper never raises.
  EXPECT_EQ(KOVDLX_NOT_FOUND,
            MJms_LibMgr::s_kovdlxMsg_GetStringProperty(m.handle, "absent", &textValue));
  // The pointer still held "3" from the earlier read, so null here shows that a failed read clears
  // the caller's output.
  EXPECT_EQ(nullptr, textValue);
  EXPECT_STREQ("Not found", MJms_LibMgr::s_kovdlxStatus_GetText(KOVDLX_NOT_FOUND));
  // A null message is answered with a non-zero status, which the wrapper passes on like any other.
  EXPECT_NE(0, MJms_LibMgr::s_kovdlxMsg_GetShortProperty(nullptr, "yx_type", &shortValue));

  int size = -1;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetByteSize(m.handle, &size));
  EXPECT_GT(size, emptySize);
  // The size comes back either through an argument with a status or directly as the result, and
  // both must agree.
  EXPECT_EQ(size, MJms_LibMgr::s_kovdlxMsg_ByteSize(m.handle));

  __kovdlxMsgEnum* names = nullptr;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_GetPropertyNames(m.handle, &names));
  std::vector<std::string> seen;
  const char* name = nullptr;
  // The walk ends on a non-zero status or on a null name, so it does not depend on which of the
  // two marks the end.
  while (MJms_LibMgr::s_kovdlxMsgEnum_GetNextName(names, &name) == 0 && name != nullptr) {
    seen.emplace_back(name);
  }
  // The enumeration is a separate object and has to be destroyed by the caller, apart from its
  // message.
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxMsgEnum_Destroy(names));
  // Names come in the order they were set. The encoding set above is not among them, so it is not
  // listed as a property.
  EXPECT_EQ((std::vector<std::string>{"yx_type", "yx_ver"}), seen);

  Message copy;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxMsg_CreateCopy(m.handle, &copy.handle));
  EXPECT_EQ(size, MJms_LibMgr::s_kovdlxMsg_ByteSize(copy.handle));

  // Destroyed by hand to check the status, and then set to null so that the destructor skips it.
  // The copy is still alive at this point and is released on its own when the test ends.
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxMsg_Destroy(m.handle));
  m.handle = nullptr;
}

TEST(JmsLoader, ADestinationThroughTheWrappers) {
  __kovdlxDestination* queue = nullptr;
  // If creation fails the test stops here with nothing to release. Once it has succeeded, the
  // later checks do not stop the test, so the destroy call at the end is reached.
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxQueue_Create(&queue, "orders"));
  char buffer[51] = {};
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxQueue_GetQueueName(queue, buffer, sizeof buffer));
  EXPECT_STREQ("orders", buffer);
  kovdlxDestinationType type = static_cast<kovdlxDestinationType>(0);
  // The queue handle is passed as a destination without conversion, and the library reports its
  // kind.
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxDestination_GetType(queue, &type));
  EXPECT_EQ(KOVDLX_QUEUE, type);
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxQueue_Destroy(queue));
}

// Rows the library does not export raise on every call, naming the function, while the
// other rows keep working.
TEST(JmsLoader, ARowTheLibraryLacksRaisesOnEveryCall) {
  struct Row {
    const char* symbol;
    // The call is stored and not run while the table is built, so that each raise happens inside
    // raisedBy. Null arguments are enough, because the lookup fails before any library function
    // could receive them.
    std::function<void()> call;
  };
  const std::vector<Row> rows = {
      // Every row no part of the kit calls, which our library does not export (README.md
      // and docs/headers.md list them): a library that gains one fails here.
      {"kovdlxMsg_Create", [] { MJms_LibMgr::s_kovdlxMsg_Create(nullptr); }},
      {"kovdlxMapMsg_Create", [] { MJms_LibMgr::s_kovdlxMapMsg_Create(nullptr); }},
      {"kovdlxMapMsg_GetBoolean", [] { MJms_LibMgr::s_kovdlxMapMsg_GetBoolean(nullptr, nullptr, nullptr); }},
      {"kovdlxMapMsg_GetMapNames", [] { MJms_LibMgr::s_kovdlxMapMsg_GetMapNames(nullptr, nullptr); }},
      {"kovdlxBytesMsg_Create", [] { MJms_LibMgr::s_kovdlxBytesMsg_Create(nullptr); }},
      {"kovdlxObjectMsg_Create", [] { MJms_LibMgr::s_kovdlxObjectMsg_Create(nullptr); }},
      {"kovdlxStreamMsg_Create", [] { MJms_LibMgr::s_kovdlxStreamMsg_Create(nullptr); }},
      {"kovdlxMsg_GetBooleanProperty",
       [] { MJms_LibMgr::s_kovdlxMsg_GetBooleanProperty(nullptr, nullptr, nullptr); }},
      {"kovdlxMsg_GetByteProperty", [] { MJms_LibMgr::s_kovdlxMsg_GetByteProperty(nullptr, nullptr, nullptr); }},
      {"kovdlxMsg_GetIntProperty", [] { MJms_LibMgr::s_kovdlxMsg_GetIntProperty(nullptr, nullptr, nullptr); }},
      {"kovdlxMsg_GetLongProperty", [] { MJms_LibMgr::s_kovdlxMsg_GetLongProperty(nullptr, nullptr, nullptr); }},
      {"kovdlxMsg_GetFloatProperty", [] { MJms_LibMgr::s_kovdlxMsg_GetFloatProperty(nullptr, nullptr, nullptr); }},
      {"kovdlxMsg_GetDoubleProperty",
       [] { MJms_LibMgr::s_kovdlxMsg_GetDoubleProperty(nullptr, nullptr, nullptr); }},
      {"kovdlxMsg_Print", [] { MJms_LibMgr::s_kovdlxMsg_Print(nullptr); }},
      {"kovdlxMsg_SetMessageID", [] { MJms_LibMgr::s_kovdlxMsg_SetMessageID(nullptr, nullptr); }},
      {"kovdlxMsg_SetPriority", [] { MJms_LibMgr::s_kovdlxMsg_SetPriority(nullptr, 4); }},
      {"kovdlxQueueSender_Send", [] { MJms_LibMgr::s_kovdlxQueueSender_Send(nullptr, nullptr); }},
      {"kovdlxTopicPublisher_Publish", [] { MJms_LibMgr::s_kovdlxTopicPublisher_Publish(nullptr, nullptr); }},
      {"kovdlxConnection_Create",
       [] { MJms_LibMgr::s_kovdlxConnection_Create(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"kovdlxConnection_CreateSSL",
       [] { MJms_LibMgr::s_kovdlxConnection_CreateSSL(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"kovdlxQueueConnection_Create",
       [] { MJms_LibMgr::s_kovdlxQueueConnection_Create(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"kovdlxQueueConnection_CreateSSL",
       [] {
         MJms_LibMgr::s_kovdlxQueueConnection_CreateSSL(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"kovdlxTopicConnection_Create",
       [] { MJms_LibMgr::s_kovdlxTopicConnection_Create(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"kovdlxTopicConnection_CreateSSL",
       [] {
         MJms_LibMgr::s_kovdlxTopicConnection_CreateSSL(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"kovdlxConnection_CreateSession",
       [] {
         MJms_LibMgr::s_kovdlxConnection_CreateSession(nullptr, nullptr, KOVDLX_FALSE, KOVDLX_AUTO_ACKNOWLEDGE);
       }},
      {"kovdlxSession_CreateTextMessage", [] { MJms_LibMgr::s_kovdlxSession_CreateTextMessage(nullptr, nullptr); }},
      {"kovdlxDestination_Copy", [] { MJms_LibMgr::s_kovdlxDestination_Copy(nullptr, nullptr); }},
      {"kovdlxLookupContext_LookupDestination",
       [] { MJms_LibMgr::s_kovdlxLookupContext_LookupDestination(nullptr, nullptr, nullptr); }},
      {"kovdlxLookupContext_LookupConnectionFactory",
       [] { MJms_LibMgr::s_kovdlxLookupContext_LookupConnectionFactory(nullptr, nullptr, nullptr); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.symbol);
    // The attempt number doubles as the expected lookup count: 1 after the first call and 2 after
    // the second. A loader that remembered the failure would stay at 1.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const MException e = raisedBy(row.call);
      // This code stands for a function that could not be found in an open library. A library that
      // cannot be opened at all raises YXSDKC-0156 instead.
      EXPECT_STREQ("YXSDKC-0151", e.getErrorCode().c_str());
      EXPECT_STREQ("errorRole", e.getRole().c_str());
      EXPECT_STREQ("JmsComm", e.getCategory().c_str());
      EXPECT_STREQ("S/MJms_LibMgr", e.getFileName().c_str());
      const std::string description = e.getDescription(0).c_str();
      // The start and the end are checked separately because the library's path stands between
      // them and depends on where the test runs.
      EXPECT_TRUE(startsWith(description,
                             std::string("JMS Error: Failed to load function from JMS shared "
                                         "library: ") +
                                 row.symbol + ", "))
          << description;
      // The loader's own text follows: the library's path and the missing name.
      EXPECT_TRUE(endsWith(description,
                           std::string("libkovdlx64.so: undefined symbol: ") + row.symbol))
          << description;
      // Nothing of the failure is remembered: every call looks the function up again.
      EXPECT_EQ(attempt, lookups(row.symbol));
    }
  }
  // After all these failures an exported function must still work through the same open library.
  Message m;
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_Create(&m.handle));
}
