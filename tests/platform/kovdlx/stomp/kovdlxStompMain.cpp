// This program's main: one broker for all its tests, stopped by its pid when they end,
// failed or not. A broker that does not come up fails every test with its log's tail.

#include "StompBrokerEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

StompTestBroker* theBroker = nullptr;

std::string scratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kovdlx-stomp-" + std::to_string(getpid());
}

class BrokerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    broker_ = std::make_unique<StompTestBroker>(scratchFolder());
    theBroker = broker_.get();
    const std::string why = broker_->start();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override {
    broker_->stop();
    std::system(("rm -rf '" + broker_->folder() + "'").c_str());
  }

 private:
  std::unique_ptr<StompTestBroker> broker_;
};

}  // namespace

StompTestBroker& testBroker() { return *theBroker; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new BrokerEnvironment);
  return RUN_ALL_TESTS();
}
