// Integer and string values against the plain types they wrap (long long, std::string),
// in one run: create, copy and compare, short and 1 KB texts, Latin-1 and UTF-8 input,
// under the locking strategy 0 (pools without a lock) and 1 (recursive pool locks).
// UTF-8 input comes plain (ASCII only) and accented from its first character on, so
// that no plain run spares the converter's work.
#include "KovUtil/MEncoding.h"
#include "KovUtil/MMutex.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "data/MStringDataImpl.h"
#include "metadata/MClassRegistry.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The values point at the shared primitive descriptions, which a class registry builds.
MClassRegistry& registry() {
  static MClassRegistry* r = new MClassRegistry(nullptr);
  return *r;
}

void useStrategy(unsigned int strategy) {
  registry();
  MEncoding::M_PLATFORM_UNICODE = MEncoding::M_UTF16LE;
  if (MMutex::s_uiLockingStrategy == strategy) return;
  MMutex::s_uiLockingStrategy = strategy;
  MSDImpl_Latin1::UpdateThreadingStrategy();
}

std::string textOf(long n) {
  std::string s;
  for (long i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

void BM_MInteger_CreateCopyCompare(benchmark::State& state) {
  useStrategy(static_cast<unsigned int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    MInteger a(++n);
    MInteger b(a);
    benchmark::DoNotOptimize(a.isEqual(&b));
  }
}

void BM_LongLong_CreateCopyCompare(benchmark::State& state) {
  long long n = 0;
  for (auto _ : state) {
    long long a = ++n;
    long long b = a;
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(a == b);
  }
}

// range(0): strategy; range(1): text length in bytes; range(2): 0 Latin-1 input, 1 plain
// UTF-8 input, 2 UTF-8 input beginning with an accented letter.
void BM_MStringData_CreateCopyCompare(benchmark::State& state) {
  useStrategy(static_cast<unsigned int>(state.range(0)));
  const std::string text = state.range(2) == 2 ? "\xC3\xA9" + textOf(state.range(1) - 2) : textOf(state.range(1));
  const char* encoding = state.range(2) == 0 ? MEncoding::M_LATIN_1 : MEncoding::M_UTF8;
  for (auto _ : state) {
    MStringData a(text.c_str(), encoding);
    MStringData b(a);
    benchmark::DoNotOptimize(a.isEqual(&b));
  }
}

void BM_StdString_CreateCopyCompare(benchmark::State& state) {
  const std::string text = textOf(state.range(1));
  for (auto _ : state) {
    std::string a(text.c_str());
    std::string b(a);
    benchmark::DoNotOptimize(a == b);
  }
}

void stringArgs(benchmark::internal::Benchmark* b) {
  for (int strategy : {0, 1}) {
    for (int length : {16, 1024}) {
      for (int utf8 : {0, 1, 2}) b->Args({strategy, length, utf8});
    }
  }
}

}  // namespace

BENCHMARK(BM_MInteger_CreateCopyCompare)->Arg(0)->Arg(1);
BENCHMARK(BM_LongLong_CreateCopyCompare);
BENCHMARK(BM_MStringData_CreateCopyCompare)->Apply(stringArgs);
BENCHMARK(BM_StdString_CreateCopyCompare)->Args({0, 16})->Args({0, 1024});

BENCHMARK_MAIN();
