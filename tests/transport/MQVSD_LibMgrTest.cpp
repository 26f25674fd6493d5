// The loader of the secure-daemon library, over the copy CTest puts on the search path
// for each suite: our library (QvsdLoader*), none (QvsdLoaderNoLibrary), and one without
// the binary-certificate function (QvsdLoaderNoKeyBin).
#include "transport/MQVSD_LibMgr.h"

#include "kovqvsd.h"
#include "support/LoaderSpy.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using loaderspy::libraryOpenings;
using loaderspy::lookups;
using loaderspy::raisedBy;

namespace {

using QvsdLoaderFresh = loaderspy::FreshProcess;

// Positions matter: the tests pair entry i with call i of oneCallEach, treat index 3 as the one
// call that succeeds, and take kNames[2] as the function missing from the third library.
// Reordering the list means changing those indexes too.
const char* const kNames[] = {"kovqvSecureDaemon_SetDaemonCert", "kovqvSecureDaemon_SetUserCertWithKey",
                              "kovqvSecureDaemon_SetUserCertWithKeyBin",
                              "kovqvSecureDaemon_SetUserNameWithPassword"};

// An array and not a pointer, so sizeof kJunk counts the bytes: 17 characters and the terminator,
// 18 in all.
const char kJunk[] = "not a certificate";

// One call of each wrapper, in the order of kNames, with data the library cannot use
// except for the user name with password.
std::vector<std::function<kovqv_status()>> oneCallEach() {
  return {
      [] { return MQVSD_LibMgr::s_kovqvSecureDaemon_SetDaemonCert("ssl:localhost:7501", kJunk); },
      [] { return MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKey(kJunk, "pw"); },
      [] { return MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKeyBin(kJunk, sizeof kJunk, "pw"); },
      [] { return MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserNameWithPassword("user", "pw"); },
  };
}

// The library as the process has it, without loading it: null when it is not loaded.
void* loadedLibrary() { return dlopen("libkovqvsd.so", RTLD_NOW | RTLD_NOLOAD); }

bool contains(const MBasicString& text, const std::string& part) {
  return std::string(text.c_str()).find(part) != std::string::npos;
}

}  // namespace

// Three rounds of four calls make twelve uses of the library, which may cost one opening and one
// lookup per name. The counts hold only in a process where nothing has loaded the library before,
// which the first two checks establish.
TEST_F(QvsdLoaderFresh, OpensOnFirstUseOnceAndLooksEachFunctionUpOnce) {
  ASSERT_EQ(nullptr, loadedLibrary());
  EXPECT_EQ(nullptr, MQVSD_LibMgr::s_hQVSD_Lib);
  for (int round = 0; round < 3; ++round) {
    auto calls = oneCallEach();
    for (size_t i = 0; i < calls.size(); ++i) {
      kovqv_status s = calls[i]();
      // Only the user name call carries usable data. The other three must fail through the
      // returned status, which shows that the call reached the library and raised nothing.
      if (i == 3)
        EXPECT_EQ(KOVQV_OK, s);
      else
        EXPECT_NE(KOVQV_OK, s) << kNames[i];
    }
  }
  EXPECT_NE(nullptr, MQVSD_LibMgr::s_hQVSD_Lib);
  EXPECT_EQ(1, libraryOpenings());
  for (const char* name : kNames) EXPECT_EQ(1, lookups(name)) << name;
  void* library = loadedLibrary();
  EXPECT_EQ(MQVSD_LibMgr::s_hQVSD_Lib, library);
  // A successful dlopen adds a reference even with RTLD_NOLOAD. This gives that one back and
  // leaves the loader's own in place.
  if (library != nullptr) dlclose(library);
}

