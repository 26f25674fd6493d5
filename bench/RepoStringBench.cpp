// Releasing pooled repository texts in the reverse of their making, in the order of their
// making and in a shuffled order, in one run: the three should cost the same per text.
#include "repo/KovRepoString.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

enum Order { kReverse, kAllocation, kShuffled };

void releaseInOrder(benchmark::State& state, Order order) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<size_t> sequence(count);
  for (size_t i = 0; i < count; ++i) sequence[i] = i;
  if (order == kReverse) std::reverse(sequence.begin(), sequence.end());
  if (order == kShuffled) std::shuffle(sequence.begin(), sequence.end(), std::mt19937(11));
  std::vector<std::unique_ptr<KovRepoString>> strings(count);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < count; ++i) strings[i].reset(new KovRepoString("key"));
    state.ResumeTiming();
    for (size_t i : sequence) strings[i].reset();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_RepoString_ReleaseReverse(benchmark::State& state) { releaseInOrder(state, kReverse); }
void BM_RepoString_ReleaseInAllocationOrder(benchmark::State& state) { releaseInOrder(state, kAllocation); }
void BM_RepoString_ReleaseShuffled(benchmark::State& state) { releaseInOrder(state, kShuffled); }

BENCHMARK(BM_RepoString_ReleaseReverse)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_RepoString_ReleaseInAllocationOrder)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(BM_RepoString_ReleaseShuffled)->Arg(1 << 10)->Arg(1 << 16);

}  // namespace

BENCHMARK_MAIN();
