/*
 * Certified delivery is driven here from sender to ledger to named listener and back: a sender
 * numbers its messages, keeps them until its registered listeners confirm them, and the tests
 * compare what arrived with what a review of the sender's ledger reports. The fixture tests run
 * sender and listeners in one process over a single in-process transport and queue, collecting
 * messages in CmCollect. The two daemon tests start this same binary again as a child, and an
 * environment variable read during static initialization turns it into a sender, a listener or a
 * ledger opener. Those children report through files or their exit status, so their results
 * outlast a kill.
 */
#include "kovqvcm.h"
#include "kovqvCmLedger.h"
#include "kovqvMsgInternal.h"
#include "kovqvNatsTestServer.h"
#include "kovqvTransportTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace {

// A child process that sends certified over a synchronous ledger and writes, after
// each send that returned 0, the number it sent to a file: started with
// KOVQV_TEST_CM_SENDER="<daemon> <ledger> <acks file> <count>". It continues from the
// ledger's last sequence, so a restarted sender carries on where it stopped.
int runCmSenderIfAsked() {
  // Without the variable this returns 0 and the ordinary test run goes on. With it the function
  // never returns, so the child doesn't reach the tests.
  const char* args = std::getenv("KOVQV_TEST_CM_SENDER");
  if (!args) return 0;
  char daemon[256], ledger[512], acks[512];
  int count = 0;
  // The widths are one less than the arrays, leaving room for the terminating null. Fields end at
  // white space, so a path containing a space would be split. Each setup step that fails has its
  // own exit code.
  if (std::sscanf(args, "%255s %511s %511s %d", daemon, ledger, acks, &count) != 4) _exit(2);
  if (kovqv_Open() != KOVQV_OK) _exit(3);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "cm", nullptr, daemon) != KOVQV_OK) _exit(4);
  kovqvcmTransport cm = 0;
  if (kovqvcmTransport_Create(&cm, t, "SENDER", 0, ledger, 1, nullptr) != KOVQV_OK) _exit(5);
  // Both names are registered before the first send, so messages are kept for L1 and L2 whether or
  // not they have been heard from yet.
  if (kovqvcmTransport_AddListener(cm, "L1", "cm.data") != KOVQV_OK) _exit(6);
  if (kovqvcmTransport_AddListener(cm, "L2", "cm.data") != KOVQV_OK) _exit(6);
  // Stays 0 when the ledger has nothing for the subject, as in a first run, and numbering then
  // starts at 1.
  uint64_t last = 0;
  kovqvcmTransport_ReviewLedger(
      cm,
      [](kovqvcmTransport, const char*, kovqvMsg* e, void* c) -> void* {
        kovqvMsg_GetU64Ex(e, "seqno_last_sent", static_cast<uint64_t*>(c), 0);
        return nullptr;
      },
      "cm.data", &last);
  int fd = open(acks, O_WRONLY | O_CREAT | O_APPEND, 0600);
  for (int i = 0; i < count; ++i) {
    // The number in the message is meant to equal the sequence number it is sent with. If the
    // ledger ended at 230, the first message carries 230 + 1 + 0 = 231. The parent test compares
    // the two.
    int n = static_cast<int>(last) + 1 + i;
    kovqvMsg* m = makeMsg("cm.data", n);
    // dprintf writes straight to the descriptor with no stdio buffer, so a line already written
    // survives SIGKILL. A kill between the send and this write leaves a message sent but not
    // listed, never one listed without a successful send.
    if (kovqvcmTransport_Send(cm, m) == KOVQV_OK) dprintf(fd, "%d\n", n);
    kovqvMsg_Destroy(m);
  }
  close(fd);
  // Stays up, resending, until it is killed.
  for (;;) pause();
}
// Initializing this constant is what runs the child's code, before the test framework gets to run
// a test.
const int cmSenderHook = runCmSenderIfAsked();

