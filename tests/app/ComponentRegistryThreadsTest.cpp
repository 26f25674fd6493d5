// Components registered and destroyed on several threads while another looks them up:
// every lookup and count goes through the registry lock.
#include "KovUtil/MMutex.h"
#include "app/MComponent.h"
#include "app/MComponentRegistry.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class Plain : public MComponent {
 public:
  Plain(MComponentRegistry* registry, const std::string& name) : MComponent(registry, name.c_str()) {}
};

TEST(ComponentRegistryThreads, LookupsAndCountsRaceNoRegistration) {
  const unsigned int saved = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  {
    MComponentRegistry registry;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&registry, t] {
        for (int i = 0; i < 200; ++i) {
          Plain component(&registry, "c" + std::to_string(t) + "_" + std::to_string(i));
        }
      });
    }
    Plain steady(&registry, "steady");
    int found = 0;
    std::thread reader([&] {
      do {
        if (registry.getComponentByName("steady") == &steady) ++found;
        EXPECT_GE(registry.getComponentCount(), 1);
      } while (!done.load());
    });
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_GT(found, 0);
    EXPECT_EQ(1, registry.getComponentCount());
  }
  MMutex::s_uiLockingStrategy = saved;
}

}  // namespace
