#include "kovqvFrame.h"
#include "kovqvNats.h"
#include "kovqvNatsTestServer.h"
#include "kovqvTransportTestSupport.h"

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kovqv_internal;

namespace {

// A sending child process: started by re-running this test program with
// KOVQV_TEST_SENDER="<daemon> <subject> <count>"; it sends and exits right after the
// final close, so what it sent arrives only if that close flushes.
int runSenderIfAsked() {
  const char* senderArgs = std::getenv("KOVQV_TEST_SENDER");
  if (!senderArgs) return 0;
  char daemon[256], subject[256];
  int count = 0;
  if (std::sscanf(senderArgs, "%255s %255s %d", daemon, subject, &count) != 3) _exit(2);
  if (kovqv_Open() != KOVQV_OK) _exit(3);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "twoproc", nullptr, daemon) != KOVQV_OK) _exit(4);
  for (int i = 0; i < count; ++i)
    if (sendN(t, subject, i) != KOVQV_OK) _exit(5);
  if (kovqv_Close() != KOVQV_OK) _exit(6);
  _exit(0);
}
const int senderHook = runSenderIfAsked();

class KovqvNats : public OpenBus {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    OpenBus::SetUp();
  }
  kovqvTransport connect(const char* service = nullptr) {
    kovqvTransport t = 0;
    // An explicit nats:// daemon means the network even where KOVQV_TRANSPORT=inproc.
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Create(&t, service, nullptr, server.url().c_str()))
        << kovqv_GetLastErrorDetail();
    return t;
  }
  NatsTestServer server;
};

struct Responder {
  kovqvTransport t;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    const char* reply = nullptr;
    kovqvMsg_GetReplySubject(m, &reply);
    if (!reply) return;
    kovqvMsg* r = makeMsg(reply, fieldN(m) + 1);
    // Bytes the request carries go back with the answer.
    const void* data = nullptr;
    uint32_t size = 0;
    if (kovqvMsg_GetOpaqueEx(m, "data", &data, &size, 0) == KOVQV_OK) kovqvMsg_AddOpaqueEx(r, "data", data, size, 0);
    kovqvTransport_Send(static_cast<Responder*>(c)->t, r);
    kovqvMsg_Destroy(r);
  }
};

// Ends the program when a step does not finish in time: a deadlock would otherwise
// hold the test until CTest's own limit, and say nothing of where it stuck.
class Watchdog {
 public:
  explicit Watchdog(const char* what) : what_(what), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(20), [this] { return done_; })) {
      std::fprintf(stderr, "deadlock: %s\n", what_);
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  const char* what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Handles {
  kovqvTransport t = 0;
  kovqvQueue q = 0;
  kovqvDispatcher d = 0;
  kovqvEvent l = 0;
};

struct Step {
  Handles* h = nullptr;
  std::function<kovqv_status(Handles&)> act;
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  static void cb(kovqvEvent, kovqvMsg*, void* c) {
    auto* s = static_cast<Step*>(c);
    if (s->calls.fetch_add(1) != 0) return;
    s->status = s->act(*s->h);
    s->done = true;
  }
};

std::atomic<int> completions{0};
void onEventDone(kovqvEvent, void*) { completions++; }
void onQueueDone(kovqvQueue, void*) { completions++; }

}  // namespace

