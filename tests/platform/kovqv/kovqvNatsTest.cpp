#include "kovqvFrame.h"
#include "kovqvNats.h"
#include "kovqvNatsTestServer.h"
#include "kovqvTransportTestSupport.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <mutex>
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
    kovqvTransport_Send(static_cast<Responder*>(c)->t, r);
    kovqvMsg_Destroy(r);
  }
};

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
  {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(server.port()));
    ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    const char proto[] = "CONNECT {\"verbose\":false}\r\nPUB sone.n.bad 4\r\nKVF1\r\nPUB sone.n.bad 3\r\nabc\r\nPING\r\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof proto - 1), write(fd, proto, sizeof proto - 1));
    char buf[512];
    std::string in;
    while (in.find("PONG") == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }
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
