// A writer that delays links through a properties object while another thread rolls
// the registry back and commits: both take the object's lock before the registry's, so
// neither waits for the other for ever, and no write runs between the client's rollback
// and the object's re-creating its base object.
#include "RepoPropertiesFixtures.h"
#include "KovUtil/MMutex.h"
#include "config/MGlobalNameData.h"
#include "config/MRepoProperties.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(RepoPropertiesThreads, WritesAndRollbacksOnTwoThreadsDoNotDeadlock) {
  ThreadedStrategy threaded;
  {
    FailingServer* server = new FailingServer();
    AdoptingRegistry registry(new MemoryClient(server));
    registry.getConnection()->setUser(gn("/app"));
    // Created by the object: every rollback makes it again under the object's lock.
    MProperties* created = registry.newSettableProperties("/cfg/made", 0, 1, 1, 0);
    std::atomic<int> writes(0);
    std::thread writer([&] {
      for (int i = 0; i < 60; ++i) {
        if (created->appendValue("peer", MGlobalNameData("/cfg/never"))) ++writes;
        created->setValue("plain", "v");
      }
    });
    for (int i = 0; i < 30; ++i) registry.rollback();
    writer.join();
    EXPECT_GT(writes.load(), 0);
    registry.rollback();
    EXPECT_TRUE(created->setValue("k", "last"));
    registry.commit();
    EXPECT_FALSE(created->isChanged());
  }
}

}  // namespace
