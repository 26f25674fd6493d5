// Records of a 20-attribute class against the peer they replace, a
// std::unordered_map<std::string, std::shared_ptr<long long>> record: building and
// filling, shallow and deep clones, storing with and without a copy, handle copies.
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace {

const int kAttributes = 20;

std::string attributeName(int i) { return "attribute" + std::to_string(i); }

// Built once, on first use, and never deleted, so records can refer to it until the process ends.
// All attributes are added before the two sync calls, and both calls are done before any record is
// made.
MClassRegistry& registry() {
  static MClassRegistry* r = [] {
    MClassRegistry* made = new MClassRegistry(nullptr);
    MModeledClassDescription* wide = made->addModeledClass("/bench/Wide", "");
    for (int i = 0; i < kAttributes; ++i) made->addAttribute(wide, attributeName(i).c_str(), "i8", 0, 0, 0, nullptr);
    made->sync();
    made->syncInheritance();
    return made;
  }();
  return *r;
}

// The keys are converted once and shared, so the set loops pay for the store and not for making
// names.
const MBasicString* names() {
  static MBasicString* n = [] {
    MBasicString* made = new MBasicString[kAttributes];
    for (int i = 0; i < kAttributes; ++i) made[i] = attributeName(i).c_str();
    return made;
  }();
  return n;
}

// The caller owns the record. Attribute i holds the value i, 0 to 19; each MInteger is a temporary
// that dies with its statement, so this goes through set, the storing call that copies.
MInstance* filledRecord() {
  MInstance* record = new MInstance(&registry(), "/bench/Wide");
  for (int i = 0; i < kAttributes; ++i) record->set(names()[i], MInteger(static_cast<long long>(i)));
  return record;
}

typedef std::unordered_map<std::string, std::shared_ptr<long long>> PlainRecord;

// Unlike filledRecord(), this makes its key strings on every call, so they are part of the time in
// BM_Plain_BuildAndFill.
PlainRecord filledPlain() {
  PlainRecord record;
  for (int i = 0; i < kAttributes; ++i) record[attributeName(i)] = std::make_shared<long long>(i);
  return record;
}

void BM_MInstance_BuildAndFill(benchmark::State& state) {
  // Makes the class before the timing starts; otherwise the first iteration would pay for it.
  registry();
  for (auto _ : state) {
    std::unique_ptr<MInstance> record(filledRecord());
    benchmark::DoNotOptimize(record.get());
  }
}

void BM_Plain_BuildAndFill(benchmark::State& state) {
  for (auto _ : state) {
    PlainRecord record = filledPlain();
    benchmark::DoNotOptimize(record);
  }
}

// The clone belongs to the caller, and deleting it is part of each iteration. The peer in
// BM_Plain_SharedHandleCopy only raises and lowers a reference count.
void BM_MInstance_ShallowClone(benchmark::State& state) {
  std::unique_ptr<MInstance> record(filledRecord());
  for (auto _ : state) {
    std::unique_ptr<MData> copy(record->clone(0));
    benchmark::DoNotOptimize(copy.get());
  }
}

void BM_Plain_SharedHandleCopy(benchmark::State& state) {
  auto record = std::make_shared<PlainRecord>(filledPlain());
  for (auto _ : state) {
    std::shared_ptr<PlainRecord> copy(record);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_MInstance_DeepClone(benchmark::State& state) {
  std::unique_ptr<MInstance> record(filledRecord());
  for (auto _ : state) {
    std::unique_ptr<MData> copy(record->clone(1));
    benchmark::DoNotOptimize(copy.get());
  }
}

void BM_Plain_DeepCopy(benchmark::State& state) {
  const PlainRecord record = filledPlain();
  for (auto _ : state) {
    PlainRecord copy;
    // Copying the map itself would share the values through their shared_ptrs, so each number gets
    // a new allocation to make the copy deep.
    for (const auto& entry : record) copy[entry.first] = std::make_shared<long long>(*entry.second);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_MInstance_SetWithCopy(benchmark::State& state) {
  std::unique_ptr<MInstance> record(filledRecord());
  const MInteger value(7LL);
  int i = 0;
  for (auto _ : state) {
    record->set(names()[i], value);
    // Goes round the attributes, 0 to 19 and back to 0. filledRecord() has set them all, so each
    // store replaces a value and the record does not grow.
    i = (i + 1) % kAttributes;
  }
}

void BM_MInstance_SetTakingOwnership(benchmark::State& state) {
  std::unique_ptr<MInstance> record(filledRecord());
  int i = 0;
  for (auto _ : state) {
    // The record becomes the owner of the new value, so nothing is deleted here; the allocation is
    // part of the measured time, as make_shared is in BM_Plain_Set.
    record->setWithoutCopyAndTakeOwnership(names()[i], new MInteger(7LL));
    i = (i + 1) % kAttributes;
  }
}

void BM_Plain_Set(benchmark::State& state) {
  PlainRecord record = filledPlain();
  std::string keys[kAttributes];
  // Keys are ready before the loop, as names() provides them for the MInstance side.
  for (int i = 0; i < kAttributes; ++i) keys[i] = attributeName(i);
  int i = 0;
  for (auto _ : state) {
    record[keys[i]] = std::make_shared<long long>(7);
    i = (i + 1) % kAttributes;
  }
}

// Measures the copy constructor rather than clone(); the copy is destroyed at the end of each
// iteration, so that is timed too.
void BM_MInstance_HandleCopy(benchmark::State& state) {
  std::unique_ptr<MInstance> record(filledRecord());
  for (auto _ : state) {
    MInstance copy(*record);
    benchmark::DoNotOptimize(&copy);
  }
}

}  // namespace

BENCHMARK(BM_MInstance_BuildAndFill);
BENCHMARK(BM_Plain_BuildAndFill);
BENCHMARK(BM_MInstance_ShallowClone);
BENCHMARK(BM_Plain_SharedHandleCopy);
BENCHMARK(BM_MInstance_DeepClone);
BENCHMARK(BM_Plain_DeepCopy);
BENCHMARK(BM_MInstance_SetWithCopy);
BENCHMARK(BM_MInstance_SetTakingOwnership);
BENCHMARK(BM_Plain_Set);
BENCHMARK(BM_MInstance_HandleCopy);
BENCHMARK_MAIN();
