// The tree-body interface behind MTree, implemented by the bus tree body (formats 1, 2
// and 4) and the JMS tree body (format 3). Library-internal.
//
// A body ignores what does not fit its kind: the JMS body appends and reads no fields
// and stores no node-valued properties; the bus body ignores the JMS properties and
// keeps a text body only in XML mode.
#ifndef MESSAGE_MTREEIMPL_H
#define MESSAGE_MTREEIMPL_H

#include "KovUtil/MEnumerator.h"
#include "message/MNodeImpl.h"
#include "platform/kovdlx/include/kovdlx.h"

class MQvNodeImpl;
class MTrackingInfo;

class MTreeImpl : public MNodeImpl {
 public:
  MBasicString getName() const override { return MBasicString(); }
  MDataType getType() const override { return M_BADDATA; }
  int getExtendedType() const override { return 0; }
  unsigned getSize() const override { return 0; }
  const void* getData() const override { return nullptr; }
  MBasicString toString() const override { return MBasicString(); }

  virtual void append(const MBasicString& name, MDataType type, unsigned size, const void* data) = 0;
  virtual void append(const MBasicString& name, const MNodeImpl& node) = 0;
  virtual void append(const MBasicString& name, const MTreeImpl& tree) = 0;
  virtual void append(const MNodeImpl& node) = 0;
  virtual void append(const MTreeImpl& tree) = 0;
  virtual void append(const MBasicString& name, short value) = 0;
  virtual void append(const MBasicString& name, int value) = 0;
  virtual void append(const MBasicString& name, long long value) = 0;
  virtual void append(const MBasicString& name, unsigned short value) = 0;
  virtual void append(const MBasicString& name, unsigned int value) = 0;
  virtual void append(const MBasicString& name, unsigned long long value) = 0;
  virtual void append(const MBasicString& name, float value) = 0;
  virtual void append(const MBasicString& name, double value) = 0;
  virtual void append(const MBasicString& name, const MBasicString& value) = 0;
  virtual void append(const MBasicString& name, const char* value) = 0;
  virtual void append(const MBasicString& name, const char* data, int length) = 0;
  virtual void appendFast(const char* name, MDataType type, unsigned size, const void* data) = 0;
  virtual void appendFast(const char* name, const MTreeImpl& tree) = 0;
  virtual void appendFast(const char* name, float value) = 0;
  virtual void appendFast(const char* name, double value) = 0;
  virtual void appendFast(const char* name, const char* value) = 0;

  virtual bool get(const MBasicString& name, MTreeImpl& out) const = 0;
  virtual bool get(const MBasicString& name, MNodeImpl& out) const = 0;
  virtual bool get(const MBasicString& name, short& value) const = 0;
  virtual bool get(const MBasicString& name, int& value) const = 0;
  virtual bool get(const MBasicString& name, long long& value) const = 0;
  virtual bool get(const MBasicString& name, unsigned short& value) const = 0;
  virtual bool get(const MBasicString& name, unsigned int& value) const = 0;
  virtual bool get(const MBasicString& name, unsigned long long& value) const = 0;
  virtual bool get(const MBasicString& name, float& value) const = 0;
  virtual bool get(const MBasicString& name, double& value) const = 0;
  virtual bool get(const MBasicString& name, MBasicString& value) const = 0;
  // Where the opaque bytes lie inside the body, and their count.
  virtual bool get(const MBasicString& name, char*& data, int& length) const = 0;

  // length 0: the text runs to its NUL.
  virtual void setTextBody(const char* text, unsigned length) = 0;
  virtual bool getTextBody(const char*& text, unsigned& length) const = 0;

  // The stored property's body, owned by this body; a tree-valued property is answered
  // by the field part of a bus tree body (class id 2).
  virtual MNodeImpl* getProperty(const MBasicString& name) const = 0;
  virtual void setProperty(const MBasicString& name, MNodeImpl* node) = 0;
  virtual void getProperty(const MBasicString& name, MBasicString& value) const = 0;
  virtual void setProperty(const MBasicString& name, bool value) = 0;
  virtual void setProperty(const MBasicString& name, char value) = 0;
  virtual void setProperty(const MBasicString& name, double value) = 0;
  virtual void setProperty(const MBasicString& name, float value) = 0;
  virtual void setProperty(const MBasicString& name, int value) = 0;
  virtual void setProperty(const MBasicString& name, long value) = 0;
  virtual void setProperty(const MBasicString& name, short value) = 0;
  virtual void setProperty(const MBasicString& name, const MBasicString& value) = 0;

  virtual void setTrackingInfo(const MTrackingInfo& info) = 0;
  virtual MTrackingInfo getTrackingInfo() = 0;
  virtual void destroyPropertyMapContents() = 0;
  virtual void copyPropertyMap(const MTreeImpl& other) = 0;
  virtual bool isEmpty() const { return true; }
  // Makes this body equal to `other`, a body of the same kind.
  virtual MTreeImpl& operator=(const MTreeImpl&) { return *this; }

  // One raw bus field value of a bus type code; gives the bus status.
  virtual kovqv_status appendHelper(const char* name, unsigned char type, kovqvLocalData& value,
                                    unsigned size, unsigned id) = 0;
  virtual void append(const MBasicString& name, __kovqvMsg* msg) = 0;
  virtual void append(kovqvMsgField* field) = 0;
  virtual bool get(const MBasicString& name, __kovqvMsg** msg) const = 0;
  virtual bool get(const MBasicString& name, kovqvMsgField* field) const = 0;
  virtual void WalkMsg(__kovqvMsg* msg) const = 0;
  virtual __kovqvMsg* to_kovqvMsg() const = 0;
  // Lets go of the current message and uses `msg`: copy 1 keeps an own copy, 0 borrows.
  virtual void use_kovqvMsg(const char* name, __kovqvMsg* msg, unsigned char copy) = 0;
  virtual __kovdlxMsg* to_kovjmsMsg() const = 0;
  virtual void use_kovjmsMsg(__kovdlxMsg* msg, unsigned char copy) = 0;
  // New enumerators, deleted by the caller; null when the body keeps no such properties.
  virtual MEnumerator<MBasicString, MQvNodeImpl*>* newPropertyEnumerator() const { return nullptr; }
  virtual MEnumerator<MBasicString, MBasicString>* newJmsPropertyEnumerator() { return nullptr; }

 protected:
  MTreeImpl() {}
  MTreeImpl(const MTreeImpl& other) : MNodeImpl(other) {}
};

#endif
