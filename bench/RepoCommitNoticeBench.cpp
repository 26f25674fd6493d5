// Applying another client's commit, one modified node each, to a client that holds 1000
// object nodes and has one node listener: the remote client (over our server's data
// service on the in-process bus, which the commits do not reach) against the cached
// client over the file-backed instance of a copy of the same instance file.
#include "FactoryFixtures.h"
#include "RepoDataHost.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/MExtendedClient.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/Node.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kObjects = 1000;

class Count : public KovRepoListener {
 public:
  void onRepoEvent(const KovRepoEvent&) override { ++events; }
  long events = 0;
};

struct Setup {
  Setup() : folder("bench-notice"), copy("bench-notice-copy") {
    makeInstance(folder.path, "inst");
    {
      std::unique_ptr<KovRepoClient> writer(KovRepoFactory::newClient(
          MBasicString(("localrepo@" + folder.path + "/inst.dat:userName=admin").c_str())));
      writer->createDirectory(repoName("/cfg"));
      for (int i = 0; i < kObjects; ++i) {
        KovRepoAssoc data;
        data.append(MBasicString("port"), MBasicString(std::to_string(7500 + i).c_str()));
        writer->createObject(repoName("/cfg/object" + std::to_string(i)), &data);
      }
      writer->commit();
    }
    if (std::system(("cp " + folder.path + "/inst.dat " + copy.path + "/inst.dat").c_str()) != 0) abortWith("copy");
    RepoDataSettings settings;
    settings.folder = folder.path;
    settings.serverName = "srv";
    server.reset(new InProcessDataServer(settings));
  }
  TempFolder folder;
  TempFolder copy;
  std::unique_ptr<InProcessDataServer> server;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Reads every object; the records of the nodes, in name order.
std::vector<Node*> holdAll(KovRepoClient& client) {
  std::vector<Node*> records;
  for (int i = 0; i < kObjects; ++i) {
    KovRepoNode* node = client.getNode(repoName("/cfg/object" + std::to_string(i)), 1, 0, 0, 0);
    Node* record = node != nullptr ? MRepoNodeImpl::recordOf(node) : nullptr;
    if (record == nullptr) abortWith("object " + std::to_string(i) + " not read");
    records.push_back(record);
  }
  return records;
}

// One commit of another client after another, each modifying one held node; version is
// the client's applied number (its commit number + 1), the next commit's less one.
void applyCommits(benchmark::State& state, MExtendedClient& client, const std::vector<Node*>& held, int version) {
  Count count;
  client.addListener(repoName("/cfg"), &count, 1);
  int next = 0;
  for (auto _ : state) {
    const Node* target = held[static_cast<size_t>(next++ % kObjects)];
    KovRepoCommitData record(MBasicString("other"));
    record.setVersion(++version);
    record.getModified().append(
        new Node(target->id, target->name.getPath(), target->parentId, MBasicString(), target->lastModified + 1));
    client.commitNotify(record);
    for (Node*& node : record.getModified()) {
      if (node != nullptr && node->inCache == 0) delete node;
      node = nullptr;
    }
  }
  if (count.events != static_cast<long>(state.iterations())) abortWith("events lost");
  client.removeListener(repoName("/cfg"), &count, 1);
  state.SetItemsProcessed(state.iterations());
}

void BM_RemoteClientAppliesCommits(benchmark::State& state) {
  setup();
  kovqv_status status = KOVQV_OK;
  std::unique_ptr<MRepoRemoteClient> client(
      new MRepoRemoteClient("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", "inproc"), "srv", "inst",
                            new KovRepoVersion(MBasicString("5.1.0")), 120000));
  const std::vector<Node*> held = holdAll(*client);
  applyCommits(state, *client, held, client->getCommitNumber() + 1);
}
BENCHMARK(BM_RemoteClientAppliesCommits);

void BM_CachedClientAppliesCommits(benchmark::State& state) {
  Setup& s = setup();
  std::unique_ptr<KovRepoClient> client(
      KovRepoFactory::newClient(MBasicString(("localrepo@" + s.copy.path + "/inst.dat").c_str())));
  MExtendedClient* extended = dynamic_cast<MExtendedClient*>(client.get());
  if (extended == nullptr) abortWith("not a cached client");
  const std::vector<Node*> held = holdAll(*client);
  applyCommits(state, *extended, held, client->getCommitNumber() + 1);
}
BENCHMARK(BM_CachedClientAppliesCommits);

}  // namespace

BENCHMARK_MAIN();
