// The JMS tree body: the body of every format-3 tree, holding one JMS text message
// (owned, or borrowed from the caller). The text body is the message's text; typed
// properties and the tracking record are properties of the message, so nothing needs
// flushing before the message is sent. Field operations do nothing here.
//
// The JMS client library is reached only through MJms_LibMgr, which opens it at the
// first call. Library-internal.
#ifndef MESSAGE_MJMSTREEIMPL_H
#define MESSAGE_MJMSTREEIMPL_H

#include "KovUtil/MOwnedHandle.h"
#include "message/MTreeImpl.h"

class MQvTreeEnumeratorImpl;

// A JMS message that the body made or copied, destroyed through the client library.
struct MJmsMsgDestroy {
  kovdlx_status operator()(__kovdlxMsg* msg) const noexcept;
};
typedef MOwnedHandle<__kovdlxMsg, MJmsMsgDestroy> MJmsMsgOwner;

class MJmsTreeImpl : public MTreeImpl {
 public:
  // A body over a new, owned text message.
  MJmsTreeImpl();
  // A body without a message; use_kovjmsMsg gives it one.
  explicit MJmsTreeImpl(int);
  // An owned copy of the other's message made by copyTree.
  MJmsTreeImpl(const MJmsTreeImpl& other);
  ~MJmsTreeImpl() override;
  MJmsTreeImpl& operator=(const MJmsTreeImpl& other);

  // The held message becomes a copy of the other's message, with every property
  // carried over as a string property.
  void copyTree(const MJmsTreeImpl& other);

  unsigned getSize() const override;
  MBasicString toString() const override;
  int getClassID() const override { return M_CLASSID_JMS_TREE_BODY; }

  void append(const MBasicString&, MDataType, unsigned, const void*) override {}
  void append(const MBasicString&, const MNodeImpl&) override {}
  void append(const MBasicString&, const MTreeImpl&) override {}
  void append(const MNodeImpl&) override {}
  void append(const MTreeImpl&) override {}
  void append(const MBasicString&, short) override {}
  void append(const MBasicString&, int) override {}
  void append(const MBasicString&, long long) override {}
  void append(const MBasicString&, unsigned short) override {}
  void append(const MBasicString&, unsigned int) override {}
  void append(const MBasicString&, unsigned long long) override {}
  void append(const MBasicString&, float) override {}
  void append(const MBasicString&, double) override {}
  void append(const MBasicString&, const MBasicString&) override {}
  void append(const MBasicString&, const char*) override {}
  void append(const MBasicString&, const char*, int) override {}
  void appendFast(const char*, MDataType, unsigned, const void*) override {}
  void appendFast(const char*, const MTreeImpl&) override {}
  void appendFast(const char*, float) override {}
  void appendFast(const char*, double) override {}
  void appendFast(const char*, const char*) override {}

  bool get(const MBasicString&, MTreeImpl&) const override { return false; }
  bool get(const MBasicString&, MNodeImpl&) const override { return false; }
  bool get(const MBasicString&, short&) const override { return false; }
  bool get(const MBasicString&, int&) const override { return false; }
  bool get(const MBasicString&, long long&) const override { return false; }
  bool get(const MBasicString&, unsigned short&) const override { return false; }
  bool get(const MBasicString&, unsigned int&) const override { return false; }
  bool get(const MBasicString&, unsigned long long&) const override { return false; }
  bool get(const MBasicString&, float&) const override { return false; }
  bool get(const MBasicString&, double&) const override { return false; }
  bool get(const MBasicString&, MBasicString&) const override { return false; }
  bool get(const MBasicString&, char*&, int&) const override { return false; }

  void setTextBody(const char* text, unsigned length) override;
  bool getTextBody(const char*& text, unsigned& length) const override;

  MNodeImpl* getProperty(const MBasicString&) const override { return nullptr; }
  void setProperty(const MBasicString&, MNodeImpl*) override {}
  // The property read as a string; empty when it cannot be read.
  void getProperty(const MBasicString& name, MBasicString& value) const override;
  void setProperty(const MBasicString& name, bool value) override;
  void setProperty(const MBasicString& name, char value) override;
  void setProperty(const MBasicString& name, double value) override;
  void setProperty(const MBasicString& name, float value) override;
  void setProperty(const MBasicString& name, int value) override;
  void setProperty(const MBasicString& name, long value) override;
  void setProperty(const MBasicString& name, short value) override;
  void setProperty(const MBasicString& name, const MBasicString& value) override;

  // "yx_tracking" holds the id, "yx_tracking_info_<n>" the n-th application info.
  void setTrackingInfo(const MTrackingInfo& info) override;
  // A message without "yx_tracking" gets a fresh record written onto it.
  MTrackingInfo getTrackingInfo() override;
  void destroyPropertyMapContents() override {}
  void copyPropertyMap(const MTreeImpl&) override {}
  // True while the message's size is the one it had when the body was made.
  bool isEmpty() const override;
  MTreeImpl& operator=(const MTreeImpl& other) override;

  // Not found: the JMS body holds no bus fields.
  kovqv_status appendHelper(const char*, unsigned char, kovqvLocalData&, unsigned, unsigned) override {
    return KOVQV_NOT_FOUND;
  }
  void append(const MBasicString&, __kovqvMsg*) override {}
  void append(kovqvMsgField*) override {}
  bool get(const MBasicString&, __kovqvMsg**) const override { return false; }
  bool get(const MBasicString&, kovqvMsgField*) const override { return false; }
  void WalkMsg(__kovqvMsg*) const override {}
  __kovqvMsg* to_kovqvMsg() const override { return nullptr; }
  void use_kovqvMsg(const char*, __kovqvMsg*, unsigned char) override {}
  __kovdlxMsg* to_kovjmsMsg() const override { return m_pMsg; }
  void use_kovjmsMsg(__kovdlxMsg* msg, unsigned char copy) override;

  virtual MQvTreeEnumeratorImpl* newEnumerator() const { return nullptr; }

 private:
  // A copy of the other's message (empty when it holds none).
  static MJmsMsgOwner copyMessage(const MJmsTreeImpl& other);
  // Makes `msg` the body's own message; the one held before goes.
  void hold(MJmsMsgOwner msg) noexcept;

  MJmsMsgOwner m_owned;  // the message when the body owns it; empty when borrowed
  __kovdlxMsg* m_pMsg;   // the message in use; null for a body made without one
  unsigned int m_uiEmptySize;
};

#endif
