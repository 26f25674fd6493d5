// The application spine: a thin application's whole life (construct, start without a
// loop, stop, destroy) against the bus library's own open and close, which that life
// contains; and reading a 1,000-line properties file against reading its bytes.
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "kovqv.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ThinApp : public MApp {
 public:
  explicit ThinApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

void BM_ThinAppLifecycle(benchmark::State& state) {
  MAppProperties properties;
  properties.setAppName("Bench");
  properties.setAppVersion("1.0");
  properties.setConfigURL("bench");
  properties.setAppType(1);
  for (auto _ : state) {
    ThinApp app(&properties);
    app.start(0);
    app.stop();
    benchmark::DoNotOptimize(app.getState());
  }
}
BENCHMARK(BM_ThinAppLifecycle);

void BM_BusOpenClose(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kovqv_Open());
    benchmark::DoNotOptimize(kovqv_Close());
  }
}
BENCHMARK(BM_BusOpenClose);

// 1,000 lines of the kinds a deployment writes: comments, listed keys, client
// variables, plain keys with separators of every kind.
char g_fileName[] = "/tmp/appbench-XXXXXX";  // removed at exit

const std::string& propertiesFile() {
  static const std::string path = [] {
    char* name = g_fileName;
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      switch (i % 5) {
        case 0: text += "# setting group " + std::to_string(i) + "\n"; break;
        case 1: text += "kovra.clientvar.VAR" + std::to_string(i) + "=value-" + std::to_string(i) + "\n"; break;
        case 2: text += "adapter.setting." + std::to_string(i) + " : some text value here\n"; break;
        case 3: text += "KOVRA.REPOURL = tcp:host:" + std::to_string(7000 + i) + "  \n"; break;
        default: text += "path.with\\ blank." + std::to_string(i) + " c:\\\\dir\\\\file\\tx\n"; break;
      }
    }
    FILE* file = std::fopen(name, "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    std::atexit([] { std::remove(g_fileName); });
    return std::string(name);
  }();
  return path;
}

void BM_PropertiesFileParse(benchmark::State& state) {
  const std::string& path = propertiesFile();
  for (auto _ : state) {
    MAppProperties properties;
    properties.parsePropertiesFile(path.c_str());
    benchmark::DoNotOptimize(properties.getRepoURL().length());
  }
}
BENCHMARK(BM_PropertiesFileParse);

void BM_PropertiesFileBytes(benchmark::State& state) {
  const std::string& path = propertiesFile();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_PropertiesFileBytes);

}  // namespace

BENCHMARK_MAIN();