TEST(KovqvFrame, RoundTripAndMalformedFramesRefused) {
  kovqvMsg* m = makeMsg("a.b", 5);
  std::vector<uint8_t> frame;
  ASSERT_EQ(KOVQV_OK, encodeFrame(m, "_INBOX.r.1", frame));
  kovqvMsg* back = nullptr;
  std::string reply;
  ASSERT_EQ(KOVQV_OK, decodeFrame(frame.data(), frame.size(), &back, reply));
  EXPECT_EQ(5, fieldN(back));
  EXPECT_EQ("_INBOX.r.1", reply);
  kovqvMsg_Destroy(back);

  // A tag this reader does not know is skipped.
  std::vector<uint8_t> ext(frame.begin(), frame.begin() + 9);
  std::vector<uint8_t> tlv = {9, 0, 0, 0, 2, 'x', 'y'};
  ext.insert(ext.end(), tlv.begin(), tlv.end());
  uint32_t oldLen = (uint32_t{frame[5]} << 24) | (uint32_t{frame[6]} << 16) | (uint32_t{frame[7]} << 8) | frame[8];
  uint32_t newLen = oldLen + static_cast<uint32_t>(tlv.size());
  for (int i = 0; i < 4; ++i) ext[5 + static_cast<size_t>(i)] = static_cast<uint8_t>(newLen >> (24 - 8 * i));
  ext.insert(ext.end(), frame.begin() + 9, frame.end());
  ASSERT_EQ(KOVQV_OK, decodeFrame(ext.data(), ext.size(), &back, reply));
  EXPECT_EQ("_INBOX.r.1", reply);
  kovqvMsg_Destroy(back);

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Bad> bad = {
      {"empty", {}},
      {"wrong magic", {'K', 'V', 'X', '1', 1, 0, 0, 0, 0}},
      {"wrong version", {'K', 'V', 'F', '1', 2, 0, 0, 0, 0}},
      {"header longer than frame", {'K', 'V', 'F', '1', 1, 0, 0, 1, 0}},
      {"value longer than header", {'K', 'V', 'F', '1', 1, 0, 0, 0, 6, 1, 0, 0, 0, 9, 'a'}},
      {"reply with a wildcard", {'K', 'V', 'F', '1', 1, 0, 0, 0, 6, 1, 0, 0, 0, 1, '>'}},
  };
  for (size_t cut = 1; cut < frame.size(); cut += 3)
    bad.push_back({"truncated", std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(cut))});
  for (auto& b : bad) {
    back = nullptr;
    EXPECT_NE(KOVQV_OK, decodeFrame(b.bytes.data(), b.bytes.size(), &back, reply)) << b.what;
    EXPECT_EQ(nullptr, back) << b.what;
  }
  kovqvMsg_Destroy(m);
}

TEST_F(KovqvNats, RequestReplyAndTimeOutOverTheServer) {
  kovqvTransport client = connect(), server = connect();
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  Responder responder{server};
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Responder::cb, server, "svc.echo", &responder));

  kovqvMsg* req = makeMsg("svc.echo", 9, "keep.mine");
  for (int i = 0; i < 3; ++i) {
    kovqvMsg* reply = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvTransport_SendRequest(client, req, &reply, 5.0));
    EXPECT_EQ(10, fieldN(reply));
    kovqvMsg_Destroy(reply);
  }
  const char* own = nullptr;
  kovqvMsg_GetReplySubject(req, &own);
  EXPECT_STREQ("keep.mine", own);
  kovqvMsg_Destroy(req);

  // No responder: the request waits its time instead of failing at once.
  kovqvMsg* lost = makeMsg("svc.nobody", 1);
  kovqvMsg* reply = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvTransport_SendRequest(client, lost, &reply, 0.3));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
  kovqvMsg_Destroy(lost);

  // The session pattern: a listener on an inbox and a plain send with that inbox as
  // reply subject.
  char inbox[64];
  ASSERT_EQ(KOVQV_OK, kovqvTransport_CreateInbox(client, inbox, 63));
  Collect replies;
  kovqvEvent il = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&il, KOVQV_DEFAULT_QUEUE, Collect::cb, client, inbox, &replies));
  kovqvMsg* r2 = makeMsg("svc.echo", 100, inbox);
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(client, r2));
  kovqvMsg_Destroy(r2);
  EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return replies.size() == 1; }));
  EXPECT_EQ(101, replies.got.at(0));

  kovqvEvent_DestroyEx(il, nullptr);
  kovqvEvent_DestroyEx(l, nullptr);
  kovqvDispatcher_Destroy(d);
  kovqvTransport_Destroy(client);
  kovqvTransport_Destroy(server);
}

// Publishes `commands` (protocol lines) straight to the server on a connection of its
// own, and returns once the server has answered a ping after them.
void publishRaw(int port, const std::string& commands) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  const std::string proto = "CONNECT {\"verbose\":false}\r\n" + commands + "PING\r\n";
  ASSERT_EQ(static_cast<ssize_t>(proto.size()), write(fd, proto.data(), proto.size()));
  char buf[512];
  std::string in;
  while (in.find("PONG") == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
}

