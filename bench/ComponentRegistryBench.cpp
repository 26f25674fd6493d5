// The component registry: 1,000 components added, each looked up by name, and a
// snapshot of them taken, against an std::unordered_map from name to pointer doing
// the same work. Both sides build their names once, outside the timing.
#include "app/MComponent.h"
#include "app/MComponentEnumerator.h"
#include "app/MComponentRegistry.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const int kComponents = 1000;

class Plain : public MComponent {
 public:
  Plain(MComponentRegistry* registry, const MBasicString& name) : MComponent(registry, name) {}
};

std::vector<MBasicString> names() {
  std::vector<MBasicString> all;
  for (int i = 0; i < kComponents; ++i) all.emplace_back(("component" + std::to_string(i)).c_str());
  return all;
}

void BM_RegistryAddLookupSnapshot(benchmark::State& state) {
  const std::vector<MBasicString> all = names();
  for (auto _ : state) {
    MComponentRegistry registry;
    for (const MBasicString& name : all) new Plain(&registry, name);
    for (const MBasicString& name : all) benchmark::DoNotOptimize(registry.getComponentByName(name));
    MComponentEnumerator<MComponent> snapshot(&registry);
    int count = 0;
    while (snapshot.next() != nullptr) ++count;
    benchmark::DoNotOptimize(count);
    // The registry deletes the components as it goes.
  }
  state.SetItemsProcessed(state.iterations() * kComponents);
}
BENCHMARK(BM_RegistryAddLookupSnapshot);

struct Named {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

void BM_UnorderedMapAddLookupSnapshot(benchmark::State& state) {
  std::vector<std::string> all;
  for (const MBasicString& name : names()) all.emplace_back(name.c_str());
  for (auto _ : state) {
    std::unordered_map<std::string, Named*> map;
    map.reserve(101);
    for (const std::string& name : all) {
      Named* item = new Named(name);
      map.emplace(item->name, item);
    }
    for (const std::string& name : all) benchmark::DoNotOptimize(map.find(name));
    std::vector<Named*> snapshot;
    for (const auto& entry : map) snapshot.push_back(entry.second);
    benchmark::DoNotOptimize(snapshot.size());
    for (Named* item : snapshot) delete item;
  }
  state.SetItemsProcessed(state.iterations() * kComponents);
}
BENCHMARK(BM_UnorderedMapAddLookupSnapshot);

}  // namespace

BENCHMARK_MAIN();
