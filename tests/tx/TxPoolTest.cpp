// Transaction control pools of the five kinds over our bus transaction library (and
// its ODBC companion against SQLite), as an adapter uses them: one table of cases, and
// the checks that span kinds (registry, ids, balanced opens).
#include "tx/MTxControlPool.h"

#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "support/RaisedBy.h"
#include "tx/MQvTxDllMgr.h"
#include "tx/TxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::raisedBy;

namespace {

const unsigned int kKovr = 0x4B4F5652u;  // "KOVR"

// Copied into a std::string so that the checks compare the text itself and not two pointers.
std::string description(const MException& e) { return e.getDescription(0).c_str(); }

// The error of the pools: code, category and file fixed, the description as given.
void expectPoolError(const std::function<void()>& call, const std::string& text, const char* file = "S/MTxPool_Impl") {
  // The whole description is compared, blanks included, since the two forms built by detail and
  // status differ in just that.
  const MException e = raisedBy(call);
  EXPECT_STREQ("YXSDKC-0075", e.getErrorCode().c_str());
  EXPECT_STREQ("KovQvComm", e.getCategory().c_str());
  EXPECT_STREQ(file, e.getFileName().c_str());
  EXPECT_EQ(text, description(e));
}

// The leading blank belongs to the text: detail("Invalid MTxControlId") gives " QVTX Error:
// Invalid MTxControlId".
std::string detail(const std::string& text) { return " QVTX Error: " + text; }
// Unlike detail, this puts no blank after the colon and none between step and pool, so a step that
// wants one must bring it. With "Cannot Commit the transaction" and "p1" the text begins " QVTX
// Error:Cannot Commit the transactionp1 : ".
std::string status(const std::string& step, const std::string& pool, kovqvtx_status s) {
  return " QVTX Error:" + step + pool + " : " + MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(s);
}

class TxPool : public ::testing::Test {
 protected:
  // Built afresh for each test and destroyed after the test's body, so pools that are locals of a
  // test are gone before their application.
  txtest::StartedApp started;
  MApp* app() { return started.app(); }
};

}  // namespace

