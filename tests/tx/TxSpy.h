// A spy between the kit and our bus transaction library, through the loader spy's
// substitutes: it records what the kit passes to the calls the tests look at, and can
// make a call answer a status (or a time limit) of the test's choosing instead of the
// library. install() must run before the kit's first call of those functions in the
// process (CTest runs each test in a process of its own).
#ifndef TESTS_TX_TXSPY_H
#define TESTS_TX_TXSPY_H

#include "kovqvtx.h"
#include "support/LoaderSpy.h"

#include <mutex>
#include <string>
#include <vector>

namespace txtest {

struct TxSpy {
  std::mutex mutex;
  int opens = 0;
  int closes = 0;
  std::vector<double> createdWith;  // operation time-outs of the transports created
  std::vector<double> limitsSet;    // default time limits set
  std::vector<unsigned int> sendControls;
  std::vector<unsigned int> replyControls;
  std::vector<unsigned int> confirmControls;
  std::vector<std::string> log;  // "confirm" per confirmation, and what the tests add
  // A status other than KOVQVTX_OK makes the call answer it without the library.
  kovqvtx_status createAnswers = KOVQVTX_OK;
  kovqvtx_status destroyAnswers = KOVQVTX_OK;
  kovqvtx_status setLimitAnswers = KOVQVTX_OK;
  bool createGivesHandleZero = false;
  // Answered by the time-limit query when not negative.
  double reportedLimit = -1.0;

  static TxSpy& get() {
    static TxSpy spy;
    return spy;
  }
  void note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
  }
  template <class T>
  std::vector<T> copy(const std::vector<T>& v) {
    std::lock_guard<std::mutex> lock(mutex);
    return v;
  }

  static void install();
};

namespace spycalls {

template <class F>
F real(const char* symbol) {
  return reinterpret_cast<F>(loaderspy::original(symbol));
}

inline kovqvtx_status open() {
  TxSpy& s = TxSpy::get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.opens;
  }
  return real<kovqvtx_status (*)()>("kovqvtx_Open")();
}

inline kovqvtx_status close() {
  TxSpy& s = TxSpy::get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.closes;
  }
  return real<kovqvtx_status (*)()>("kovqvtx_Close")();
}

inline kovqvtx_status create(kovqvtxTransport* tx, kovqvTransport transport, const char* name, double timeout) {
  TxSpy& s = TxSpy::get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.createdWith.push_back(timeout);
    if (s.createAnswers != KOVQVTX_OK) return s.createAnswers;
  }
  const kovqvtx_status status =
      real<kovqvtx_status (*)(kovqvtxTransport*, kovqvTransport, const char*, double)>("kovqvtxTransport_Create")(
          tx, transport, name, timeout);
  if (s.createGivesHandleZero) *tx = 0;
  return status;
}

inline kovqvtx_status destroy(kovqvtxTransport tx) {
  TxSpy& s = TxSpy::get();
  const kovqvtx_status status = real<kovqvtx_status (*)(kovqvtxTransport)>("kovqvtxTransport_Destroy")(tx);
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.destroyAnswers != KOVQVTX_OK ? s.destroyAnswers : status;
}

inline kovqvtx_status setLimit(kovqvtxTransport tx, double seconds) {
  TxSpy& s = TxSpy::get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.limitsSet.push_back(seconds);
    if (s.setLimitAnswers != KOVQVTX_OK) return s.setLimitAnswers;
  }
  return real<kovqvtx_status (*)(kovqvtxTransport, double)>("kovqvtxTransport_SetDefaultTxTimeLimit")(tx, seconds);
}

inline kovqvtx_status getLimit(kovqvtxTransport tx, double* seconds) {
  TxSpy& s = TxSpy::get();
  const kovqvtx_status status =
      real<kovqvtx_status (*)(kovqvtxTransport, double*)>("kovqvtxTransport_GetDefaultTxTimeLimit")(tx, seconds);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.reportedLimit >= 0.0) *seconds = s.reportedLimit;
  return status;
}

inline kovqvtx_status send(kovqvtxTransport tx, kovqvMsg* message, kovqvtxControl control) {
  TxSpy& s = TxSpy::get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sendControls.push_back(control);
  }
  return real<kovqvtx_status (*)(kovqvtxTransport, kovqvMsg*, kovqvtxControl)>("kovqvtxTransport_Send")(
      tx, message, control);
}

inline kovqvtx_status sendReply(kovqvtxTransport tx, kovqvMsg* reply, const kovqvMsg* request,
                                kovqvtxControl control) {
  TxSpy& s = TxSpy::get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.replyControls.push_back(control);
  }
  return real<kovqvtx_status (*)(kovqvtxTransport, kovqvMsg*, const kovqvMsg*, kovqvtxControl)>(
      "kovqvtxTransport_SendReply")(tx, reply, request, control);
}

inline kovqvtx_status confirm(kovqvEvent event, kovqvMsg* message, kovqvtxControl control) {
  TxSpy& s = TxSpy::get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.confirmControls.push_back(control);
    s.log.push_back("confirm");
  }
  return real<kovqvtx_status (*)(kovqvEvent, kovqvMsg*, kovqvtxControl)>("kovqvtxEvent_ConfirmMsg")(event, message,
                                                                                                     control);
}

}  // namespace spycalls

inline void TxSpy::install() {
  loaderspy::substitute("kovqvtx_Open", reinterpret_cast<void*>(&spycalls::open));
  loaderspy::substitute("kovqvtx_Close", reinterpret_cast<void*>(&spycalls::close));
  loaderspy::substitute("kovqvtxTransport_Create", reinterpret_cast<void*>(&spycalls::create));
  loaderspy::substitute("kovqvtxTransport_Destroy", reinterpret_cast<void*>(&spycalls::destroy));
  loaderspy::substitute("kovqvtxTransport_SetDefaultTxTimeLimit", reinterpret_cast<void*>(&spycalls::setLimit));
  loaderspy::substitute("kovqvtxTransport_GetDefaultTxTimeLimit", reinterpret_cast<void*>(&spycalls::getLimit));
  loaderspy::substitute("kovqvtxTransport_Send", reinterpret_cast<void*>(&spycalls::send));
  loaderspy::substitute("kovqvtxTransport_SendReply", reinterpret_cast<void*>(&spycalls::sendReply));
  loaderspy::substitute("kovqvtxEvent_ConfirmMsg", reinterpret_cast<void*>(&spycalls::confirm));
}

}  // namespace txtest

#endif