// A listener process: KOVQV_TEST_CM_LISTENER="<daemon> <name> <file> <explicit>"
// appends the number of each certified message on "cm.live" to the file. With
// explicit confirmation it detaches each message and confirms it a little later, from
// another thread.
int runCmListenerIfAsked() {
  const char* args = std::getenv("KOVQV_TEST_CM_LISTENER");
  if (!args) return 0;
  char daemon[256], name[64], file[512];
  int explicitConfirm = 0;
  if (std::sscanf(args, "%255s %63s %511s %d", daemon, name, file, &explicitConfirm) != 4) _exit(2);
  if (kovqv_Open() != KOVQV_OK) _exit(3);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "cm", nullptr, daemon) != KOVQV_OK) _exit(4);
  kovqvcmTransport cm = 0;
  if (kovqvcmTransport_Create(&cm, t, name, 0, nullptr, 0, nullptr) != KOVQV_OK) _exit(5);
  // These are static so that the callback can use them without capturing: only a lambda with no
  // captures converts to the plain function pointer a C callback takes.
  static int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
  static std::mutex mu;
  static std::vector<kovqvMsg*> kept;
  static bool keep = explicitConfirm != 0;
  kovqvQueue q = 0;
  kovqvQueue_Create(&q);
  kovqvEvent e = 0;
  if (kovqvcmEvent_CreateListener(
          &e, q,
          [](kovqvEvent, kovqvMsg* m, void*) {
            uint64_t seq = 0;
            if (kovqvMsg_GetCMSequence(m, &seq) != KOVQV_OK) return;
            // Written before the message can be confirmed. A kill between the two makes the number
            // appear again in the next life instead of going missing.
            dprintf(fd, "%d\n", fieldN(m));
            std::lock_guard<std::mutex> lk(mu);
            // A detached message outlives the callback and belongs to this code, which destroys it
            // after confirming it in the loop below.
            if (keep && kovqvMsg_Detach(m) == KOVQV_OK) kept.push_back(m);
          },
          cm, "cm.live", nullptr) != KOVQV_OK)
    _exit(6);
  // Set before the dispatcher exists, so no callback can run while the listener still confirms on
  // return.
  if (keep) kovqvcmEvent_SetExplicitConfirm(e);
  kovqvDispatcher d = 0;
  kovqvDispatcher_CreateEx(&d, q, 0.1);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The lock is shared with the callback on the dispatcher's thread. Confirming and clearing
    // under one hold means that no message is added in between and then dropped unconfirmed by the
    // clear.
    std::lock_guard<std::mutex> lk(mu);
    for (kovqvMsg* m : kept) {
      kovqvcmEvent_ConfirmMsg(e, m);
      kovqvMsg_Destroy(m);
    }
    kept.clear();
  }
}
const int cmListenerHook = runCmListenerIfAsked();

// A process that tries to take up a ledger: KOVQV_TEST_CM_LEDGER="<file>"; exits with
// the status of the creation.
int runLedgerOpenIfAsked() {
  const char* file = std::getenv("KOVQV_TEST_CM_LEDGER");
  if (!file) return 0;
  // 100 and 101 mark a failure before the creation was tried. Otherwise the status itself becomes
  // the exit code, of which the parent sees only the low eight bits.
  if (kovqv_Open() != KOVQV_OK) _exit(100);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "cm", nullptr, "inproc") != KOVQV_OK) _exit(101);
  kovqvcmTransport cm = 0;
  _exit(kovqvcmTransport_Create(&cm, t, "S", 0, file, 0, nullptr));
}
const int ledgerOpenHook = runLedgerOpenIfAsked();


// What a certified listener received: per sender, the numbers in order, with the
// sequence numbers they came with.
struct CmCollect {
  // cb holds this for all its work on the fields, so got, seqs and senders grow together and the
  // same index in each means the same message.
  std::mutex mu;
  std::vector<int32_t> got;
  std::vector<uint64_t> seqs;
  std::vector<std::string> senders;
  // Messages that came without a certified sequence number; they are counted and not entered in
  // the vectors.
  int plain = 0;
  // Set before the listener is created. cb then takes each certified message over, so that a test
  // can confirm it later and in an order it chooses.
  bool detach = false;
  // Owned by the collector and destroyed with it. kept[i] goes with got[i] as long as every detach
  // succeeds.
  std::vector<kovqvMsg*> kept;
  // The closure is the collector itself, which therefore has to live until its event has been
  // destroyed.
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<CmCollect*>(c);
    uint64_t seq = 0;
    const char* sender = nullptr;
    std::lock_guard<std::mutex> lk(x->mu);
    if (kovqvMsg_GetCMSequence(m, &seq) != KOVQV_OK) {
      x->plain++;
      return;
    }
    kovqvMsg_GetCMSender(m, &sender);
    x->got.push_back(fieldN(m));
    x->seqs.push_back(seq);
    // A std::string can't be built from a null pointer, so a missing sender is recorded as an
    // empty string.
    x->senders.push_back(sender ? sender : "");
    if (x->detach && kovqvMsg_Detach(m) == KOVQV_OK) x->kept.push_back(m);
  }
  size_t size() {
    std::lock_guard<std::mutex> lk(mu);
    return got.size();
  }
  ~CmCollect() {
    for (kovqvMsg* m : kept) kovqvMsg_Destroy(m);
  }
};

