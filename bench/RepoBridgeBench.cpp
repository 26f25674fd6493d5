// The repository protocol on the bus. fetchNodes of 100 object records with their data
// through the bus bridge, against our repository server in another process on a
// nats-server of the benchmark's own, measured against kovqvTransport_SendRequest of the
// same request bytes to a raw responder that answers with the same reply bytes. And a
// skeleton record of 1000 nodes written and read back through the record layer, measured
// against the bus codec alone on the same message.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/KovRepoCommitData.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/ServerBridge.h"
#include "repo/SkeletonInfo.h"
#include "platform/kovqv/kovqvNatsTestServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const int kNodes = 100;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// The server with one instance of kNodes objects, each with a few values, and a bridge
// registered as alice.
struct Setup {
  Setup() : folder("bench-bridge"), client("alice") {
    useNamedDaemons();
    if (!nats.ok()) fail(nats.error());
    makeInstance(folder.path, "inst");
    server.reset(new RepoQvdProcess(nats.url(), folder.path, "srv"));
    if (!server->ok()) fail(server->error());
    kovqv_status status = KOVQV_OK;
    bridge.reset(new ServerBridge("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()),
                                  "srv", "inst"));
    bridge->addClient(client);
    const MBasicString id = bridge->getClientId("alice", 3);
    KovRepoCommitData record(id);
    std::unique_ptr<MList<Node*>> made(new MList<Node*>());
    for (int i = 0; i < kNodes; ++i) {
      MList<MBasicString> name;
      name.append(MBasicString(("object" + std::to_string(i)).c_str()));
      MList<Node*>* one = bridge->reserveObj(0, name, nullptr, id, nullptr);
      Node* node = (*one)[0];
      delete one;
      node->data = new Data();
      node->data->append(MBasicString("host"), KovRepoStringData("server.example.com"));
      node->data->append(MBasicString("port"), KovRepoInteger(7500 + i));
      node->data->append(MBasicString("note"), KovRepoStringData("a value of some forty characters or so."));
      record.getAdded().append(node);
      ids.append(node->id);
    }
    record.setVersion(bridge->getCommitCnt());
    delete bridge->commit(record, 0, nullptr);
    record.deleteNodes();
  }
  NatsTestServer nats;
  TempFolder folder;
  BridgeClient client;
  std::unique_ptr<RepoQvdProcess> server;
  std::unique_ptr<ServerBridge> bridge;
  MList<int> ids;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_BridgeFetchNodes(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    MList<Node*>* nodes = s.bridge->fetchNodes(s.ids, 1, nullptr);
    if (nodes == nullptr || nodes->size() != static_cast<unsigned>(kNodes)) state.SkipWithError("short answer");
    SkeletonInfo::releaseLists(nodes, nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNodes);
}
BENCHMARK(BM_BridgeFetchNodes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Answers every request on its subject with a copy of one reply.
struct RawResponder {
  RawResponder(const std::string& url, const std::string& subject, const kovqvMsg* reply) {
    kovqv_Open();
    if (kovqvTransport_Create(&transport, nullptr, nullptr, url.c_str()) != KOVQV_OK ||
        kovqvQueue_Create(&queue) != KOVQV_OK || kovqvDispatcher_CreateEx(&dispatcher, queue, -1.0) != KOVQV_OK ||
        copyQvMsg(reply, answer) != KOVQV_OK ||
        kovqvEvent_CreateListener(&listener, queue, onRequest, transport, subject.c_str(), this) != KOVQV_OK) {
      fail("no raw responder");
    }
  }
  static void onRequest(kovqvEvent, kovqvMsg* request, void* closure) {
    RawResponder* self = static_cast<RawResponder*>(closure);
    const char* to = nullptr;
    if (kovqvMsg_GetReplySubject(request, &to) != KOVQV_OK || to == nullptr) return;
    kovqvMsg_SetSendSubject(self->answer.get(), to);
    kovqvTransport_Send(self->transport, self->answer.get());
  }
  kovqvTransport transport = 0;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  kovqvEvent listener = 0;
  MQvMsgOwner answer;
};

void BM_RawRequestSameBytes(benchmark::State& state) {
  Setup& s = setup();
  // The bridge's request, and the server's reply to it.
  kovqvTransport transport = 0;
  if (kovqvTransport_Create(&transport, nullptr, nullptr, s.nats.url().c_str()) != KOVQV_OK) fail("no transport");
  MQvMsgOwner request = MQvMsgOwner::adopt(Remote::newReqMsg(Remote::FETCH_NODES, 1));
  Remote::appendReqArg(request.get(), "ids", s.ids);
  Remote::appendReqArg(request.get(), Remote::WITH_DATA, static_cast<unsigned char>(1));
  kovqvMsg_AddStringEx(request.get(), "clientVersion", "5.4.0", 0);
  kovqvMsg_SetSendSubject(request.get(), "com.kovra.repo.srv.inst.request");
  kovqvMsg* first = nullptr;
  if (kovqvTransport_SendRequest(transport, request.get(), &first, 10.0) != KOVQV_OK || first == nullptr) {
    fail("no reply from the server");
  }
  MQvMsgOwner reply = MQvMsgOwner::adopt(first);
  RawResponder responder(s.nats.url(), "bench.raw", reply.get());
  kovqvMsg_SetSendSubject(request.get(), "bench.raw");
  for (auto _ : state) {
    kovqvMsg* answer = nullptr;
    if (kovqvTransport_SendRequest(transport, request.get(), &answer, 10.0) != KOVQV_OK) state.SkipWithError("lost");
    if (answer != nullptr) kovqvMsg_Destroy(answer);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNodes);
  kovqvEvent_DestroyEx(responder.listener, nullptr);
  kovqvDispatcher_Destroy(responder.dispatcher);
  kovqvQueue_DestroyEx(responder.queue, nullptr, nullptr);
  kovqvTransport_Destroy(responder.transport);
  kovqvTransport_Destroy(transport);
}
BENCHMARK(BM_RawRequestSameBytes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A skeleton of 1000 records as a server sends one.
const SkeletonInfo& skeleton() {
  static SkeletonInfo* made = [] {
    MList<Node*>* nodes = new MList<Node*>();
    for (int i = 1; i <= 1000; ++i) nodes->append(new Node(i, ("object" + std::to_string(i)).c_str(), -(i % 20), "", 1200000000 + i));
    MList<GlobalVar>* variables = new MList<GlobalVar>();
    variables->append(GlobalVar("PORT", "8080", "", 0));
    return new SkeletonInfo(7, nodes, variables);
  }();
  return *made;
}

// The message as the receiver gets it: its bytes, read back.
MQvMsgOwner throughBytes(kovqvMsg* sent) {
  const void* bytes = nullptr;
  uint32_t size = 0;
  kovqvMsg_GetAsBytes(sent, &bytes, &size);
  kovqvMsg* received = nullptr;
  kovqvMsg_CreateFromBytes(&received, bytes, size);
  return MQvMsgOwner::adopt(received);
}

void BM_SkeletonRecordWriteAndRead(benchmark::State& state) {
  for (auto _ : state) {
    MQvMsgOwner record = MQvMsgOwner::adopt(Remote::toMsg(skeleton()));
    MQvMsgOwner received = throughBytes(record.get());
    std::unique_ptr<SkeletonInfo> back(Remote::msgToSkeletonInfo(received.get()));
    if (back->getNodes() == nullptr || back->getNodes()->size() != 1000) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_SkeletonRecordWriteAndRead)->Unit(benchmark::kMicrosecond);

// The codec alone: the same message's bytes made and read back, every field visited.
void BM_SkeletonCodecOnly(benchmark::State& state) {
  MQvMsgOwner record = MQvMsgOwner::adopt(Remote::toMsg(skeleton()));
  for (auto _ : state) {
    MQvMsgOwner copy;
    copyQvMsg(record.get(), copy);
    MQvMsgOwner received = throughBytes(copy.get());
    kovqvMsg* nodes = nullptr;
    uint32_t count = 0, visited = 0;
    kovqvMsg_GetMsgEx(received.get(), "nodes", &nodes, 0);
    kovqvMsg_GetNumFields(nodes, &count);
    for (uint32_t i = 0; i < count; ++i) {
      kovqvMsgField field;
      if (kovqvMsg_GetFieldByIndex(nodes, &field, i) == KOVQV_OK) ++visited;
    }
    if (visited != 1000) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_SkeletonCodecOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
