/*
 * Binds an implementation to an RPC server by registering it in the operation description under
 * the server's communication id, the key by which newOperationProxy looks it up for in-process
 * calls. A non-null m_pServer means that the registration stands and has to be undone by the
 * destructor.
 */
#include "transport/MOperationImpl.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "metadata/MOperationDescription.h"
#include "transport/MRpcServer.h"

const char* const MOperationImpl::s_pcClassName = "MOperationImpl";

MOperationImpl::MOperationImpl(MApp* app, const MBasicString& className, const MBasicString& operationName,
                               const MBasicString& serverName)
    : MOperation(app, className, operationName), m_ucExplicitConfirm(0), m_pServer(nullptr) {
  if (serverName.empty()) return;
  MRpcServer* server = MRpcServer::downCast(app->getComponentByName(serverName));
  if (server == nullptr) return;
  MOperationDescription* description = const_cast<MOperationDescription*>(getOperationDescription());
  const MBasicString key = server->getCommunicationId();
  // Comes before any change to the server: if it raises for a duplicate, there is nothing to undo.
  description->addImplementation(key, this);
  if (server->getOperationListener() == nullptr) {
    try {
      std::unique_ptr<MEventListener> listener(MHeapNew<MRpcServerOperationEventListener>(app));
      server->setOperationListener(listener.get());
      listener.release();
    } catch (...) {
      // The destructor does not run when a constructor throws, so the registration is taken back
      // here.
      description->removeImplementation(key);
      throw;
    }
  }
  m_pServer = server;
  m_registeredAs = key;
}

MOperationImpl::~MOperationImpl() {
  // A registration left behind would hand the next request to freed memory.
  if (m_pServer == nullptr) return;
  MOperationDescription* description = const_cast<MOperationDescription*>(getOperationDescription());
  // Uses the saved key, so the server need not be asked again, and removes the entry only if it is
  // still this object.
  if (description->getOperationImpl(m_registeredAs) == this) description->removeImplementation(m_registeredAs);
}

void MOperationImpl::onInvoke(const MOperationRequest& /*request*/, MOperationReply& /*reply*/) {
  M_THROW(M_ERR_OPERATION_NO_TWOWAY_IMPL, getOperationDescription()->getRequestClassName());
}

void MOperationImpl::onOnewayInvoke(const MOperationRequest& /*request*/) {
  M_THROW(M_ERR_OPERATION_NO_ONEWAY_IMPL, getOperationDescription()->getRequestClassName());
}

void MOperationImpl::noAutoConfirm() {
  m_ucExplicitConfirm = 1;
  if (m_pServer != nullptr) m_pServer->noAutoConfirm();
}