// Both ends are included: range(3, 6) gives 3, 4, 5, 6. It is empty when from is greater than to.
std::vector<int32_t> range(int from, int to) {
  std::vector<int32_t> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Sends one message and destroys it whatever the status. The sequence number is read back from the
// message after the send, which is when it has one.
kovqv_status cmSend(kovqvcmTransport cm, const char* subject, int32_t n, uint64_t* seq = nullptr) {
  kovqvMsg* m = makeMsg(subject, n);
  kovqv_status s = kovqvcmTransport_Send(cm, m);
  if (seq) kovqvMsg_GetCMSequence(m, seq);
  kovqvMsg_Destroy(m);
  return s;
}

// One subject's ledger entry, copied out of the review message so that tests can look at it after
// the callback. confirmed maps a listener's name to the last sequence number it has confirmed.
struct LedgerView {
  uint64_t lastSent = 0;
  uint32_t totalMsgs = 0, totalSize = 0;
  std::map<std::string, uint64_t> confirmed;
};

// Collects the entries of the matching subjects, keyed by subject. Callers index the result with
// [], which creates a zeroed view for a subject that isn't there, and a 0 for an unknown listener.
// A check for totalMsgs == 0 or confirmed == 0 therefore also passes when the entry is absent;
// confirmed.empty() does tell the cases apart.
std::map<std::string, LedgerView> review(kovqvcmTransport cm, const char* subject = ">") {
  std::map<std::string, LedgerView> out;
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_ReviewLedger(
                          cm,
                          [](kovqvcmTransport, const char* s, kovqvMsg* e, void* c) -> void* {
                            LedgerView v;
                            kovqvMsg_GetU64Ex(e, "seqno_last_sent", &v.lastSent, 0);
                            kovqvMsg_GetU32Ex(e, "total_msgs", &v.totalMsgs, 0);
                            kovqvMsg_GetU32Ex(e, "total_size", &v.totalSize, 0);
                            unsigned n = 0;
                            kovqvMsg_GetNumFields(e, &n);
                            // An entry holds one field called "listener" per listener, each a
                            // nested message. Because the name repeats, the fields are walked by
                            // index instead of being looked up by name.
                            for (unsigned i = 0; i < n; ++i) {
                              kovqvMsgField f;
                              if (kovqvMsg_GetFieldByIndex(e, &f, i) != KOVQV_OK || !f.name ||
                                  std::strcmp(f.name, "listener") != 0)
                                continue;
                              const char* name = nullptr;
                              uint64_t last = 0;
                              kovqvMsg_GetStringEx(f.data.msg, "name", &name, 0);
                              kovqvMsg_GetU64Ex(f.data.msg, "last_confirmed", &last, 0);
                              v.confirmed[name] = last;
                            }
                            (*static_cast<std::map<std::string, LedgerView>*>(c))[s] = v;
                            return nullptr;
                          },
                          subject, &out));
  return out;
}

// Each test gets one in-process transport and one queue, shared by its certified transports.
// Listener callbacks run only while the test dispatches that queue, or once it has created a
// dispatcher for it.
class KovqvCm : public OpenBus {
 protected:
  void SetUp() override {
    OpenBus::SetUp();
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "cmtest", nullptr, "inproc"));
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  }
  // A null ledger means no file, and old asks senders for messages kept from before the listener
  // appeared. A failed creation is reported but doesn't stop the test; the handle returned is then
  // 0.
  kovqvcmTransport cmNamed(const char* name, const char* ledger = nullptr, kovqv_bool old = 0) {
    kovqvcmTransport cm = 0;
    EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Create(&cm, t, name, old, ledger, 0, nullptr)) << kovqv_GetLastErrorDetail();
    return cm;
  }
  kovqvTransport t = 0;
  kovqvQueue q = 0;
  TempDir dir;
};

TEST_F(KovqvCm, TwoNamedListenersGetEveryMessageOnceInOrderAndPlainOnesAsPlain) {
  kovqvcmTransport sender = cmNamed("S"), a = cmNamed("A"), b = cmNamed("B");
  CmCollect ca, cb;
  kovqvEvent ea = 0, eb = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&ea, q, CmCollect::cb, a, "d.x", &ca));
  // B listens through a wildcard and A on the exact subject; the certified numbering and
  // confirmation must work for both.
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&eb, q, CmCollect::cb, b, "d.>", &cb));
  std::vector<uint64_t> sent;
  for (int i = 1; i <= 300; ++i) {
    uint64_t seq = 0;
    ASSERT_EQ(KOVQV_OK, cmSend(sender, "d.x", i, &seq));
    sent.push_back(seq);
  }
  EXPECT_EQ(1u, sent.front());
  EXPECT_EQ(300u, sent.back());
  // Sent on the transport beneath, so it carries no sequence number and must reach both listeners
  // without being taken for a certified message.
  ASSERT_EQ(KOVQV_OK, sendN(t, "d.x", -1));  // plain
  ASSERT_TRUE(dispatchUntil(q, [&] { return ca.size() >= 300 && cb.size() >= 300 && ca.plain && cb.plain; }));
  // A moment more: nothing further (no duplicates) may come.
  dispatchUntil(q, [] { return false; }, 0.5);
  EXPECT_EQ(range(1, 300), ca.got);
  EXPECT_EQ(range(1, 300), cb.got);
  EXPECT_EQ("S", ca.senders.front());
  EXPECT_EQ(sent, ca.seqs);
  // Both confirmed everything; nothing is kept.
  dispatchUntil(q, [&] { return review(sender)["d.x"].confirmed["B"] == 300; }, 3);
  auto v = review(sender)["d.x"];
  EXPECT_EQ(300u, v.lastSent);
  EXPECT_EQ(300u, v.confirmed["A"]);
  EXPECT_EQ(300u, v.confirmed["B"]);
  EXPECT_EQ(0u, v.totalMsgs);
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(ea, 1, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(eb, 1, nullptr));
  for (auto cm : {sender, a, b}) EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(cm));
}

