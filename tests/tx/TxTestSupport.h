// A started thin application for the pools to join, and what OdbcTestSupport.h gives.
#ifndef TESTS_TX_TXTESTSUPPORT_H
#define TESTS_TX_TXTESTSUPPORT_H

#include "tests/app/AppTestSupport.h"
#include "tx/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace txtest {

class StartedApp {
 public:
  StartedApp() {
    apptest::fillValid(m_properties);
    m_properties.setAppType(1);
    m_app.reset(new apptest::TestApp(&m_properties));
    m_app->start(0);
  }
  ~StartedApp() { m_app->stop(); }
  MApp* app() { return m_app.get(); }

 private:
  MAppProperties m_properties;
  std::unique_ptr<apptest::TestApp> m_app;
};

}  // namespace txtest

#endif
