// Transactional endpoints of adapters in separate processes over a nats-server of the
// test's own: a publisher's transactions seen by a subscriber, a subscriber that did not
// confirm and comes back, and a subscriber that writes a row and confirms in one ODBC
// transaction against SQLite (a failure before the commit, and SIGKILL right after the
// database commit).
//
// The processes are this program started again with ZEPHRIN_TX_CHILD="<role> <daemon>
// <folder>"; the roles talk to the test through files in the folder.
#include "tx/TxBusSupport.h"

#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"
#include "transport/MPublisher.h"
#include "transport/MSubscriber.h"
#include "tx/MTxControlPool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using txtest::numbered;
using txtest::numberOf;
using txtest::TxListener;
using txtest::txSpec;

namespace {

const char* const kSubject = "tx.orders";

bool exists(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0;
}

void touch(const std::string& file) { std::ofstream(file) << "x\n"; }

std::vector<int> numbersIn(const std::string& file) {
  std::vector<int> out;
  std::ifstream in(file);
  for (int n; in >> n;) out.push_back(n);
  return out;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A started application in a child process with a transactional session on the daemon.
struct ChildBus {
  ChildBus(const std::string& daemon, const char* txName) {
    session = new MQvSession(started.app(), "bus", "", "", daemon.c_str());
    session->enableTx(txName, 0);
  }
  [[noreturn]] void serveForever() {
    for (;;) session->nextEvent(100);
  }
  txtest::StartedApp started;
  MQvSession* session;
};

// Publishes as the first test drives it: three messages in a transaction held until
// "go", one rolled back, one without an id, one more after a time limit of 2500 ms, and
// the published counts around a send with an id of the null pool into "counts".
void runPublisher(const std::string& daemon, const std::string& dir) {
  ChildBus bus(daemon, "PUB");
  MPublisher* out = new MPublisher(bus.started.app()->getComponentRegistry(), "out", txSpec("bus", kSubject, 4000));
  MTxControlPool* pool = new MTxControlPool(bus.started.app(), "pool", 2u);
  MTxControlPool* none = new MTxControlPool(bus.started.app(), "none");
  MTxControlId id = pool->begin(0);
  for (int n = 1; n <= 3; ++n) {
    MTree tree = numbered(n);
    out->send(tree, &id);
  }
  touch(dir + "/held");
  while (!exists(dir + "/go")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pool->commit(id);
  id = pool->begin(0);
  MTree dropped = numbered(4);
  out->send(dropped, &id);
  pool->rollback(id);
  MTree now = numbered(5);
  out->send(now);
  out->setTxTimeLimit(2500);
  MTree limited = numbered(6);
  out->send(limited);
  const int before = out->getNumMessagesPublished();
  MTxControlId plain = none->begin(0);
  MTree direct = numbered(7);
  out->send(direct, &plain);
  std::ofstream(dir + "/counts") << before << " " << out->getNumMessagesPublished() << "\n";
  bus.serveForever();
}

// Writes the "n" of each message it is handed to "delivered". "noconfirm" never
// confirms; "confirm" confirms automatically; "odbc" inserts the row of "n" into the
// SQLite database "orders.db" and confirms in one transaction of an ODBC pool, rolling
// the first delivery of 2 back once (and confirms 0 at once, without a row).
class Recording : public MEventListener {
 public:
  Recording(const std::string& dir, MTxControlPool* pool) : m_dir(dir), m_pool(pool) {
    m_fd = open((dir + "/delivered").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  void onEvent(const MEvent& event) override {
    const int n = numberOf(event);
    dprintf(m_fd, "%d\n", n);
    if (m_pool == nullptr) return;
    if (n == 0) {
      MDataEvent::downCast(&event)->confirm();
      return;
    }
    MTxControlId id = m_pool->begin(0);
    SQLHSTMT stmt = m_pool->getHSTMT(id);
    const std::string insert = "INSERT INTO orders VALUES (" + std::to_string(n) + ")";
    SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(insert.c_str())), SQL_NTS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    MDataEvent::downCast(&event)->confirm(&id);
    if (n == 2 && !exists(m_dir + "/failed")) {
      touch(m_dir + "/failed");
      m_pool->rollback(id);
      return;
    }
    m_pool->commit(id);
  }

 private:
  std::string m_dir;
  MTxControlPool* m_pool;
  int m_fd;
};

void runListener(const std::string& role, const std::string& daemon, const std::string& dir) {
  ChildBus bus(daemon, "LISTENER");
  MTxControlPool* pool = nullptr;
  if (role == "odbc") {
    // The connection and the pool's control exist before anything can be delivered, so
    // that what a killed predecessor left is taken up first.
    txtest::OdbcConnection* db = new txtest::OdbcConnection(dir + "/orders.db");
    db->exec("CREATE TABLE IF NOT EXISTS orders (n INTEGER)");
    pool = new MTxControlPool(bus.started.app(), "pool", "txids", 1u);
    void* env = db->env;
    void* dbc = db->dbc;
    void* stmt = db->stmt;
    pool->addDatabaseHandles(env, dbc, stmt, 0);
  }
  Recording* recording = new Recording(dir, pool);
  MSubscriber* in = new MSubscriber(bus.started.app()->getComponentRegistry(), "in", txSpec("bus", kSubject),
                                    role == "confirm" ? 1 : 0, 1);
  in->addListener(recording);
  touch(dir + "/listening");
  bus.serveForever();
}

int runChildIfAsked() {
  const char* args = std::getenv("ZEPHRIN_TX_CHILD");
  if (args == nullptr) return 0;
  char role[32], daemon[256], folder[512];
  if (std::sscanf(args, "%31s %255s %511s", role, daemon, folder) != 3) _exit(2);
  try {
    if (std::string(role) == "publisher") runPublisher(daemon, folder);
    runListener(role, daemon, folder);
  } catch (const MException& e) {
    std::fprintf(stderr, "%s\n", e.toString().c_str());
  }
  _exit(3);
}
const int childHook = runChildIfAsked();

class Child {
 public:
  Child(const std::string& value, const std::vector<std::string>& more = {}) {
    std::vector<std::string> additions = more;
    additions.push_back("ZEPHRIN_TX_CHILD=" + value);
    ChildEnvironment environment("ZEPHRIN_TX_CHILD=", additions);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&m_pid, self, nullptr, nullptr, argv, environment.get()) != 0) m_pid = -1;
  }
  ~Child() { stop(); }
  bool started() const { return m_pid > 0; }
  // Reaps it when it has ended; true when SIGKILL ended it.
  bool killed() {
    int st = 0;
    if (m_pid <= 0 || waitpid(m_pid, &st, WNOHANG) != m_pid) return false;
    m_pid = -1;
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }
  void stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// The test's own side: a started application with a transactional session on the
// server, and the folder the children use.
class TxProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    session = new MQvSession(started.app(), "bus", "", "", server.url().c_str());
  }
  std::string childArgs(const char* role) { return std::string(role) + " " + server.url() + " " + folder.path; }
  void serveUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) session->nextEvent(20);
  }
  MPublisher* publisher() {
    session->enableTx("PUB", 0);
    return new MPublisher(started.app()->getComponentRegistry(), "out", txSpec("bus", kSubject));
  }
  void publish(MPublisher* out, int n) {
    MTree tree = numbered(n);
    out->send(tree);
  }
  std::vector<int> delivered() { return numbersIn(folder.path + "/delivered"); }

  NatsTestServer server;
  txtest::ScratchFolder folder;
  txtest::StartedApp started;
  MQvSession* session = nullptr;
};

}  // namespace

