// The library as the kit sees it: a file opened at run time, functions bound by name.

#include "kovdlx.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

struct OpenedLibrary {
  void* handle;
  explicit OpenedLibrary(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;
  ~OpenedLibrary() {
    if (handle != nullptr) dlclose(handle);
  }
  std::string version() const {
    using VersionFn = const char* (*)();
    auto fn = reinterpret_cast<VersionFn>(dlsym(handle, "kovdlx_Version"));
    return fn != nullptr && fn() != nullptr ? fn() : "<none>";
  }
};

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

TEST(KovdlxLibrary, FileAndVersionAreWhatTheLoaderExpects) {
  EXPECT_EQ("libkovdlx64.so", fileName(KOVDLX_LIBRARY_PATH));
  OpenedLibrary lib(KOVDLX_LIBRARY_PATH);
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  EXPECT_GE(std::strcmp(lib.version().c_str(), "3.1.2"), 0) << lib.version();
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
    EXPECT_NE(nullptr, dlsym(lib.handle, symbol)) << symbol;
  }
}

TEST(KovdlxLibrary, OldVersionVariantSortsBelowTheThreshold) {
  EXPECT_EQ("libkovdlx64.so", fileName(KOVDLX_OLDVERSION_LIBRARY_PATH));
  EXPECT_NE(std::string(KOVDLX_LIBRARY_PATH), KOVDLX_OLDVERSION_LIBRARY_PATH);
  OpenedLibrary lib(KOVDLX_OLDVERSION_LIBRARY_PATH);
  ASSERT_NE(nullptr, lib.handle) << dlerror();
  EXPECT_LT(std::strcmp(lib.version().c_str(), "3.1.2"), 0) << lib.version();
}
