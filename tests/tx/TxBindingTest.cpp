// The binding of the bus transaction library, over the copy CTest puts on the search
// path for each suite: ours with its companion (TxBinding*), none yet (TxBindingLate,
// whose folder the test fills), and one without kovqvtxControl_GetTxTimeout
// (TxBindingNoSymbol, no companion).
#include "tx/MQvTxDllMgr.h"

#include "kovqv.h"
#include "support/LoaderSpy.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using loaderspy::libraryOpenings;
using loaderspy::lookups;
using loaderspy::raisedBy;

namespace {

using TxBindingFresh = loaderspy::FreshProcess;

// One harmless call of each wrapper but the companion's, with the symbol it binds.
std::vector<std::pair<const char*, std::function<int()>>> mainWrappers() {
  // Static, so that the capture-free lambdas below can name it and it outlives this call. The
  // message is created once, on the first call in the process, and shared by the wrappers that
  // take a message.
  static kovqvMsg* plain = [] {
    kovqvMsg* m = nullptr;
    kovqvMsg_Create(&m);
    return m;
  }();
  // Output slots for the calls below. They are static because the lambdas run after this function
  // has returned, when a local would be gone. Nothing reads what lands in them.
  static const char* text = nullptr;
  static double seconds = 0;
  static unsigned int handle = 0;
  static kovqvEvent event = 0;
  static kovqvtx_txstate state = 0;
  using M = MQvTxDllMgr;
  // The string is the symbol looked up, which need not match the wrapper's name:
  // KOVQVMSG_GETTXCORRELATIONID goes with kovqvMsg_GetCorrelationId. 999 is a handle the library
  // does not know, so Begin answers KOVQVTX_INVALID_HANDLE. Wrappers that return a text are
  // reduced to 0 or -1 to fit the common int signature.
  return {
      {"kovqvtx_Open", [] { return M::KOVQVTX_OPEN(); }},
      {"kovqvtx_Version", [] { return M::KOVQVTX_VERSION() != nullptr ? 0 : -1; }},
      {"kovqvtx_Close", [] { return M::KOVQVTX_CLOSE(); }},
      {"kovqvtxStatus_GetText", [] { return M::KOVQVTXSTATUS_GETTEXT(3) != nullptr ? 0 : -1; }},
      {"kovqvtxControl_Begin", [] { return M::KOVQVTXCONTROL_BEGIN(999); }},
      {"kovqvtxControl_Commit", [] { return M::KOVQVTXCONTROL_COMMIT(999); }},
      {"kovqvtxControl_Create", [] { return M::KOVQVTXCONTROL_CREATE(nullptr); }},
      {"kovqvtxControl_Destroy", [] { return M::KOVQVTXCONTROL_DESTROY(999); }},
      {"kovqvtxControl_GetTxId", [] { return M::KOVQVTXCONTROL_GETTXID(999, &text); }},
      {"kovqvtxControl_GetTxState", [] { return M::KOVQVTXCONTROL_GETTXSTATE(999, &state); }},
      {"kovqvtxControl_GetTxTimeout", [] { return M::KOVQVTXCONTROL_GETTXTIMEOUT(999, &seconds); }},
      {"kovqvtxControl_Rollback", [] { return M::KOVQVTXCONTROL_ROLLBACK(999); }},
      {"kovqvtxControl_SetTxTimeout", [] { return M::KOVQVTXCONTROL_SETTXTIMEOUT(999, 1.0); }},
      {"kovqvtxTransport_Create", [] { return M::KOVQVTXTRANSPORT_CREATE(&handle, 0, "", 1.0); }},
      {"kovqvtxTransport_Destroy", [] { return M::KOVQVTXTRANSPORT_DESTROY(999); }},
      {"kovqvtxTransport_GetDefaultTxTimeLimit",
       [] { return M::KOVQVTXTRANSPORT_GETDEFAULTTXTIMELIMIT(999, &seconds); }},
      {"kovqvtxTransport_GetName", [] { return M::KOVQVTXTRANSPORT_GETNAME(999, &text); }},
      {"kovqvtxTransport_GetTransport", [] { return M::KOVQVTXTRANSPORT_GETTRANSPORT(999, &handle); }},
      {"kovqvtxTransport_Send", [] { return M::KOVQVTXTRANSPORT_SEND(999, plain, 1); }},
      {"kovqvtxTransport_SendReply", [] { return M::KOVQVTXTRANSPORT_SENDREPLY(999, plain, plain, 1); }},
      {"kovqvtxTransport_SetDefaultTxTimeLimit", [] { return M::KOVQVTXTRANSPORT_SETDEFAULTTXTIMELIMIT(999, 1.0); }},
      {"kovqvtxEvent_ConfirmMsg", [] { return M::KOVQVTXEVENT_CONFIRMMSG(999, plain, 1); }},
      {"kovqvtxEvent_CreateListener",
       [] { return M::KOVQVTXEVENT_CREATELISTENER(&event, 1, nullptr, 999, "a", nullptr); }},
      {"kovqvtxEvent_Destroy", [] { return M::KOVQVTXEVENT_DESTROY(999, 0); }},
      {"kovqvtxEvent_DestroyEx", [] { return M::KOVQVTXEVENT_DESTROYEX(999, 0, nullptr); }},
      {"kovqvtxEvent_GetListenerSubject", [] { return M::KOVQVTXEVENT_GETLISTENERSUBJECT(999, &text); }},
      {"kovqvtxEvent_GetListenerTxTransport", [] { return M::KOVQVTXEVENT_GETLISTENERTXTRANSPORT(999, &handle); }},
      {"kovqvtxEvent_GetQueue", [] { return M::KOVQVTXEVENT_GETQUEUE(999, &handle); }},
      {"kovqvMsg_GetCorrelationId", [] { return M::KOVQVMSG_GETTXCORRELATIONID(plain, &text); }},
      {"kovqvMsg_GetTxMessageId", [] { return M::KOVQVMSG_GETTXMESSAGEID(plain, &text); }},
      {"kovqvMsg_GetTxSender", [] { return M::KOVQVMSG_GETTXSENDER(plain, &text); }},
      {"kovqvMsg_GetTxTimeLimit", [] { return M::KOVQVMSG_GETTXTIMELIMIT(plain, &seconds); }},
      {"kovqvMsg_SetTxTimeLimit", [] { return M::KOVQVMSG_SETTXTIMELIMIT(nullptr, 1.0); }},
  };
}

// Kept out of mainWrappers because it needs the companion library as well. The null arguments make
// the call end in KOVQVTX_INVALID_ARG, so that status shows the call got through without setting
// up a control.
int createOdbc() {
  kovqvtxControl control = 0;
  return MQvTxDllMgr::KOVQVTXCONTROL_CREATEODBC(&control, nullptr, nullptr, nullptr, "t", 0);
}

bool loaded(const char* file) {
  // RTLD_NOLOAD yields a handle only when the library is already in the process, so asking does
  // not load it.
  void* h = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  // A successful dlopen adds a reference even with RTLD_NOLOAD; closing it leaves the count as it
  // was.
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

// Serves the main library and the companion alike, since both failures carry the same code, file
// name and leading text.
void expectNotLoaded(const std::function<void()>& call, const char* what) {
  const MException e = raisedBy(call);
  EXPECT_STREQ("YXSDKC-0078", e.getErrorCode().c_str()) << what;
  EXPECT_STREQ("S/MQvTxDllMgr", e.getFileName().c_str()) << what;
  const std::string text = e.getDescription(0).c_str();
  const std::string lead = "This operation is not permitted on QVTX : qvtx, ";
  // A prefix test: compare gives 0 when the first lead.size() characters match.
  EXPECT_EQ(0, text.compare(0, lead.size(), lead)) << text;
  EXPECT_NE(std::string::npos, text.find(".so")) << text;  // the loader's own text follows
  // The loader's text may take up at most 255 characters: with a lead of 48, the description ends
  // at 303 or sooner.
  EXPECT_LE(text.size(), lead.size() + 255);
}

}  // namespace

// The counts below are exact, so they hold only if no wrapper has run earlier in the process.
TEST_F(TxBindingFresh, EachWrapperBindsItsSymbolOnceAndOnlyCreateODBCOpensTheCompanion) {
  auto calls = mainWrappers();
  // Pins the size of the table, so that a dropped row fails here instead of leaving its wrapper
  // untested.
  ASSERT_EQ(33u, calls.size());
  // The second round must find each symbol already bound: 66 calls, yet one lookup per symbol.
  for (int round = 0; round < 2; ++round) {
    for (auto& [symbol, call] : calls) call();
  }
  for (auto& [symbol, call] : calls) EXPECT_EQ(1, lookups(symbol)) << symbol;
  EXPECT_EQ(0, lookups("kovqvMsg_GetTxCorrelationId"));
  EXPECT_EQ(1, libraryOpenings());
  EXPECT_NE(nullptr, MQvTxDllMgr::hDll_qvtx);
  EXPECT_EQ(nullptr, MQvTxDllMgr::hDll_qvtxODBC);
  // The null pointer above shows what the manager recorded; this asks the loader itself.
  EXPECT_FALSE(loaded("libkovqvtxodbc.so"));

  EXPECT_EQ(KOVQVTX_INVALID_ARG, createOdbc());
  EXPECT_EQ(KOVQVTX_INVALID_ARG, createOdbc());
  EXPECT_NE(nullptr, MQvTxDllMgr::hDll_qvtxODBC);
  EXPECT_EQ(1, lookups("kovqvtxControl_CreateODBC"));
  // Up from 1 to 2: the first createOdbc opened the companion, the second opened nothing.
  EXPECT_EQ(2, libraryOpenings());
}

TEST(TxBinding, StatusesAndTextsPassBackUnchanged) {
  using M = MQvTxDllMgr;
  EXPECT_EQ(KOVQVTX_INVALID_HANDLE, M::KOVQVTXCONTROL_BEGIN(999));
  EXPECT_EQ(KOVQVTX_INVALID_ARG, M::KOVQVTXCONTROL_CREATE(nullptr));
  EXPECT_STREQ("the transaction passed its time limit and was rolled back",
               M::KOVQVTXSTATUS_GETTEXT(KOVQVTX_TX_EXPIRED));
  kovqvMsg* plain = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&plain));
  const char* text = nullptr;
  // A plain message has no correlation id to give, yet its time limit can be set and read back.
  EXPECT_EQ(KOVQVTX_NOT_TX_MESSAGE, M::KOVQVMSG_GETTXCORRELATIONID(plain, &text));
  EXPECT_EQ(KOVQVTX_OK, M::KOVQVMSG_SETTXTIMELIMIT(plain, 2.5));
  double seconds = 0;
  EXPECT_EQ(KOVQVTX_OK, M::KOVQVMSG_GETTXTIMELIMIT(plain, &seconds));
  // 2.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(2.5, seconds);
  // Asked after the time limit was set, to show that setting it does not make this a transaction
  // message.
  EXPECT_EQ(KOVQVTX_NOT_TX_MESSAGE, M::KOVQVMSG_GETTXMESSAGEID(plain, &text));
  kovqvMsg_Destroy(plain);

  ASSERT_EQ(KOVQVTX_OK, M::KOVQVTX_OPEN());
  kovqvtxControl control = 0;
  ASSERT_EQ(KOVQVTX_OK, M::KOVQVTXCONTROL_CREATE(&control));
  // The order matters: Commit with nothing begun is refused, the first Begin succeeds, and the
  // second is busy because the first transaction is still open.
  EXPECT_EQ(KOVQVTX_NO_TRANSACTION, M::KOVQVTXCONTROL_COMMIT(control));
  EXPECT_EQ(KOVQVTX_OK, M::KOVQVTXCONTROL_BEGIN(control));
  EXPECT_EQ(KOVQVTX_TX_BUSY, M::KOVQVTXCONTROL_BEGIN(control));
  EXPECT_EQ(KOVQVTX_OK, M::KOVQVTXCONTROL_DESTROY(control));
  EXPECT_EQ(KOVQVTX_OK, M::KOVQVTX_CLOSE());
}

