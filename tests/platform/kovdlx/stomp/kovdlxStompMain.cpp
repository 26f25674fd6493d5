// This program's main: one broker for all its tests.

#include "StompBrokerEnvironment.h"
#include "support/StompTestEnvironment.h"

#include <gtest/gtest.h>

StompTestBroker& testBroker() { return StompTestEnvironment::broker(); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new StompTestEnvironment("kovdlx-stomp"));
  return RUN_ALL_TESTS();
}
