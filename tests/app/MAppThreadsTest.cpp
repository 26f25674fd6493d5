// The application's process-wide choice of locks, and its service table read on one
// thread while another replaces it.
#include "KovUtil/MMutex.h"
#include "app/MAdapterServiceInfo.h"
#include "data/MStringDataImpl.h"
#include "tests/app/AppTestSupport.h"
#include "transport/MQvSslConnectionSpec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using apptest::TestApp;
using apptest::fillValid;

// Puts the locking strategy back as it was when the test began.
class StrategyRestorer {
 public:
  // Remembers the process-wide value, which would otherwise carry over into later tests.
  StrategyRestorer() : m_saved(MMutex::s_uiLockingStrategy) {}
  ~StrategyRestorer() {
    MMutex::s_uiLockingStrategy = m_saved;
    // Has to follow the assignment, so that the string data picks up the restored strategy.
    MSDImpl_Latin1::UpdateThreadingStrategy();
  }

 private:
  unsigned int m_saved;
};

TEST(MAppThreads, OnlyAMultiThreadedApplicationSwitchesTheProcessToRealLocks) {
  // Declared first and so destroyed last: the strategy changes back after the applications are
  // gone.
  StrategyRestorer restore;
  MMutex::s_uiLockingStrategy = 0;
  {
    MAppProperties single;
    fillValid(single);
    TestApp app(&single);
    // A single-threaded application leaves the process setting as it found it.
    EXPECT_EQ(0u, MMutex::s_uiLockingStrategy);
  }
  MAppProperties multi;
  fillValid(multi);
  multi.setMultiThreaded(true);
  TestApp app(&multi);
  EXPECT_EQ(1u, MMutex::s_uiLockingStrategy);
}

TEST(MAppThreads, TheServiceTableIsCopiedAndReplacedUnderALock) {
  StrategyRestorer restore;
  MAppProperties properties;
  fillValid(properties);
  // Must be set before construction, because that is when the application switches to real locks.
  properties.setMultiThreaded(true);
  TestApp app(&properties);
  // Kept, not owned: destroying the application leaves it alone.
  MQvSslConnectionSpec login;
  // The login is declared after the application and so destroyed before it; the application's
  // destructor must not touch this pointer.
  app.setQvSslSpec(&login);
  EXPECT_EQ(&login, app.getQvSslSpec());

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      MAdapterServiceInfo table;
      table.Set("service", ("Endpoint" + std::to_string(i)).c_str(), "/schema");
      app.setAdapterServiceInfo(table);
    }
    done = true;
  });
  while (!done) {
    MBasicString endpoint;
    MList<MBasicString> schemas;
    // The reader may come before the first write, so a miss is allowed. A hit must be one complete
    // table: an endpoint with the expected beginning and exactly one schema.
    if (app.getAdapterServiceInfo().Get("service", endpoint, schemas)) {
      EXPECT_EQ(0u, std::string(endpoint.c_str()).find("Endpoint"));
      EXPECT_EQ(1u, schemas.size());
    }
  }
  // After the join the last of the 300 writes is certain to be visible, hence "Endpoint299" below.
  writer.join();
  MBasicString endpoint;
  MList<MBasicString> schemas;
  ASSERT_TRUE(app.getAdapterServiceInfo().Get("service", endpoint, schemas));
  EXPECT_EQ(MBasicString("Endpoint299"), endpoint);
}

}  // namespace
