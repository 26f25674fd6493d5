// Our bus transaction library: transactional sends and confirmations between two
// processes over a nats-server of the test's own, the transaction fields of messages
// in process, and the ODBC companion against SQLite (commit and rollback with a row,
// and a sender killed between the database commit and the bus, or after the bus).
#include "kovqvtx.h"
#include "kovqvtxodbc.h"

#include "platform/kovqv/kovqvNatsTestServer.h"
#include "platform/kovqv/kovqvTransportTestSupport.h"
#include "tx/OdbcTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

bool exists(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0;
}

void touch(const std::string& file) {
  std::ofstream(file) << "x\n";
}

void waitForFile(const std::string& file) {
  while (!exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A bus transport and an open transaction library in a child process; exits on failure.
kovqvtxTransport childTransport(const char* daemon, const char* name, double opTimeout = 5.0) {
  if (kovqvtx_Open() != KOVQVTX_OK) _exit(3);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "tx", nullptr, daemon) != KOVQV_OK) _exit(4);
  kovqvtxTransport tt = 0;
  if (kovqvtxTransport_Create(&tt, t, name, opTimeout) != KOVQVTX_OK) _exit(5);
  return tt;
}

kovqvtx_status sendN(kovqvtxTransport tt, int n, kovqvtxControl control, std::string* id = nullptr) {
  kovqvMsg* m = makeMsg("tx.data", n);
  kovqvtx_status s = kovqvtxTransport_Send(tt, m, control);
  const char* text = nullptr;
  if (id && kovqvMsg_GetTxMessageId(m, &text) == KOVQVTX_OK) *id = text;
  kovqvMsg_Destroy(m);
  return s;
}

// KOVQVTX_TEST_SENDER="<daemon> <folder>": sends within transactions as the two-process
// test drives it through files in the folder, then stays up, as certified delivery
// needs its sender, until it is killed.
int runSenderIfAsked() {
  const char* args = std::getenv("KOVQVTX_TEST_SENDER");
  if (!args) return 0;
  char daemon[256], folder[512];
  if (std::sscanf(args, "%255s %511s", daemon, folder) != 2) _exit(2);
  const std::string dir = folder;
  kovqvtxTransport tt = childTransport(daemon, "SENDER");
  kovqvtxControl c = 0;
  if (kovqvtxControl_Create(&c) != KOVQVTX_OK) _exit(6);
  // Three in one transaction, held until the listener has looked for them.
  if (kovqvtxControl_Begin(c) != KOVQVTX_OK) _exit(7);
  for (int n = 1; n <= 3; ++n) {
    if (sendN(tt, n, c) != KOVQVTX_OK) _exit(8);
  }
  touch(dir + "/held");
  waitForFile(dir + "/go");
  if (kovqvtxControl_Commit(c) != KOVQVTX_OK) _exit(9);
  // One rolled back, one expired.
  kovqvtxControl_Begin(c);
  sendN(tt, 10, c);
  if (kovqvtxControl_Rollback(c) != KOVQVTX_OK) _exit(10);
  kovqvtxControl_SetTxTimeout(c, 0.2);
  kovqvtxControl_Begin(c);
  sendN(tt, 11, c);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::ofstream(dir + "/expired") << kovqvtxControl_Commit(c) << "\n";
  // Without a transaction: at once.
  if (sendN(tt, 99, KOVQVTX_NO_CONTROL) != KOVQVTX_OK) _exit(11);
  for (;;) pause();
}
const int senderHook = runSenderIfAsked();

// KOVQVTX_TEST_ODBC="<daemon> <folder>": a sender over the SQLite database in the
// folder. With KOVQVTX_TEST_KILL set it inserts a row, sends 1 and 2 in one transaction
// (writing their ids to "ids" first) and commits, which kills it; without, it takes up
// what was left by CreateODBC and commits empty transactions until it is killed.
int runOdbcSenderIfAsked() {
  const char* args = std::getenv("KOVQVTX_TEST_ODBC");
  if (!args) return 0;
  char daemon[256], folder[512];
  if (std::sscanf(args, "%255s %511s", daemon, folder) != 2) _exit(2);
  const std::string dir = folder;
  kovqvtxTransport tt = childTransport(daemon, "SENDER");
  txtest::OdbcConnection* db = new txtest::OdbcConnection(dir + "/tx.db");
  kovqvtxControl c = 0;
  if (kovqvtxControl_CreateODBC(&c, db->env, db->dbc, db->stmt, "txids", 0) != KOVQVTX_OK) _exit(6);
  if (std::getenv("KOVQVTX_TEST_KILL")) {
    if (kovqvtxControl_Begin(c) != KOVQVTX_OK) _exit(7);
    if (!db->exec("INSERT INTO orders VALUES (1)")) _exit(8);
    std::string id1, id2;
    if (sendN(tt, 1, c, &id1) != KOVQVTX_OK || sendN(tt, 2, c, &id2) != KOVQVTX_OK) _exit(9);
    std::ofstream(dir + "/ids") << id1 << "\n" << id2 << "\n";
    kovqvtxControl_Commit(c);
    _exit(12);  // the hook should have killed it
  }
  touch(dir + "/recovered");
  // Goes on committing (nothing), as a sender would; the rows of what it sent again go
  // with a commit once they are confirmed.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kovqvtxControl_Begin(c) != KOVQVTX_OK || kovqvtxControl_Commit(c) != KOVQVTX_OK) _exit(13);
  }
}
const int odbcSenderHook = runOdbcSenderIfAsked();