TEST_F(KovqvNats, WildcardsServicesAndMalformedFrames) {
  kovqvTransport a = connect("one"), b = connect("two");
  Collect all, inboxes, other;
  kovqvEvent e1 = 0, e2 = 0, e3 = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&e1, KOVQV_DEFAULT_QUEUE, Collect::cb, a, ">", &all));
  char inbox[64];
  kovqvTransport_CreateInbox(a, inbox, 63);
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&e2, KOVQV_DEFAULT_QUEUE, Collect::cb, a, inbox, &inboxes));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&e3, KOVQV_DEFAULT_QUEUE, Collect::cb, b, ">", &other));

  // Garbage published straight to the server on the subject of service "one".
  uint64_t droppedBefore = droppedFrameCount();
  publishRaw(server.port(), "PUB sone.n.bad 4\r\nKVF1\r\nPUB sone.n.bad 3\r\nabc\r\n");
  ASSERT_EQ(KOVQV_OK, sendN(a, "good.x", 1));
  ASSERT_EQ(KOVQV_OK, sendN(a, inbox, 2));
  EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return all.size() >= 1 && inboxes.size() >= 1; }));
  while (kovqvQueue_TimedDispatch(KOVQV_DEFAULT_QUEUE, 0.2) == KOVQV_OK) {
  }
  EXPECT_EQ(2u, droppedFrameCount() - droppedBefore);
  ASSERT_EQ(1u, all.size());  // not the inbox message, not the garbage
  EXPECT_EQ("good.x", all.subjects[0]);
  EXPECT_EQ(2, inboxes.got.at(0));
  EXPECT_EQ(0u, other.size());  // another service on the same server
  for (kovqvEvent e : {e1, e2, e3}) kovqvEvent_DestroyEx(e, nullptr);
}

// A listener's callback run on the network thread sends in process: its copies come
// back to that thread, which decodes its next frames in them. Those it drops, bad
// frames and frames on subjects that are no subjects, free the copy they were to be
// decoded in (the leak check at the end of the program sees one that is not).
TEST_F(KovqvNats, CopiesBackOnTheNetworkThreadAreFreedWithTheFramesItDrops) {
  constexpr int kFrames = 20, kCopies = 4;
  kovqvTransport a = connect("one");
  kovqvQueue netQ = 0, localQ = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&netQ));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&localQ));
  Collect local;
  kovqvEvent localL = 0, netL = 0;
  ASSERT_EQ(KOVQV_OK,
            kovqvEvent_CreateListener(&localL, localQ, Collect::cb, KOVQV_PROCESS_TRANSPORT, "local.copies", &local));
  std::atomic<int> forwarded{0};
  auto forward = [](kovqvEvent, kovqvMsg* m, void* c) {
    for (int i = 0; i < kCopies; ++i) sendN(KOVQV_PROCESS_TRANSPORT, "local.copies", fieldN(m));
    static_cast<std::atomic<int>*>(c)->fetch_add(1);
  };
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&netL, netQ, forward, a, "net.in", &forwarded));
  // One dispatcher thread each, idle when a frame comes: the network thread runs the
  // callback itself.
  kovqvDispatcher netD = 0, localD = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&netD, netQ, -1.0));
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&localD, localQ, -1.0));
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(KOVQV_OK, sendN(a, "net.in", i));
    ASSERT_TRUE(waitUntil([&] { return local.size() >= static_cast<size_t>((i + 1) * kCopies); })) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last copies back
  const uint64_t droppedBefore = droppedFrameCount();
  std::string garbage;
  for (int i = 0; i < kFrames * kCopies; ++i)
    garbage += i % 2 ? "PUB sone.n.net.in 3\r\nabc\r\n" : "PUB sone.n.net.in 4\r\nKVF1\r\n";
  publishRaw(server.port(), garbage);
  EXPECT_TRUE(waitUntil([&] { return droppedFrameCount() - droppedBefore >= kFrames * kCopies; }));
  EXPECT_EQ(kFrames, forwarded.load());
  EXPECT_EQ(static_cast<size_t>(kFrames * kCopies), local.size());
  destroyAll({netD, localD}, {netL, localL}, {netQ, localQ});
}

