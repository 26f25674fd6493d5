// Reading 1000 object nodes of one configuration with their data through the remote
// repository client over a nats-server of the benchmark's own, against our repository
// server in another process: cold (a new client each time) and cached (the same client
// again), measured against the memory client reading a copy of the same instance file;
// the ratios are printed with the load average after the runs.
#include "BenchLoad.h"
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/MRepoRemoteClient.h"
#include "platform/kovqv/kovqvNatsTestServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Times one and the same read of a 1000-object directory through three clients, so the cost of the
// remote path shows against a local one. A single Setup, built on first use, writes the instance,
// copies its file, starts the server process on the original and opens the memory client on the
// copy. The benchmarks differ in the client they pass to the shared reading routine and in whether
// it has read before.
const int kObjects = 1000;

// Members are destroyed in the reverse of their declaration, so the memory client and the server
// process go before the two folders and the nats-server. Keep that order when adding one.
struct Setup {
  Setup() : folder("bench-remote"), copy("bench-remote-copy") {
    useNamedDaemons();
    if (!nats.ok()) abortWith(nats.error());
    makeInstance(folder.path, "inst");
    {
      // The inner block ends the writer's life after its commit, so the client is gone before the
      // file is copied and served.
      std::unique_ptr<KovRepoClient> writer(KovRepoFactory::newClient(
          MBasicString(("localrepo@" + folder.path + "/inst.dat:userName=admin").c_str())));
      writer->createDirectory(repoName("/cfg"));
      for (int i = 0; i < kObjects; ++i) {
        KovRepoAssoc data;
        data.append(MBasicString("host"), MBasicString("server.example.com"));
        data.append(MBasicString("port"), MBasicString(std::to_string(7500 + i).c_str()));
        writer->createObject(repoName("/cfg/object" + std::to_string(i)), &data);
      }
      writer->commit();
    }
    std::system(("cp " + folder.path + "/inst.dat " + copy.path + "/inst.dat").c_str());
    server.reset(new RepoQvdProcess(nats.url(), folder.path, "srv"));
    if (!server->ok()) abortWith(server->error());
    kovqv_status status = KOVQV_OK;
    session = new NvkQvRequestReplySession(&status, "", "", nats.url().c_str());
    session->lock();
    memory.reset(KovRepoFactory::newClient(MBasicString(("localrepo@" + copy.path + "/inst.dat").c_str())));
  }
  MRepoRemoteClient* newRemote() {
    MRepoRemoteClient* client = new MRepoRemoteClient("com.kovra.repo", session, "srv", "inst",
                                                      new KovRepoVersion(MBasicString("5.1.0")), 120000);
    client->setOperationTimeout(30000);
    return client;
  }
  NatsTestServer nats;
  TempFolder folder;
  TempFolder copy;
  std::unique_ptr<RepoQvdProcess> server;
  // Shared by the clients that newRemote makes: a cold client is new, its bus session is not.
  NvkQvRequestReplySession* session = nullptr;
  std::unique_ptr<KovRepoClient> memory;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// The configuration's objects with their data; how many were read.
int readAll(KovRepoClient& client) {
  KovRepoNode* dir = client.getNode(repoName("/cfg"), 1, 1, 0, 0);
  KovRepoNodeIter* children = static_cast<KovRepoDirNode*>(dir)->getChildObjects(0, 1);
  int count = 0;
  while (children->hasNext()) {
    KovRepoObjectNode* object = static_cast<KovRepoObjectNode*>(children->next());
    // Only objects with a port count, so an object that arrived without its data makes the total
    // differ from 1000 and aborts the run instead of yielding a fast figure.
    std::unique_ptr<KovRepoAssocValue> port(object->getDataValue(MBasicString("port")));
    count += port ? 1 : 0;
  }
  children->destroy();
  if (count != kObjects) abortWith("read " + std::to_string(count) + " objects");
  return count;
}

void BM_RemoteClientCold(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<MRepoRemoteClient> client(s.newRemote());
    state.ResumeTiming();
    benchmark::DoNotOptimize(readAll(*client));
    state.PauseTiming();
    // Destroyed while the timing is paused; left to the end of the loop body, it would count
    // toward the read.
    client.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_RemoteClientCold)->Unit(benchmark::kMillisecond);

void BM_RemoteClientCached(benchmark::State& state) {
  Setup& s = setup();
  std::unique_ptr<MRepoRemoteClient> client(s.newRemote());
  // An untimed read first, so the loop measures a client that has already read the objects once.
  readAll(*client);
  for (auto _ : state) benchmark::DoNotOptimize(readAll(*client));
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_RemoteClientCached)->Unit(benchmark::kMillisecond);

void BM_MemoryClientSameInstance(benchmark::State& state) {
  Setup& s = setup();
  readAll(*s.memory);
  for (auto _ : state) benchmark::DoNotOptimize(readAll(*s.memory));
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_MemoryClientSameInstance)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The strings repeat the function names given to BENCHMARK, so renaming a function means
  // changing them here too.
  return benchload::runWithRatios(argc, argv,
                                  {{"BM_RemoteClientCold", "BM_MemoryClientSameInstance"},
                                   {"BM_RemoteClientCached", "BM_MemoryClientSameInstance"}});
}
