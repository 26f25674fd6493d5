// The server-side implementation of one operation: an adapter derives from it, overrides
// onInvoke (two-way) or onOnewayInvoke (one-way), and builds it with the name of the RPC
// server that is to serve the operation. Construction registers it with the operation
// description under the server's destination and gives the server its operation
// listener; destruction removes the registration. The adapter owns its implementations.
#ifndef TRANSPORT_MOPERATIONIMPL_H
#define TRANSPORT_MOPERATIONIMPL_H

#include "transport/MOperation.h"

class MOperationReply;
class MOperationRequest;
class MRpcServer;

class MOperationImpl : public MOperation {
 public:
  static const char* const s_pcClassName;  // "MOperationImpl"

  // The errors of the operation's lookup; M_ERR_USAGE_DUPLICATE_OPERATION when the server
  // has an implementation of the operation already (that one stays). A name that is
  // empty or names no RPC server binds nothing.
  MOperationImpl(MApp* app, const MBasicString& className, const MBasicString& operationName,
                 const MBasicString& serverName);
  ~MOperationImpl() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperation::instanceOf(name); }

  // Fills the reply and sends it with its reply(); M_ERR_OPERATION_NO_TWOWAY_IMPL unless
  // overridden.
  virtual void onInvoke(const MOperationRequest& request, MOperationReply& reply);
  // M_ERR_OPERATION_NO_ONEWAY_IMPL unless overridden.
  virtual void onOnewayInvoke(const MOperationRequest& request);
  // The implementation confirms its requests itself; the bound server confirms only
  // when told from then on.
  virtual void noAutoConfirm();
  virtual bool doesExplicitConfirmation() const { return m_ucExplicitConfirm != 0; }

  MRpcServer* getRpcServer() const { return m_pServer; }

  static MOperationImpl* downCast(MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName) ? static_cast<MOperationImpl*>(operation)
                                                                        : nullptr;
  }
  static const MOperationImpl* downCast(const MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName)
               ? static_cast<const MOperationImpl*>(operation)
               : nullptr;
  }

 private:
  MOperationImpl(const MOperationImpl&) = delete;
  MOperationImpl& operator=(const MOperationImpl&) = delete;

  unsigned char m_ucExplicitConfirm;
  MRpcServer* m_pServer;        // not owned; null when bound to none
  MBasicString m_registeredAs;  // the communication id it is registered under
};

#endif
