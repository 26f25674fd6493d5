// Requests per second through one request manager with fifty requests in flight, against
// a plain libcurl POST loop with the same bodies, both against our repository HTTP server
// in another process on a loopback port. Each request gets a fresh easy handle and
// connection in both, as the manager's workers do.
#include "repo/HttpRequestManager.h"

#include "HttpTestSupport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One iteration on either side is this many requests, so items per second compare directly; the
// manager gets them all before the first wait, the curl loop posts them one after another.
const int kInFlight = 50;

// The server starts on the first call and serves both benchmarks on the same port. If it cannot
// start, there is nothing to measure and the process ends.
RepoHttpServer& server() {
  static RepoHttpServer instance("rule\nbody <?xml version=\"1.0\"?><reply><ok/></reply>\n");
  if (!instance.ok()) {
    std::fprintf(stderr, "%s\n", instance.error().c_str());
    std::abort();
  }
  return instance;
}

const std::string& body() {
  static const std::string text =
      "<?xml version=\"1.0\"?><request><header instanceName=\"bench\"/><op>2</op><name>/a/b/c</name></request>";
  return text;
}

void BM_ManagerFiftyInFlight(benchmark::State& state) {
  Collector listener;
  HttpRequestManager manager("127.0.0.1", server().portText().c_str(), &listener);
  size_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kInFlight; ++i) manager.sendRequest(body().c_str(), i);
    // The listener is not reset between rounds, so the awaited count is cumulative: 50, then 100,
    // then 150.
    expected += kInFlight;
    if (!listener.waitFor(expected)) state.SkipWithError("replies missing");
  }
  // The timed loop only waits for the number of calls; whether each was a result or an error is
  // looked at here, outside the timing.
  for (const Collector::Call& call : listener.calls()) {
    if (!call.isResult) {
      state.SkipWithError(call.text.c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInFlight);
}
// Wall-clock time, because the work happens on other threads and in the server's process, which
// this thread's CPU time would miss.
BENCHMARK(BM_ManagerFiftyInFlight)->UseRealTime()->Unit(benchmark::kMillisecond);

// libcurl takes any return value other than size * count as a write error and fails the transfer.
// The filler keeps only the length, which is enough for the caller's empty-reply check.
size_t discard(char*, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(size * count, 'x');
  return size * count;
}

void BM_PlainCurlPostLoop(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = "http://127.0.0.1:" + server().portText() + "/administrator/repo";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain");
  for (auto _ : state) {
    for (int i = 0; i < kInFlight; ++i) {
      std::string reply;
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      // libcurl keeps this pointer without copying the bytes, which works because body() returns a
      // static string.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body().data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body().size()));
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
      if (curl_easy_perform(easy) != CURLE_OK || reply.empty()) state.SkipWithError("post failed");
      curl_easy_cleanup(easy);
    }
  }
  // Every handle of the loop pointed at this one list, so it can go only after the last transfer.
  curl_slist_free_all(headers);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInFlight);
}
BENCHMARK(BM_PlainCurlPostLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
