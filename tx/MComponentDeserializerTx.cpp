// The component reader's transactional elements in the 5.0 kit: transactional bus
// sessions and transaction control pools.
#include "config/MComponentDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "transport/MQvSession.h"
#include "tx/MTxControlPool.h"

namespace {

const char kModule[] = "MComponentDeserializer";

}  // namespace

// Null is the normal answer here, even when pools were read: the element has no object of its own,
// so a caller can't take null as a failure.
MObject* MComponentDeserializer::readTxControl() {
  readAllOf(M_TX_CONTROL_POOL);
  return nullptr;
}

// All attributes are read and range-checked before the session is allocated, so a missing or bad
// one raises with no session made.
MObject* MComponentDeserializer::readQvTxSession() {
  MApp& application = app();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString service = getOptionalString("service", "");
  const MBasicString network = getOptionalString("network", "");
  const MBasicString daemon = getOptionalString("daemon", "");
  const MBasicString txName = getRequiredString("txName");
  const int operationTimeout = getOptionalInteger("operationTimeout", 0);
  const int defaultTimeLimit = getOptionalInteger("defaultTimeLimit", -1);
  // Negative milliseconds would turn into years on the way to the library.
  if (operationTimeout < 0 || defaultTimeLimit < -1) {
    const MBasicString path = getContext()->getPath();
    // Only one attribute is named per error, operationTimeout first: with -5 the detail is the
    // element's path followed by "/operationTimeout=-5", even if defaultTimeLimit is bad too.
    M_THROW_FROM(kModule, M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS,
                 operationTimeout < 0 ? path + "/operationTimeout=" + MStrUtil::int2string(operationTimeout, 0)
                                      : path + "/defaultTimeLimit=" + MStrUtil::int2string(defaultTimeLimit, 0));
  }

  MQvSession* session = MHeapNew<MQvSession>(&application, name, service, network, daemon);
  subscribeAdvisories(name);
  session->enableTx(txName, static_cast<unsigned int>(operationTimeout));
  // -1 marks an absent attribute and leaves the limit untouched, while an explicit 0 is still
  // passed on.
  if (defaultTimeLimit != -1) session->setDefaultTxTimeLimit(static_cast<unsigned long>(defaultTimeLimit));
  return session;
}

MObject* MComponentDeserializer::readTxControlPool() {
  MApp& application = app();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString type = MStrUtil::getShortName(getRequiredString("controlType"));
  // Deferred in a lambda because maxControls is required only for SIMPLE_CONTROL and ODBC_CONTROL;
  // reading it up front would make the other types fail without it.
  const auto maxControls = [this] {
    const int count = getRequiredInteger("maxControls");
    if (count < 0) {
      M_THROW_FROM(kModule, M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS,
                   getContext()->getPath() + "/maxControls=" + MStrUtil::int2string(count, 0));
    }
    // The check above must come first: -1 cast to a 32-bit unsigned int would ask for 4294967295
    // controls.
    return static_cast<unsigned int>(count);
  };
  if (type == "NULL_CONTROL") return MHeapNew<MTxControlPool>(&application, name);
  if (type == "XA_CONTROL") return MHeapNew<MTxControlPool>(&application, name, XA_CONTROL);
  if (type == "MTS_CONTROL") return MHeapNew<MTxControlPool>(&application, name, MTS_CONTROL);
  if (type == "SIMPLE_CONTROL") return MHeapNew<MTxControlPool>(&application, name, maxControls());
  if (type == "ODBC_CONTROL") {
    const MBasicString table = getRequiredString("transactionIdTable");
    return MHeapNew<MTxControlPool>(&application, name, table, maxControls());
  }
  return nullptr;
}
