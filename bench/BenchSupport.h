// What the request benchmarks share: a started thin application with the bus data
// forms, and the raw request round trips they are measured against.
#ifndef BENCH_BENCHSUPPORT_H
#define BENCH_BENCHSUPPORT_H

#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "kovqv.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "metadata/MClassRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace benchsupport {

class BenchApp : public MApp {
 public:
  explicit BenchApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

// A started thin application whose class registry has the bus data forms.
class ThinApp {
 public:
  ThinApp() {
    setenv("KOVQV_TRANSPORT", "inproc", 1);
    m_properties.setAppName("Bench");
    m_properties.setAppVersion("1.0");
    m_properties.setConfigURL("bench");
    m_properties.setAppType(1);
    m_app.reset(new BenchApp(&m_properties));
    m_app->start(0);
    m_app->getClassRegistry()->setDefaultDataQvSerializer(&m_writer);
    m_app->getClassRegistry()->setDefaultDataQvDeserializer(&m_reader);
  }
  ~ThinApp() { m_app->stop(); }
  ThinApp(const ThinApp&) = delete;
  ThinApp& operator=(const ThinApp&) = delete;

  MApp* get() const { return m_app.get(); }

 private:
  MDataQvSerializer m_writer;
  MDataQvDeserializer m_reader;
  MAppProperties m_properties;
  std::unique_ptr<BenchApp> m_app;
};

// Raw requests of `envelope` (its send subject set) on a transport of its own to the
// daemon, one per iteration.
inline void rawRoundTrips(benchmark::State& state, const std::string& daemon, kovqvMsg* envelope) {
  kovqvTransport transport = 0;
  kovqvTransport_Create(&transport, nullptr, nullptr, daemon.c_str());
  for (auto _ : state) {
    kovqvMsg* reply = nullptr;
    if (kovqvTransport_SendRequest(transport, envelope, &reply, 5.0) != KOVQV_OK) state.SkipWithError("no reply");
    kovqvMsg_Destroy(reply);
  }
  kovqvTransport_Destroy(transport);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace benchsupport

#endif
