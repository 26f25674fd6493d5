// Trace lines written through a file sink that rotates every 1 MB over 5 files, against
// fwrite and fflush of the same lines to one plain file. Both sides flush every line;
// the sink adds the size check, the clock read and, every 1 MB, the shift of the files.
#include "app/MComponentRegistry.h"
#include "trace/MFileSink.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* const kLine = "2006-11-30 17:05:09.123 Adapter1.inst Info [Application] AEAPP-000000 initializing "
                          "Subscriber sub1 on session1";

std::filesystem::path benchFolder() {
  char name[] = "/tmp/filesinkbenchXXXXXX";
  return std::filesystem::path(mkdtemp(name));
}

void BM_FileSinkRotatingEvery1MB(benchmark::State& state) {
  const std::filesystem::path folder = benchFolder();
  {
    MComponentRegistry registry;
    MFileSink* sink = new MFileSink(&registry, (folder / "trace.log").c_str(), "bench", 1000000, 5, 0);
    for (auto _ : state) sink->write(kLine);
    delete sink;
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FileSinkRotatingEvery1MB);

void BM_PlainFwriteAndFflush(benchmark::State& state) {
  const std::filesystem::path folder = benchFolder();
  FILE* file = std::fopen((folder / "plain.log").c_str(), "wb");
  if (file == nullptr) {
    state.SkipWithError("the file cannot be opened");
    return;
  }
  const std::string line = std::string(kLine) + "\n";
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
  }
  std::fclose(file);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PlainFwriteAndFflush);

}  // namespace

BENCHMARK_MAIN();