TEST_F(KovqvCm, AListenerBackUnderItsNameGetsWhatItHadNotConfirmed) {
  kovqvcmTransport sender = cmNamed("S");
  // L is registered before it exists, so the five messages sent next are kept for it and its
  // confirmed number starts at 0.
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "L", "r.x"));
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(KOVQV_OK, cmSend(sender, "r.x", i));
  auto v = review(sender)["r.x"];
  EXPECT_EQ(5u, v.totalMsgs);
  EXPECT_GT(v.totalSize, 0u);
  EXPECT_EQ(0u, v.confirmed["L"]);
  {
    // Receives all five, confirms only what the callback returns from: with explicit
    // confirmation nothing, then the first two after detaching.
    kovqvcmTransport l = cmNamed("L");
    CmCollect c;
    c.detach = true;
    kovqvEvent e = 0;
    ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e, q, CmCollect::cb, l, "r.x", &c));
    ASSERT_EQ(KOVQV_OK, kovqvcmEvent_SetExplicitConfirm(e));
    ASSERT_TRUE(dispatchUntil(q, [&] { return c.size() >= 5; }));
    EXPECT_EQ(range(1, 5), c.got);
    ASSERT_EQ(KOVQV_OK, kovqvcmEvent_ConfirmMsg(e, c.kept[0]));
    ASSERT_EQ(KOVQV_OK, kovqvcmEvent_ConfirmMsg(e, c.kept[1]));
    kovqvMsg* plain = makeMsg("r.x", 0);
    // A message that didn't arrive certified has no sequence number to confirm.
    EXPECT_EQ(KOVQV_NOT_FOUND, kovqvcmEvent_ConfirmMsg(e, plain));
    kovqvMsg_Destroy(plain);
    // The sender must have taken in both confirmations before L goes away; otherwise it would send
    // 1 and 2 again and the later check for 3 to 6 would fail.
    ASSERT_TRUE(dispatchUntil(q, [&] { return review(sender)["r.x"].confirmed["L"] == 2; }));
    // Gone without cancelling, as a listener whose process ends.
    EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e, 0, nullptr));
    EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(l));
  }
  ASSERT_EQ(KOVQV_OK, cmSend(sender, "r.x", 6));
  kovqvcmTransport l = cmNamed("L");
  CmCollect c;
  kovqvEvent e = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e, q, CmCollect::cb, l, "r.x", &c));
  // Four are due: 3, 4 and 5, received earlier but not confirmed, and 6, sent while L was away.
  ASSERT_TRUE(dispatchUntil(q, [&] { return c.size() >= 4; }));
  dispatchUntil(q, [] { return false; }, 0.3);
  EXPECT_EQ(range(3, 6), c.got);
  // This listener did not ask for explicit confirmation, so returning from the callback confirms,
  // and the sender can let go of all four.
  ASSERT_TRUE(dispatchUntil(q, [&] { return review(sender)["r.x"].totalMsgs == 0; }));
  // Cancelled: the sender keeps nothing more for it.
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e, 1, nullptr));
  ASSERT_TRUE(dispatchUntil(q, [&] { return review(sender)["r.x"].confirmed.empty(); }));
  ASSERT_EQ(KOVQV_OK, cmSend(sender, "r.x", 7));
  // L was the only listener registered for the subject, so message 7 has nobody to be kept for.
  EXPECT_EQ(0u, review(sender)["r.x"].totalMsgs);
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(l));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
}