// KOVQVTX_TEST_ODBC_LISTENER="<daemon> <folder>": a listener named LISTENER over the
// SQLite database in the folder, writing the "n" of each message it is handed to
// "delivered". With KOVQVTX_TEST_KILL set it confirms each message but 0 within a
// transaction and commits, which kills it after the database commit; otherwise it
// confirms at once.
// It stays up until it is killed.
struct OdbcListener {
  kovqvtxControl control = 0;
  int fd = -1;
  bool inTransaction = false;
  static void cb(kovqvEvent e, kovqvMsg* m, void* c) {
    auto* l = static_cast<OdbcListener*>(c);
    dprintf(l->fd, "%d\n", fieldN(m));
    if (!l->inTransaction || fieldN(m) == 0) {
      kovqvtxEvent_ConfirmMsg(e, m, KOVQVTX_NO_CONTROL);
      return;
    }
    kovqvtxControl_Begin(l->control);
    kovqvtxEvent_ConfirmMsg(e, m, l->control);
    kovqvtxControl_Commit(l->control);
    _exit(12);  // the hook should have killed it
  }
};

int runOdbcListenerIfAsked() {
  const char* args = std::getenv("KOVQVTX_TEST_ODBC_LISTENER");
  if (!args) return 0;
  char daemon[256], folder[512];
  if (std::sscanf(args, "%255s %511s", daemon, folder) != 2) _exit(2);
  const std::string dir = folder;
  kovqvtxTransport tt = childTransport(daemon, "LISTENER");
  txtest::OdbcConnection* db = new txtest::OdbcConnection(dir + "/tx.db");
  auto* l = new OdbcListener;
  l->inTransaction = std::getenv("KOVQVTX_TEST_KILL") != nullptr;
  l->fd = open((dir + "/delivered").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // What a crash left is taken up before the listener can be handed anything.
  if (kovqvtxControl_CreateODBC(&l->control, db->env, db->dbc, db->stmt, "txids", 0) != KOVQVTX_OK) _exit(6);
  kovqvQueue q = 0;
  kovqvEvent e = 0;
  if (kovqvQueue_Create(&q) != KOVQV_OK ||
      kovqvtxEvent_CreateListener(&e, q, OdbcListener::cb, tt, "tx.data", l) != KOVQVTX_OK) {
    _exit(7);
  }
  touch(dir + "/listening");
  for (;;) kovqvQueue_TimedDispatch(q, -1.0);
}
const int odbcListenerHook = runOdbcListenerIfAsked();

// KOVQVTX_TEST_LOOP="<daemon> <folder>": a sender over the SQLite database in the
// folder that takes up what the last one left, then loops Begin; INSERT n; send n;
// Commit, n going on from the highest row, and appends each n whose Commit returned 0
// to "committed", until it is killed (or kills itself right after a Commit). With
// KOVQVTX_TEST_LOOP_IDLE it only takes up.
int runLoopSenderIfAsked() {
  const char* args = std::getenv("KOVQVTX_TEST_LOOP");
  if (!args) return 0;
  char daemon[256], folder[512];
  if (std::sscanf(args, "%255s %511s", daemon, folder) != 2) _exit(2);
  const std::string dir = folder;
  kovqvtxTransport tt = childTransport(daemon, "SENDER");
  txtest::OdbcConnection* db = new txtest::OdbcConnection(dir + "/tx.db");
  kovqvtxControl c = 0;
  if (kovqvtxControl_CreateODBC(&c, db->env, db->dbc, db->stmt, "txids", 0) != KOVQVTX_OK) _exit(6);
  if (std::getenv("KOVQVTX_TEST_LOOP_IDLE")) {
    touch(dir + "/recovered");
    for (;;) pause();
  }
  const int fd = open((dir + "/committed").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  srand(static_cast<unsigned>(getpid()));
  for (long n = db->count("SELECT COALESCE(MAX(id), 0) FROM orders") + 1;; ++n) {
    if (kovqvtxControl_Begin(c) != KOVQVTX_OK) _exit(7);
    if (!db->exec("INSERT INTO orders VALUES (" + std::to_string(n) + ")")) _exit(8);
    if (sendN(tt, static_cast<int>(n), c) != KOVQVTX_OK) _exit(9);
    if (kovqvtxControl_Commit(c) != KOVQVTX_OK) continue;
    dprintf(fd, "%ld\n", n);
    // Killed now and then right as its Commit returns, where nothing but what Commit
    // promised is left to send the message.
    if (rand() % 4 == 0) kill(getpid(), SIGKILL);
  }
}
const int loopSenderHook = runLoopSenderIfAsked();

// KOVQVTX_TEST_STEPS="<daemon> <folder>": a sender over the SQLite database in the
// folder that commits 0 (so that the listener registers with it), touches "first",
// waits for "go", commits a row with 1 and touches "second"; it stays up until killed.
int runStepSenderIfAsked() {
  const char* args = std::getenv("KOVQVTX_TEST_STEPS");
  if (!args) return 0;
  char daemon[256], folder[512];
  if (std::sscanf(args, "%255s %511s", daemon, folder) != 2) _exit(2);
  const std::string dir = folder;
  kovqvtxTransport tt = childTransport(daemon, "SENDER");
  txtest::OdbcConnection* db = new txtest::OdbcConnection(dir + "/tx.db");
  kovqvtxControl c = 0;
  if (kovqvtxControl_CreateODBC(&c, db->env, db->dbc, db->stmt, "txids", 0) != KOVQVTX_OK) _exit(6);
  if (kovqvtxControl_Begin(c) != KOVQVTX_OK || sendN(tt, 0, c) != KOVQVTX_OK) _exit(7);
  if (kovqvtxControl_Commit(c) != KOVQVTX_OK) _exit(8);
  touch(dir + "/first");
  waitForFile(dir + "/go");
  if (kovqvtxControl_Begin(c) != KOVQVTX_OK || !db->exec("INSERT INTO orders VALUES (1)") ||
      sendN(tt, 1, c) != KOVQVTX_OK) {
    _exit(9);
  }
  if (kovqvtxControl_Commit(c) != KOVQVTX_OK) _exit(10);
  touch(dir + "/second");
  for (;;) pause();
}
const int stepSenderHook = runStepSenderIfAsked();

// KOVQVTX_TEST_OUTAGE="<daemon> <folder> <operation time-out>": a sender over the SQLite
// database in the folder, its link reconnecting every 100 ms and settling for 3 s, that
// touches "ready", waits for "go" (the test has killed the server meanwhile), commits a
// row with 1 sent on a subject no listener is registered for, and writes "<status>
// <ms the Commit took>" to "commit". When Commit returned 0 it kills itself at once,
// leaving nothing but what Commit promised; otherwise it stays up until killed.
int runOutageSenderIfAsked() {
  const char* args = std::getenv("KOVQVTX_TEST_OUTAGE");
  if (!args) return 0;
  char daemon[256], folder[512];
  double opTimeout = 0;
  if (std::sscanf(args, "%255s %511s %lf", daemon, folder, &opTimeout) != 3) _exit(2);
  setenv("KOVQV_RECONNECT_WAIT_MS", "100", 1);
  setenv("KOVQV_RECONNECT_SETTLE_MS", "3000", 1);
  const std::string dir = folder;
  kovqvtxTransport tt = childTransport(daemon, "SENDER", opTimeout);
  txtest::OdbcConnection* db = new txtest::OdbcConnection(dir + "/tx.db");
  kovqvtxControl c = 0;
  if (kovqvtxControl_CreateODBC(&c, db->env, db->dbc, db->stmt, "txids", 0) != KOVQVTX_OK) _exit(6);
  touch(dir + "/ready");
  waitForFile(dir + "/go");
  if (kovqvtxControl_Begin(c) != KOVQVTX_OK || !db->exec("INSERT INTO orders VALUES (1)") ||
      sendN(tt, 1, c) != KOVQVTX_OK) {
    _exit(7);
  }
  const auto began = std::chrono::steady_clock::now();
  const kovqvtx_status s = kovqvtxControl_Commit(c);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  std::ofstream(dir + "/commit.tmp") << s << " " << ms << "\n";
  rename((dir + "/commit.tmp").c_str(), (dir + "/commit").c_str());
  if (s == KOVQVTX_OK) kill(getpid(), SIGKILL);
  for (;;) pause();
}
const int outageSenderHook = runOutageSenderIfAsked();

// What a transactional listener got: "n" and the message id of each, in order.
struct Received {
  std::mutex mu;
  std::vector<int> ns;
  std::vector<std::string> ids;
  kovqvtxControl control = 0;  // confirmations go within it when set
  std::function<void(kovqvEvent, kovqvMsg*)> onMessage;

  static void cb(kovqvEvent e, kovqvMsg* m, void* c) {
    auto* r = static_cast<Received*>(c);
    const char* id = nullptr;
    kovqvMsg_GetTxMessageId(m, &id);
    {
      std::lock_guard<std::mutex> lk(r->mu);
      r->ns.push_back(fieldN(m));
      r->ids.push_back(id ? id : "");
    }
    if (r->onMessage) {
      r->onMessage(e, m);
    } else {
      kovqvtxEvent_ConfirmMsg(e, m, KOVQVTX_NO_CONTROL);
    }
  }
  size_t count(int n) {
    std::lock_guard<std::mutex> lk(mu);
    size_t k = 0;
    for (int x : ns) k += x == n;
    return k;
  }
  std::vector<int> all() {
    std::lock_guard<std::mutex> lk(mu);
    return ns;
  }
};

class Kovqvtx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KOVQVTX_OK, kovqvtx_Open()); }
  void TearDown() override { EXPECT_EQ(KOVQVTX_OK, kovqvtx_Close()); }
};