// One row per behaviour of the kinds; each builds its own pools.
TEST_F(TxPool, CasesOfTheFiveKinds) {
  struct Case {
    const char* name;
    std::function<void(MApp*)> run;
  };
  const std::vector<Case> cases = {
      {"the null pool answers with its fixed values for ids of any pool",
       [](MApp* a) {
         MTxControlPool p(a, "null");
         MTxControlPool other(a, "other", 1u);
         EXPECT_EQ(NULL_CONTROL, p.getControlType());
         EXPECT_EQ(1u, p.getNumFreeControls());
         EXPECT_EQ(1u, p.getMaxControls());
         // The limit has no influence here: 0, 1 and 60000 all read back as 10000 below.
         for (unsigned int limit : {0u, 1u, 60000u}) {
           MTxControlId id = p.begin(limit);
           EXPECT_EQ(1u, id.getHandle());
           EXPECT_EQ(NULL_CONTROL, id.getControlType());
           EXPECT_EQ(kKovr, p.getKovqvTxControl(id));
           EXPECT_EQ(10000u, p.getTimeout(id));
           p.commit(id);
           p.rollback(id);
         }
         // An id made from another pool without a begin. The null pool answers for it where a bus
         // pool would raise an ownership error.
         MTxControlId foreign(other);
         EXPECT_EQ("", std::string(p.getControlId(foreign).c_str()));
         EXPECT_EQ("KOVQVTX_TX_IDLE", std::string(p.getState(foreign).c_str()));
         p.setTimeout(5, 0);  // nothing, not even the non-zero check
         EXPECT_EQ(nullptr, p.getHENV(foreign));
       }},
      {"a bus pool of 2 hands out 101 and 102, then refuses; a committed control is reused under 103",
       [](MApp* a) {
         MTxControlPool p(a, "p2", 2u);
         EXPECT_EQ(SIMPLE_CONTROL, p.getControlType());
         MTxControlId first = p.begin(0);
         EXPECT_EQ(101u, first.getHandle());
         EXPECT_EQ(1u, p.getNumFreeControls());
         MTxControlId second = p.begin(0);
         EXPECT_EQ(102u, second.getHandle());
         EXPECT_EQ(0u, p.getNumFreeControls());
         expectPoolError([&] { p.begin(0); }, detail("No more free controls available"));
         // Kept so that the third begin can be shown to run on this same control under a new
         // handle.
         const unsigned int control = p.getKovqvTxControl(first);
         EXPECT_EQ("KOVQVTX_TX_BUSY", std::string(p.getState(first).c_str()));
         EXPECT_FALSE(std::string(p.getControlId(first).c_str()).empty());
         p.commit(first);
         // The id still finds its control after the commit, because no later begin has taken that
         // control yet.
         EXPECT_EQ("KOVQVTX_TX_IDLE", std::string(p.getState(first).c_str()));
         EXPECT_EQ(1u, p.getNumFreeControls());
         MTxControlId third = p.begin(0);
         EXPECT_EQ(103u, third.getHandle());
         EXPECT_EQ(control, p.getKovqvTxControl(third));
         EXPECT_EQ(0u, p.getNumFreeControls());
         // The control now belongs to handle 103, so the old handle 101 is refused. Without this a
         // stale id could end the transaction of whoever reused the control.
         expectPoolError([&] { p.getKovqvTxControl(first); }, detail("Invalid MTxControlId"));
         expectPoolError([&] { p.commit(first); }, detail("Invalid MTxControlId"));
         EXPECT_EQ(2u, p.getMaxControls());
         p.rollback(second);
         p.rollback(third);
       }},
      {"a bus pool of 0 controls refuses its first begin",
       [](MApp* a) {
         // A size of 0 passes the constructor; the refusal comes with the first begin.
         MTxControlPool p(a, "p0", 0u);
         expectPoolError([&] { p.begin(0); }, detail("No more free controls available"));
       }},
      {"time limits: 0 sets none, others are kept in ms, 1.2345 s reads as 1234, setTimeout 0 is refused",
       [](MApp* a) {
         MTxControlPool p(a, "limits", 2u);
         MTxControlId none = p.begin(0);
         EXPECT_EQ(0u, p.getTimeout(none));
         MTxControlId some = p.begin(1500);
         EXPECT_EQ(1500u, p.getTimeout(some));
         const unsigned int control = p.getKovqvTxControl(some);
         // Set in the library directly, in seconds and behind the pool's back, so the next read
         // shows that getTimeout asks the library. 1.2345 s is 1234.5 ms, which is cut to 1234 and
         // not rounded up.
         ASSERT_EQ(KOVQVTX_OK, MQvTxDllMgr::KOVQVTXCONTROL_SETTXTIMEOUT(control, 1.2345));
         EXPECT_EQ(1234u, p.getTimeout(some));
         // setTimeout takes the library's control number, not an MTxControlId, so the id is
         // translated by getKovqvTxControl first.
         expectPoolError([&] { p.setTimeout(control, 0); },
                         detail("The timelimit for setting a transaction must be a non zero number"));
         p.rollback(none);
         p.rollback(some);
       }},
      {"a failed library call gives the status form, with no blank before the pool's name",
       [](MApp* a) {
         MTxControlPool p(a, "p1", 1u);
         MTxControlId id = p.begin(0);
         p.commit(id);
         // No begin has reused the control, so the id is still accepted and the error comes from
         // the library. Had the control been reused, the pool would have answered "Invalid
         // MTxControlId" instead.
         expectPoolError([&] { p.commit(id); },
                         status("Cannot Commit the transaction", "p1", KOVQVTX_NO_TRANSACTION));
         EXPECT_EQ(1u, p.getNumFreeControls());  // a failed commit changes nothing
       }},
      {"a begin that fails on a reused control gives it back",
       [](MApp* a) {
         MTxControlPool p(a, "giveback", 1u);
         MTxControlId id = p.begin(0);
         const unsigned int control = p.getKovqvTxControl(id);
         p.commit(id);
         // The control runs a transaction the pool does not know of.
         ASSERT_EQ(KOVQVTX_OK, MQvTxDllMgr::KOVQVTXCONTROL_BEGIN(control));
         // The step's text ends in a blank here, so this message does separate the pool's name,
         // unlike the one for a failed commit.
         expectPoolError([&] { p.begin(0); }, status("Cannot Begin the transaction ", "giveback", KOVQVTX_TX_BUSY));
         EXPECT_EQ(1u, p.getNumFreeControls());
         // Ended through the library, since the pool has no id for this transaction. Left running,
         // it would make the next begin fail in the same way.
         ASSERT_EQ(KOVQVTX_OK, MQvTxDllMgr::KOVQVTXCONTROL_ROLLBACK(control));
         MTxControlId again = p.begin(0);
         EXPECT_EQ(102u, again.getHandle());  // the failed begin took no handle
         EXPECT_EQ(control, p.getKovqvTxControl(again));
         p.rollback(again);
       }},
      {"ids of another pool are refused, ids built from the pool alone are its own",
       [](MApp* a) {
         MTxControlPool p(a, "own", 1u);
         MTxControlPool q(a, "stranger", 1u);
         MTxControlId theirs = q.begin(0);
         const std::string notOurs = detail("The ControlId passed does not belong to this control pool");
         // Asking with isValid gives false for a foreign id, while the calls below raise for it,
         // those that merely read included.
         EXPECT_FALSE(p.isValid(theirs));
         expectPoolError([&] { p.commit(theirs); }, notOurs);
         expectPoolError([&] { p.rollback(theirs); }, notOurs);
         expectPoolError([&] { p.getState(theirs); }, notOurs);
         expectPoolError([&] { p.getKovqvTxControl(theirs); }, notOurs);
         // An id that has not been through begin has handle 0 and type 0. It still counts as
         // valid, so isValid tells whose id it is and not whether a transaction runs.
         MTxControlId blank(p);
         EXPECT_TRUE(p.isValid(blank));
         EXPECT_EQ(0u, blank.getHandle());
         EXPECT_EQ(0, static_cast<int>(blank.getControlType()));
         // Assignment moves the id to the other pool and touches neither.
         blank = theirs;
         EXPECT_EQ(&q, blank.getControlPool());
         EXPECT_FALSE(p.isValid(blank));
         EXPECT_TRUE(q.isValid(blank));
         // The free counts are as before the assignment: p never began anything, and q still runs
         // the transaction of theirs.
         EXPECT_EQ(1u, p.getNumFreeControls());
         EXPECT_EQ(0u, q.getNumFreeControls());
         // The assigned id carries the handle too, so it can end the transaction that was begun
         // into theirs.
         q.commit(blank);
         EXPECT_EQ(1u, q.getNumFreeControls());
       }},
      {"the XA and MTS placeholders hand out their fixed ids and never fail to end them",
       [](MApp* a) {
         MTxControlPool xa(a, "xa", XA_CONTROL);
         MTxControlPool mts(a, "mts", MTS_CONTROL);
         MTxControlId x = xa.begin(100);
         EXPECT_EQ(1u, x.getHandle());
         EXPECT_EQ(XA_CONTROL, x.getControlType());
         EXPECT_EQ(2u, xa.getKovqvTxControl(x));
         MTxControlId m = mts.begin(100);
         // Handle 0 is a proper result of begin for this kind, so a handle of 0 alone does not
         // mark an id as unused.
         EXPECT_EQ(0u, m.getHandle());
         EXPECT_EQ(MTS_CONTROL, m.getControlType());
         EXPECT_EQ(3u, mts.getKovqvTxControl(m));
         // The second round ends ids that have already been ended, which a bus pool answers with
         // an error.
         for (int i = 0; i < 2; ++i) {
           xa.commit(x);
           xa.rollback(x);
           mts.commit(m);
           mts.rollback(m);
         }
         EXPECT_EQ(1u, xa.getNumFreeControls());
         EXPECT_EQ(1u, mts.getMaxControls());
         EXPECT_EQ(nullptr, xa.getHDBC(x));
       }},
      {"database handles belong to the ODBC kind alone",
       [](MApp* a) {
         MTxControlPool null(a, "n");
         MTxControlPool bus(a, "b", 1u);
         MTxControlPool xa(a, "x", XA_CONTROL);
         MTxControlPool mts(a, "m", MTS_CONTROL);
         const std::string odbcOnly = detail("This operation can only be performed on an odbc control");
         for (MTxControlPool* p : {&null, &bus, &xa, &mts}) {
           // Null handles are enough, because the expected error is about the kind of pool and not
           // about the handles.
           void* h = nullptr;
           MTxControlId id(*p);
           expectPoolError([&] { p->addDatabaseHandles(h, h, h, 0); }, odbcOnly);
           expectPoolError([&] { p->removeDatabaseHandles(id); }, odbcOnly);
         }
       }},
      {"an ODBC pool begins only on database handles added, and forgets removed ones",
       [](MApp* a) {
         txtest::ScratchFolder folder;
         txtest::OdbcConnection db(folder.path + "/pool.db");
         MTxControlPool p(a, "odbc", "txids", 3u);
         EXPECT_EQ(ODBC_CONTROL, p.getControlType());
         // The count is the room left under the maximum of 3, not the controls ready for use:
         // begin is refused on the next line although 3 are reported free.
         EXPECT_EQ(3u, p.getNumFreeControls());
         expectPoolError([&] { p.begin(0); }, detail("No more free controls available"));
         void* env = db.env;
         void* dbc = db.dbc;
         void* stmt = db.stmt;
         p.addDatabaseHandles(env, dbc, stmt, 0);  // under 101
         MTxControlId id = p.begin(0);
         // Adding the handles used up 101, so controls added and transactions begun draw their
         // numbers from one sequence.
         EXPECT_EQ(102u, id.getHandle());
         EXPECT_EQ(env, p.getHENV(id));
         EXPECT_EQ(dbc, p.getHDBC(id));
         EXPECT_EQ(stmt, p.getHSTMT(id));
         // Just one set of handles was added, and it is busy. The maximum of 3 does not help,
         // since an ODBC pool cannot make controls by itself.
         expectPoolError([&] { p.begin(0); }, detail("No more free controls available"));
         p.commit(id);
         // The id of a finished transaction still names its control, which is how the pool learns
         // which handles to forget.
         p.removeDatabaseHandles(id);
         expectPoolError([&] { p.getHENV(id); }, detail("Invalid MTxControlId"));
         expectPoolError([&] { p.commit(id); }, detail("Invalid MTxControlId"));
         expectPoolError([&] { p.begin(0); }, detail("No more free controls available"));
       }},
      {"the ODBC table's name must be an SQL identifier, and option 1 requires the table",
       [](MApp* a) {
         txtest::ScratchFolder folder;
         txtest::OdbcConnection db(folder.path + "/names.db");
         void* env = db.env;
         void* dbc = db.dbc;
         void* stmt = db.stmt;
         // Among these are a blank, a second statement, a leading digit, a quote and a name of
         // three parts. Two parts are accepted, as "main.tx_ids" shows below.
         for (const char* bad : {"tx ids", "t;DROP TABLE x", "a.b.c", "", "1abc", "t'"}) {
           // The constructor takes the name unchecked; it is judged when the handles are added.
           MTxControlPool p(a, "bad", bad, 1u);
           expectPoolError([&] { p.addDatabaseHandles(env, dbc, stmt, 0); },
                           status("Cannot Create ODBC transaction Control ", "bad", KOVQVTX_BAD_TABLE_NAME));
         }
         MTxControlPool required(a, "required", "absent_table", 1u);
         expectPoolError([&] { required.addDatabaseHandles(env, dbc, stmt, 1); },
                         status("Cannot Create ODBC transaction Control ", "required", KOVQVTX_NO_TABLE));
         MTxControlPool schema(a, "schema", "main.tx_ids", 1u);
         // With option 0 a missing table is created, so the count below finds it present and
         // empty.
         schema.addDatabaseHandles(env, dbc, stmt, 0);
         EXPECT_EQ(0, db.count("SELECT COUNT(*) FROM tx_ids"));
       }},
  };
  for (const Case& c : cases) {
    // Attaches the row's name to failures raised inside it. A failed ASSERT leaves just that row's
    // lambda, so the later rows still run.
    SCOPED_TRACE(c.name);
    c.run(app());
  }
}