// A second process sends over the server and exits right after its final close.
TEST_F(KovqvNats, SecondProcessSendsAndItsCloseFlushes) {
  constexpr int kCount = 500;
  kovqvTransport t = connect("twoproc");
  Collect got;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, KOVQV_DEFAULT_QUEUE, Collect::cb, t, "proc.data", &got));

  ASSERT_EQ(0, runSelfWith("KOVQV_TEST_SENDER", server.url() + " proc.data " + std::to_string(kCount)));
  EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return got.size() == kCount; }, 10.0));
  ASSERT_EQ(static_cast<size_t>(kCount), got.size());
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(i, got.got[static_cast<size_t>(i)]);  // in order
  kovqvEvent_DestroyEx(l, nullptr);
}

// Threads keep sending while another destroys their transport: each send either
// succeeds or is refused (closed, or no such transport), none crashes or reaches a
// freed connection, and the receiver gets, once each and in order, at least every
// message sent before the destroy began and at most those that succeeded.
TEST_F(KovqvNats, SendsMeetingTheirTransportsDestroy) {
  constexpr int kThreads = 4;
  kovqvTransport sender = connect("race"), receiver = connect("race");
  Collect got[kThreads];
  kovqvEvent l[kThreads];
  for (int k = 0; k < kThreads; ++k)
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l[k], KOVQV_DEFAULT_QUEUE, Collect::cb, receiver,
                                                  ("race." + std::to_string(k)).c_str(), &got[k]));
  std::atomic<int> ok[kThreads];
  std::atomic<int> refusedWrongly{0};
  std::atomic<bool> destroyed{false};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    ok[k] = 0;
    threads.emplace_back([&, k] {
      const std::string subject = "race." + std::to_string(k);
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (int i = 0; std::chrono::steady_clock::now() < giveUp; ++i) {
        kovqv_status s = sendN(sender, subject.c_str(), i);
        if (s == KOVQV_OK) {
          ok[k] = i + 1;
          if (i > 100) std::this_thread::yield();  // the destroyer gets its turn
          continue;
        }
        if ((s != KOVQV_CLOSED && s != KOVQV_INVALID_TRANSPORT) || !destroyed.load()) refusedWrongly++;
        return;
      }
      refusedWrongly++;  // still accepted long after the destroy
    });
  }
  while (ok[0].load() < 200) std::this_thread::yield();
  int before[kThreads];
  for (int k = 0; k < kThreads; ++k) before[k] = ok[k].load();
  destroyed = true;
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(sender)) << kovqv_GetLastErrorDetail();
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, refusedWrongly.load());
  for (int k = 0; k < kThreads; ++k) {
    EXPECT_TRUE(dispatchUntil(KOVQV_DEFAULT_QUEUE, [&] { return got[k].size() >= static_cast<size_t>(before[k]); }));
    dispatchUntil(KOVQV_DEFAULT_QUEUE, [] { return false; }, 0.2);  // anything more, or twice
    std::lock_guard<std::mutex> lk(got[k].mu);
    EXPECT_GE(got[k].got.size(), static_cast<size_t>(before[k]));
    EXPECT_LE(got[k].got.size(), static_cast<size_t>(ok[k].load()));
    for (size_t i = 0; i < got[k].got.size(); ++i) ASSERT_EQ(static_cast<int32_t>(i), got[k].got[i]) << k;
  }
  for (kovqvEvent e : l) kovqvEvent_DestroyEx(e, nullptr);
  kovqvTransport_Destroy(receiver);
}

