// Bus sessions made transactional, over our bus transaction library behind the spy (what
// the kit hands the library, and refusals of its choosing), without the library, and
// with the library put in place while the program runs.
#include "transport/MQvSession.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MUtilities.h"
#include "support/RaisedBy.h"
#include "tx/MQvTxDllMgr.h"
#include "tx/TxSpy.h"
#include "tx/TxTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using testsupport::raisedBy;
using txtest::TxSpy;

namespace {

// Promotes bus sessions with enableTx and checks what reaches the transaction library, what the
// session reports afterwards and what a refusal leaves behind. Refusals are caught with raisedBy
// and compared by code, description and file name. The fixture starts an application for the
// sessions and puts the spy in place; the spy is one object per process, so its records and chosen
// answers last until a test changes them, and the exact counts need a process per test. The last
// test does without the fixture and its spy, because there the library itself is first absent and
// then present.
std::string str(const MBasicString& s) { return s.c_str(); }

// Compares the whole description rather than a part of it, so a changed blank or colon in the
// wording fails the test too.
void expectError(const MException& e, const char* code, const std::string& description, const char* file) {
  EXPECT_STREQ(code, e.getErrorCode().c_str());
  EXPECT_EQ(description, str(e.getDescription(0)));
  EXPECT_STREQ(file, e.getFileName().c_str());
}

// The status wording is asked from the kit's own lookup, so the expected texts below hold no copy
// of the library's messages.
std::string layerText(kovqvtx_status status) { return MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(status); }

class TxSession : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp, so the application is already started when the
  // substitutes go in. This holds only while starting it calls none of the substituted functions.
  void SetUp() override { TxSpy::install(); }
  MQvSession* session(const char* name) { return new MQvSession(started.app(), name, "", "", "inproc"); }

  TxSpy& spy = TxSpy::get();
  txtest::StartedApp started;
};

}  // namespace

TEST_F(TxSession, APlainSessionBecomesTransactionalOnceWithItsTimeOut) {
  MQvSession* plain = session("plain");
  EXPECT_EQ(0u, plain->getKovqvTxTransport());
  EXPECT_EQ("", str(plain->getTxName()));

  MQvSession* first = session("first");
  first->enableTx("FIRST", 0);
  MQvSession* second = session("second");
  second->enableTx("SECOND", 1500);
  // A time-out of 0 reaches the library as 60 seconds. 1500 milliseconds becomes 1.5, fraction
  // kept, unlike the default time limit below, which goes in as whole seconds.
  EXPECT_EQ((std::vector<double>{60.0, 1.5}), spy.copy(spy.createdWith));
  EXPECT_EQ(M_QVTX, first->getCommProtocol());
  EXPECT_EQ(4, first->getDeliveryMode());
  EXPECT_EQ("qos:M_QVTX", str(first->getDescription()));
  EXPECT_NE(0u, first->getKovqvTxTransport());
  EXPECT_NE(first->getKovqvTxTransport(), second->getKovqvTxTransport());
  EXPECT_EQ("FIRST", str(first->getTxName()));
  EXPECT_EQ("M_QVTX", str(MUtilities::MCommProtocolToString(M_QVTX)));

  // Again with another name: nothing changes, no second transport.
  const unsigned int transport = first->getKovqvTxTransport();
  first->enableTx("OTHER", 10);
  EXPECT_EQ("FIRST", str(first->getTxName()));
  EXPECT_EQ(transport, first->getKovqvTxTransport());
  // The spy records a time-out before it decides on an answer, so even a refused attempt to create
  // a transport would have made this 3.
  EXPECT_EQ(2u, spy.copy(spy.createdWith).size());

  // No way on to certified or distributed-queue delivery.
  expectError(raisedBy([&] { first->enableCm("CM", "", 0, 0, "", 0); }), "YXSDKC-0030",
              "YXSDKC-0030  MQvSession is already M_QVTX, cannot promote to M_QVCM", "S/MQvSession");
  expectError(raisedBy([&] { first->enableCmq("CMQ", 1, 1, 1, 1000, 1000); }), "YXSDKC-0030",
              "YXSDKC-0030  MQvSession is already M_QVTX, cannot promote to M_QVCMQ", "S/MQvSession");
  EXPECT_EQ(M_QVTX, first->getCommProtocol());

  // Each session opened the library once and closes it once.
  const int opens = spy.opens;
  // The opens were counted before the deletes, so they cover the promotions alone, the ignored
  // second enableTx included.
  delete first;
  delete second;
  EXPECT_EQ(2, opens);
  EXPECT_EQ(2, spy.closes);
}