TEST_F(TxPool, TheTypedConstructorServesXaAndMtsOnlyAndLeavesNoNameBehind) {
  MComponentRegistry* registry = app()->getComponentRegistry();
  ASSERT_NE(nullptr, registry);
  // The two casts add values beside the three named kinds, so that the constructor is seen to
  // accept by list and not merely to refuse known kinds.
  for (MControlType type : {NULL_CONTROL, SIMPLE_CONTROL, ODBC_CONTROL, static_cast<MControlType>(0),
                            static_cast<MControlType>(6)}) {
    expectPoolError([&] { MTxControlPool p(app(), "typed", type); },
                    detail("This constructor can only be used to create XA or MTS control pools"),
                    "S/MTxControlPool");
    // A constructor that throws must take its name out of the registry again, or lookups would
    // find a pool that was never completed.
    EXPECT_EQ(nullptr, registry->getComponentByName("typed"));
  }
  MTxControlPool xa(app(), "typed", XA_CONTROL);
  EXPECT_EQ(&xa, registry->getComponentByName("typed"));
}

TEST_F(TxPool, DownCastFindsPoolsOnly) {
  MTxControlPool pool(app(), "pool");
  MComponent* asComponent = &pool;
  EXPECT_EQ(&pool, MTxControlPool::downCast(asComponent));
  // The cast to const selects the other overload of downCast, which has to give the same pool.
  EXPECT_EQ(&pool, MTxControlPool::downCast(static_cast<const MComponent*>(asComponent)));
  EXPECT_STREQ("MTxControlPool", pool.getClassName());
  EXPECT_TRUE(pool.instanceOf(MTxControlPool::s_pcClassName));
  EXPECT_TRUE(pool.instanceOf(MComponent::s_pcClassName));
  EXPECT_EQ(nullptr, MTxControlPool::downCast(static_cast<MComponent*>(nullptr)));
  EXPECT_EQ(nullptr, MTxControlPool::downCast(static_cast<const MComponent*>(nullptr)));
  // A component that is not a pool, so that the refusal is tested on a live object and not on null
  // alone.
  struct Other : MComponent {
    Other(MApp* a) : MComponent(a, "other") {}
  } other(app());
  EXPECT_EQ(nullptr, MTxControlPool::downCast(&other));
}