// A listener of its own name on "tx.data" over `daemon`, with its queue.
struct Listening {
  kovqvTransport transport = 0;
  kovqvtxTransport tx = 0;
  kovqvQueue queue = 0;
  kovqvEvent event = 0;
  Listening(const char* daemon, Received& r, const char* name = "LISTENER") {
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Create(&transport, "tx", nullptr, daemon));
    EXPECT_EQ(KOVQVTX_OK, kovqvtxTransport_Create(&tx, transport, name, 5.0));
    EXPECT_EQ(KOVQV_OK, kovqvQueue_Create(&queue));
    EXPECT_EQ(KOVQVTX_OK, kovqvtxEvent_CreateListener(&event, queue, Received::cb, tx, "tx.data", &r));
  }
  ~Listening() {
    EXPECT_EQ(KOVQVTX_OK, kovqvtxEvent_Destroy(event, 1));
    EXPECT_EQ(KOVQVTX_OK, kovqvtxTransport_Destroy(tx));
    kovqvTransport_Destroy(transport);
    kovqvQueue_DestroyEx(queue, nullptr, nullptr);
  }
};

class Child {
 public:
  // With no name, none yet: start makes it.
  Child(const char* name, const std::string& value) : pid_(name ? spawnSelfWith(name, value, true) : -1) {}
  ~Child() { stop(); }
  void start(const char* name, const std::string& value) {
    stop();
    pid_ = spawnSelfWith(name, value, true);
  }
  bool started() const { return pid_ > 0; }
  // Reaps it once it ends; true when it was killed by SIGKILL.
  bool waitKilled() {
    int st = 0;
    if (waitpid(pid_, &st, 0) != pid_) return false;
    pid_ = -1;
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

std::vector<std::string> lines(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream f(file);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// The numbers of the first column of a query.
std::vector<long> column(txtest::OdbcConnection& db, const std::string& sql) {
  std::vector<long> out;
  if (!SQL_SUCCEEDED(SQLExecDirect(db.stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
    return out;
  }
  while (SQL_SUCCEEDED(SQLFetch(db.stmt))) {
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    if (SQL_SUCCEEDED(SQLGetData(db.stmt, 1, SQL_C_SLONG, &v, 0, &ind))) out.push_back(v);
  }
  SQLFreeStmt(db.stmt, SQL_CLOSE);
  return out;
}

// How many times the sender is killed (about 80 s); KOVQVTX_TEST_KILLS sets another count.
int killCount() {
  const char* v = std::getenv("KOVQVTX_TEST_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 300;
}

}  // namespace

TEST_F(Kovqvtx, TransactionsBetweenTwoProcesses) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  txtest::ScratchFolder folder;
  Received r;
  Listening l(server.url().c_str(), r);
  // The first delivery of 1 is confirmed within a transaction that is rolled back; its
  // second is confirmed within one that commits.
  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Create(&r.control));
  r.onMessage = [&](kovqvEvent e, kovqvMsg* m) {
    if (fieldN(m) != 1) {
      kovqvtxEvent_ConfirmMsg(e, m, KOVQVTX_NO_CONTROL);
      return;
    }
    EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Begin(r.control));
    EXPECT_EQ(KOVQVTX_OK, kovqvtxEvent_ConfirmMsg(e, m, r.control));
    if (r.count(1) == 1) {
      EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Rollback(r.control));
    } else {
      EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Commit(r.control));
    }
  };