TEST(TxBindingLate, EveryWrapperRaisesUntilTheLibraryIsThereAndThenWorks) {
  const std::string folder = TX_LATE_FOLDER;
  const std::string main = folder + "/libkovqvtx.so";
  const std::string companion = folder + "/libkovqvtxodbc.so";
  // Removes links left by a run that stopped early, which would make the library loadable too
  // soon. A missing link is fine, so the result is ignored.
  unlink(main.c_str());
  unlink(companion.c_str());
  auto calls = mainWrappers();
  for (int round = 0; round < 2; ++round) {
    for (auto& [symbol, call] : calls) expectNotLoaded([&] { call(); }, symbol);
    expectNotLoaded([] { createOdbc(); }, "CreateODBC without the main library");
  }
  // The failure comes from opening the library, before a symbol is asked for.
  for (auto& [symbol, call] : calls) EXPECT_EQ(0, lookups(symbol)) << symbol;
  EXPECT_EQ(nullptr, MQvTxDllMgr::hDll_qvtx);

  // The link appears in the same process that has just failed repeatedly, so the next call works
  // only if those failures were not remembered.
  ASSERT_EQ(0, symlink(TX_LIBRARY_PATH, main.c_str()));
  // This status is the library's own answer, proof that the call reached it.
  EXPECT_EQ(KOVQVTX_INVALID_HANDLE, MQvTxDllMgr::KOVQVTXCONTROL_BEGIN(999));
  // The main library is there, the companion not yet: the same error for it.
  expectNotLoaded([] { createOdbc(); }, "CreateODBC without the companion");
  EXPECT_EQ(nullptr, MQvTxDllMgr::hDll_qvtxODBC);
  ASSERT_EQ(0, symlink(TX_ODBC_LIBRARY_PATH, companion.c_str()));
  EXPECT_EQ(KOVQVTX_INVALID_ARG, createOdbc());
  unlink(main.c_str());
  unlink(companion.c_str());
}

