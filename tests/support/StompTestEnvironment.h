// One broker for all the tests of a program, started before the first and stopped by
// its pid when they end, failed or not; a broker that does not come up fails every test
// with its log's tail. The program's main adds the environment.
#ifndef TESTS_SUPPORT_STOMPTESTENVIRONMENT_H
#define TESTS_SUPPORT_STOMPTESTENVIRONMENT_H

#include "support/StompTestBroker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

class StompTestEnvironment : public ::testing::Environment {
 public:
  // `name` tells apart the scratch folders of the programs that use one.
  explicit StompTestEnvironment(const std::string& name) : name_(name) {}

  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name_ + "-" + std::to_string(getpid());
    broker_ = std::make_unique<StompTestBroker>(folder);
    current() = broker_.get();
    const std::string why = broker_->start();
    ASSERT_TRUE(why.empty()) << why;
  }
  void TearDown() override {
    broker_->stop();
    std::system(("rm -rf '" + broker_->folder() + "'").c_str());
  }

  // The broker of the running program.
  static StompTestBroker& broker() { return *current(); }

 private:
  static StompTestBroker*& current() {
    static StompTestBroker* running = nullptr;
    return running;
  }

  std::string name_;
  std::unique_ptr<StompTestBroker> broker_;
};

#endif  // TESTS_SUPPORT_STOMPTESTENVIRONMENT_H