TEST_F(KovqvCm, ASenderBackFromItsLedgerContinuesAndResends) {
  std::string ledger = dir.path + "/s.ledger";
  kovqvcmTransport sender = cmNamed("S", ledger.c_str());
  struct stat st {};
  // The file is there as soon as the transport is created, before anything is sent, and only its
  // owner may read or write it.
  ASSERT_EQ(0, stat(ledger.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // In use: refused with the ledger status, by this process as by another.
  kovqvcmTransport second = 0;
  EXPECT_EQ(KOVQV_LEDGER_IO, kovqvcmTransport_Create(&second, t, "S", 0, ledger.c_str(), 0, nullptr));
  EXPECT_NE(std::string::npos, std::string(kovqv_GetLastErrorDetail()).find("in use"));
  EXPECT_EQ(KOVQV_LEDGER_IO, runSelfWith("KOVQV_TEST_CM_LEDGER", ledger));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "L", "l.x"));
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(KOVQV_OK, cmSend(sender, "l.x", i));
  // No listener is registered for this subject, yet its last sequence number has to survive the
  // restart, as the check of l.other further down shows.
  ASSERT_EQ(KOVQV_OK, cmSend(sender, "l.other", 100));
  // Destroyed after the transport beneath it, as a session's teardown does.
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "cmtest", nullptr, "inproc"));

  // A record torn at the end (a crash while appending) is cut off.
  {
    std::ofstream f(ledger, std::ios::app | std::ios::binary);
    // The length is passed because the bytes begin with zeros and would otherwise read as an empty
    // string. Six bytes are less than the eight of length and checksum that start a record, so
    // this can't be taken for one.
    f.write("\x00\x00\x01\x00\xde\xad", 6);
  }
  sender = cmNamed("S", ledger.c_str());
  auto v = review(sender);
  EXPECT_EQ(4u, v["l.x"].lastSent);
  EXPECT_EQ(4u, v["l.x"].totalMsgs);
  EXPECT_EQ(1u, v["l.other"].lastSent);
  EXPECT_EQ(1u, review(sender, "l.other").size());
  // Numbering goes on from the ledger: 4 was the last sent on the subject, so this one must get 5,
  // not 1.
  uint64_t seq = 0;
  ASSERT_EQ(KOVQV_OK, cmSend(sender, "l.x", 5, &seq));
  EXPECT_EQ(5u, seq);
  kovqvcmTransport l = cmNamed("L");
  CmCollect c;
  kovqvEvent e = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e, q, CmCollect::cb, l, "l.x", &c));
  ASSERT_TRUE(dispatchUntil(q, [&] { return c.size() >= 5; }));
  EXPECT_EQ(range(1, 5), c.got);
  ASSERT_TRUE(dispatchUntil(q, [&] { return review(sender)["l.x"].confirmed["L"] == 5; }));
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e, 0, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(l));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
  // Once the sender is destroyed the ledger is no longer in use, and another process can take it
  // up.
  EXPECT_EQ(KOVQV_OK, runSelfWith("KOVQV_TEST_CM_LEDGER", ledger));
}

TEST_F(KovqvCm, RequestOldReplaysWhatTheSenderStillKeepsAndTimeLimitsDropIt) {
  kovqvcmTransport sender = cmNamed("S");
  // Other never runs. It is registered only so that the sender has a reason to keep the messages.
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "Other", "o.x"));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_SetDefaultCMTimeLimit(sender, 0));
  ASSERT_EQ(KOVQV_OK, cmSend(sender, "o.x", 1));
  kovqvMsg* m = makeMsg("o.x", 2);
  // The limit is 0.2 seconds and the test sleeps for half a second before Late appears, so message
  // 2 has expired by then. Message 1, sent under the default of 0, is still kept.
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SetCMTimeLimit(m, 0.2));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Send(sender, m));
  kovqvMsg_Destroy(m);
  EXPECT_EQ(2u, review(sender)["o.x"].totalMsgs);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kovqvcmTransport late = cmNamed("Late", nullptr, 1);
  CmCollect c;
  kovqvEvent e = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e, q, CmCollect::cb, late, "o.x", &c));
  ASSERT_TRUE(dispatchUntil(q, [&] { return c.size() >= 1; }));
  dispatchUntil(q, [] { return false; }, 0.3);
  EXPECT_EQ(std::vector<int32_t>{1}, c.got);
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e, 1, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(late));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
}

