// Creating and committing 1000 objects of 10 pairs each through the remote repository
// client over a nats-server of the benchmark's own, against our repository server in
// another process, measured against the memory client on a local instance file.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/MRepoRemoteClient.h"
#include "platform/kovqv/kovqvNatsTestServer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const int kObjects = 1000;
const int kPairs = 10;

struct Setup {
  Setup() : served("bench-commit"), local("bench-commit-local") {
    useNamedDaemons();
    if (!nats.ok()) abortWith(nats.error());
    makeInstance(served.path, "inst");
    makeInstance(local.path, "inst");
    server.reset(new RepoQvdProcess(nats.url(), served.path, "srv"));
    if (!server->ok()) abortWith(server->error());
    kovqv_status status = KOVQV_OK;
    NvkQvRequestReplySession* session = new NvkQvRequestReplySession(&status, "", "", nats.url().c_str());
    remote = new MRepoRemoteClient("com.kovra.repo", session, "srv", "inst",
                                   new KovRepoVersion(MBasicString("5.1.0")), &variables);
    remote->setOperationTimeout(30000);
    remote->setUser(repoName("admin"));
    memory.reset(KovRepoFactory::newClient(MBasicString(("localrepo@" + local.path + "/inst.dat:userName=admin").c_str())));
    for (int i = 0; i < kPairs; ++i) {
      data.append(MBasicString(("key" + std::to_string(i)).c_str()), MBasicString("value of a setting"));
    }
  }
  NatsTestServer nats;
  TempFolder served;
  TempFolder local;
  std::unique_ptr<RepoQvdProcess> server;
  MList<GlobalVar> variables;
  // Kept to the end of the process: the bus library's own statics go first at exit.
  MRepoRemoteClient* remote = nullptr;
  std::unique_ptr<KovRepoClient> memory;
  KovRepoAssoc data;
  int run = 0;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// One iteration: the directory and its objects made and committed; then, outside the
// timing, deleted again, so that every iteration commits into an instance of one size.
void fillOnce(benchmark::State& state, KovRepoClient& client, Setup& s) {
  const std::string dir = "/run" + std::to_string(++s.run);
  client.createDirectory(repoName(dir));
  for (int i = 0; i < kObjects; ++i) client.createObject(repoName(dir + "/object" + std::to_string(i)), &s.data);
  client.commit();
  state.PauseTiming();
  client.getNode(repoName(dir), 0, 0, 0, 0)->deleteNode();
  client.commit();
  state.ResumeTiming();
}

void BM_RemoteClientCreateAndCommit(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) fillOnce(state, *s.remote, s);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_RemoteClientCreateAndCommit)->Unit(benchmark::kMillisecond);

void BM_MemoryClientCreateAndCommit(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) fillOnce(state, *s.memory, s);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_MemoryClientCreateAndCommit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