TEST(QvsdLoader, StatusesComeBackUnchanged) {
  // Loading comes first, because loadedLibrary only finds a library that is already in the
  // process.
  MQVSD_LibMgr::s_OpenSharedLib();
  void* library = loadedLibrary();
  ASSERT_NE(nullptr, library);
  // What the library itself answers, called directly.
  auto daemonCert = reinterpret_cast<decltype(&kovqvSecureDaemon_SetDaemonCert)>(dlsym(library, kNames[0]));
  // decltype does not evaluate its operand, so the header's signature is used without the test
  // having to link against the function.
  auto certWithKey = reinterpret_cast<decltype(&kovqvSecureDaemon_SetUserCertWithKey)>(dlsym(library, kNames[1]));
  auto certWithKeyBin =
      reinterpret_cast<decltype(&kovqvSecureDaemon_SetUserCertWithKeyBin)>(dlsym(library, kNames[2]));
  ASSERT_TRUE(daemonCert && certWithKey && certWithKeyBin);
  // Both statuses are obtained while the array is being filled, the direct call before the
  // forwarded one in each row.
  struct Case {
    const char* what;
    kovqv_status direct;
    kovqv_status forwarded;
  } cases[] = {
      {"daemon certificate", daemonCert("tcp:7500", kJunk),
       MQVSD_LibMgr::s_kovqvSecureDaemon_SetDaemonCert("tcp:7500", kJunk)},
      {"certificate text", certWithKey(kJunk, "pw"), MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKey(kJunk, "pw")},
      {"PKCS#12 bytes", certWithKeyBin(kJunk, 4, "pw"),
       MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKeyBin(kJunk, 4, "pw")},
      {"no PKCS#12 bytes", certWithKeyBin(kJunk, 0, "pw"),
       MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKeyBin(kJunk, 0, "pw")},
  };
  for (const Case& c : cases) {
    // The direct status has to be an error: equality on KOVQV_OK would not show that an error code
    // passes through the wrapper unchanged.
    EXPECT_NE(KOVQV_OK, c.direct) << c.what;
    EXPECT_EQ(c.direct, c.forwarded) << c.what;
  }
  dlclose(library);
}

TEST(QvsdLoaderThreads, FirstCallsFromSeveralThreadsAllReachTheLibrary) {
  // The threads spin on this flag until all eight exist, so that their first calls overlap instead
  // of running one after another as the threads start.
  std::atomic<bool> go{false};
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // An exception leaving this lambda would end the process through std::terminate, so a
      // wrapper that raises shows up as a crash and not as a count below 8.
      if (MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserNameWithPassword("user", "pw") == KOVQV_OK) ++ok;
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(8, ok.load());
  EXPECT_EQ(1, libraryOpenings());
  EXPECT_EQ(KOVQV_OK, MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserNameWithPassword("user", "pw"));
}

// Two rounds of four calls give the eight openings checked at the end. The handle stays null after
// a failure, so each call starts again from the opening.
TEST(QvsdLoaderNoLibrary, EveryCallRaisesTheLibraryErrorAndCallsNothing) {
  auto calls = oneCallEach();
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < calls.size(); ++i) {
      MException e = raisedBy([&] { calls[i](); });
      EXPECT_STREQ("YXSDKC-0078", e.getErrorCode().c_str()) << kNames[i];
      EXPECT_STREQ("KovQvComm", e.getCategory().c_str());
      MBasicString description = e.getDescription(0);
      const std::string lead = "This operation is not permitted on QVTX : qvsd, ";
      // Zero only if the description begins with the whole lead; a shorter text compares unequal.
      EXPECT_EQ(0, std::string(description.c_str()).compare(0, lead.size(), lead)) << description.c_str();
      // The loader's own text follows, naming the file it looked for, cut to 255 characters.
      EXPECT_TRUE(contains(description, "libkovqvsd.so")) << description.c_str();
      // The lead is 48 characters long, so the description may have at most 303.
      EXPECT_LE(description.length(), lead.size() + 255);
    }
  }
  // Each call tried to open the library again, and looked nothing up.
  EXPECT_EQ(8, libraryOpenings());
  for (const char* name : kNames) EXPECT_EQ(0, lookups(name)) << name;
  EXPECT_EQ(nullptr, MQVSD_LibMgr::s_hQVSD_Lib);
}

// A missing function costs only its own call: the library stays open, so the openings remain at 1
// while the lookups of this name go to 1 and then 2.
TEST(QvsdLoaderNoKeyBin, TheMissingFunctionRaisesWhileTheOtherThreeWork) {
  for (int round = 1; round <= 2; ++round) {
    MException e = raisedBy([] { MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKeyBin(kJunk, 4, "pw"); });
    EXPECT_STREQ("YXSDKC-0077", e.getErrorCode().c_str());
    MBasicString description = e.getDescription(0);
    const std::string lead = "Could not load the function from QVTX Dll : kovqvSecureDaemon_SetUserCertWithKeyBin, ";
    EXPECT_EQ(0, std::string(description.c_str()).compare(0, lead.size(), lead)) << description.c_str();
    EXPECT_TRUE(contains(description, "undefined symbol")) << description.c_str();
    // Not remembered: the next call looks the name up again.
    EXPECT_EQ(round, lookups(kNames[2]));
  }
  auto calls = oneCallEach();
  // calls[2] is left out because it would raise here and end the test.
  EXPECT_NE(KOVQV_OK, calls[0]());
  EXPECT_NE(KOVQV_OK, calls[1]());
  EXPECT_EQ(KOVQV_OK, calls[3]());
  EXPECT_EQ(1, libraryOpenings());
}
