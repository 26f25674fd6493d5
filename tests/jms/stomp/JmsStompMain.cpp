// This program's main: the JMS suites that run on any broker, against one STOMP broker
// for the whole run.

#include "jms/JmsSubscribeSupport.h"
#include "support/StompTestEnvironment.h"

#include <gtest/gtest.h>

namespace {

class UrlEnvironment : public StompTestEnvironment {
 public:
  UrlEnvironment() : StompTestEnvironment("jms-stomp") {}
  void SetUp() override {
    StompTestEnvironment::SetUp();
    jmssub::stompUrl() = broker().url();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new UrlEnvironment);
  return RUN_ALL_TESTS();
}
