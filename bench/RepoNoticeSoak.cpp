// The heap of a busy remote repository client over a long run, against our repository
// server in another process over a nats-server of the program's own:
//   - own commits: the client changes one value, commits it and reads it back, round
//     after round (every commit brings the client a notice of its own commit);
//   - foreign commits: the client reads in a tight loop while a second client, with a
//     session of its own on another thread, commits a changed value round after round.
// Every tenth of the run the in-use heap is printed; at the end its growth per 1000
// rounds after the first tenth of the run (the first minute of a ten-minute run), and
// for the reader how many commits it lagged behind at the end. A client that keeps pace
// holds a flat heap.
//
// ZEPHRIN_SOAK_SECONDS sets each run's length (default 2, as for the smoke run): 600
// gives the ten-minute soak.
#include "BenchLoad.h"
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/MRepoRemoteClient.h"
#include "platform/kovqv/kovqvNatsTestServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

double seconds() {
  const char* env = std::getenv("ZEPHRIN_SOAK_SECONDS");
  const double value = env != nullptr ? std::atof(env) : 0;
  return value > 0 ? value : 2;
}

long heapBytes() { return static_cast<long>(mallinfo2().uordblks); }

struct Setup {
  Setup() : served("soak-notices") {
    useNamedDaemons();
    if (!nats.ok()) abortWith(nats.error());
    makeInstance(served.path, "inst");
    server.reset(new RepoQvdProcess(nats.url(), served.path, "srv"));
    if (!server->ok()) abortWith(server->error());
    std::unique_ptr<MRepoRemoteClient> writer(newClient());
    KovRepoAssoc data;
    data.append(MBasicString("value"), MBasicString("0"));
    writer->createObject(repoName("/soak/own"), &data);
    writer->createObject(repoName("/soak/foreign"), &data);
    writer->commit();
  }
  // Each client has a session of its own, as a client of another process would.
  MRepoRemoteClient* newClient(const char* user = "admin") {
    kovqv_status status = KOVQV_OK;
    NvkQvRequestReplySession* session = new NvkQvRequestReplySession(&status, "", "", nats.url().c_str());
    sessions.push_back(session);
    MRepoRemoteClient* client = new MRepoRemoteClient("com.kovra.repo", session, "srv", "inst",
                                                      new KovRepoVersion(MBasicString("5.1.0")), &variables);
    client->setOperationTimeout(30000);
    client->setUser(repoName(user));
    return client;
  }
  NatsTestServer nats;
  TempFolder served;
  std::unique_ptr<RepoQvdProcess> server;
  MList<GlobalVar> variables;
  // Kept to the end of the process: the bus library's own statics go first at exit.
  std::vector<NvkQvRequestReplySession*> sessions;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// The heap every tenth of the run and the growth after the first tenth.
class HeapCurve {
 public:
  HeapCurve(const char* name, double length) : name(name), length(length), start(std::chrono::steady_clock::now()) {}
  // False once the run is over.
  bool round(long rounds) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (elapsed >= next * length / 10 && next <= 10) {
      const long heap = heapBytes();
      std::printf("%s heap after %.0f s: %.2f MB (%ld rounds)\n", name, elapsed, static_cast<double>(heap) / 1e6,
                  rounds);
      std::fflush(stdout);
      if (next == 1) {
        settledHeap = heap;
        settledRounds = rounds;
      }
      lastHeap = heap;
      lastRounds = rounds;
      ++next;
    }
    return elapsed < length;
  }
  void summary() const {
    const long rounds = lastRounds - settledRounds;
    const double perThousand =
        rounds > 0 ? static_cast<double>(lastHeap - settledHeap) * 1000.0 / static_cast<double>(rounds) : 0;
    std::printf("%s heap growth after the first tenth: %.0f bytes per 1000 rounds over %ld rounds (load %s)\n", name,
                perThousand, rounds, benchload::loadAverage().c_str());
    std::fflush(stdout);
  }

 private:
  const char* name;
  double length;
  std::chrono::steady_clock::time_point start;
  int next = 1;
  long settledHeap = 0;
  long settledRounds = 0;
  long lastHeap = 0;
  long lastRounds = 0;
};

void setValue(MRepoRemoteClient& client, const char* path, long value) {
  KovRepoObjectNode* object = client.getObjectData(repoName(path), 0, nullptr);
  if (object == nullptr) abortWith(std::string("no ") + path);
  object->setDataValue(MBasicString("value"), KovRepoAssocValue(MBasicString(std::to_string(value).c_str())));
  client.commit();
}

std::string valueOf(MRepoRemoteClient& client, const char* path) {
  KovRepoObjectNode* object = client.getObjectData(repoName(path), 0, nullptr);
  std::unique_ptr<KovRepoAssocValue> value(object != nullptr ? object->getDataValue(MBasicString("value")) : nullptr);
  return value && value->text != nullptr ? str(*value->text) : std::string();
}

void BM_Soak_OwnCommits(benchmark::State& state) {
  Setup& s = setup();
  std::unique_ptr<MRepoRemoteClient> client(s.newClient());
  long rounds = 0;
  for (auto _ : state) {
    HeapCurve curve("own commits", seconds());
    do {
      ++rounds;
      setValue(*client, "/soak/own", rounds % 2);
      if (valueOf(*client, "/soak/own") != std::to_string(rounds % 2)) abortWith("own value not read back");
    } while (curve.round(rounds));
    curve.summary();
  }
  state.counters["rounds"] = static_cast<double>(rounds);
}
BENCHMARK(BM_Soak_OwnCommits)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Soak_ReaderWhileOtherCommits(benchmark::State& state) {
  Setup& s = setup();
  std::unique_ptr<MRepoRemoteClient> reader(s.newClient());
  std::unique_ptr<MRepoRemoteClient> writer(s.newClient("writer"));
  valueOf(*reader, "/soak/foreign");
  long rounds = 0;
  for (auto _ : state) {
    std::atomic<bool> done(false);
    std::atomic<long> committed(0);
    std::thread committer([&] {
      while (!done) {
        setValue(*writer, "/soak/foreign", committed + 1);
        ++committed;
      }
    });
    HeapCurve curve("reader", seconds());
    do {
      ++rounds;
      valueOf(*reader, "/soak/foreign");
    } while (curve.round(committed));
    done = true;
    committer.join();
    // How far the reader's view was behind the last commit when the run ended, and how
    // long it took to catch up once it stopped reading.
    const long behind = static_cast<long>(writer->getCommitNumber()) - reader->getCommitNumber();
    const auto stopped = std::chrono::steady_clock::now();
    double caughtUp = -1;
    while (std::chrono::steady_clock::now() - stopped < std::chrono::seconds(10)) {
      if (reader->getCommitNumber() >= writer->getCommitNumber()) {
        caughtUp = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("reader lagged %ld commits behind at the end (%ld reads), caught up %.0f ms later\n",
                behind, rounds, caughtUp);
    // Keeping up with the numbers is not enough: the value read is the one committed last.
    if (caughtUp >= 0 && valueOf(*reader, "/soak/foreign") != std::to_string(committed.load())) {
      abortWith("the reader caught up but reads " + valueOf(*reader, "/soak/foreign") + " instead of " +
                std::to_string(committed.load()));
    }
    curve.summary();
  }
  state.counters["reads"] = static_cast<double>(rounds);
}
BENCHMARK(BM_Soak_ReaderWhileOtherCommits)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
