// The configuration utilities' transactional parts in the 5.0 kit: transactional bus
// sessions and transaction control pools, from arguments and from descriptions.
#include "config/MConfigurationUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "transport/MQvSession.h"
#include "tx/MTxControlPool.h"

namespace {

const char kModule[] = "MConfigurationUtilities";

}  // namespace

// The timeout is checked before createQvSession runs, so a negative value raises with no session
// created; 0 is accepted and handed on.
MQvSession* MConfigurationUtilities::createQvTxSession(const MBasicString& name, const MBasicString& service,
                                                       const MBasicString& network, const MBasicString& daemon,
                                                       const MBasicString& txName, int operationTimeout) {
  // Negative milliseconds would turn into years on the way to the library.
  if (operationTimeout < 0) {
    M_THROW_FROM(kModule, M_ERR_DATA_BAD_VALUE, "operationTimeout " + MStrUtil::int2string(operationTimeout, 0));
  }
  MQvSession* session = createQvSession(name, service, network, daemon);
  // The session starts as a plain one and becomes transactional only here, so an error raised by
  // enableTx comes after the session already exists.
  session->enableTx(txName, static_cast<unsigned int>(operationTimeout));
  return session;
}

// The overloads differ only in the MTxControlPool constructor they pick. This one matches what the
// component reader builds for SIMPLE_CONTROL, the one with a table matches ODBC_CONTROL, and the
// one with just a name matches NULL_CONTROL.
MTxControlPool* MConfigurationUtilities::createTxControlPool(const MBasicString& name, unsigned int maxControls) {
  return MHeapNew<MTxControlPool>(m_pApp, name, maxControls);
}

MTxControlPool* MConfigurationUtilities::createTxControlPool(const MBasicString& name,
                                                             const MBasicString& transactionIdTable,
                                                             unsigned int maxControls) {
  return MHeapNew<MTxControlPool>(m_pApp, name, transactionIdTable, maxControls);
}

MTxControlPool* MConfigurationUtilities::createTxControlPool(const MBasicString& name) {
  return MHeapNew<MTxControlPool>(m_pApp, name);
}

// Attributes are looked up below `path`, so "/a" leads to "/a/txName". A raise can leave the
// earlier output arguments already filled; defaultTimeLimit is written last, after its check.
void MConfigurationUtilities::readQVTXSession(const MBasicString& path, MBasicString& name, MBasicString& service,
                                              MBasicString& network, MBasicString& daemon, MBasicString& txName,
                                              unsigned int& defaultTimeLimit, const MProperties& tree) {
  readQVSession(path, name, service, network, daemon, tree);
  txName = getRequiredString((path + "/txName").c_str(), tree);
  // An absent limit and an explicit 0 look the same to the caller, unlike in the component reader,
  // where -1 marks absence.
  const int limit = getOptionalInteger((path + "/defaultTimeLimit").c_str(), tree, 0);
  if (limit < 0) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS,
                 path + "/defaultTimeLimit=" + MStrUtil::int2string(limit, 0));
  }
  defaultTimeLimit = static_cast<unsigned int>(limit);
}

// The whole description is read into locals before anything is created, so a missing txName raises
// with no session made.
void MConfigurationUtilities::loadQVTXSession(const MBasicString& path, const MProperties& tree) {
  MBasicString name, service, network, daemon, txName;
  unsigned int operationTimeout = 0;
  readQVTXSession(path, name, service, network, daemon, txName, operationTimeout, tree);
  createQvTxSession(name, service, network, daemon, txName, static_cast<int>(operationTimeout));
}
