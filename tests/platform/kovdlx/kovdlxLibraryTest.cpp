// The library as the kit sees it: a file opened at run time, functions bound by name.

#include "kovdlx.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

// Keeps a shared library open for as long as the object lives. A failed open throws nothing and
// leaves handle null, so callers must check handle before they look up a symbol.
struct OpenedLibrary {
  void* handle;
  // RTLD_NOW resolves undefined symbols during the open, so a missing one fails here and not at a
  // later call. RTLD_LOCAL keeps the library's names from being used to resolve symbols in
  // libraries loaded afterwards.
  explicit OpenedLibrary(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  // A copy would hold the same handle, and the two destructors would then close one open twice.
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;
  ~OpenedLibrary() {
    if (handle != nullptr) dlclose(handle);
  }
  // Needs a non-null handle: with glibc a null one means RTLD_DEFAULT, and the lookup would search
  // the whole process instead of this library. The text is returned as a std::string, so it stays
  // valid after the library is closed.
  std::string version() const {
    using VersionFn = const char* (*)();
    auto fn = reinterpret_cast<VersionFn>(dlsym(handle, "kovdlx_Version"));
    return fn != nullptr && fn() != nullptr ? fn() : "<none>";
  }
};

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned. For
// "/a/b.so" the last slash is at 2 and the result starts at 3.
std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

TEST(KovdlxLibrary, FileAndVersionAreWhatTheLoaderExpects) {
  EXPECT_EQ("libkovdlx64.so", fileName(KOVDLX_LIBRARY_PATH));
  OpenedLibrary lib(KOVDLX_LIBRARY_PATH);
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  // This is text order, byte by byte, and not numeric order: "3.1.10" would sort below "3.1.2",
  // because '1' comes before '2' in the fifth place.
  EXPECT_GE(std::strcmp(lib.version().c_str(), "3.1.2"), 0) << lib.version();
  // The direct call goes through the test program's own binding, the other through the file opened
  // by path; both must report the same version.
  EXPECT_STREQ(kovdlx_Version(), lib.version().c_str());

  // The message rows bind these names; two of them differ from the kit's wrapper names.
  for (const char* symbol :
       {"kovdlxTextMsg_Create", "kovdlxTextMsg_SetText", "kovdlxTextMsg_GetText", "kovdlxMsg_CreateCopy",
        "kovdlxMsg_Destroy", "kovdlxMsg_GetType", "kovdlxMsg_GetByteSize", "kovdlxMsg_ByteSize",
        "kovdlxMsg_SetEncoding", "kovdlxMsg_GetEncoding", "kovdlxMsg_SetCorrelationID",
        "kovdlxMsg_GetCorrelationID", "kovdlxMsg_GetMessageID", "kovdlxMsg_GetPriority",
        "kovdlxMsg_GetDestination", "kovdlxMsg_SetReplyTo", "kovdlxMsg_GetReplyTo",
        "kovdlxMsg_SetBooleanProperty", "kovdlxMsg_SetByteProperty", "kovdlxMsg_SetShortProperty",
        "kovdlxMsg_SetIntProperty", "kovdlxMsg_SetLongProperty", "kovdlxMsg_SetFloatProperty",
        "kovdlxMsg_SetDoubleProperty", "kovdlxMsg_SetStringProperty", "kovdlxMsg_GetShortProperty",
        "kovdlxMsg_GetStringProperty", "kovdlxMsg_GetPropertyNames", "kovdlxMsgEnum_GetNextName",
        "kovdlxMsgEnum_Destroy", "kovdlxDestination_Create", "kovdlxDestination_Destroy",
        "kovdlxDestination_GetType", "kovdlxDestination_GetName", "kovdlxQueue_Create", "kovdlxQueue_Destroy",
        "kovdlxQueue_GetQueueName", "kovdlxTopic_Create", "kovdlxTopic_Destroy", "kovdlxTopic_GetTopicName",
        "kovdlxStatus_GetText", "kovdlx_Version"}) {
    // Names are only resolved, not called, so this proves that they are exported and says nothing
    // about their parameters. EXPECT lets the loop go on, so one run reports each missing name.
    EXPECT_NE(nullptr, dlsym(lib.handle, symbol)) << symbol;
  }
  // The connection half: the rows the kit calls.
  for (const char* symbol :
       {"kovdlxConnectionFactory_Create", "kovdlxConnectionFactory_SetServerURL", "kovdlxConnectionFactory_SetType",
        "kovdlxConnectionFactory_SetReconnectAttemptCount", "kovdlxConnectionFactory_SetReconnectAttemptDelay",
        "kovdlxConnectionFactory_CreateConnection", "kovdlxConnectionFactory_CreateConnectionSSL",
        "kovdlxConnectionFactory_Destroy", "kovdlxConnection_Start", "kovdlxConnection_Close",
        "kovdlxLookupContext_Create", "kovdlxLookupContext_CreateSSL", "kovdlxLookupContext_Lookup",
        "kovdlxLookupContext_Destroy", "kovdlxQueueConnection_CreateQueueSession",
        "kovdlxTopicConnection_CreateTopicSession", "kovdlxSession_Commit", "kovdlxSession_Rollback",
        "kovdlxSession_Recover", "kovdlxSession_Close", "kovdlxQueueSession_CreateTemporaryQueue",
        "kovdlxQueueSession_DeleteTemporaryQueue", "kovdlxTopicSession_CreateTemporaryTopic",
        "kovdlxTopicSession_DeleteTemporaryTopic", "kovdlxQueueSession_CreateSender",
        "kovdlxTopicSession_CreatePublisher", "kovdlxMsgProducer_SetDisableMessageID", "kovdlxQueueSender_SendEx",
        "kovdlxQueueSender_SendToQueueEx", "kovdlxTopicPublisher_PublishEx", "kovdlxTopicPublisher_PublishToTopicEx",
        "kovdlxMsgProducer_Close", "kovdlxQueueSession_CreateReceiver", "kovdlxTopicSession_CreateSubscriber",
        "kovdlxTopicSession_CreateDurableSubscriber", "kovdlxTopicSession_Unsubscribe", "kovdlxMsgConsumer_Receive",
        "kovdlxMsgConsumer_ReceiveNoWait", "kovdlxMsgConsumer_ReceiveTimeout", "kovdlxMsgConsumer_Close",
        "kovdlxMsg_Acknowledge", "kovdlxSSLParams_Create", "kovdlxSSLParams_SetIdentityFile",
        "kovdlxSSLParams_SetPrivateKeyFile", "kovdlxSSLParams_AddTrustedCertFile", "kovdlxSSLParams_AddTrustedCert",
        "kovdlxSSLParams_AddIssuerCertFile", "kovdlxSSLParams_SetExpectedHostName", "kovdlxSSLParams_SetVerifyHost",
        "kovdlxSSLParams_SetVerifyHostName", "kovdlxSSLParams_SetCiphers", "kovdlxSSLParams_SetRenegotiateSize",
        "kovdlxSSLParams_SetRenegotiateInterval", "kovdlxSSL_SetTrace", "kovdlxSSL_SetDebugTrace"}) {
    EXPECT_NE(nullptr, dlsym(lib.handle, symbol)) << symbol;
  }
  // Rows no caller needs are not there, and neither is the test builds' entry point.
  for (const char* symbol :
       {"kovdlxConnection_Create", "kovdlxQueueConnection_Create", "kovdlxTopicConnection_CreateSSL",
        "kovdlxConnection_CreateSession", "kovdlxSession_CreateTextMessage", "kovdlxLookupContext_LookupDestination",
        "kovdlxLookupContext_LookupConnectionFactory", "kovdlxQueueSender_Send", "kovdlxTopicPublisher_Publish",
        "kovdlxTest_DescribeConnectionSSL"}) {
    // dlsym on a handle also searches the libraries it depends on, so null means that none of
    // those exports the name either.
    EXPECT_EQ(nullptr, dlsym(lib.handle, symbol)) << symbol;
  }
}

TEST(KovdlxLibrary, OldVersionVariantSortsBelowTheThreshold) {
  EXPECT_EQ("libkovdlx64.so", fileName(KOVDLX_OLDVERSION_LIBRARY_PATH));
  // Both builds have the same file name, so only the folder tells them apart. With equal paths the
  // checks below would look at the current build.
  EXPECT_NE(std::string(KOVDLX_LIBRARY_PATH), KOVDLX_OLDVERSION_LIBRARY_PATH);
  OpenedLibrary lib(KOVDLX_OLDVERSION_LIBRARY_PATH);
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  // The comparison is strict: a version equal to the threshold belongs to the current side, where
  // the test above accepts it.
  EXPECT_LT(std::strcmp(lib.version().c_str(), "3.1.2"), 0) << lib.version();
}