  Child sender("KOVQVTX_TEST_SENDER", server.url() + " " + folder.path);
  ASSERT_TRUE(sender.started());
  ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/held"); }, 20));
  dispatchUntil(l.queue, [] { return false; }, 0.5);
  EXPECT_TRUE(r.all().empty()) << "a held message arrived before the commit";
  touch(folder.path + "/go");

  ASSERT_TRUE(dispatchUntil(l.queue, [&] { return r.count(99) == 1; }, 20));
  // Each committed message in order; 1 once more after its confirmation was rolled back
  // (handed over again where the queue then ends: before 3 when 3 had not arrived yet).
  std::vector<int> all = r.all();
  EXPECT_EQ(2, std::count(all.begin(), all.end(), 1)) << ::testing::PrintToString(all);
  const auto first = std::find(all.begin(), all.end(), 1);
  if (first != all.end()) {
    const auto again = std::find(first + 1, all.end(), 1);
    if (again != all.end()) all.erase(again);
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3, 99}), all);
  // Confirmed and committed: a further while brings nothing more (the sender resends
  // what is not confirmed after about a second).
  dispatchUntil(l.queue, [] { return false; }, 2.5);
  EXPECT_EQ(2u, r.count(1));
  EXPECT_EQ(0u, r.count(10));
  EXPECT_EQ(0u, r.count(11));
  ASSERT_TRUE(waitUntil([&] { return !lines(folder.path + "/expired").empty(); }, 10));
  EXPECT_EQ(std::to_string(KOVQVTX_TX_EXPIRED), lines(folder.path + "/expired").front());
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Destroy(r.control));
}