TEST_F(KovqvCm, AMessageWhoseTimeRanOutNoLongerHoldsItsListenerBack) {
  kovqvcmTransport sender = cmNamed("S"), l = cmNamed("L");
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "L", "e.x"));
  kovqvMsg* m = makeMsg("e.x", 1);
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SetCMTimeLimit(m, 0.3));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Send(sender, m));
  kovqvMsg_Destroy(m);
  ASSERT_EQ(KOVQV_OK, cmSend(sender, "e.x", 2));
  // The listener confirms the second only.
  CmCollect c;
  c.detach = true;
  kovqvEvent e = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e, q, CmCollect::cb, l, "e.x", &c));
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_SetExplicitConfirm(e));
  ASSERT_TRUE(dispatchUntil(q, [&] { return c.size() >= 2; }));
  // Confirms sequence 2 and leaves 1 open. The sender drops message 2, so one message remains, but
  // the listener's confirmed number stays at 0 because it only moves over an unbroken run. When
  // message 1 expires the gap closes and the number goes from 0 straight to 2. The 0.3 second
  // limit has to leave time for delivery and for the two reviews below.
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_ConfirmMsg(e, c.kept[1]));
  ASSERT_TRUE(dispatchUntil(q, [&] { return review(sender)["e.x"].totalMsgs == 1; }));
  EXPECT_EQ(0u, review(sender)["e.x"].confirmed["L"]);
  // Once the first has expired, nothing holds the listener's count back.
  ASSERT_TRUE(dispatchUntil(q, [&] { return review(sender)["e.x"].confirmed["L"] == 2; }));
  EXPECT_EQ(0u, review(sender)["e.x"].totalMsgs);
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e, 0, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(l));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
}

TEST_F(KovqvCm, BadArgumentsAreRefused) {
  kovqvcmTransport cm = 0;
  // An empty name is refused together with a ledger file, while the same empty name without one is
  // accepted below.
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvcmTransport_Create(&cm, t, "", 0, (dir.path + "/x").c_str(), 0, nullptr));
  EXPECT_EQ(KOVQV_INVALID_TRANSPORT, kovqvcmTransport_Create(&cm, 99999, "S", 0, nullptr, 0, nullptr));
  EXPECT_EQ(KOVQV_INVALID_HANDLE, kovqvcmTransport_Destroy(12345));
  cm = cmNamed("");  // transient
  kovqvMsg* m = makeMsg("a.*", 1);
  EXPECT_EQ(KOVQV_INVALID_SUBJECT, kovqvcmTransport_Send(cm, m));
  uint64_t seq = 0;
  // The refused send must not have given the message a sequence number.
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvMsg_GetCMSequence(m, &seq));
  kovqvMsg_Destroy(m);
  // A listener may subscribe with a wildcard, but one registered in advance needs an exact
  // subject, since the ledger is kept per subject.
  EXPECT_EQ(KOVQV_INVALID_SUBJECT, kovqvcmTransport_AddListener(cm, "L", "a.>"));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvcmTransport_AddListener(cm, "", "a.b"));
  kovqvEvent e = 0;
  EXPECT_EQ(KOVQV_INVALID_SUBJECT, kovqvcmEvent_CreateListener(&e, q, CmCollect::cb, cm, "a..b", nullptr));
  EXPECT_EQ(KOVQV_INVALID_EVENT, kovqvcmEvent_DestroyEx(4242, 0, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(cm));
  EXPECT_EQ(KOVQV_INVALID_HANDLE, kovqvcmTransport_Destroy(cm));
}

TEST_F(KovqvCm, CertifiedRequestGetsItsReply) {
  kovqvcmTransport sender = cmNamed("S"), server = cmNamed("Srv");
  // Carries the plain transport to the callback, which can't capture it. The reply goes out
  // uncertified on that transport.
  struct Ctx {
    kovqvTransport t;
  } ctx{t};
  kovqvEvent e = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(
                          &e, q,
                          [](kovqvEvent, kovqvMsg* m, void* c) {
                            const char* reply = nullptr;
                            kovqvMsg_GetReplySubject(m, &reply);
                            kovqvMsg* r = makeMsg(reply, fieldN(m) * 2);
                            kovqvTransport_Send(static_cast<Ctx*>(c)->t, r);
                            kovqvMsg_Destroy(r);
                          },
                          server, "rq.x", &ctx));
  kovqvDispatcher d = 0;
  // SendRequest blocks the test's thread until the reply comes, so another thread has to run the
  // server's callback.
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, 0.1));
  kovqvMsg* req = makeMsg("rq.x", 21);
  kovqvMsg* reply = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_SendRequest(sender, req, &reply, 5.0));
  EXPECT_EQ(42, fieldN(reply));
  uint64_t seq = 0;
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetCMSequence(req, &seq));
  EXPECT_EQ(1u, seq);
  kovqvMsg_Destroy(reply);
  kovqvMsg_Destroy(req);
  // The dispatcher goes first, so that no callback is running when the event and then the
  // transports are destroyed.
  EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e, 1, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(server));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
}