TEST_F(TxSession, SessionsOfOtherKindsRefuseAndKeepTheirProtocol) {
  MQvSession* certified = session("certified");
  certified->enableCm("CM", "", 0, 0, "", 0);
  MQvSession* queue = session("queue");
  queue->enableCmq("CMQ", 1, 1, 1, 1000, 1000);
  expectError(raisedBy([&] { certified->enableTx("TX", 0); }), "YXSDKC-0030",
              "YXSDKC-0030  MQvSession is M_QVCM, cannot convert to M_QVTX", "S/MQvSession");
  expectError(raisedBy([&] { queue->enableTx("TX", 0); }), "YXSDKC-0030",
              "YXSDKC-0030  MQvSession is M_QVCMQ, cannot convert to M_QVTX", "S/MQvSession");
  EXPECT_EQ(M_QVCM, certified->getCommProtocol());
  EXPECT_EQ(M_QVCMQ, queue->getCommProtocol());

  // Through the base session type any session refuses, a plain bus session included.
  MQvSession* plain = session("plain");
  // The static type decides here: called through MSession the refusal comes from S/MSession, while
  // the same call on a plain MQvSession promotes it.
  MSession& base = *plain;
  const MException e = raisedBy([&] { base.enableTx("TX", 0); });
  expectError(e, "YXSDKC-0030", "YXSDKC-0030  MSession cannot convert to M_QVTX", "S/MSession");
  EXPECT_STREQ("", e.getRole().c_str());
  EXPECT_STREQ("", e.getCategory().c_str());
  EXPECT_EQ(M_QV, plain->getCommProtocol());
  // All three refusals came before the library was asked to create anything.
  EXPECT_TRUE(spy.copy(spy.createdWith).empty());
}

TEST_F(TxSession, DefaultTimeLimitsGoInWholeSecondsAndComeBackInMilliseconds) {
  MQvSession* tx = session("tx");
  tx->enableTx("TX", 0);
  // The milliseconds are cut, not rounded: 1500 goes in as 1.0 and 999 as 0.0, so a limit under
  // one second reaches the library as 0.
  for (unsigned long ms : {1500ul, 999ul, 0ul, 61000ul}) tx->setDefaultTxTimeLimit(ms);
  EXPECT_EQ((std::vector<double>{1.0, 0.0, 0.0, 61.0}), spy.copy(spy.limitsSet));
  // What the library reports, as the kit reads it.
  const std::vector<std::pair<double, unsigned long>> reported = {{2.5, 2500}, {0.0004, 0}, {61.0, 61000}};
  // Reading keeps fractions of a second down to the millisecond: 2.5 gives 2500, while 0.0004 is
  // 0.4 milliseconds and gives 0.
  for (const auto& [seconds, ms] : reported) {
    spy.reportedLimit = seconds;
    EXPECT_EQ(ms, tx->getDefaultTxTimeLimit()) << seconds;
  }
  // A negative value turns the spy's own answer off, so the library reports the last limit it was
  // given, 61.0 seconds.
  spy.reportedLimit = -1.0;
  EXPECT_EQ(61000u, tx->getDefaultTxTimeLimit());

  // Refused by the library: its status text after the step.
  spy.setLimitAnswers = KOVQVTX_INVALID_ARG;
  expectError(raisedBy([&] { tx->setDefaultTxTimeLimit(5000); }), "YXSDKC-0075",
              " QVTX Error:MQvSessionFailed to set Time Limit :  : " + layerText(KOVQVTX_INVALID_ARG),
              "S/MQvTxSessionImpl");

  // A plain session has no transaction time limit.
  MQvSession* plain = session("plain");
  // This refusal has a code of its own, apart from the YXSDKC-0075 used when the library refuses
  // or the transport is invalid.
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { plain->setDefaultTxTimeLimit(1000); }, [&] { plain->getDefaultTxTimeLimit(); }}) {
    const MException e = raisedBy(call);
    EXPECT_STREQ("YXSDKC-0094", e.getErrorCode().c_str());
  }
}