TEST_F(Kovqvtx, MessagesCarryTheirTransactionFieldsAndControlsReportTheirState) {
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "tx", nullptr, "inproc"));
  kovqvtxTransport tt = 0;
  ASSERT_EQ(KOVQVTX_INVALID_ARG, kovqvtxTransport_Create(&tt, t, "", 1.0));
  ASSERT_EQ(KOVQVTX_OK, kovqvtxTransport_Create(&tt, t, "ME", 1.0));
  const char* name = nullptr;
  EXPECT_EQ(KOVQVTX_OK, kovqvtxTransport_GetName(tt, &name));
  EXPECT_STREQ("ME", name);

  kovqvMsg* request = makeMsg("tx.req", 1, "tx.reply");
  ASSERT_EQ(KOVQVTX_OK, kovqvMsg_SetTxTimeLimit(request, 30));
  const char* text = nullptr;
  EXPECT_EQ(KOVQVTX_NOT_TX_MESSAGE, kovqvMsg_GetTxMessageId(request, &text));
  ASSERT_EQ(KOVQVTX_OK, kovqvtxTransport_Send(tt, request, KOVQVTX_NO_CONTROL));
  ASSERT_EQ(KOVQVTX_OK, kovqvMsg_GetTxMessageId(request, &text));
  const std::string requestId = text;
  EXPECT_EQ(KOVQVTX_OK, kovqvMsg_GetTxSender(request, &text));
  EXPECT_STREQ("ME", text);
  double limit = 0;
  EXPECT_EQ(KOVQVTX_OK, kovqvMsg_GetTxTimeLimit(request, &limit));
  EXPECT_EQ(30.0, limit);
  EXPECT_EQ(KOVQVTX_NOT_TX_MESSAGE, kovqvMsg_GetCorrelationId(request, &text));

  kovqvMsg* reply = makeMsg(nullptr, 2);
  kovqvtxControl c = 0;
  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Create(&c));
  EXPECT_EQ(KOVQVTX_NO_TRANSACTION, kovqvtxTransport_SendReply(tt, reply, request, c));
  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Begin(c));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxTransport_SendReply(tt, reply, request, c));
  EXPECT_EQ(KOVQVTX_OK, kovqvMsg_GetCorrelationId(reply, &text));
  EXPECT_EQ(requestId, text);
  EXPECT_EQ(KOVQVTX_OK, kovqvMsg_GetTxMessageId(reply, &text));
  EXPECT_NE(requestId, text);
  EXPECT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(reply, &text));
  EXPECT_STREQ("tx.reply", text);
  // A message that is not a transactional request cannot be answered.
  kovqvMsg* plain = makeMsg("x", 3, "tx.reply");
  EXPECT_EQ(KOVQVTX_NOT_TX_MESSAGE, kovqvtxTransport_SendReply(tt, reply, plain, c));

  const char* txId = nullptr;
  kovqvtx_txstate state = -1;
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_GetTxId(c, &txId));
  const std::string first = txId;
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_GetTxState(c, &state));
  EXPECT_EQ(KOVQVTX_TX_RUNNING, state);
  EXPECT_EQ(KOVQVTX_TX_BUSY, kovqvtxControl_Begin(c));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Rollback(c));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_GetTxState(c, &state));
  EXPECT_EQ(KOVQVTX_TX_IDLE, state);
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_GetTxId(c, &txId));
  EXPECT_STREQ("", txId);
  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Begin(c));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_GetTxId(c, &txId));
  EXPECT_NE(first, txId);  // a fresh id per transaction
  // The transport's default limit applies to a transaction without its own.
  ASSERT_EQ(KOVQVTX_OK, kovqvtxTransport_SetDefaultTxTimeLimit(tt, 0.05));
  ASSERT_EQ(KOVQVTX_OK, kovqvtxTransport_Send(tt, reply, c));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_GetTxState(c, &state));
  EXPECT_EQ(KOVQVTX_TX_IDLE, state);
  EXPECT_EQ(KOVQVTX_TX_EXPIRED, kovqvtxControl_Commit(c));
  EXPECT_EQ(KOVQVTX_NO_TRANSACTION, kovqvtxControl_Commit(c));
  // The null pool's mark means no transaction.
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Begin(KOVQVTX_NULL_POOL_CONTROL));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Commit(KOVQVTX_NULL_POOL_CONTROL));
  EXPECT_EQ(KOVQVTX_INVALID_HANDLE, kovqvtxControl_Begin(12345));

  kovqvMsg_Destroy(plain);
  kovqvMsg_Destroy(reply);
  kovqvMsg_Destroy(request);
  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Destroy(c));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxTransport_Destroy(tt));
  kovqvTransport_Destroy(t);
}

TEST_F(Kovqvtx, AnOdbcTransactionCommitsOrRollsBackTheRowAndTheMessageTogether) {
  txtest::ScratchFolder folder;
  txtest::OdbcConnection db(folder.path + "/tx.db");
  ASSERT_TRUE(db.exec("CREATE TABLE orders (id INTEGER)"));
  Received r;
  Listening l("inproc", r);
  kovqvtxTransport tt = 0;
  ASSERT_EQ(KOVQVTX_OK, kovqvtxTransport_Create(&tt, l.transport, "SENDER", 1.0));
  kovqvtxControl c = 0;
  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_CreateODBC(&c, db.env, db.dbc, db.stmt, "txids", 0));

  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Begin(c));
  ASSERT_TRUE(db.exec("INSERT INTO orders VALUES (1)"));
  ASSERT_EQ(KOVQVTX_OK, sendN(tt, 1, c));
  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Rollback(c));
  dispatchUntil(l.queue, [] { return false; }, 0.3);
  EXPECT_EQ(0, db.count("SELECT COUNT(*) FROM orders"));
  EXPECT_TRUE(r.all().empty());

  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Begin(c));
  ASSERT_TRUE(db.exec("INSERT INTO orders VALUES (2)"));
  ASSERT_EQ(KOVQVTX_OK, sendN(tt, 2, c));
  ASSERT_EQ(KOVQVTX_OK, kovqvtxControl_Commit(c));
  EXPECT_TRUE(dispatchUntil(l.queue, [&] { return r.count(2) == 1; }));
  EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM orders WHERE id = 2"));
  EXPECT_EQ((std::vector<int>{2}), r.all());
  // The rows stay until the listener's confirmation has come back; then they go with
  // the next commit.
  EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM txids WHERE kind = 0"));
  EXPECT_TRUE(waitUntil(
      [&] {
        EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Begin(c));
        EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Commit(c));
        return db.count("SELECT COUNT(*) FROM txids") == 0;
      },
      10));

  EXPECT_EQ(KOVQVTX_OK, kovqvtxControl_Destroy(c));
  EXPECT_EQ(KOVQVTX_OK, kovqvtxTransport_Destroy(tt));
}

