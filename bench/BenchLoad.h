// What the benchmarks that compare against a peer print beside their ratios: the
// machine's load average at the time, since figures taken on a busy machine mean less.
#ifndef BENCH_BENCHLOAD_H
#define BENCH_BENCHLOAD_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchload {

// The three figures of /proc/loadavg, or "?" when it cannot be read.
inline std::string loadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "?";
  double one = 0, five = 0, fifteen = 0;
  const int n = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(f);
  if (n != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// The one-minute figure alone, or -1 when it cannot be read (for a benchmark's counters).
inline double oneMinuteLoad() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return -1;
  double load = -1;
  if (std::fscanf(f, "%lf", &load) != 1) load = -1;
  std::fclose(f);
  return load;
}

// "<what>: <ratio>x (<ours> ms against <peer> ms, load <1 5 15 min>)".
inline void printRatio(const std::string& what, double oursMs, double peerMs) {
  std::printf("ratio %s: %.2fx (%.3f ms against %.3f ms, load %s)\n", what.c_str(),
              peerMs > 0 ? oursMs / peerMs : 0.0, oursMs, peerMs, loadAverage().c_str());
  std::fflush(stdout);
}

// The console report, keeping each benchmark's wall time per iteration (of its last run
// when repeated) for the ratios printed after all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      ms[run.benchmark_name()] = run.real_accumulated_time * 1000 / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Each pair (ours, the peer's) of benchmarks that both ran, by their full names.
  void printRatios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    for (const auto& p : pairs) {
      auto ours = ms.find(p.first);
      auto peer = ms.find(p.second);
      if (ours == ms.end() || peer == ms.end()) continue;
      printRatio(p.first + " / " + p.second, ours->second, peer->second);
    }
  }

 private:
  std::map<std::string, double> ms;
};

// Runs the benchmarks the command line selects, then prints the pairs' ratios.
inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.printRatios(pairs);
  return 0;
}

}  // namespace benchload

#endif