TEST_F(TxSession, AFailedPromotionLeavesThePlainSessionAndATransportThatWasNeverMadeIsInvalid) {
  MQvSession* tx = session("tx");
  // The spy answers without calling the library, so no transport exists after this attempt.
  spy.createAnswers = KOVQVTX_BUS_ERROR;
  expectError(raisedBy([&] { tx->enableTx("TX", 0); }), "YXSDKC-0075",
              " QVTX Error:MQvSessionFailed to enable tx transport:  : " + layerText(KOVQVTX_BUS_ERROR),
              "S/MQvTxSessionImpl");
  EXPECT_EQ(M_QV, tx->getCommProtocol());
  EXPECT_EQ(0u, tx->getKovqvTxTransport());
  EXPECT_EQ(spy.opens, spy.closes) << "the failed promotion closes what it opened";
  spy.createAnswers = KOVQVTX_OK;
  // The same session is promoted at the second try, so a failed attempt must leave no state that
  // blocks a later one.
  tx->enableTx("TX", 0);
  EXPECT_EQ(M_QVTX, tx->getCommProtocol());

  // A library that hands out no transport: the time limits have nothing to work on.
  spy.createGivesHandleZero = true;
  MQvSession* none = session("none");
  // The status is still KOVQVTX_OK, so the promotion raises nothing; the zero handle shows only
  // when a time limit is set or read.
  none->enableTx("NONE", 0);
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { none->setDefaultTxTimeLimit(1000); }, [&] { none->getDefaultTxTimeLimit(); }}) {
    expectError(raisedBy(call), "YXSDKC-0075", " QVTX Error: Invalid QVTX transport", "S/MQvTxSessionImpl");
  }
}

TEST_F(TxSession, DestructionReportsARefusedTeardownAndCompletes) {
  MQvSession* tx = session("tx");
  tx->enableTx("TX", 0);
  // The spy calls the real destroy first and only then replaces its status, so the transport is
  // gone although the kit is told otherwise.
  spy.destroyAnswers = KOVQVTX_INVALID_HANDLE;
  testing::internal::CaptureStderr();
  // During deletion the refusal is written to standard error instead of being raised.
  EXPECT_NO_THROW(delete tx);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, written.find("Failed to destroy QVTX transport: MQvSession : " +
                                            layerText(KOVQVTX_INVALID_HANDLE)))
      << written;
  // The library is still closed and the session still leaves the application's components after
  // the refused destroy.
  EXPECT_EQ(spy.opens, spy.closes);
  EXPECT_EQ(nullptr, started.app()->getComponentByName("tx"));
}

// Without the library the session stays plain; once the library is there the same
// session is promoted.
TEST(TxSessionLate, APromotionWithoutTheLibraryFailsAndALaterOneWorks) {
  const std::string library = std::string(TX_LATE_SESSION_FOLDER) + "/libkovqvtx.so";
  // A link left by an interrupted run would let the first promotion succeed and make symlink fail
  // because the name exists.
  unlink(library.c_str());
  txtest::StartedApp started;
  MQvSession* tx = new MQvSession(started.app(), "tx", "", "", "inproc");
  const MException e = raisedBy([&] { tx->enableTx("TX", 0); });
  EXPECT_STREQ("YXSDKC-0078", e.getErrorCode().c_str());
  EXPECT_EQ(M_QV, tx->getCommProtocol());
  EXPECT_EQ(0u, tx->getKovqvTxTransport());
  ASSERT_EQ(0, symlink(TX_LIBRARY_PATH, library.c_str()));
  // The failed load must not be remembered: the library is looked for again on this call.
  tx->enableTx("TX", 0);
  EXPECT_EQ(M_QVTX, tx->getCommProtocol());
  EXPECT_NE(0u, tx->getKovqvTxTransport());
  delete tx;
  unlink(library.c_str());
}
