// A started application with a bus session and the order classes, for the publish and
// subscribe tests, and a listener that keeps a clone of every event it is handed.
#ifndef TESTS_TRANSPORT_PUBSUBSUPPORT_H
#define TESTS_TRANSPORT_PUBSUBSUPPORT_H

#include "OrderRecord.h"
#include "app/AppTestSupport.h"
#include "app/MEvent.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pubsubtest {

class BusApp {
 public:
  explicit BusApp(const char* daemon = "inproc", bool multiThreaded = false) {
    apptest::fillValid(m_properties);
    m_properties.setMultiThreaded(multiThreaded);
    m_app.reset(new apptest::TestApp(&m_properties));
    m_app->start(0);
    session = new MQvSession(m_app.get(), "bus", "", "", daemon);
    registry = m_app->getClassRegistry();
    ordertest::defineClasses(*registry);
  }
  ~BusApp() { m_app->stop(); }
  BusApp(const BusApp&) = delete;
  BusApp& operator=(const BusApp&) = delete;

  MApp& app() { return *m_app; }
  MComponentRegistry* components() { return m_app->getComponentRegistry(); }
  // Runs steps of the event loop until `done` holds or `limitMs` passed; whether it held.
  bool serveUntil(const std::function<bool()>& done, int limitMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      m_app->nextEvent(20);
    }
    return true;
  }
  // Dispatches for `ms` whatever comes.
  void serveFor(int ms) {
    serveUntil([] { return false; }, ms);
  }

  MQvSession* session = nullptr;  // the registry's
  MClassRegistry* registry = nullptr;

 private:
  MAppProperties m_properties;
  std::unique_ptr<apptest::TestApp> m_app;
};

// Keeps a clone of every event; an action may run inside onEvent.
class KeepingListener : public MEventListener {
 public:
  void onEvent(const MEvent& event) override {
    types.push_back(event.getType().c_str());
    events.emplace_back(event.clone());
    if (during) during(event);
  }
  std::vector<std::string> types;
  std::vector<std::unique_ptr<MEvent>> events;
  std::function<void(const MEvent&)> during;
};

}  // namespace pubsubtest

#endif