// Killed at either point, the sender's next CreateODBC sends what was committed, with
// the same message ids; rows of another live process stay where they are.
TEST_F(Kovqvtx, ACommittedTransactionSurvivesASenderKilledBeforeOrAfterPublishing) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  for (const char* point : {"database", "publication"}) {
    SCOPED_TRACE(point);
    txtest::ScratchFolder folder;
    txtest::OdbcConnection db(folder.path + "/tx.db");
    ASSERT_TRUE(db.exec("CREATE TABLE orders (id INTEGER)"));
    Received r;
    Listening l(server.url().c_str(), r);
    {
      setenv("KOVQVTX_TEST_KILL", point, 1);
      Child first("KOVQVTX_TEST_ODBC", server.url() + " " + folder.path);
      unsetenv("KOVQVTX_TEST_KILL");
      ASSERT_TRUE(first.started());
      ASSERT_TRUE(first.waitKilled());
    }
    const std::vector<std::string> ids = lines(folder.path + "/ids");
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM orders"));
    EXPECT_EQ(2, db.count("SELECT COUNT(*) FROM txids WHERE kind = 0"));
    // What went out before the kill may or may not have reached the listener: its
    // sender died before the listener could register with it.
    const bool published = std::string(point) == "publication";
    if (!published) {
      dispatchUntil(l.queue, [] { return false; }, 0.5);
      EXPECT_TRUE(r.all().empty());
    }
    // A row of a live process (this one) under the same sender name: not to be taken up.
    {
      kovqvMsg* m = makeMsg("tx.data", 77);
      const void* bytes = nullptr;
      uint32_t size = 0;
      ASSERT_EQ(KOVQV_OK, kovqvMsg_GetAsBytes(m, &bytes, &size));
      SQLHSTMT h = SQL_NULL_HSTMT;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db.dbc, &h)));
      SQLINTEGER pid = static_cast<SQLINTEGER>(getpid());
      SQLLEN len = static_cast<SQLLEN>(size);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(
          h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(
                 "INSERT INTO txids (txid, seq, kind, sender, pid, msgid, subject, body)"
                 " VALUES ('live', 0, 0, 'SENDER', ?, 'live-1', 'tx.data', ?)")),
          SQL_NTS)));
      SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &pid, 0, nullptr);
      SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size, 0, const_cast<void*>(bytes),
                       size, &len);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(h)));
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      kovqvMsg_Destroy(m);
    }
    Child second("KOVQVTX_TEST_ODBC", server.url() + " " + folder.path);
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(dispatchUntil(l.queue, [&] { return r.count(1) >= 1 && r.count(2) >= 1; }, 20));
    dispatchUntil(l.queue, [] { return false; }, 1.0);
    {
      std::lock_guard<std::mutex> lk(r.mu);
      for (size_t i = 0; i < r.ns.size(); ++i) {
        ASSERT_TRUE(r.ns[i] == 1 || r.ns[i] == 2) << r.ns[i];
        EXPECT_EQ(ids[r.ns[i] - 1], r.ids[i]);  // the id it had when first committed
      }
    }
    // Exactly once when nothing had gone out; at most once per life when it had.
    for (int n : {1, 2}) {
      EXPECT_GE(r.count(n), 1u) << n;
      EXPECT_LE(r.count(n), published ? 2u : 1u) << n;
    }
    EXPECT_EQ(0u, r.count(77));
    ASSERT_TRUE(waitUntil([&] { return db.count("SELECT COUNT(*) FROM txids WHERE txid <> 'live'") == 0; }, 10));
    EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM txids WHERE txid = 'live'"));
  }
}