// The frame encoded in place gives the bytes of the plain encoder, in a buffer reused
// from message to message (growing past its first size, then smaller again), down to
// a message nested as deep as allowed.
TEST(KovqvFrame, EncodedInPlaceAsByThePlainEncoder) {
  auto withBlob = [](size_t n) {
    kovqvMsg* m = makeMsg("a.b", 1);
    std::vector<unsigned char> blob(n, 0x42);
    kovqvMsg_AddOpaqueEx(m, "blob", blob.data(), static_cast<uint32_t>(blob.size()), 0);
    kovqvMsg* inner = makeMsg(nullptr, 2);
    kovqvMsg_AddStringEx(inner, "s", "text", 0);
    kovqvMsg_AddMsgEx(m, "inner", inner, 0);
    kovqvMsg_Destroy(inner);
    return m;
  };
  FrameBuffer buffer;
  const char* reply = "_INBOX.r.7";
  for (size_t n : {0, 16, 5000, 100000, 8}) {
    kovqvMsg* m = withBlob(n);
    std::vector<uint8_t> plain;
    ASSERT_EQ(KOVQV_OK, encodeFrame(m, reply, plain));
    ASSERT_EQ(KOVQV_OK, encodeFrame(m, reply, std::strlen(reply), buffer)) << n;
    ASSERT_EQ(plain.size(), buffer.size) << n;
    EXPECT_EQ(0, std::memcmp(plain.data(), buffer.bytes.get(), plain.size())) << n;
    ASSERT_EQ(KOVQV_OK, encodeFrame(m, nullptr, 0, buffer));
    plain.clear();
    ASSERT_EQ(KOVQV_OK, encodeFrame(m, nullptr, plain));
    ASSERT_EQ(plain.size(), buffer.size) << n;
    EXPECT_EQ(0, std::memcmp(plain.data(), buffer.bytes.get(), plain.size())) << n;
    kovqvMsg* back = nullptr;
    std::string noReply;
    ASSERT_EQ(KOVQV_OK, decodeFrame(buffer.bytes.get(), buffer.size, &back, noReply));
    EXPECT_TRUE(noReply.empty());
    EXPECT_EQ(1, fieldN(back));
    kovqvMsg_Destroy(back);
    kovqvMsg_Destroy(m);
  }

  kovqvMsg* deep = makeMsg("a.b", 0);
  for (int level = 0;; ++level) {
    kovqvMsg* outer = makeMsg(nullptr, level);
    kovqv_status s = kovqvMsg_AddMsgEx(outer, "in", deep, 0);
    if (s != KOVQV_OK) {
      ASSERT_EQ(KOVQV_MSG_TOO_DEEP, s);
      kovqvMsg_Destroy(outer);
      break;
    }
    kovqvMsg_Destroy(deep);
    deep = outer;
  }
  std::vector<uint8_t> plain;
  ASSERT_EQ(KOVQV_OK, encodeFrame(deep, nullptr, plain));
  ASSERT_EQ(KOVQV_OK, encodeFrame(deep, nullptr, 0, buffer));
  ASSERT_EQ(plain.size(), buffer.size);
  EXPECT_EQ(0, std::memcmp(plain.data(), buffer.bytes.get(), plain.size()));
  kovqvMsg_Destroy(deep);
}

// Requests over the server: each thread waits on its own inbox, so concurrent
// requesters each get their own replies; a reply that comes after its request gave up
// is dropped rather than taken for the next request's; and a request sent after plain
// messages reaches the responder only after them.
TEST_F(KovqvNats, RequestsGetTheirOwnRepliesAndComeBehindPlainSends) {
  kovqvTransport client = connect(), server = connect();
  struct Slow {
    kovqvTransport t;
    std::atomic<int> plain{0};
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* x = static_cast<Slow*>(c);
      const char* subject = nullptr;
      kovqvMsg_GetSendSubject(m, &subject);
      if (std::strcmp(subject, "rr.plain") == 0) {
        x->plain++;
        return;
      }
      const char* reply = nullptr;
      kovqvMsg_GetReplySubject(m, &reply);
      int n = fieldN(m);
      // n < 0 asks for the count of plain messages seen; 1000 asks for a late reply.
      if (n == 1000) std::this_thread::sleep_for(std::chrono::milliseconds(400));
      kovqvMsg* r = makeMsg(reply, n < 0 ? x->plain.load() : n + 1);
      kovqvTransport_Send(x->t, r);
      kovqvMsg_Destroy(r);
    }
  } responder{server};
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d[2] = {0, 0};
  for (auto& x : d) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&x, q, -1.0));
  kovqvEvent l = 0;
  // One listener for both subjects: one subscription keeps the daemon's order.
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Slow::cb, server, "rr.>", &responder));

  kovqvMsg* late = makeMsg("rr.req", 1000);
  kovqvMsg* reply = nullptr;
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvTransport_SendRequest(client, late, &reply, 0.1));
  kovqvMsg_Destroy(late);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        int n = t * 100 + i;
        kovqvMsg* req = makeMsg("rr.req", n);
        kovqvMsg* r = nullptr;
        if (kovqvTransport_SendRequest(client, req, &r, 5.0) != KOVQV_OK || fieldN(r) != n + 1) wrong++;
        if (r) kovqvMsg_Destroy(r);
        kovqvMsg_Destroy(req);
      }
    });
  // Meanwhile, on this thread, whose inbox already got the late reply by now or will:
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kovqvMsg* next = makeMsg("rr.req", 7);
  ASSERT_EQ(KOVQV_OK, kovqvTransport_SendRequest(client, next, &reply, 5.0));
  EXPECT_EQ(8, fieldN(reply));
  kovqvMsg_Destroy(reply);
  kovqvMsg_Destroy(next);
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());

  // With one dispatcher left the responder's callbacks run in arrival order, so the
  // count it answers with shows whether a plain message was overtaken on the way (with
  // two, one may still be working through a batch of plain ones the other came after).
  kovqvDispatcher_Destroy(d[1]);
  d[1] = 0;
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(KOVQV_OK, sendN(client, "rr.plain", i));
  kovqvMsg* count = makeMsg("rr.req", -1);
  ASSERT_EQ(KOVQV_OK, kovqvTransport_SendRequest(client, count, &reply, 5.0));
  EXPECT_EQ(2000, fieldN(reply));
  kovqvMsg_Destroy(reply);
  kovqvMsg_Destroy(count);

  kovqvEvent_DestroyEx(l, nullptr);
  kovqvDispatcher_Destroy(d[0]);
  kovqvTransport_Destroy(client);
  kovqvTransport_Destroy(server);
}