TEST_F(TxPool, OpensAndClosesOfTheLibraryBalance) {
  {
    // Locals are destroyed in reverse order: the pools go first, then the connection, then the
    // folder. The ODBC pool therefore still has its database when it ends the running transaction.
    txtest::ScratchFolder folder;
    txtest::OdbcConnection db(folder.path + "/balance.db");
    MTxControlPool null(app(), "n");
    MTxControlPool bus(app(), "b", 2u);
    MTxControlPool odbc(app(), "o", "txids", 1u);
    MTxControlPool xa(app(), "x", XA_CONTROL);
    MTxControlPool mts(app(), "m", MTS_CONTROL);
    void* env = db.env;
    void* dbc = db.dbc;
    void* stmt = db.stmt;
    odbc.addDatabaseHandles(env, dbc, stmt, 0);
    MTxControlId running = bus.begin(0);  // still running when its pool goes
    MTxControlId odbcRunning = odbc.begin(0);
    // A constructor that refuses its type must not leave an open behind either.
    EXPECT_THROW(MTxControlPool(app(), "refused", SIMPLE_CONTROL), MException);
  }
  // Every pool closed what it opened: one more open is the only one outstanding.
  ASSERT_EQ(KOVQVTX_OK, MQvTxDllMgr::KOVQVTX_OPEN());
  EXPECT_EQ(KOVQVTX_OK, MQvTxDllMgr::KOVQVTX_CLOSE());
  // A pool that had left an open behind would make this second close succeed.
  EXPECT_EQ(KOVQVTX_NOT_OPEN, MQvTxDllMgr::KOVQVTX_CLOSE());
}

