// The reply of an operation invocation: an instance of the operation's reply class (return
// value, exception fields, closures) and, on the serving side, the replyer that sends it
// back. And the exception a client gets when the serving side answered with one.
//
// A reply that is not handed over owns its instance and tracking record, and its replyer
// when it owns it. `clone` and `makeUserOwned` hand all of them to a new reply; the old
// one is then an empty shell that deletes nothing.
#ifndef TRANSPORT_MOPERATIONREPLY_H
#define TRANSPORT_MOPERATIONREPLY_H

#include "KovUtil/MException.h"
#include "transport/MOperation.h"

class MData;
class MInstance;
class MTrackingInfo;

class MOperationReply : public MOperation {
 public:
  static const char* const s_pcClassName;  // "MOperationReply"

  // No replyer, no instance, no tracking record.
  MOperationReply(MApp* app, const MBasicString& className, const MBasicString& operationName);
  MOperationReply(MApp* app, const MOperationDescription* description);
  // Then initReplyer(replyer, owned).
  MOperationReply(MApp* app, const MBasicString& className, const MBasicString& operationName,
                  MOperationReplyer* replyer);
  // The same description, application and replyer (not owned), a handle on the same
  // instance body and a copy of the tracking record.
  MOperationReply(const MOperationReply& other);
  ~MOperationReply() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperation::instanceOf(name); }

  virtual bool isNullData(const MBasicString& name) const;
  virtual void setNullData(const MBasicString& name);
  // False when "^hasException^" holds no value.
  virtual bool hasException() const;
  // Empty when "^exceptionName^" holds no value.
  virtual MBasicString getExceptionName() const;
  virtual MData* getExceptionData() const;
  virtual MData* getReturnValue() const;
  virtual MData* getClosure() const;
  // Sets the name, the data when given, and the flag; clears nothing.
  virtual void setException(const MBasicString& name, MData* data);
  virtual void setReturnValue(MData* value);
  // Sends through the replyer (nothing without one) and counts a published message.
  virtual void reply();
  virtual MOperationReply* clone();
  virtual void setTrackingInfo(const MTrackingInfo& info);
  // Creates the record when there is none; a copy of it.
  virtual MTrackingInfo getTrackingInfo();
  // Sends, through this reply's replyer (which moves to it), a new reply of the system
  // exception class "^reply^system^exception" with the name and the text as its data.
  virtual void replySystemException(const MBasicString& name, const MBasicString& text);
  // Changes nothing.
  virtual MOperationReply& operator=(const MOperationReply& other);
  // The reply owns `instance` from now on.
  virtual void setReplyInstance(MInstance* instance);
  virtual MInstance* getReplyInstance() const { return m_pInstance; }
  virtual MOperationReply* makeUserOwned();

  void set(const MBasicString& name, const MData* value);
  void set(const MBasicString& name, const MData& value);
  MData* get(const MBasicString& name) const;
  // Holds the replyer (owned or not) and a new, empty instance of the reply class.
  void initReplyer(MOperationReplyer* replyer, unsigned char owns);
  MOperationReplyer* getReplyer() const { return m_pReplyer; }

  static MOperationReply* downCast(MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName) ? static_cast<MOperationReply*>(operation)
                                                                        : nullptr;
  }
  static const MOperationReply* downCast(const MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName)
               ? static_cast<const MOperationReply*>(operation)
               : nullptr;
  }

 private:
  MInstance& instance() const;

  MOperationReplyer* m_pReplyer;  // owned when m_bOwnsReplyer
  bool m_bOwnsReplyer;
  MInstance* m_pInstance;
  MApp* m_pApp;
  MTrackingInfo* m_pTrackingInfo;
  // What a hand-over gave away; each content object replaced later is owned again.
  bool m_bOwnsInstance;
  bool m_bOwnsTrackingInfo;
};

class MOperationException : public MException {
 public:
  // Takes `data` over.
  MOperationException(const MBasicString& code, const MBasicString& role, const MBasicString& category,
                      const MBasicString& description, const MBasicString& exceptionName, const MData* data,
                      const MBasicString& fileName, unsigned long line);
  // The data as a shallow clone.
  MOperationException(const MOperationException& other);
  MOperationException& operator=(const MOperationException& other);
  ~MOperationException() override;

  const char* getClassName() const override { return "MOperationException"; }
  virtual MBasicString getOperationExceptionName() const { return m_name; }
  // Still the exception's.
  virtual const MData* getOperationExceptionData() const { return m_pData; }
  virtual MBasicString getRemoteExceptionName() const { return m_name; }
  virtual const MData* getRemoteExceptionData() const { return m_pData; }

 private:
  MBasicString m_name;
  MData* m_pData;  // owned; may be null
};

#endif