// Requesters and network listeners free the client's messages a batch at a time, small
// ones later and large ones at once: replies of sizes on either side of that line, one
// after another and from threads that end, each come whole and to their own request.
TEST_F(KovqvNats, RepliesOfEverySizeComeWholeToTheirRequests) {
  kovqvTransport client = connect(), server = connect();
  Responder responder{server};
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Responder::cb, server, "sizes.echo", &responder));

  const uint32_t sizes[] = {1, 8 << 10, (8 << 10) + 1, 3000, 70000, 200};
  auto run = [&](int base, int rounds) {
    int wrong = 0;
    for (int i = 0; i < rounds; ++i) {
      uint32_t size = sizes[static_cast<size_t>(i) % std::size(sizes)];
      std::vector<uint8_t> bytes(size, static_cast<uint8_t>(base + i));
      kovqvMsg* req = makeMsg("sizes.echo", base + i);
      kovqvMsg_AddOpaqueEx(req, "data", bytes.data(), size, 0);
      kovqvMsg* reply = nullptr;
      const void* got = nullptr;
      uint32_t gotSize = 0;
      if (kovqvTransport_SendRequest(client, req, &reply, 5.0) != KOVQV_OK || fieldN(reply) != base + i + 1 ||
          kovqvMsg_GetOpaqueEx(reply, "data", &got, &gotSize, 0) != KOVQV_OK || gotSize != size ||
          std::memcmp(got, bytes.data(), size) != 0)
        wrong++;
      kovqvMsg_Destroy(reply);
      kovqvMsg_Destroy(req);
    }
    return wrong;
  };
  EXPECT_EQ(0, run(0, 40));
  for (int t = 0; t < 3; ++t) {
    int wrong = -1;
    std::thread([&] { wrong = run(100 * (t + 1), 23); }).join();
    EXPECT_EQ(0, wrong) << "thread " << t;
  }
  EXPECT_EQ(0, run(1000, 7));

  kovqvEvent_DestroyEx(l, nullptr);
  kovqvDispatcher_Destroy(d);
  kovqvTransport_Destroy(client);
  kovqvTransport_Destroy(server);
}

