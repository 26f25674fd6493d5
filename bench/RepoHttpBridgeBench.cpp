// One object read by name with its data (fetchNode) through the HTTP bridge, against our
// repository HTTP server in another process, measured against the same read through the
// bus bridge against our bus repository server on a nats-server of the benchmark's own.
// Both instances are filled the same way, through their bridges.
#include "FactoryFixtures.h"
#include "HttpTestSupport.h"
#include "RepoBusSupport.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/HttpBridge.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/ServerBridge.h"
#include "repo/SkeletonInfo.h"
#include "platform/kovqv/kovqvNatsTestServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Marked noreturn so that callers can go on after a failed check as if it had passed; abort ends
// the process without running destructors.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// Commits /config, an object with a few values, through the back-end.
void fill(Server& bridge) {
  bridge.getCommitCnt();
  const MBasicString id = bridge.getClientId("alice", 3);
  MList<MBasicString> name;
  name.append(MBasicString("config"));
  // The smart pointer frees the list alone. The node in it passes to the commit record below and
  // is released through that record.
  std::unique_ptr<MList<Node*>> made(bridge.reserveObj(0, name, nullptr, id, nullptr));
  if (made == nullptr || made->size() != 1) fail("no object reserved");
  Node* node = (*made)[0];
  node->data = new Data();
  node->data->append(MBasicString("host"), KovRepoStringData("server.example.com"));
  node->data->append(MBasicString("port"), KovRepoInteger(7500));
  node->data->append(MBasicString("note"), KovRepoStringData("a value of some forty characters or so."));
  KovRepoCommitData record(id);
  record.getAdded().append(node);
  // Taken from the back-end after the reservation and just before the commit, so the record
  // carries the count that holds at that moment.
  record.setVersion(bridge.getCommitCnt());
  // The caller owns what commit returns; it is deleted unread.
  delete bridge.commit(record, 0, nullptr);
  record.deleteNodes();
}

// Builds both sides of the comparison: one instance folder, server process and bridge for the bus,
// and one of each for HTTP. The constructor has to start a server before its bridge is made, and
// both bridges must exist before fill writes the same object through each.
struct Setup {
  Setup() : busFolder("bench-httpbridge-bus"), httpFolder("bench-httpbridge-http") {
    useNamedDaemons();
    if (!nats.ok()) fail(nats.error());
    makeInstance(busFolder.path, "inst");
    makeInstance(httpFolder.path, "inst");
    busServer.reset(new RepoQvdProcess(nats.url(), busFolder.path, "srv"));
    if (!busServer->ok()) fail(busServer->error());
    httpServer.reset(new RepoHttpServer(DocumentsMode{httpFolder.path, "inst", "", "", ""}, ServerTls(),
                                        {"--resolve-names", "yes"}));
    if (!httpServer->ok()) fail(httpServer->error());
    kovqv_status status = KOVQV_OK;
    bus.reset(new ServerBridge("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()),
                               "srv", "inst"));
    // The port is known once the HTTP server runs, so this bridge can't be made before the check
    // above.
    http.reset(new HttpBridge("http", "127.0.0.1", httpServer->portText().c_str(), "srv", "inst"));
    fill(*bus);
    fill(*http);
  }
  // Members are destroyed in reverse order: the bridges first, then the server processes, their
  // folders, and the nats-server last. Keep this order when adding members.
  NatsTestServer nats;
  TempFolder busFolder;
  TempFolder httpFolder;
  std::unique_ptr<RepoQvdProcess> busServer;
  std::unique_ptr<RepoHttpServer> httpServer;
  std::unique_ptr<ServerBridge> bus;
  std::unique_ptr<HttpBridge> http;
};

// Built on the first call and shared by both benchmarks, so repeated runs of a benchmark function
// don't start the servers again. The call comes before the timed loop, which leaves the startup
// out of the results.
Setup& setup() {
  static Setup instance;
  return instance;
}

// Takes the base type so that both bridges go through the identical loop and differ just in
// transport.
void readConfig(benchmark::State& state, Server& bridge) {
  const MGlobalName name(MBasicString("/config"));
  for (auto _ : state) {
    MList<Node*>* nodes = bridge.fetchNode(name, 1, nullptr);
    // The answer must be exactly one node with its data attached; a bare node record would make
    // the read look cheaper than it is. SkipWithError doesn't leave the loop body, so the release
    // below still runs.
    if (nodes == nullptr || nodes->size() != 1 || (*nodes)[0]->data == nullptr) state.SkipWithError("no data");
    SkeletonInfo::releaseLists(nodes, nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_HttpBridgeFetchNode(benchmark::State& state) { readConfig(state, *setup().http); }
// Real time is used because the work happens largely in another process, and this thread's CPU
// time would miss the wait for the reply.
BENCHMARK(BM_HttpBridgeFetchNode)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BusBridgeFetchNode(benchmark::State& state) { readConfig(state, *setup().bus); }
BENCHMARK(BM_BusBridgeFetchNode)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