// Run with no transaction library on the search path.
TEST(TxPoolNoLibrary, APoolThatCannotOpenTheLibraryRaisesItsErrorAndLeavesNoName) {
  txtest::StartedApp started;
  MComponentRegistry* registry = started.app()->getComponentRegistry();
  // The number merely picks a constructor: 2 for bus, 3 for ODBC, 4 for XA and 5 for MTS.
  for (int kind = 2; kind <= 5; ++kind) {
    const MException e = raisedBy([&] {
      if (kind == 2) MTxControlPool p(started.app(), "p", 1u);
      if (kind == 3) MTxControlPool p(started.app(), "p", "txids", 1u);
      if (kind == 4) MTxControlPool p(started.app(), "p", XA_CONTROL);
      if (kind == 5) MTxControlPool p(started.app(), "p", MTS_CONTROL);
    });
    // Failing to open the library has a code of its own, apart from the YXSDKC-0075 of the pools'
    // other errors.
    EXPECT_STREQ("YXSDKC-0078", e.getErrorCode().c_str()) << kind;
    EXPECT_EQ(nullptr, registry->getComponentByName("p")) << kind;
  }
  // The null kind needs no library.
  MTxControlPool null(started.app(), "p");
  EXPECT_EQ(1u, null.begin(0).getHandle());
}