TEST(KovqvCmLedgerReader, TornAndDamagedTailsEndTheLedger) {
  kovqvMsg* r = makeMsg(nullptr, 7);
  std::vector<uint8_t> body;
  ASSERT_EQ(KOVQV_OK, kovqv_internal::encodeMessage(r, body));
  kovqvMsg_Destroy(r);
  // Builds a record as the ledger stores it: four bytes of length, four of checksum, both highest
  // byte first, then the body. The shifts run 24, 16, 8, 0, so a length of 300 becomes 0, 0, 1,
  // 44. The checksum is a parameter so that a wrong one can be framed as well.
  auto framed = [&](uint32_t crc) {
    std::vector<uint8_t> out;
    uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (24 - 8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  const uint32_t good = kovqv_internal::crc32(body.data(), body.size());
  std::vector<uint8_t> head = {'K', 'V', 'L', '1'};
  auto rec = framed(good);
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
    // How many whole records the tail adds to the valid one that precedes it in each case.
    size_t records;
  };
  std::vector<uint8_t> two = rec;
  two.insert(two.end(), rec.begin(), rec.end());
  std::vector<uint8_t> torn(rec.begin(), rec.end() - 1);
  // One flipped bit in the checksum: the record has its full length, so only the checksum
  // comparison can reject it.
  std::vector<uint8_t> badCrc = framed(good ^ 1);
  std::vector<Case> cases = {
      {"two records", two, 2},
      {"a record cut short", torn, 0},
      {"a damaged record", badCrc, 0},
      {"a short length", {0, 0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = head;
    file.insert(file.end(), rec.begin(), rec.end());
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    std::vector<kovqvMsg*> out;
    size_t end = 0;
    ASSERT_EQ(KOVQV_OK, kovqv_internal::readLedgerRecords(file.data(), file.size(), out, &end)) << c.what;
    EXPECT_EQ(1 + c.records, out.size()) << c.what;
    // end is the offset just past the last intact record, which is where a torn file can be cut.
    // With records of R bytes, the tail of two gives 4 + 3R and each damaged tail gives 4 + R.
    EXPECT_EQ(head.size() + rec.size() * (1 + c.records), end) << c.what;
    for (kovqvMsg* m : out) kovqvMsg_Destroy(m);
  }
  std::vector<kovqvMsg*> out;
  size_t end = 0;
  // Differs from the ledger's opening four bytes in the third only. The size of 8 passed below
  // leaves out the terminating null.
  const uint8_t notLedger[] = "KVM1....";
  EXPECT_EQ(KOVQV_LEDGER_IO, kovqv_internal::readLedgerRecords(notLedger, 8, out, &end));
}

// Over a network daemon, in real processes: a sender with a synchronous ledger killed
// mid-stream and started again; both pre-registered listeners get every message whose
// send returned 0, once and in order.
TEST(KovqvCmNats, ASenderKilledMidStreamLosesNothingItAcknowledged) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  ScopedEnv noInproc("KOVQV_TRANSPORT", nullptr);
  TempDir dir;
  std::string ledger = dir.path + "/sender.ledger", acks = dir.path + "/acks";
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "cm", nullptr, server.url().c_str()));
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvcmTransport l1 = 0, l2 = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Create(&l1, t, "L1", 0, nullptr, 0, nullptr));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Create(&l2, t, "L2", 0, nullptr, 0, nullptr));
  CmCollect c1, c2;
  kovqvEvent e1 = 0, e2 = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e1, q, CmCollect::cb, l1, "cm.data", &c1));
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&e2, q, CmCollect::cb, l2, "cm.data", &c2));

  const std::string args = server.url() + " " + ledger + " " + acks + " ";
  // The count is far above the 200 messages waited for, so the kill is meant to land while the
  // child is still sending.
  pid_t first = spawnSelfWith("KOVQV_TEST_CM_SENDER", args + "100000", true);
  ASSERT_GT(first, 0);
  // Killed while it sends.
  ASSERT_TRUE(dispatchUntil(q, [&] { return c1.size() >= 200; }, 20));
  kill(first, SIGKILL);
  // The first sender must have ended before the second starts, because a ledger still in use is
  // refused.
  waitpid(first, nullptr, 0);
  pid_t second = spawnSelfWith("KOVQV_TEST_CM_SENDER", args + "50", true);
  ASSERT_GT(second, 0);
  std::set<int> acked;
  auto readAcks = [&] {
    acked.clear();
    std::ifstream f(acks);
    int n;
    while (f >> n) acked.insert(n);
  };
  // Asks only that the acknowledged numbers have arrived. More may have come, since the kill can
  // fall after a send and before its line in the file.
  auto allIn = [&](CmCollect& c) {
    std::lock_guard<std::mutex> lk(c.mu);
    std::set<int> got(c.got.begin(), c.got.end());
    for (int n : acked)
      if (!got.count(n)) return false;
    return true;
  };
  bool done = dispatchUntil(
      q,
      [&] {
        readAcks();
        // The second run writes at most 50 numbers, so more than 50 means that some from before
        // the kill are among those checked.
        return acked.size() > 50 && allIn(c1) && allIn(c2);
      },
      30);
  kill(second, SIGKILL);
  waitpid(second, nullptr, 0);
  ASSERT_TRUE(done) << acked.size() << " acknowledged, " << c1.size() << " and " << c2.size() << " received";
  for (CmCollect* c : {&c1, &c2}) {
    std::lock_guard<std::mutex> lk(c->mu);
    // Once each, in order.
    for (size_t i = 1; i < c->got.size(); ++i) ASSERT_LT(c->got[i - 1], c->got[i]) << i;
    // Holds across the restart only if the second sender took both its numbers and its sequence up
    // from the ledger; a sequence starting over at 1 would show here.
    for (size_t i = 0; i < c->got.size(); ++i) EXPECT_EQ(static_cast<uint64_t>(c->got[i]), c->seqs[i]);
  }
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e1, 0, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(e2, 0, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(l1));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(l2));
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

