// An adapter's start from a local repository builds what its configuration describes:
// the start registers the trace, advisory and component readers itself.
#include "app/MTimer.h"
#include "config/ComponentReaderSupport.h"
#include "trace/MFileSink.h"
#include "trace/MTrace.h"
#include "trace/MTraceEnumerators.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using readertest::Config;

TEST(StartReadsComponents, TheStartBuildsTheConfiguredSessionEndpointsTimersAndSinks) {
  char name[] = "/tmp/startreadsXXXXXX";
  const fs::path dir = mkdtemp(name);
  const std::string log = (dir / "adapter.log").string();

  // The producer, the consumer and the timer refer to the session by its name /s/bus, so the start
  // can join them only once the session exists.
  Config config;
  config.set("deployment/sessions/messaging/qvSession|0/name", "/s/bus");
  config.set("deployment/sessions/messaging/qvSession|0/service", "7500");
  config.set("deployment/producers/qvPublisher|0/name", "/p/pub");
  config.set("deployment/producers/qvPublisher|0/session/name", "/s/bus");
  config.set("deployment/producers/qvPublisher|0/subject", "a.out");
  config.set("deployment/consumers/qvSubscriber|0/name", "sub");
  config.set("deployment/consumers/qvSubscriber|0/session/name", "/s/bus");
  config.set("deployment/consumers/qvSubscriber|0/subject", "a.in");
  config.set("timers/timer|0/name", "tick");
  config.set("timers/timer|0/interval", "250");
  config.set("timers/timer|0/session/name", "/s/bus");
  config.set("reporting/fileSink|0/name", "adapterLog");
  config.set("reporting/fileSink|0/fileName", log);
  config.set("reporting/fileSink|0/role|0/name", "warnRole");
  // The configuration is stored under the same name that fillValid receives below; that is how the
  // start finds it.
  apptest::defaultRepository().addConfiguration("/started/Adapter", "Adapter", config.build());

  MAppProperties properties;
  apptest::fillValid(properties, "/started/Adapter");
  properties.setAppName("Adapter");
  properties.set(MAppProperties::INSTANCEID, "inst1");
  {
    apptest::TestApp app(&properties);
    // The test registers no reader itself, so the components looked up from here on can only come
    // from this call.
    app.start(0);

    // Names given as paths are found by their last part: /s/bus as bus, /p/pub as pub.
    MQvSession* bus = MQvSession::downCast(app.getComponentByName("bus"));
    ASSERT_NE(nullptr, bus);
    EXPECT_STREQ("7500", bus->getService().c_str());
    MPublisher* publisher = MPublisher::downCast(app.getComponentByName("pub"));
    ASSERT_NE(nullptr, publisher);
    // Comparing pointers shows that the publisher uses the very session in the registry and not a
    // second one with equal settings; the subscriber is checked the same way.
    EXPECT_EQ(bus, publisher->getSession());
    MSubscriber* subscriber = MSubscriber::downCast(app.getComponentByName("sub"));
    ASSERT_NE(nullptr, subscriber);
    EXPECT_EQ(bus, subscriber->getSession());
    MTimer* timer = MTimer::downCast(app.getComponentByName("tick"));
    ASSERT_NE(nullptr, timer);

    MFileSink* sink = MFileSink::downCast(MSink::downCast(app.getComponentByName("adapterLog")));
    ASSERT_NE(nullptr, sink);
    // The configuration maps the sink to warnRole only, and the caller owns the enumerator.
    std::unique_ptr<MTraceSinkEnumerator> warnSinks(app.getTrace()->newSinkEnumerator("warnRole"));
    EXPECT_NE(nullptr, warnSinks->find("adapterLog"));
    app.stop();
  }
  // The folder goes only after the block has ended the application, whose file sink has its log in
  // there.
  fs::remove_all(dir);
}

}  // namespace
