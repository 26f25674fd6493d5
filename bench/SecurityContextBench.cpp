// Synchronous authorisations per second through a security context, against a raw
// kovqvTransport_SendRequest of the same request to the same service, in the same run:
// our security service in another process on a nats-server of the benchmark's own.
#include "KovUtil/MReferencedTransport.h"
#include "SecurityServiceSupport.h"
#include "kovqv.h"
#include "kovsec/PrivContextProxy.h"
#include "kovsec/kovSecCallback.h"
#include "kovsec/kovSecComm.h"
#include "kovsec/kovSecCredential.h"
#include "kovsec/kovSecResource.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The nats-server and the security service process that both benchmarks talk to. The server is
// declared first because the process is started with its URL, and members are destroyed in
// reverse, so the process ends before its server. A failure of either prints its error and aborts.
struct Service {
  Service() {
    if (!nats.ok()) {
      std::fprintf(stderr, "%s\n", nats.error().c_str());
      std::abort();
    }
    process.reset(new SecurityServiceProcess(nats.url(), standardData()));
    if (!process->ok()) {
      std::fprintf(stderr, "%s\n", process->error().c_str());
      std::abort();
    }
  }
  NatsTestServer nats;
  std::unique_ptr<SecurityServiceProcess> process;
};

// Built on the first call and kept until the program exits, so both benchmarks ask the same
// service process.
Service& service() {
  static Service instance;
  return instance;
}

// A connected context and alice with her password, and the resource she asks about.
struct Client {
  Client() {
    kovqv_Open();
    kovqv_status status = -1;
    MReferencedTransport* transport = new MReferencedTransport(&status, nullptr, nullptr, service().nats.url().c_str());
    kovSecContext* made = nullptr;
    // The short circuit keeps create from running on a transport whose status is not KOVQV_OK.
    if (status != KOVQV_OK ||
        kovSecContext::create(made, transport, nullptr, 5000, PrivContextProxy::mDEFAULT_SUBJECT, 1) != 0) {
      std::abort();
    }
    // An unchecked downcast: it holds only as long as create makes a PrivContextProxy.
    context = static_cast<PrivContextProxy*>(made);
    context->setHierarchyDelimiters("/");
    alice = context->newkovSecPrincipal("alice");
    kovSecPassword* password = context->newkovSecPassword("wonderland");
    alice->addCredential(password);
    // Gives up this function's own reference, so password must not be used past this line.
    password->release();
    resources.append(context->newkovSecResource("/repo/a", "read"));
  }
  ~Client() {
    // Releases run in reverse order of creation: the context that made the resources and alice
    // goes after them, and kovqv_Close comes last to pair with the constructor's kovqv_Open.
    for (kovSecResource* resource : resources) resource->release();
    alice->release();
    context->release();
    kovqv_Close();
  }
  PrivContextProxy* context;
  kovSecPrincipal* alice;
  MList<kovSecResource*> resources;
};

void BM_ContextAuthorize(benchmark::State& state) {
  Client client;
  kovSecCallback callback;
  for (auto _ : state) {
    // One resource is asked about, so success means a zero result and exactly one status, itself
    // zero. The same callback serves each iteration, so the size test also fails if statuses pile
    // up between calls. The size is tested before begin() is dereferenced.
    if (client.alice->authorize(client.resources, &callback, nullptr, 0, nullptr) != 0 ||
        callback.statuses.size() != 1 || *callback.statuses.begin() != 0) {
      state.SkipWithError("authorisation failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ContextAuthorize)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawSendRequest(benchmark::State& state) {
  Client client;
  // The same request, to the inbox the context's probe found.
  MQvMsgOwner request;
  createQvMsg(request);
  // Built once, ahead of the timed loop, so the raw figure holds no cost of generating the
  // request.
  if (kovSecComm::generateRequest(request.get(), client.context, static_cast<PrivPrincipal*>(client.alice), 0,
                                  nullptr, 0, &client.resources, 0, nullptr) != 0 ||
      kovqvMsg_SetSendSubject(request.get(), client.context->getSession()->getServiceInbox().c_str()) != KOVQV_OK) {
    state.SkipWithError("no request");
    return;
  }
  kovqvTransport transport = 0;
  if (kovqvTransport_Create(&transport, nullptr, nullptr, service().nats.url().c_str()) != KOVQV_OK) {
    state.SkipWithError("no transport");
    return;
  }
  for (auto _ : state) {
    kovqvMsg* reply = nullptr;
    // Only the arrival of a reply within 5 seconds counts here; its content is not read. The break
    // still reaches the transport's destruction below.
    if (kovqvTransport_SendRequest(transport, request.get(), &reply, 5.0) != KOVQV_OK) {
      state.SkipWithError("no reply");
      break;
    }
    kovqvMsg_Destroy(reply);
  }
  kovqvTransport_Destroy(transport);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RawSendRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