TEST_F(TxProcesses, ASubscriberSeesThePublishersTransactionsAsTheyCommit) {
  session->enableTx("SUB", 0);
  TxListener heard;
  MSubscriber* in = new MSubscriber(started.app()->getComponentRegistry(), "in", txSpec("bus", kSubject), 1, 1);
  in->addListener(&heard);
  Child publisher(childArgs("publisher"));
  ASSERT_TRUE(publisher.started());
  ASSERT_TRUE(waitFor([&] { return exists(folder.path + "/held"); }, 20));
  serveUntil([] { return false; }, 1);
  EXPECT_TRUE(heard.numbers.empty()) << "a held message arrived before the commit";
  touch(folder.path + "/go");
  serveUntil([&] { return heard.count(6) == 1 && heard.count(7) == 1; }, 20);
  serveUntil([] { return false; }, 1);
  // The transactional ones in order; 7 went plain, outside the transaction layer, and
  // may come before them.
  std::vector<int> transactional;
  std::vector<unsigned long> limits;
  for (size_t i = 0; i < heard.kept.size(); ++i) {
    const MTxDataEvent* event = MTxDataEvent::downCast(heard.kept[i].get());
    ASSERT_NE(nullptr, event);
    if (heard.numbers[i] == 7) {
      EXPECT_ANY_THROW(event->getTxSender());
      continue;
    }
    transactional.push_back(heard.numbers[i]);
    EXPECT_EQ("PUB", std::string(event->getTxSender().c_str()));
    limits.push_back(event->getTxTimeLimit());
  }
  EXPECT_EQ((std::vector<int>{1, 2, 3, 5, 6}), transactional);
  EXPECT_EQ((std::vector<unsigned long>{4000, 4000, 4000, 4000, 2500}), limits);
  EXPECT_EQ(1u, heard.count(7));
  ASSERT_TRUE(waitFor([&] { return numbersIn(folder.path + "/counts").size() == 2; }, 10));
  EXPECT_EQ((std::vector<int>{0, 1}), numbersIn(folder.path + "/counts"))
      << "only the null pool's plain send is counted";
}