TEST(TxBindingNoSymbol, OnlyTheMissingFunctionsWrapperRaisesNamingIt) {
  double seconds = 0;
  // The round number doubles as the expected lookup count: 1 after the first call, 2 after the
  // second, because a failed lookup is tried again.
  for (int round = 1; round <= 2; ++round) {
    const MException e = raisedBy([&] { MQvTxDllMgr::KOVQVTXCONTROL_GETTXTIMEOUT(999, &seconds); });
    EXPECT_STREQ("YXSDKC-0077", e.getErrorCode().c_str());
    EXPECT_STREQ("KovQvComm", e.getCategory().c_str());
    const std::string text = e.getDescription(0).c_str();
    const std::string lead = "Could not load the function from QVTX Dll : kovqvtxControl_GetTxTimeout, ";
    EXPECT_EQ(0, text.compare(0, lead.size(), lead)) << text;
    EXPECT_EQ(round, lookups("kovqvtxControl_GetTxTimeout"));  // not remembered
  }
  auto calls = mainWrappers();
  for (auto& [symbol, call] : calls) {
    // The other 32 wrappers must still bind. Their statuses are not checked, as bad handles are
    // expected to be refused; only an exception counts.
    if (std::string(symbol) == "kovqvtxControl_GetTxTimeout") continue;
    EXPECT_NO_THROW(call()) << symbol;
  }
  // This folder has no companion.
  expectNotLoaded([] { createOdbc(); }, "CreateODBC without the companion");
}