// A listener whose queue has one dispatcher thread may run on the network client's
// thread while the dispatcher idles: its callbacks still never overlap and keep the
// order of sending, whether a message came alone or in a burst; and the end of the
// dispatcher, or the final close, returns only after a callback running that way ended.
TEST_F(KovqvNats, ListenerOfOneDispatcherRunsOneAtATimeInOrder) {
  kovqvTransport a = connect(), b = connect();
  struct Serial {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::mutex mu;
    std::vector<int> got;
    std::atomic<bool> slowDone{false};
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      auto* x = static_cast<Serial*>(c);
      if (x->inside.fetch_add(1) != 0) x->overlaps++;
      int n = fieldN(m);
      if (n == -1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        x->slowDone = true;
      } else {
        std::lock_guard<std::mutex> lk(x->mu);
        x->got.push_back(n);
      }
      x->inside--;
    }
    size_t size() {
      std::lock_guard<std::mutex> lk(mu);
      return got.size();
    }
  } serial;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Serial::cb, a, "one.x", &serial));
  int sent = 0;
  for (int round = 0; round < 20; ++round) {
    int burst = round % 2 ? 200 : 1;
    for (int i = 0; i < burst; ++i) ASSERT_EQ(KOVQV_OK, sendN(b, "one.x", sent++));
    if (round % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (serial.size() < static_cast<size_t>(sent) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard<std::mutex> lk(serial.mu);
    ASSERT_EQ(static_cast<size_t>(sent), serial.got.size());
    for (int i = 0; i < sent; ++i) ASSERT_EQ(i, serial.got[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(0, serial.overlaps.load());

  // A slow callback, then the end of its dispatcher, and again the end of the library.
  auto slowThen = [&](auto end) {
    serial.slowDone = false;
    ASSERT_EQ(KOVQV_OK, sendN(b, "one.x", -1));
    while (serial.inside.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(KOVQV_OK, end());
    EXPECT_TRUE(serial.slowDone.load());
  };
  slowThen([&] { return kovqvDispatcher_Destroy(d); });
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  slowThen([] { return kovqv_Close(); });
  ASSERT_EQ(KOVQV_OK, kovqv_Open());  // for the fixture's close
}

// Callbacks that run on the network client's delivery thread (a listener whose queue has
// one idle dispatcher) and do what a callback may do.

TEST_F(KovqvNats, CallbackEndsWhatItRunsOnOrSendsARequest) {
  kovqvTransport sender = connect();
  // A responder on its own queue and dispatcher, for the request case.
  kovqvQueue rq = 0;
  kovqvDispatcher rd = 0;
  kovqvEvent rl = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&rq));
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&rd, rq, -1.0));
  Responder responder{sender};
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&rl, rq, Responder::cb, sender, "svc.net", &responder));

  struct Case {
    const char* name;
    std::function<kovqv_status(Handles&)> act;
    int completionsDue;
  };
  const Case cases[] = {
      {"own listener", [](Handles& h) { return kovqvEvent_DestroyEx(h.l, onEventDone); }, 1},
      {"own queue",
       [](Handles& h) {
         kovqv_status s = kovqvQueue_DestroyEx(h.q, onQueueDone, nullptr);
         h.q = 0;
         return s;
       },
       1},
      {"own dispatcher",
       [](Handles& h) {
         kovqv_status s = kovqvDispatcher_Destroy(h.d);
         h.d = 0;
         return s;
       },
       0},
      {"request over the network",
       [](Handles& h) {
         kovqvMsg* m = makeMsg("svc.net", 41);
         kovqvMsg* r = nullptr;
         kovqv_status s = kovqvTransport_SendRequest(h.t, m, &r, 10.0);
         if (s == KOVQV_OK && fieldN(r) != 42) s = KOVQV_INVALID_ARG;
         kovqvMsg_Destroy(m);
         kovqvMsg_Destroy(r);
         return s;
       },
       0},
      {"own transport",
       [](Handles& h) {
         kovqv_status s = kovqvTransport_Destroy(h.t);
         h.t = 0;
         return s;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog dog(c.name);
    completions = 0;
    Handles h;
    h.t = connect();
    Step step;
    step.h = &h;
    step.act = c.act;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&h.q));
    ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&h.d, h.q, -1.0));
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&h.l, h.q, Step::cb, h.t, "net.step", &step));
    // The dispatcher asleep, the message alone: it runs on the network thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(KOVQV_OK, sendN(sender, "net.step", 1));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((!step.done || completions.load() < c.completionsDue) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(step.done.load());
    EXPECT_EQ(KOVQV_OK, step.status.load());
    EXPECT_EQ(c.completionsDue, completions.load());
    // The rest goes, and nothing more comes.
    if (h.l) kovqvEvent_DestroyEx(h.l, nullptr);
    if (h.d) {
      EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(h.d));
    }
    if (h.q) kovqvQueue_DestroyEx(h.q, nullptr, nullptr);
    if (h.t) {
      EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(h.t));
    }
    EXPECT_EQ(1, step.calls.load());
    EXPECT_EQ(c.completionsDue, completions.load());
  }
  kovqvEvent_DestroyEx(rl, nullptr);
  kovqvDispatcher_Destroy(rd);
  kovqvQueue_DestroyEx(rq, nullptr, nullptr);
}