// Over a network daemon, in real processes: two named listeners (one confirming
// explicitly, after detaching) get every message once and in order; the other, killed
// and started again under its name, gets what it had not confirmed.
TEST(KovqvCmNats, ListenerProcessesGetEveryMessageAndOneKilledGetsWhatItMissed) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  ScopedEnv noInproc("KOVQV_TRANSPORT", nullptr);
  TempDir dir;
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "cm", nullptr, server.url().c_str()));
  kovqvcmTransport sender = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Create(&sender, t, "SENDER", 0, nullptr, 0, nullptr));
  // Both names are registered before the processes start, so the first messages are kept for them
  // even if they are sent before either is listening.
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "A", "cm.live"));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "B", "cm.live"));
  const std::string fa = dir.path + "/a", fb = dir.path + "/b";
  pid_t a = spawnSelfWith("KOVQV_TEST_CM_LISTENER", server.url() + " A " + fa + " 0", true);
  pid_t b = spawnSelfWith("KOVQV_TEST_CM_LISTENER", server.url() + " B " + fb + " 1", true);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  auto numbers = [](const std::string& f) {
    std::vector<int> v;
    std::ifstream in(f);
    int n;
    while (in >> n) v.push_back(n);
    return v;
  };
  // Looks for gaps only. Repeats in the file don't matter, as the numbers go through a set.
  auto has = [&](const std::string& f, int upTo) {
    std::set<int> s;
    for (int n : numbers(f)) s.insert(n);
    for (int i = 1; i <= upTo; ++i)
      if (!s.count(i)) return false;
    return true;
  };
  int n = 0;
  for (; n < 200; ++n) ASSERT_EQ(KOVQV_OK, cmSend(sender, "cm.live", n + 1));
  EXPECT_TRUE(waitUntil([&] { return has(fa, n) && has(fb, n); }, 30));
  kill(a, SIGKILL);
  waitpid(a, nullptr, 0);
  // 201 to 400 are sent while A is dead and B is running; n carries on through all three loops.
  for (; n < 400; ++n) ASSERT_EQ(KOVQV_OK, cmSend(sender, "cm.live", n + 1));
  // The listener opens its file for appending, so the numbers from both lives of A end up in one
  // file, one after the other.
  a = spawnSelfWith("KOVQV_TEST_CM_LISTENER", server.url() + " A " + fa + " 0", true);
  ASSERT_GT(a, 0);
  for (; n < 500; ++n) ASSERT_EQ(KOVQV_OK, cmSend(sender, "cm.live", n + 1));
  EXPECT_TRUE(waitUntil([&] { return has(fa, n) && has(fb, n); }, 30));
  // Both confirmed everything: nothing is kept.
  EXPECT_TRUE(waitUntil(
      [&] {
        auto v = review(sender)["cm.live"];
        return v.totalMsgs == 0 && v.confirmed["A"] == 500 && v.confirmed["B"] == 500;
      },
      30));
  std::vector<int> vb = numbers(fb);
  // B was never killed, so its file must hold exactly 1 to 500 with no repeat.
  EXPECT_EQ(range(1, 500), std::vector<int32_t>(vb.begin(), vb.end()));
  // The restarted listener: in order in each life; at most what it had not confirmed
  // when killed comes twice.
  std::vector<int> va = numbers(fa);
  // Counts the places where the numbers fail to rise. A file running 199, 200, 199, 200, 201 has
  // one, at 200 to 199. There is none if everything had been confirmed before the kill.
  size_t restarts = 0;
  for (size_t i = 1; i < va.size(); ++i)
    if (va[i] <= va[i - 1]) ++restarts;
  EXPECT_LE(restarts, 1u);
  kill(a, SIGKILL);
  kill(b, SIGKILL);
  waitpid(a, nullptr, 0);
  waitpid(b, nullptr, 0);
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

}  // namespace
