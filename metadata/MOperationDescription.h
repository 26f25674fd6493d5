// One operation of a modeled class: its parameters, exceptions, return class and
// one-way flag, the names of the request and reply classes that carry its calls, and
// the server-side implementations registered in this process.
#ifndef METADATA_MOPERATIONDESCRIPTION_H
#define METADATA_MOPERATIONDESCRIPTION_H

#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "metadata/MMetaDescription.h"

class MBaseClassDescription;
class MModeledClassDescription;
class MOperationExceptionDescription;
class MOperationImpl;
class MOperationParameterDescription;
class MOperationProxy;

class MOperationDescription : public MMetaDescription {
 public:
  static const char* const s_pcClassName;  // "MOperationDescription"

  MOperationDescription(const MBasicString& operationClassName, MClassRegistry* registry, MMetaDescription* owner,
                        const MBasicString& operationName, unsigned char isOneway,
                        const MBasicString& returnClassName);
  ~MOperationDescription() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MMetaDescription::instanceOf(name);
  }

  // Resolves the return class, whatever kind of class it is.
  void sync() override;

  virtual const MBasicString& getOperationClassName() const { return m_operationClassName; }
  virtual const MBasicString& getOperationName() const { return m_operationName; }
  virtual const MBasicString& getReturnClassName() const { return m_returnClassName; }
  virtual bool isOneway() const { return m_bOneway != 0; }
  virtual const MMap<MBasicString, MOperationParameterDescription*>* getParameters() const { return m_pParameters; }
  virtual const MMap<MBasicString, MOperationExceptionDescription*>* getExceptions() const { return m_pExceptions; }
  virtual MOperationExceptionDescription* getException(const MBasicString& name) const;
  virtual MOperationParameterDescription* getParameter(const MBasicString& name) const;
  virtual MModeledClassDescription* getOperationClassDescription() const;
  virtual MBaseClassDescription* getReturnClassDescription() const;
  virtual const MList<MOperationParameterDescription*>* getOrderedParameters() const { return &m_orderedParameters; }
  virtual void addExceptionDescription(MOperationExceptionDescription* exception);
  virtual void addParameterDescription(MOperationParameterDescription* parameter);
  virtual MOperationImpl* getOperationImpl(const MBasicString& name) const;
  // Throws "YXSDKC-0086" when the name already has an implementation; the first stays.
  virtual void addImplementation(const MBasicString& name, MOperationImpl* implementation);
  virtual void removeImplementation(const MBasicString& name);
  // A new proxy through which a client invokes the operation, owned by the caller;
  // throws "YXSDKC-0137" when there is none to give.
  virtual MOperationProxy* newOperationProxy(const MBasicString& clientName, unsigned char inProcess) const;
  virtual const MBasicString& getRequestClassName() const { return m_requestClassName; }
  virtual const MBasicString& getReplyClassName() const { return m_replyClassName; }

  static MOperationDescription* downCast(MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<MOperationDescription*>(description)
               : nullptr;
  }
  static const MOperationDescription* downCast(const MMetaDescription* description) {
    return description != nullptr && description->instanceOf(s_pcClassName)
               ? static_cast<const MOperationDescription*>(description)
               : nullptr;
  }

 private:
  MMap<MBasicString, MOperationParameterDescription*>* m_pParameters;  // owned map, borrowed values
  MMap<MBasicString, MOperationExceptionDescription*>* m_pExceptions;  // owned map, borrowed values
  MBasicString m_returnClassName;
  MBaseClassDescription* m_pReturnClassDescription;  // not owned; null until resolved
  unsigned char m_bOneway;
  MBasicString m_operationName;
  MBasicString m_operationClassName;
  MBasicString m_requestClassName;
  MBasicString m_replyClassName;
  // By communication identifier (or "^default^"); the implementations are not owned.
  MMap<MBasicString, MOperationImpl*>* m_pImplementations;
  MList<MOperationParameterDescription*> m_orderedParameters;  // in the order added
};

#endif