// A listener killed between the database commit of its confirmation and the bus is
// sent the message again after it restarts; its CreateODBC knew it was confirmed, so
// it is confirmed without being handed over.
TEST_F(Kovqvtx, AConfirmationCommittedBeforeACrashIsNotDeliveredAgain) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  txtest::ScratchFolder folder;
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "tx", nullptr, server.url().c_str()));
  kovqvtxTransport tt = 0;
  ASSERT_EQ(KOVQVTX_OK, kovqvtxTransport_Create(&tt, t, "SENDER", 5.0));
  const std::string args = server.url() + " " + folder.path;
  {
    setenv("KOVQVTX_TEST_KILL", "database", 1);
    Child first("KOVQVTX_TEST_ODBC_LISTENER", args);
    unsetenv("KOVQVTX_TEST_KILL");
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/listening"); }, 20));
    // A sender keeps a message for the listeners it knows when it sends: 0 makes this
    // one known.
    ASSERT_EQ(KOVQVTX_OK, sendN(tt, 0, KOVQVTX_NO_CONTROL));
    ASSERT_TRUE(waitUntil([&] { return !lines(folder.path + "/delivered").empty(); }, 20));
    ASSERT_EQ(KOVQVTX_OK, sendN(tt, 1, KOVQVTX_NO_CONTROL));
    ASSERT_TRUE(first.waitKilled());
  }
  EXPECT_EQ((std::vector<std::string>{"0", "1"}), lines(folder.path + "/delivered"));
  unlink((folder.path + "/listening").c_str());
  Child second("KOVQVTX_TEST_ODBC_LISTENER", args);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/listening"); }, 20));
  // 1 is sent again as the listener comes back (it was never confirmed on the bus), and
  // before 2; only 2 is handed over.
  ASSERT_EQ(KOVQVTX_OK, sendN(tt, 2, KOVQVTX_NO_CONTROL));
  ASSERT_TRUE(waitUntil([&] { return lines(folder.path + "/delivered").size() >= 3; }, 20));
  waitUntil([] { return false; }, 1.5);
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), lines(folder.path + "/delivered"));
  txtest::OdbcConnection db(folder.path + "/tx.db");
  EXPECT_EQ(0, db.count("SELECT COUNT(*) FROM txids"));
  second.stop();
  EXPECT_EQ(KOVQVTX_OK, kovqvtxTransport_Destroy(tt));
  kovqvTransport_Destroy(t);
}

// A sender killed at random points, over and over, each time followed by a sender that
// takes up what it left: every row committed has its message delivered, no message
// arrives without its row, and every Commit that returned 0 has both. Duplicates are
// allowed and counted.
TEST_F(Kovqvtx, EveryCommittedRowHasItsMessageThroughRepeatedKills) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  txtest::ScratchFolder folder;
  {
    txtest::OdbcConnection db(folder.path + "/tx.db");
    ASSERT_TRUE(db.exec("CREATE TABLE orders (id INTEGER)"));
  }
  Received r;
  Listening l(server.url().c_str(), r);
  std::atomic<bool> done{false};
  std::thread dispatcher([&] {
    while (!done) kovqvQueue_TimedDispatch(l.queue, 0.05);
  });
  const std::string args = server.url() + " " + folder.path;
  const int kills = killCount();
  std::mt19937 random(static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> lifeMs(50, 490);
  int killedAlive = 0;
  for (int i = 0; i < kills; ++i) {
    Child sender("KOVQVTX_TEST_LOOP", args);
    ASSERT_TRUE(sender.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(lifeMs(random)));
    sender.stop();
    ++killedAlive;
  }
  // The last one only takes up what was left, and stays while it is sent again.
  setenv("KOVQVTX_TEST_LOOP_IDLE", "1", 1);
  Child last("KOVQVTX_TEST_LOOP", args);
  unsetenv("KOVQVTX_TEST_LOOP_IDLE");
  ASSERT_TRUE(last.started());
  ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/recovered"); }, 60));

  txtest::OdbcConnection db(folder.path + "/tx.db");
  const std::vector<long> rows = column(db, "SELECT id FROM orders ORDER BY id");
  std::set<long> inDb(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), inDb.size()) << "a row committed twice";
  // A sender that died before its listener's confirmation came loses its epoch: the
  // listener waits some seconds for it before it takes what came.
  waitUntil(
      [&] {
        std::vector<int> got = r.all();
        std::set<long> have(got.begin(), got.end());
        return std::includes(have.begin(), have.end(), inDb.begin(), inDb.end());
      },
      60);
  done = true;
  dispatcher.join();
  std::map<long, int> times;
  for (int n : r.all()) ++times[n];
  std::vector<long> lost, stray;
  for (long n : inDb) {
    if (!times.count(n)) lost.push_back(n);
  }
  int duplicates = 0;
  for (const auto& [n, k] : times) {
    if (!inDb.count(n)) stray.push_back(n);
    duplicates += k - 1;
  }
  std::vector<long> unreported;
  for (const std::string& line : lines(folder.path + "/committed")) {
    const long n = std::atol(line.c_str());
    if (!inDb.count(n) || !times.count(n)) unreported.push_back(n);
  }
  std::printf("%d kills: %zu rows committed, %zu messages delivered (%d duplicates), %zu Commits returned 0\n",
              killedAlive, inDb.size(), times.size(), duplicates, lines(folder.path + "/committed").size());
  EXPECT_GT(inDb.size(), 0u);
  EXPECT_TRUE(lost.empty()) << "rows without their message: " << ::testing::PrintToString(lost);
  EXPECT_TRUE(stray.empty()) << "messages without their row: " << ::testing::PrintToString(stray);
  EXPECT_TRUE(unreported.empty()) << "Commit returned 0 without both: " << ::testing::PrintToString(unreported);
}

