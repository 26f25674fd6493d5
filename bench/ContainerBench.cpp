// The message bundle's lookup, and MMap / MFastMap against std::unordered_map, in one run.
// The kit's maps never rehash: with a fixed bucket count, chains grow with the key
// count, which is what the larger sizes show.
#include "KovUtil/MBasicString.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MFastMap.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MMessageBundle.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The cache is shared by the benchmarks and only grows, so the result can hold more than n keys:
// after a run with 10000, a call for 100 still returns 10000. Callers must therefore bound their
// loops by n, not by size(). A larger request clears and rebuilds the strings, which invalidates
// references to individual keys taken earlier.
const std::vector<std::string>& keys(size_t n) {
  static std::vector<std::string> cache;
  if (cache.size() < n) {
    cache.clear();
    for (size_t i = 0; i < n; ++i) {
      // The prefix takes 14 characters and a 64-bit index at most 20 digits, so with the
      // terminator 35 bytes are enough.
      char text[48];
      std::snprintf(text, sizeof text, "/kovra/class/k%zu", i);
      cache.push_back(text);
    }
  }
  return cache;
}

void BM_Bundle_GetMessage(benchmark::State& state) {
  MMessageBundle::getMessage(M_ERR_DATA_BAD_VALUE);  // registers the catalogue
  for (auto _ : state) {
    MBasicString text = MMessageBundle::getMessage(M_ERR_DATA_BAD_VALUE);
    benchmark::DoNotOptimize(text.c_str());
  }
}

void BM_Bundle_GetMessageWithArguments(benchmark::State& state) {
  MMessageBundle::getMessage(M_ERR_XML_PARSE);
  for (auto _ : state) {
    MBasicString text = MMessageBundle::getMessage(M_ERR_XML_PARSE, "file.xml", "(12)", "unexpected end");
    benchmark::DoNotOptimize(text.c_str());
  }
}

// Taking a factory lets maps with different constructor arguments share one body, with Map deduced
// from the factory's return type. The kit keys are converted before the loop, so their
// construction is not timed.
template <class Map>
void insertKit(benchmark::State& state, Map* (*make)()) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string>& k = keys(n);
  std::vector<MBasicString> kitKeys;
  for (size_t i = 0; i < n; ++i) kitKeys.emplace_back(k[i].c_str());
  for (auto _ : state) {
    // Each iteration needs an empty map, so creation and deletion are part of the measured time,
    // as they are for the local map in BM_UnorderedMap_Insert.
    Map* map = make();
    for (size_t i = 0; i < n; ++i) map->put(kitKeys[i], static_cast<int>(i), 0);
    benchmark::DoNotOptimize(map);
    delete map;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The map is filled once before timing and each iteration does a single get, so the reported time
// is per lookup.
template <class Map>
void lookupKit(benchmark::State& state, Map* (*make)()) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string>& k = keys(n);
  std::vector<MBasicString> kitKeys;
  for (size_t i = 0; i < n; ++i) kitKeys.emplace_back(k[i].c_str());
  Map* map = make();
  for (size_t i = 0; i < n; ++i) map->put(kitKeys[i], static_cast<int>(i), 0);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map->get(kitKeys[i]));
    // Wraps after the last key: with n = 100, i runs from 0 to 99 and starts again, so every
    // lookup is a hit. n must be at least 1, since key 0 is read before this check.
    if (++i == n) i = 0;
  }
  delete map;
}

// With 503 buckets, 100 keys average under one per chain, 10000 about 20 and 100000 about 199.
MMap<MBasicString, int>* makeMap503() { return new MMap<MBasicString, int>(503); }
MFastMap<MBasicString, int>* makeFastMap() { return new MFastMap<MBasicString, int>(); }

void BM_MMap503_Insert(benchmark::State& state) { insertKit(state, makeMap503); }
void BM_MFastMap_Insert(benchmark::State& state) { insertKit(state, makeFastMap); }
void BM_MMap503_Lookup(benchmark::State& state) { lookupKit(state, makeMap503); }
void BM_MFastMap_Lookup(benchmark::State& state) { lookupKit(state, makeFastMap); }

void BM_UnorderedMap_Insert(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string>& k = keys(n);
  for (auto _ : state) {
    // Nothing is reserved, so the rehashing done while the map grows is included in the time.
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < n; ++i) map.emplace(k[i], static_cast<int>(i));
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_UnorderedMap_Lookup(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string>& k = keys(n);
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < n; ++i) map.emplace(k[i], static_cast<int>(i));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(k[i]));
    if (++i == n) i = 0;
  }
}

}  // namespace

BENCHMARK(BM_Bundle_GetMessage);
BENCHMARK(BM_Bundle_GetMessageWithArguments);
BENCHMARK(BM_MMap503_Insert)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MFastMap_Insert)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnorderedMap_Insert)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// An iteration here is one lookup rather than n inserts, so the default nanosecond unit is kept.
BENCHMARK(BM_MMap503_Lookup)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(BM_MFastMap_Lookup)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(BM_UnorderedMap_Lookup)->Arg(100)->Arg(10000)->Arg(100000);

BENCHMARK_MAIN();
