// The loader over copies of the library that are missing, incomplete or old. CTest runs
// each suite with the search path pointing at its copy, each test in a process of its
// own, because the kit opens the library once per process.
#include "jms/MJms_LibMgr.h"

#include "JmsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using jmstest::endsWith;
using jmstest::libraryOpenings;
using jmstest::lookups;
using jmstest::raisedBy;
using jmstest::startsWith;

// ---- No library on the search path ------------------------------------------------------

TEST(JmsLoaderNoLibrary, EveryWrapperCallRaisesAndTriesAgain) {
  struct Row {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Row> rows = {
      {"open", [] { MJms_LibMgr::s_OpenSharedLib(); }},
      {"version", [] { MJms_LibMgr::s_kovdlx_Version(); }},
      {"status text", [] { MJms_LibMgr::s_kovdlxStatus_GetText(0); }},
      {"text message", [] {
         __kovdlxMsg* m = nullptr;
         MJms_LibMgr::s_kovdlxTextMsg_Create(&m);
       }},
      {"connection", [] { MJms_LibMgr::s_kovdlxConnection_Start(nullptr); }},
  };
  int attempts = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < 2; ++i) {
      const MException e = raisedBy(row.call);
      ++attempts;
      EXPECT_STREQ("YXSDKC-0156", e.getErrorCode().c_str());
      EXPECT_STREQ("errorRole", e.getRole().c_str());
      EXPECT_STREQ("JmsComm", e.getCategory().c_str());
      EXPECT_STREQ("S/MJms_LibMgr", e.getFileName().c_str());
      // The catalogue text ends in a blank and the raise adds one before "jms"; the loader's
      // text names the file as the loader was asked for it (in the empty folder, where the
      // spy looks instead of the search path).
      const std::string description = e.getDescription(0).c_str();
      EXPECT_TRUE(startsWith(description, "Could not open JMS shared library  jms, ")) << description;
      EXPECT_TRUE(endsWith(description,
                           "/libkovdlx64.so: cannot open shared object file: No such file or directory"))
          << description;
      EXPECT_EQ(attempts, libraryOpenings());
    }
  }
  EXPECT_EQ(nullptr, MJms_LibMgr::s_hJmsLib);
  EXPECT_STREQ("", MJms_LibMgr::getVersion().c_str());
  EXPECT_EQ(0, lookups("kovdlx_Version"));
}

// ---- A library without its version function ----------------------------------------------

namespace {

void expectMissingVersion(const MException& e) {
  EXPECT_STREQ("YXSDKC-0151", e.getErrorCode().c_str());
  EXPECT_STREQ("errorRole", e.getRole().c_str());
  EXPECT_STREQ("JmsComm", e.getCategory().c_str());
  const std::string description = e.getDescription(0).c_str();
  EXPECT_TRUE(startsWith(description,
                         "JMS Error: Failed to load function from JMS shared library: "
                         "kovdlx_Version, "))
      << description;
  EXPECT_TRUE(endsWith(description, "/libkovdlx64.so: undefined symbol: kovdlx_Version"))
      << description;
}

}  // namespace

TEST(JmsLoaderNoVersion, TheFirstCallRaisesThenTheLibraryWorks) {
  // The opening's version query fails before the wrapper's own function runs.
  __kovdlxMsg* untouched = nullptr;
  expectMissingVersion(raisedBy([&] { MJms_LibMgr::s_kovdlxTextMsg_Create(&untouched); }));
  EXPECT_EQ(nullptr, untouched);
  if (untouched != nullptr) MJms_LibMgr::s_kovdlxMsg_Destroy(untouched);
  EXPECT_EQ(0, lookups("kovdlxTextMsg_Create"));
  EXPECT_NE(nullptr, MJms_LibMgr::s_hJmsLib);

  // The library stays open; the next calls run normally and the version stays empty.
  __kovdlxMsg* m = nullptr;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_Create(&m));
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_SetText(m, "body"));
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxMsg_Destroy(m));
  EXPECT_EQ(1, libraryOpenings());
  EXPECT_STREQ("", MJms_LibMgr::getVersion().c_str());

  // The version row itself keeps raising, looking the function up every time.
  expectMissingVersion(raisedBy([] { MJms_LibMgr::s_kovdlx_Version(); }));
  expectMissingVersion(raisedBy([] { MJms_LibMgr::s_kovdlx_Version(); }));
  EXPECT_EQ(3, lookups("kovdlx_Version"));
  EXPECT_EQ(1, libraryOpenings());
}

TEST(JmsLoaderNoVersion, TheVersionRowAsTheFirstCall) {
  expectMissingVersion(raisedBy([] { MJms_LibMgr::s_kovdlx_Version(); }));
  EXPECT_EQ(1, lookups("kovdlx_Version"));
  // The library is open now: the row looks its function up again, and fails again.
  expectMissingVersion(raisedBy([] { MJms_LibMgr::s_kovdlx_Version(); }));
  EXPECT_EQ(2, lookups("kovdlx_Version"));
  EXPECT_EQ(1, libraryOpenings());
}

// ---- A library whose version text sorts below "3.1.2" --------------------------------------

TEST(JmsLoaderOldVersion, TheVersionTextIsReadAfterTheOpening) {
  EXPECT_STREQ("", MJms_LibMgr::getVersion().c_str());
  EXPECT_EQ(0, libraryOpenings());
  MJms_LibMgr::s_OpenSharedLib();
  EXPECT_STREQ("3.0.0", MJms_LibMgr::getVersion().c_str());
  EXPECT_LT(std::strcmp(MJms_LibMgr::getVersion().c_str(), "3.1.2"), 0);
  EXPECT_STREQ("3.0.0", MJms_LibMgr::s_kovdlx_Version());
  EXPECT_EQ(1, lookups("kovdlx_Version"));
  EXPECT_EQ(1, libraryOpenings());
}

// ---- A library whose version function answers null -----------------------------------------

TEST(JmsLoaderNullVersion, TheVersionTextStaysEmpty) {
  EXPECT_EQ(nullptr, MJms_LibMgr::s_kovdlx_Version());
  EXPECT_STREQ("", MJms_LibMgr::getVersion().c_str());
  __kovdlxMsg* m = nullptr;
  ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTextMsg_Create(&m));
  EXPECT_EQ(0, MJms_LibMgr::s_kovdlxMsg_Destroy(m));
  EXPECT_STREQ("", MJms_LibMgr::getVersion().c_str());
}