// A listener registered with the sender when it committed, but down when the sender
// dies and while the next sender takes up what was left, still gets the message once
// it listens again: the next sender keeps it for that listener.
TEST_F(Kovqvtx, AListenerDownAcrossTheSendersCrashGetsTheMessageWhenItComesBack) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  txtest::ScratchFolder folder;
  {
    txtest::OdbcConnection db(folder.path + "/tx.db");
    ASSERT_TRUE(db.exec("CREATE TABLE orders (id INTEGER)"));
  }
  const std::string args = server.url() + " " + folder.path;
  const std::string delivered = folder.path + "/delivered";
  auto has = [&](const char* n) {
    const std::vector<std::string> got = lines(delivered);
    return std::find(got.begin(), got.end(), n) != got.end();
  };
  Child listener("KOVQVTX_TEST_ODBC_LISTENER", args);
  ASSERT_TRUE(listener.started());
  ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/listening"); }, 20));
  Child first("KOVQVTX_TEST_STEPS", args);
  ASSERT_TRUE(first.started());
  // 0 went out before the sender knew the listener; its registration follows at once.
  ASSERT_TRUE(waitUntil([&] { return has("0"); }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  listener.stop();
  unlink((folder.path + "/listening").c_str());
  touch(folder.path + "/go");
  ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/second"); }, 20));
  first.stop();

  Child second("KOVQVTX_TEST_ODBC", args);  // takes up what the first left, then idles
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/recovered"); }, 30));
  EXPECT_FALSE(has("1"));
  Child again("KOVQVTX_TEST_ODBC_LISTENER", args);
  ASSERT_TRUE(again.started());
  EXPECT_TRUE(waitUntil([&] { return has("1"); }, 20)) << "the message committed while its listener was down is lost";
}

// A message sent on a subject no listener is registered for is kept nowhere once its
// transaction commits, so Commit returns 0 only once it has reached the daemon, and
// waits for that at most the transport's operation time-out. Both across an outage:
// the server back within the time-out, while the sender's link still holds what was
// sent for its settle time (the sender kills itself as Commit returns, and a plain
// listener gets the message all the same), and the server still down when the
// time-out is over (Commit fails in time; the row stays, and the next sender's
// CreateODBC sends the message).
TEST_F(Kovqvtx, ACommitAcrossAnOutageWaitsForTheDaemonWithinTheOperationTimeOut) {
  struct Case {
    const char* what;
    bool serverBack;
    double opTimeout;
  } cases[] = {{"server back within the time-out", true, 20.0}, {"server down past the time-out", false, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NatsTestServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    txtest::ScratchFolder folder;
    {
      txtest::OdbcConnection db(folder.path + "/tx.db");
      ASSERT_TRUE(db.exec("CREATE TABLE orders (id INTEGER)"));
    }
    char timeout[32];
    std::snprintf(timeout, sizeof timeout, "%g", c.opTimeout);
    Child sender("KOVQVTX_TEST_OUTAGE", server.url() + " " + folder.path + " " + timeout);
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/ready"); }, 20));
    server.stop(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the sender's link finds it lost
    if (c.serverBack) {
      ASSERT_TRUE(server.restart()) << server.error();
    }
    // A plain listener, which no sender knows of.
    Collect got;
    kovqvTransport lt = 0;
    kovqvQueue q = 0;
    kovqvEvent le = 0;
    auto listen = [&] {
      ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&lt, "tx", nullptr, server.url().c_str()));
      ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
      ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&le, q, Collect::cb, lt, "tx.data", &got));
    };
    if (c.serverBack) listen();
    touch(folder.path + "/go");
    ASSERT_TRUE(waitUntil([&] { return exists(folder.path + "/commit"); }, c.opTimeout + 30));
    int status = -1;
    long long ms = -1;
    {
      std::ifstream f(folder.path + "/commit");
      f >> status >> ms;
    }
    auto dispatchUntil = [&](auto done, double seconds) {
      return waitUntil(
          [&] {
            kovqvQueue_TimedDispatch(q, 0.01);
            return done();
          },
          seconds);
    };
    Child next(nullptr, "");
    if (c.serverBack) {
      EXPECT_EQ(KOVQVTX_OK, status);
      EXPECT_TRUE(sender.waitKilled());
      // From the sender that committed, not from one taking up what it left.
      EXPECT_TRUE(dispatchUntil([&] { return got.size() >= 1; }, 10)) << "Commit returned 0 for a message lost";
    } else {
      EXPECT_NE(KOVQVTX_OK, status);
      EXPECT_GE(ms, 900);
      EXPECT_LT(ms, 1000 * c.opTimeout + 3000) << "the operation time-out did not bound the wait";
      sender.stop();
      ASSERT_TRUE(server.restart()) << server.error();
      listen();
      next.start("KOVQVTX_TEST_ODBC", server.url() + " " + folder.path);  // takes up what is left
      ASSERT_TRUE(next.started());
      EXPECT_TRUE(dispatchUntil([&] { return got.size() >= 1; }, 30)) << "the committed row's message never came";
    }
    dispatchUntil([] { return false; }, 0.3);
    {
      std::lock_guard<std::mutex> lk(got.mu);
      for (int n : got.got) EXPECT_EQ(1, n);
    }
    next.stop();
    kovqvEvent_DestroyEx(le, nullptr);
    kovqvTransport_Destroy(lt);
    kovqvQueue_DestroyEx(q, nullptr, nullptr);
  }
}
