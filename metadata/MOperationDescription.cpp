/*
 * Describes one operation of a class: its parameters, its exceptions, its return class and the
 * implementations registered for it by name. The constructor derives the names of the request and
 * reply classes from the declaring class and the operation. The return class is kept as a name and
 * looked up in the registry by sync(), which the getter calls itself while the pointer is missing.
 */
#include "metadata/MOperationDescription.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "metadata/MBaseClassDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MOperationExceptionDescription.h"
#include "metadata/MOperationParameterDescription.h"

const char* const MOperationDescription::s_pcClassName = "MOperationDescription";

MOperationDescription::MOperationDescription(const MBasicString& operationClassName, MClassRegistry* registry,
                                             MMetaDescription* owner, const MBasicString& operationName,
                                             unsigned char isOneway, const MBasicString& returnClassName)
    : MMetaDescription(operationName, registry, owner),
      m_pParameters(nullptr),
      m_pExceptions(nullptr),
      m_pReturnClassDescription(nullptr),
      m_bOneway(isOneway),
      m_pImplementations(nullptr) {
  setClassID(M_CLASSID_OPERATION_DESCRIPTION);
  try {
    m_returnClassName = returnClassName;
    m_operationName = operationName;
    m_operationClassName = operationClassName;
    // The request and reply classes live in the declaring class's folder.
    const unsigned int slash = operationClassName.rfind('/');
    const MBasicString path = slash == MBasicString::npos ? MBasicString() : operationClassName.substr(0, slash);
    const MBasicString shortName =
        slash == MBasicString::npos ? operationClassName : operationClassName.substr(slash + 1);
    // For "/app/Order" and the operation "add", path is "/app" and shortName is "Order", which
    // gives "/app/^request^Order^add" and "/app/^reply^Order^add". A class name without a slash
    // leaves path empty, so "Order" gives "/^request^Order^add".
    m_requestClassName = path + "/" + "^request^" + shortName + "^" + operationName;
    m_replyClassName = path + "/" + "^reply^" + shortName + "^" + operationName;
    m_pParameters = MHeapNew<MMap<MBasicString, MOperationParameterDescription*>>(101);
    m_pExceptions = MHeapNew<MMap<MBasicString, MOperationExceptionDescription*>>(101);
    m_pImplementations = MHeapNew<MMap<MBasicString, MOperationImpl*>>(101);
  } catch (...) {
    // m_pImplementations is allocated last and is still null whenever this runs, so it needs no
    // delete. An allocation added after it would change that.
    delete m_pParameters;
    delete m_pExceptions;
    abandonRegistration();
    throw;
  }
}

MOperationDescription::~MOperationDescription() {
  m_pImplementations->clear();
  delete m_pImplementations;
  delete m_pParameters;
  delete m_pExceptions;
}

void MOperationDescription::sync() {
  MClassRegistry* registry = getClassRegistry();
  // A class once found is kept; a failed lookup leaves null, so the next sync or read tries again,
  // after the class may have been registered.
  if (m_pReturnClassDescription == nullptr && registry != nullptr) {
    m_pReturnClassDescription = registry->getClassDescription(m_returnClassName);
  }
}

MBaseClassDescription* MOperationDescription::getReturnClassDescription() const {
  // Lazy resolution: a read may complete the cached pointer.
  if (m_pReturnClassDescription == nullptr) const_cast<MOperationDescription*>(this)->sync();
  return m_pReturnClassDescription;
}

MModeledClassDescription* MOperationDescription::getOperationClassDescription() const {
  // Null when the owner is missing or is some other kind of description.
  return MModeledClassDescription::downCast(getOwnerDescription());
}

MOperationExceptionDescription* MOperationDescription::getException(const MBasicString& name) const {
  MOperationExceptionDescription** held = m_pExceptions->get(name);
  return held != nullptr ? *held : nullptr;
}

MOperationParameterDescription* MOperationDescription::getParameter(const MBasicString& name) const {
  MOperationParameterDescription** held = m_pParameters->get(name);
  return held != nullptr ? *held : nullptr;
}

void MOperationDescription::addExceptionDescription(MOperationExceptionDescription* exception) {
  m_pExceptions->put(exception->getMemberName(), exception, 1);
}

void MOperationDescription::addParameterDescription(MOperationParameterDescription* parameter) {
  m_pParameters->put(parameter->getMemberName(), parameter, 1);
  // The map finds a parameter by name; this list keeps the order in which the parameters were
  // added.
  m_orderedParameters.append(parameter);
}

MOperationImpl* MOperationDescription::getOperationImpl(const MBasicString& name) const {
  MOperationImpl** held = m_pImplementations->get(name);
  return held != nullptr ? *held : nullptr;
}

void MOperationDescription::addImplementation(const MBasicString& name, MOperationImpl* implementation) {
  // With 0 put refuses a name that is already held, unlike the 1 passed by the other add methods.
  // To replace an implementation, call removeImplementation first. The error text names the class
  // and the operation, as in "/app/Order^add", not the implementation.
  if (!m_pImplementations->put(name, implementation, 0)) {
    M_THROW(M_ERR_USAGE_DUPLICATE_OPERATION, m_operationClassName + "^" + m_operationName);
  }
}

void MOperationDescription::removeImplementation(const MBasicString& name) { m_pImplementations->remove(name); }
