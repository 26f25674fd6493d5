// The proxy an operation request calls through: built here, beside the proxies, so that
// the class descriptions need not see the transport layer.
#include "metadata/MOperationDescription.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "metadata/MClassRegistry.h"
#include "transport/MInprocOperationProxy.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcOperationProxy.h"

MOperationProxy* MOperationDescription::newOperationProxy(const MBasicString& clientName,
                                                          unsigned char inProcess) const {
  MApp* app = getClassRegistry() != nullptr ? getClassRegistry()->getApp() : nullptr;
  MRpcClient* client = app != nullptr ? MRpcClient::downCast(app->getComponentByName(clientName)) : nullptr;
  const MBasicString key = client != nullptr ? client->getCommunicationId() : MBasicString("^default^");
  MOperationImpl* implementation = inProcess != 0 ? getOperationImpl(key) : nullptr;
  // Without a client there is no configured time-out to take over.
  if (implementation != nullptr) {
    return MHeapNew<MInprocOperationProxy>(app, implementation, client != nullptr ? client->getTimeout() : 0);
  }
  if (!clientName.empty() && client != nullptr) return MHeapNew<MRpcOperationProxy>(app, this, client);
  M_THROW(M_ERR_OPERATION_PROXY_NOT_FOUND, m_operationClassName + "^" + m_operationName);
}