TEST_F(TxProcesses, AnUnconfirmedMessageComesAgainToARestartedSubscriber) {
  MPublisher* out = publisher();
  {
    Child first(childArgs("noconfirm"));
    ASSERT_TRUE(waitFor([&] { return exists(folder.path + "/listening"); }, 20));
    // A sender keeps its messages for the listeners it knows when it sends: 0 makes
    // this one known.
    publish(out, 0);
    serveUntil([&] { return delivered().size() == 1; }, 20);
    publish(out, 1);
    serveUntil([&] { return delivered().size() == 2; }, 20);
    ASSERT_EQ((std::vector<int>{0, 1}), delivered());
  }
  std::remove((folder.path + "/listening").c_str());
  Child second(childArgs("confirm"));
  ASSERT_TRUE(waitFor([&] { return exists(folder.path + "/listening"); }, 20));
  publish(out, 2);
  serveUntil([&] { return delivered().size() == 4; }, 20);
  serveUntil([] { return false; }, 3);
  std::vector<int> seen = delivered();
  std::sort(seen.begin(), seen.end());
  // 0 went before the sender knew the subscriber, so it kept no copy of it.
  EXPECT_EQ((std::vector<int>{0, 1, 1, 2}), seen) << "1 handed again once, then confirmed";
}

TEST_F(TxProcesses, ARowAndItsConfirmationCommitTogetherOrNotAtAll) {
  MPublisher* out = publisher();
  txtest::OdbcConnection db(folder.path + "/orders.db");
  ASSERT_TRUE(db.exec("CREATE TABLE IF NOT EXISTS orders (n INTEGER)"));
  Child listener(childArgs("odbc"));
  ASSERT_TRUE(waitFor([&] { return exists(folder.path + "/listening"); }, 20));
  for (int n = 1; n <= 3; ++n) publish(out, n);
  serveUntil([&] { return db.count("SELECT COUNT(*) FROM orders") == 3; }, 20);
  serveUntil([] { return false; }, 3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM orders WHERE n = " + std::to_string(n))) << n;
  }
  const std::vector<int> seen = delivered();
  EXPECT_EQ(2, std::count(seen.begin(), seen.end(), 2)) << "2 came again after its rollback";
  EXPECT_EQ(4u, seen.size());
}

TEST_F(TxProcesses, ASubscriberKilledAfterItsDatabaseCommitLeavesOneRowPerMessage) {
  MPublisher* out = publisher();
  txtest::OdbcConnection db(folder.path + "/orders.db");
  ASSERT_TRUE(db.exec("CREATE TABLE IF NOT EXISTS orders (n INTEGER)"));
  {
    Child killed(childArgs("odbc"), {"KOVQVTX_TEST_KILL=database"});
    ASSERT_TRUE(waitFor([&] { return exists(folder.path + "/listening"); }, 20));
    publish(out, 0);
    serveUntil([&] { return delivered().size() == 1; }, 20);
    publish(out, 1);
    bool ended = false;
    serveUntil([&] { return ended = killed.killed(); }, 20);
    ASSERT_TRUE(ended) << "the commit should have killed the subscriber";
    EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM orders"));
  }
  std::remove((folder.path + "/listening").c_str());
  Child restarted(childArgs("odbc"));
  ASSERT_TRUE(waitFor([&] { return exists(folder.path + "/listening"); }, 20));
  publish(out, 3);
  serveUntil([&] { return db.count("SELECT COUNT(*) FROM orders") >= 2; }, 20);
  serveUntil([] { return false; }, 3);
  EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM orders WHERE n = 1"));
  EXPECT_EQ(1, db.count("SELECT COUNT(*) FROM orders WHERE n = 3"));
  EXPECT_EQ(2, db.count("SELECT COUNT(*) FROM orders"));
  // 1 came again to the restarted subscriber, which knew it had been confirmed.
  EXPECT_EQ((std::vector<int>{0, 1, 3}), delivered());
}
