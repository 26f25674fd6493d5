// The default start from a local repository file holding N classes (construct, start
// without a loop, stop, destroy: the connection, the configuration and every class read
// and resolved) against opening the same file through the repository factory alone.
#include "app/AppRepository.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "repo/KovRepoFactory.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace {

class BenchApp : public MApp {
 public:
  explicit BenchApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

// An instance with `classes` classes of one attribute each under /app/class, and the
// configuration of "Bench" at /kovra/private/adapter/bench loading that folder.
const apptest::LocalRepository& instanceOf(int classes) {
  static std::map<int, std::unique_ptr<apptest::LocalRepository>> made;
  std::unique_ptr<apptest::LocalRepository>& slot = made[classes];
  if (slot) return *slot;
  slot.reset(new apptest::LocalRepository());
  {
    std::unique_ptr<KovRepoClient> client = slot->client();
    KovRepoAssoc kind;
    kind.append(MBasicString("kind"), MBasicString("scalar"));
    apptest::LocalRepository::put(*client, "/kovra/public/scalar/yx/i4", kind);
    for (int i = 0; i < classes; ++i) {
      const std::string name = "/app/class/C" + std::to_string(i);
      KovRepoAssoc attribute;
      attribute.append(MBasicString("name"), MBasicString("n"));
      attribute.append(MBasicString("attributeType"), MGlobalName(MBasicString("/kovra/public/scalar/yx/i4")));
      KovRepoAssoc description;
      description.append(MBasicString("name"), MBasicString(name.c_str()));
      description.append(MBasicString("attribute"), attribute);
      apptest::LocalRepository::put(*client, name, description);
    }
    client->commit();
  }
  // The start measured here reads classes: it brings up no micro-agents.
  KovRepoAssoc element = apptest::LocalRepository::loadingClassesOf("/app/class");
  element.append(MBasicString("startup"), apptest::withoutMicroAgents());
  slot->addConfiguration("/kovra/private/adapter/bench", "Bench", element);
  return *slot;
}

void BM_DefaultStartFromRepositoryFile(benchmark::State& state) {
  const apptest::LocalRepository& instance = instanceOf(static_cast<int>(state.range(0)));
  MAppProperties properties;
  properties.setAppName("Bench");
  properties.setAppVersion("1.0");
  properties.setConfigURL("bench");
  properties.setRepoURL(instance.locator().c_str());
  properties.set(MAppProperties::SHOWBANNER, "false");
  for (auto _ : state) {
    BenchApp app(&properties);
    app.start(0);
    app.stop();
    benchmark::DoNotOptimize(app.getState());
  }
}
BENCHMARK(BM_DefaultStartFromRepositoryFile)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_OpenRepositoryFileThroughFactory(benchmark::State& state) {
  const apptest::LocalRepository& instance = instanceOf(static_cast<int>(state.range(0)));
  const MBasicString locator(instance.locator().c_str());
  for (auto _ : state) {
    std::unique_ptr<KovRepoClient> client(KovRepoFactory::newClient(locator));
    benchmark::DoNotOptimize(client.get());
  }
}
BENCHMARK(BM_OpenRepositoryFileThroughFactory)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
