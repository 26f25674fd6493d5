/*
 * Ties an operation object to its description and turns a received reply into a result or an
 * error. Both public constructors raise rather than store a null description, so the getters use
 * the pointer unchecked. The proxy base keeps what one invocation shares between its steps: the
 * pending and async flags, the request and the owned reply. Derived proxies put the reply in with
 * swapReply, and getAndCheckReply judges it afterwards.
 */
#include "transport/MOperation.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "data/MInstance.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "transport/MOperationReply.h"

const char* const MOperation::s_pcClassName = "MOperation";
const char* const MOperationProxy::s_pcClassName = "MOperationProxy";
const char* const MOperationReplyer::s_pcClassName = "MOperationReplyer";

namespace {

// Goes from registry to class to operation, with a separate error at each step. It runs in the
// initializer list, so a failed lookup leaves no operation object behind.
const MOperationDescription* findOperation(MApp* app, const MBasicString& className,
                                           const MBasicString& operationName) {
  MClassRegistry* registry = app != nullptr ? app->getClassRegistry() : nullptr;
  if (registry == nullptr) M_THROW(M_ERR_INTERNAL_UNEXPECTED, "getClassRegistry failed");
  const MModeledClassDescription* modeled =
      MModeledClassDescription::downCast(registry->getClassDescription(className));
  if (modeled == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, className);
  const MOperationDescription* description = modeled->getOperation(operationName);
  if (description == nullptr) M_THROW(M_ERR_USAGE_OPERATION_DESCRIPTION_NOT_AVAILABLE, operationName);
  return description;
}

const MOperationDescription* checked(const MOperationDescription* description) {
  if (description == nullptr) M_THROW_JOINED(M_ERR_USAGE_NULL_PARAMETER, "");
  return description;
}

}  // namespace

MOperation::MOperation(MApp* app, const MBasicString& className, const MBasicString& operationName)
    : m_pDescription(findOperation(app, className, operationName)) {}

MOperation::MOperation(const MOperationDescription* description) : m_pDescription(checked(description)) {}

MOperation::~MOperation() {}

const MBasicString& MOperation::getOperationClassName() const { return m_pDescription->getOperationClassName(); }

const MBasicString& MOperation::getOperationName() const { return m_pDescription->getOperationName(); }

MOperationProxy::MOperationProxy(MApp* app, const MOperationDescription* description)
    : MOperation(description), m_ucPending(0), m_pRequest(nullptr), m_pReply(nullptr), m_pApp(app), m_ucAsync(0) {}

MOperationProxy::~MOperationProxy() { delete m_pReply; }

// Deletes nothing itself. Callers discard the held reply with "delete swapReply(nullptr)", which
// empties the member before the object goes.
MOperationReply* MOperationProxy::swapReply(MOperationReply* reply) {
  MOperationReply* before = m_pReply;
  m_pReply = reply;
  return before;
}

MOperationReply* MOperationProxy::getAndCheckReply() {
  if (m_pReply == nullptr) M_THROW(M_ERR_OPERATION_BADREPLY_UNEXPECTED, "<no reply object received>");
  const MInstance* instance = m_pReply->getReplyInstance();
  if (instance == nullptr) M_THROW(M_ERR_OPERATION_BADREPLY_UNEXPECTED, "<no reply instance received>");
  // A copy, because the error below still needs the name after the reply and its instance are
  // deleted.
  const MBasicString received = instance->getName();
  const bool ownClass = received == getOperationDescription()->getReplyClassName();
  // The system exception class counts only with the exception flag set; an instance of that class
  // without it is rejected as a bad reply.
  const bool systemException = received == "^reply^system^exception" && m_pReply->hasException();
  if (!ownClass && !systemException) {
    delete swapReply(nullptr);
    M_THROW(M_ERR_OPERATION_BADREPLY_UNEXPECTED, received);
  }
  if (!m_pReply->hasException()) return m_pReply;
  const MBasicString name = m_pReply->getExceptionName();
  const MData* data = m_pReply->getExceptionData();
  // Cloned before the reply is deleted, because the data is read from the reply's instance.
  std::unique_ptr<MData> clone(data != nullptr ? data->clone(0) : nullptr);
  delete swapReply(nullptr);
  // Built just to get the catalogue's role, category and description, which MOperationException
  // takes one by one.
  const MException plain = MCatalogueException(M_ERR_OPERATION_IMPL_ERROR, "", __FILE__, __LINE__, MRaiseJoin::Direct);
  MOperationException error(plain.getErrorCode(), plain.getRole(), plain.getCategory(), plain.getDescription(0), name,
                            clone.get(), plain.getFileName(), plain.getLine());
  // The exception owns the data once its constructor has succeeded; until then the unique_ptr
  // would free it.
  clone.release();
  throw error;
}
