// The JMS library over STOMP against a minimal blocking STOMP loop on a raw socket, in
// one run against one broker on loopback: a 100-byte message sent and then received,
// one at a time (items per second are messages through).
#include "kovdlx.h"
#include "support/StompTestBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
  __kovdlxConnectionFactory* factory = kovdlxConnectionFactory_Create();
  kovdlxConnectionFactory_SetServerURL(factory, broker().url().c_str());
  __kovdlxConnection* connection = nullptr;
  if (kovdlxConnectionFactory_CreateConnection(factory, &connection, nullptr, nullptr) != KOVDLX_OK) {
    state.SkipWithError("no connection");
    return;
  }
  kovdlxConnectionFactory_Destroy(factory);
  kovdlxConnection_Start(connection);
  __kovdlxSession* session = nullptr;
  kovdlxQueueConnection_CreateQueueSession(connection, &session, KOVDLX_FALSE, KOVDLX_AUTO_ACKNOWLEDGE);
  __kovdlxDestination* queue = nullptr;
  kovdlxQueue_Create(&queue, "bench.kit");
  __kovdlxMsgProducer* sender = nullptr;
  kovdlxQueueSession_CreateSender(session, &sender, nullptr);
  __kovdlxMsgConsumer* receiver = nullptr;
  kovdlxQueueSession_CreateReceiver(session, &receiver, queue, nullptr);
  __kovdlxMsg* message = nullptr;
  kovdlxTextMsg_Create(&message);
  kovdlxTextMsg_SetText(message, kBody.c_str());
  for (auto _ : state) {
    __kovdlxMsg* got = nullptr;
    if (kovdlxQueueSender_SendToQueueEx(sender, queue, message, 1, 4, 0) != KOVDLX_OK ||
        kovdlxMsgConsumer_ReceiveTimeout(receiver, &got, 5000) != KOVDLX_OK) {
      state.SkipWithError("lost a message");
      break;
    }
    kovdlxMsg_Destroy(got);
  }
  state.SetItemsProcessed(state.iterations());
  kovdlxMsg_Destroy(message);
  kovdlxMsgConsumer_Close(receiver);
  kovdlxMsgProducer_Close(sender);
  kovdlxQueue_Destroy(queue);
  kovdlxSession_Close(session);
  kovdlxConnection_Close(connection);
}
BENCHMARK(BM_KitSendReceive);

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
    char buffer[4096];
    for (;;) {
      const std::size_t nul = pending.find('\0');
      if (nul != std::string::npos) {
        std::string frame = pending.substr(0, nul);
        pending.erase(0, nul + 1);
        while (!pending.empty() && pending[0] == '\n') pending.erase(0, 1);
        return frame.substr(0, frame.find('\n'));
      }
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

void BM_RawStompSendReceive(benchmark::State& state) {
  RawStomp raw(broker().port());
  if (raw.fd < 0 || !raw.write(std::string("CONNECT\naccept-version:1.2\nhost:localhost\n\n", 44) + '\0') ||
      raw.readFrame() != "CONNECTED" ||
      !raw.write(std::string("SUBSCRIBE\nid:0\ndestination:/queue/bench.raw\nack:auto\n\n") + '\0')) {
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
BENCHMARK(BM_RawStompSendReceive);

}  // namespace

BENCHMARK_MAIN();