// The final close from such a callback ends with everything closed, and the library
// opens again.
TEST_F(KovqvNats, CallbackClosesTheLibrary) {
  Watchdog dog("close from the network thread");
  kovqvTransport sender = connect();
  Handles h;
  h.t = connect();
  Step step;
  step.h = &h;
  step.act = [](Handles&) { return kovqv_Close(); };
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&h.q));
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&h.d, h.q, -1.0));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&h.l, h.q, Step::cb, h.t, "net.close", &step));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(KOVQV_OK, sendN(sender, "net.close", 1));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!step.done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(step.done.load());
  EXPECT_EQ(KOVQV_OK, step.status.load());
  EXPECT_EQ(KOVQV_NOT_OPEN, kovqvTransport_Destroy(sender));
  ASSERT_EQ(KOVQV_OK, kovqv_Open());  // for the fixture's close
}

// A requesting thread's inbox is released while replies still come for it: each
// request gets a burst of answers, the first ends the request, and the thread ends (or
// its link closes) with the rest on their way. Nothing of an inbox may be used by the
// network client's reader once it is gone, and a thread whose link was closed (and
// freed) ends, or asks on another link, without touching what the close took away.
TEST_F(KovqvNats, InboxesOfEndingThreadsAndClosedLinksLeaveNothingBehindForTheNetworkClient) {
  kovqvTransport client = connect(), server = connect();
  struct Burst {
    kovqvTransport t;
    static void cb(kovqvEvent, kovqvMsg* m, void* c) {
      const char* reply = nullptr;
      kovqvMsg_GetReplySubject(m, &reply);
      if (!reply) return;
      for (int i = 0; i < 40; ++i) {
        kovqvMsg* r = makeMsg(reply, fieldN(m) + 1);
        kovqvTransport_Send(static_cast<Burst*>(c)->t, r);
        kovqvMsg_Destroy(r);
      }
    }
  } burst{server};
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d[2] = {0, 0};
  for (auto& x : d) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&x, q, -1.0));
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Burst::cb, server, "burst.req", &burst));

  std::atomic<int> wrong{0};
  auto ask = [&](kovqvTransport t, int n) {
    kovqvMsg* req = makeMsg("burst.req", n);
    kovqvMsg* r = nullptr;
    kovqv_status s = kovqvTransport_SendRequest(t, req, &r, 10.0);
    if (s != KOVQV_OK || fieldN(r) != n + 1) wrong++;
    if (r) kovqvMsg_Destroy(r);
    kovqvMsg_Destroy(req);
  };

  // Threads that end right after their answer, four at a time.
  for (int round = 0; round < 100; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, n = round * 4 + t] { ask(client, n); });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(0, wrong.load());

  // Threads that asked on a link which closes while they live: then some end, the
  // others ask again on the link that stays; and threads that end while it closes.
  for (int round = 0; round < 20; ++round) {
    kovqvTransport doomed = connect();
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    std::atomic<int> asked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        ask(doomed, t);
        asked++;
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return closed; });
        lk.unlock();
        if (t % 2 == 0) ask(client, t);
      });
    std::vector<std::thread> racing;
    for (int t = 0; t < 4; ++t)
      racing.emplace_back([&, t] {
        ask(doomed, t);
        asked++;
        std::this_thread::sleep_for(std::chrono::microseconds(500 * t));
      });
    while (asked.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(doomed));
    {
      std::lock_guard<std::mutex> lk(mu);
      closed = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    for (auto& t : racing) t.join();
  }
  EXPECT_EQ(0, wrong.load());

  kovqvEvent_DestroyEx(l, nullptr);
  for (auto& x : d) kovqvDispatcher_Destroy(x);
  kovqvQueue_DestroyEx(q, nullptr, nullptr);
  kovqvTransport_Destroy(client);
  kovqvTransport_Destroy(server);
}