TEST_F(TxPool, ADestructorReportsAFailedCloseAndCompletes) {
  MComponentRegistry* registry = app()->getComponentRegistry();
  // On the heap, so that the test decides when the destructor runs and can capture what it writes.
  auto* pool = new MTxControlPool(app(), "closing", 1u);
  MTxControlId id = pool->begin(0);
  // Someone else closed what the pool opened.
  ASSERT_EQ(KOVQVTX_OK, MQvTxDllMgr::KOVQVTX_CLOSE());
  // Both closes must succeed, so two opens are outstanding at this point. After them the pool's
  // own close finds nothing open and fails.
  ASSERT_EQ(KOVQVTX_OK, MQvTxDllMgr::KOVQVTX_CLOSE());
  testing::internal::CaptureStderr();
  // An exception leaving a destructor would normally end the program, so the failed close is
  // reported on stderr instead.
  EXPECT_NO_THROW(delete pool);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Failed to close tx transport : closing")) << err;
  // The name is gone, so the destructor went on with its remaining work after the failed close.
  EXPECT_EQ(nullptr, registry->getComponentByName("closing"));
}

// Threads of a multi-threaded adapter sharing one bus pool: each transaction gets a
// control of its own and a handle no other got, and every control comes back.
TEST(TxPoolThreads, ThreadsSharingABusPoolGetDistinctTransactions) {
  // The strategy is shared by the whole process. It is set before the application and pool exist
  // and put back once the block has destroyed them, so they live under one strategy throughout.
  const unsigned int strategy = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  {
    txtest::StartedApp started;
    MTxControlPool pool(started.app(), "shared", 4u);
    std::mutex mu;
    std::vector<unsigned int> handles;
    std::vector<std::thread> threads;
    // As many threads as controls, each with one transaction at a time, so begin always finds a
    // free control and the test needs no retry.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          MTxControlId id = pool.begin(i % 2 == 0 ? 0 : 5000);
          EXPECT_EQ("KOVQVTX_TX_BUSY", std::string(pool.getState(id).c_str()));
          EXPECT_FALSE(std::string(pool.getControlId(id).c_str()).empty());
          // Of each thread's 50 transactions, 17 are rolled back (i = 0, 3, ... 48) and 33
          // committed, so both ways of returning a control compete.
          if (i % 3 == 0) {
            pool.rollback(id);
          } else {
            pool.commit(id);
          }
          // Guards the vector alone and is taken after the transaction has ended, so the test's
          // own lock does not serialise the calls to the pool.
          std::lock_guard<std::mutex> lock(mu);
          handles.push_back(id.getHandle());
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // Sorting brings equal handles side by side, which is the only place adjacent_find looks for
    // them.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles.end(), std::adjacent_find(handles.begin(), handles.end()));
    // 4 threads with 50 transactions each; fewer would mean that handles were lost and the check
    // for duplicates saw too little.
    EXPECT_EQ(200u, handles.size());
    EXPECT_EQ(4u, pool.getNumFreeControls());
  }
  MMutex::s_uiLockingStrategy = strategy;
}
