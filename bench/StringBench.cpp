// MBasicString against std::string, and the fixed pools against malloc/free, in one run.
#include "KovUtil/MBasicString.h"
#include "KovUtil/MFixedMemoryPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Texts are made once per length and kept, so the pointers taken from them stay good for a whole
// run. The cache has 1001 slots and is never resized: n may be 0 to 1000, and a benchmark argument
// above 1000 needs a larger cache.
const std::string& text(size_t n) {
  static std::vector<std::string> cache(1001);
  if (cache[n].empty()) cache[n] = std::string(n, 'k');
  return cache[n];
}

void BM_MBasicString_CreateDestroy(benchmark::State& state) {
  const char* src = text(static_cast<size_t>(state.range(0))).c_str();
  for (auto _ : state) {
    MBasicString s(src);
    benchmark::DoNotOptimize(s.c_str());
  }
}

void BM_StdString_CreateDestroy(benchmark::State& state) {
  const char* src = text(static_cast<size_t>(state.range(0))).c_str();
  for (auto _ : state) {
    // Built from the bare pointer, not copied from the cached string, so finding the length is
    // part of the measured cost.
    std::string s(src);
    benchmark::DoNotOptimize(s.data());
  }
}

// Builds the text one 8-character piece at a time.
void BM_MBasicString_Append(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    MBasicString s;
    // Whole pieces only, so the length is rounded up to a multiple of 8: for n = 63, i runs from 0
    // to 56 and 8 pieces give 64 characters.
    for (size_t i = 0; i < n; i += 8) s += "abcdefgh";
    benchmark::DoNotOptimize(s.c_str());
  }
}

void BM_StdString_Append(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    std::string s;
    for (size_t i = 0; i < n; i += 8) s += "abcdefgh";
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_Pool_AllocFree(benchmark::State& state) {
  MFixedMemoryPool* pool = getDynBufferPool();
  void* blocks[64];
  for (auto _ : state) {
    // All 64 blocks are held at once before the first is freed, so a block just given back cannot
    // serve the next alloc within the round.
    for (void*& b : blocks) b = pool->alloc();
    for (void* b : blocks) pool->free(b);
    benchmark::ClobberMemory();
  }
  // One iteration is 64 pairs of alloc and free, so the item rate counts pairs.
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_Malloc_AllocFree(benchmark::State& state) {
  void* blocks[64];
  for (auto _ : state) {
    for (void*& b : blocks) b = std::malloc(256);
    for (void* b : blocks) std::free(b);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

}  // namespace

BENCHMARK(BM_MBasicString_CreateDestroy)->Arg(16)->Arg(63)->Arg(200)->Arg(1000);
BENCHMARK(BM_StdString_CreateDestroy)->Arg(16)->Arg(63)->Arg(200)->Arg(1000);
BENCHMARK(BM_MBasicString_Append)->Arg(16)->Arg(63)->Arg(200)->Arg(1000);
BENCHMARK(BM_StdString_Append)->Arg(16)->Arg(63)->Arg(200)->Arg(1000);
BENCHMARK(BM_Pool_AllocFree);
BENCHMARK(BM_Malloc_AllocFree);

BENCHMARK_MAIN();
