// The JMS library over STOMP against a minimal blocking STOMP loop on a raw socket, in
// one run against one broker on loopback: a 100-byte message sent and then received,
// one at a time, and a request answered by a responder on a connection of its own.
// Items per second are messages through or round trips, in wall time, as the caller
// waits. The library's request goes as the kit's synchronous request does: a temporary
// queue and a receiver on it for each; the raw loop keeps one reply queue.
#include "JmsBenchQueue.h"
#include "kovdlx.h"
#include "support/StompTestBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

StompTestBroker& broker() {
  static StompTestBroker* started = [] {
    auto* b = new StompTestBroker("/tmp/kovdlx-stomp-bench-" + std::to_string(getpid()));
    const auto begin = std::chrono::steady_clock::now();
    const std::string why = b->start();
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::exit(1);
    }
    std::fprintf(stderr, "broker ready in %.2f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    std::atexit([] {
      broker().stop();
      std::system(("rm -rf '" + broker().folder() + "'").c_str());
    });
    return b;
  }();
  return *started;
}

const std::string kBody(100, 'x');

void BM_KitSendReceive(benchmark::State& state) {
  JmsBenchQueue q(broker().url(), "bench.kit", nullptr, kBody.size());
  if (!q.connected()) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    __kovdlxMsg* got = nullptr;
    if (kovdlxQueueSender_SendToQueueEx(q.sender, q.queue, q.message, 1, 4, 0) != KOVDLX_OK ||
        kovdlxMsgConsumer_ReceiveTimeout(q.receiver, &got, 5000) != KOVDLX_OK) {
      state.SkipWithError("lost a message");
      break;
    }
    kovdlxMsg_Destroy(got);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KitSendReceive)->UseRealTime();

// The peer: frames written by hand and read until their NUL, nothing else.
struct RawStomp {
  int fd = -1;
  std::string pending;
  explicit RawStomp(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawStomp() {
    if (fd >= 0) close(fd);
  }
  bool write(const std::string& frame) { return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size()); }
  // The next frame's command, or empty on a drop.
  std::string readFrame() {
    const std::string frame = readWholeFrame();
    return frame.substr(0, frame.find('\n'));
  }
  // The next frame up to its NUL, or empty on a drop.
  std::string readWholeFrame() {
    char buffer[4096];
    for (;;) {
      const std::size_t nul = pending.find('\0');
      if (nul != std::string::npos) {
        std::string frame = pending.substr(0, nul);
        pending.erase(0, nul + 1);
        while (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
        return frame;
      }
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

// The value of a header of a whole frame, or empty.
std::string headerOf(const std::string& frame, const std::string& name) {
  const std::size_t end = frame.find("\n\n");
  const std::string key = "\n" + name + ":";
  const std::size_t at = frame.find(key);
  if (at == std::string::npos || at > end) return "";
  const std::size_t from = at + key.size();
  return frame.substr(from, frame.find('\n', from) - from);
}

bool rawConnect(RawStomp& raw, const std::string& subscribeTo) {
  return raw.fd >= 0 && raw.write(std::string("CONNECT\naccept-version:1.2\nhost:localhost\n\n") + '\0') &&
         raw.readFrame() == "CONNECTED" &&
         raw.write("SUBSCRIBE\nid:0\ndestination:" + subscribeTo + "\nack:auto\n\n" + '\0');
}

void BM_RawStompSendReceive(benchmark::State& state) {
  RawStomp raw(broker().port());
  if (!rawConnect(raw, "/queue/bench.raw")) {
    state.SkipWithError("no raw connection");
    return;
  }
  const std::string send = "SEND\ndestination:/queue/bench.raw\npersistent:false\ncontent-length:" +
                           std::to_string(kBody.size()) + "\n\n" + kBody + '\0';
  for (auto _ : state) {
    if (!raw.write(send) || raw.readFrame() != "MESSAGE") {
      state.SkipWithError("lost a message");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawStompSendReceive)->UseRealTime();

// Answers every request on the queue with a 100-byte reply to its reply-to, through the
// library, until stopped.
class KitResponder {
 public:
  explicit KitResponder(const char* queueName) : queue_(broker().url(), queueName, nullptr, kBody.size()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        __kovdlxMsg* request = nullptr;
        if (kovdlxMsgConsumer_ReceiveTimeout(queue_.receiver, &request, 50) != KOVDLX_OK) continue;
        __kovdlxDestination* to = nullptr;
        if (kovdlxMsg_GetReplyTo(request, &to) == KOVDLX_OK && to != nullptr) {
          kovdlxQueueSender_SendToQueueEx(queue_.sender, to, queue_.message, 1, 4, 0);
        }
        kovdlxMsg_Destroy(request);
      }
    });
  }
  ~KitResponder() {
    stop_ = true;
    thread_.join();
  }

 private:
  JmsBenchQueue queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_KitRequestReply(benchmark::State& state) {
  KitResponder responder("bench.kit.requests");
  JmsBenchQueue requests(broker().url(), "bench.kit.requests", nullptr, kBody.size(), false);
  if (!requests.connected()) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    __kovdlxDestination* inbox = nullptr;
    __kovdlxMsgConsumer* replies = nullptr;
    __kovdlxMsg* got = nullptr;
    const bool answered =
        kovdlxQueueSession_CreateTemporaryQueue(requests.session, &inbox) == KOVDLX_OK &&
        kovdlxQueueSession_CreateReceiver(requests.session, &replies, inbox, nullptr) == KOVDLX_OK &&
        kovdlxMsg_SetReplyTo(requests.message, inbox) == KOVDLX_OK &&
        kovdlxQueueSender_SendToQueueEx(requests.sender, requests.queue, requests.message, 1, 4, 0) == KOVDLX_OK &&
        kovdlxMsgConsumer_ReceiveTimeout(replies, &got, 5000) == KOVDLX_OK;
    if (got != nullptr) kovdlxMsg_Destroy(got);
    if (replies != nullptr) kovdlxMsgConsumer_Close(replies);
    if (inbox != nullptr) kovdlxQueueSession_DeleteTemporaryQueue(requests.session, inbox);
    if (!answered) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KitRequestReply)->UseRealTime();

void BM_RawStompRequestReply(benchmark::State& state) {
  RawStomp responder(broker().port());
  RawStomp requester(broker().port());
  if (!rawConnect(responder, "/queue/bench.raw.requests") || !rawConnect(requester, "/temp-queue/replies")) {
    state.SkipWithError("no raw connection");
    return;
  }
  std::thread answering([&] {
    for (;;) {
      const std::string frame = responder.readWholeFrame();
      if (frame.compare(0, 7, "MESSAGE") != 0) return;
      const std::string reply = "SEND\ndestination:" + headerOf(frame, "reply-to") +
                                "\npersistent:false\ncontent-length:" + std::to_string(kBody.size()) + "\n\n" +
                                kBody + '\0';
      if (!responder.write(reply)) return;
    }
  });
  const std::string request = "SEND\ndestination:/queue/bench.raw.requests\nreply-to:/temp-queue/replies\n"
                              "persistent:false\ncontent-length:" +
                              std::to_string(kBody.size()) + "\n\n" + kBody + '\0';
  for (auto _ : state) {
    if (!requester.write(request) || requester.readFrame() != "MESSAGE") {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // The responder's read ends with its socket.
  shutdown(responder.fd, SHUT_RDWR);
  answering.join();
}
BENCHMARK(BM_RawStompRequestReply)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
