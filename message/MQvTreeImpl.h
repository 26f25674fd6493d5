// The bus tree body: the body of a tree of message format 1, 2 or 4, holding one bus
// message (owned, or borrowed from the caller). Library-internal.
//
// The body is a tree body and at the same time a field body (its field part, whose
// record holds the message, whose name is the tree's name as a field and whose type is
// the kind: 1 for a plain tree, 47 for an XML text tree with the one field
// "^xmldata^"). Properties and the tracking record live in memory beside the message,
// never in it; the envelope carries them on the wire.
#ifndef MESSAGE_MQVTREEIMPL_H
#define MESSAGE_MQVTREEIMPL_H

#include "KovUtil/MMap.h"
#include "data/MPooledObject.h"
#include "message/MQvNodeImpl.h"
#include "message/MThreadSpares.h"
#include "message/MTrackingInfo.h"
#include "message/MTreeImpl.h"

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

class MData;
class MTree;

class MQvTreeImpl : public MTreeImpl, public MQvNodeImpl, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MQvTreeImpl"

  // A plain tree over a new, owned message.
  MQvTreeImpl();
  // An XML text tree over a new, owned message; the format is not examined.
  explicit MQvTreeImpl(MMessageFormat format);
  // A tree over an owned copy of a nested-message field.
  explicit MQvTreeImpl(const kovqvMsgField* field);
  // A tree over `msg`, borrowed as use_kovqvMsg(name, msg, 0) borrows it, made without a
  // message of its own first.
  static MQvTreeImpl* borrowing(const char* name, __kovqvMsg* msg);
  // An owned copy of the message (also of a borrowed one) and of the properties, with a
  // fresh tracking record of its own.
  MQvTreeImpl(const MQvTreeImpl& other);
  ~MQvTreeImpl() override;
  MQvTreeImpl& operator=(const MQvTreeImpl& other);

  // The body seen through either face, or null for another kind of body.
  static MQvTreeImpl* fromNode(MNodeImpl* body) { return dynamic_cast<MQvTreeImpl*>(body); }
  static const MQvTreeImpl* fromNode(const MNodeImpl* body) {
    return dynamic_cast<const MQvTreeImpl*>(body);
  }
  // From a tree body the class id tells the kind: no run-time type search is needed, as
  // MTreeImpl is a single base of this class.
  static MQvTreeImpl* fromNode(MTreeImpl* body) {
    return body != nullptr && body->getClassID() == M_CLASSID_QV_TREE_BODY ? static_cast<MQvTreeImpl*>(body)
                                                                           : nullptr;
  }
  static const MQvTreeImpl* fromNode(const MTreeImpl* body) {
    return body != nullptr && body->getClassID() == M_CLASSID_QV_TREE_BODY ? static_cast<const MQvTreeImpl*>(body)
                                                                           : nullptr;
  }
  MNodeImpl* fieldPart() { return static_cast<MQvNodeImpl*>(this); }
  const kovqvMsgField& record() const { return m_field; }

  // ---- answered as the tree, through either face ----
  MDataType getType() const override { return M_TREE; }
  int getExtendedType() const override { return m_field.type; }
  unsigned getSize() const override;
  const void* getData() const override { return &m_field.data; }
  MBasicString toString() const override;
  int getClassID() const override { return M_CLASSID_QV_TREE_BODY; }
  void print() const override;

  // ---- typed appends and reads ----
  void append(const MBasicString& name, MDataType type, unsigned size, const void* data) override;
  void append(const MBasicString& name, const MNodeImpl& node) override;
  void append(const MBasicString& name, const MTreeImpl& tree) override;
  void append(const MNodeImpl& node) override;
  void append(const MTreeImpl& tree) override;
  void append(const MBasicString& name, short value) override;
  void append(const MBasicString& name, int value) override;
  void append(const MBasicString& name, long long value) override;
  void append(const MBasicString& name, unsigned short value) override;
  void append(const MBasicString& name, unsigned int value) override;
  void append(const MBasicString& name, unsigned long long value) override;
  void append(const MBasicString& name, float value) override;
  void append(const MBasicString& name, double value) override;
  void append(const MBasicString& name, const MBasicString& value) override;
  void append(const MBasicString& name, const char* value) override;
  void append(const MBasicString& name, const char* data, int length) override;
  void appendFast(const char* name, MDataType type, unsigned size, const void* data) override;
  void appendFast(const char* name, const MTreeImpl& tree) override;
  void appendFast(const char* name, float value) override;
  void appendFast(const char* name, double value) override;
  void appendFast(const char* name, const char* value) override;

  bool get(const MBasicString& name, MTreeImpl& out) const override;
  bool get(const MBasicString& name, MNodeImpl& out) const override;
  bool get(const MBasicString& name, short& value) const override;
  bool get(const MBasicString& name, int& value) const override;
  bool get(const MBasicString& name, long long& value) const override;
  bool get(const MBasicString& name, unsigned short& value) const override;
  bool get(const MBasicString& name, unsigned int& value) const override;
  bool get(const MBasicString& name, unsigned long long& value) const override;
  bool get(const MBasicString& name, float& value) const override;
  bool get(const MBasicString& name, double& value) const override;
  bool get(const MBasicString& name, MBasicString& value) const override;
  bool get(const MBasicString& name, char*& data, int& length) const override;

  // ---- text body (XML kind only) ----
  void setTextBody(const char* text, unsigned length) override;
  bool getTextBody(const char*& text, unsigned& length) const override;

  // ---- properties ----
  MNodeImpl* getProperty(const MBasicString& name) const override;
  // The property of that name when it is a tree (its body), else null: what fromNode
  // gives for getProperty's answer, without a run-time type search.
  const MQvTreeImpl* treeProperty(const MBasicString& name) const;
  void setProperty(const MBasicString& name, MNodeImpl* node) override;
  // The JMS properties have no place in a bus tree: these do nothing.
  void getProperty(const MBasicString&, MBasicString&) const override {}
  void setProperty(const MBasicString&, bool) override {}
  void setProperty(const MBasicString&, char) override {}
  void setProperty(const MBasicString&, double) override {}
  void setProperty(const MBasicString&, float) override {}
  void setProperty(const MBasicString&, int) override {}
  void setProperty(const MBasicString&, long) override {}
  void setProperty(const MBasicString&, short) override {}
  void setProperty(const MBasicString&, const MBasicString&) override {}
  void destroyPropertyMapContents() override;
  void copyPropertyMap(const MTreeImpl& other) override;
  // In the map's order; null until a property was first set.
  MEnumerator<MBasicString, MQvNodeImpl*>* newPropertyEnumerator() const override;

  // ---- tracking ----
  void setTrackingInfo(const MTrackingInfo& info) override;
  // The record becomes one over a copy of `msg`.
  virtual void setTrackingInfo(__kovqvMsg* msg);
  // The record becomes `info` itself, taken over without a copy.
  void adoptTrackingInfo(MTrackingInfo&& info);
  // The record becomes a copy of `record`, which shares its message where a copy can. A
  // failure leaves the body's record as it was.
  void copyTrackingInfo(const MTrackingInfo& record);
  // The body's record, made fresh (and kept) on the first call unless one was set.
  // Stores the property itself (a field body, or the field part of a whole tree body),
  // which the body owns from now on, without the copy setProperty makes.
  void adoptProperty(const MBasicString& name, MQvNodeImpl* node);
  // For a body without properties: when the last body the thread dropped held just one
  // property, a small tree under `name`, that map becomes this body's, property and all,
  // and the property's tree (its message as the dropped body left it) is given back for
  // the caller to rewrite; otherwise null and nothing changes. A written tree is given
  // its prefix list every time, mostly the same one.
  MQvTreeImpl* reuseTreeProperty(const MBasicString& name);
  // For a tree reuseTreeProperty gave back, under a received field that holds a message:
  // the tree becomes what one made from the field would be, its message rewritten only
  // when its fields differ from those of the field's message (a receiver is given the
  // same prefix list every time). False, with nothing changed, when a field-by-field
  // copy would not be an exact one (nested messages, texts holding a NUL, many fields):
  // the caller makes the tree anew.
  bool refillFrom(const kovqvMsgField& field);
  // The record becomes one over a copy of `msg`, made in the storage of the record of a
  // body the thread dropped when there is one (a received tree is given one every time).
  // A failure leaves the body's record as it was.
  void copyTrackingInfo(__kovqvMsg* msg);
  MTrackingInfo getTrackingInfo() override;
  // The record itself (made, empty, when the body has none), without a copy.
  const MTrackingInfo& trackingRecord();
  // Gives `value` a copy of `tree`'s tracking record: a bus tree lends its record, which
  // is copied once; another kind of tree is asked for its own copy.
  static void copyTrackingRecord(MTree& tree, MData& value);

  // True when the message has no field (properties and tracking do not count).
  bool isEmpty() const override;
  // From another bus tree body: its properties and message (owned or borrowed alike);
  // the tracking record stays. A body of another kind changes nothing.
  MTreeImpl& operator=(const MTreeImpl& other) override;

  // ---- the held message ----
  kovqv_status appendHelper(const char* name, unsigned char type, kovqvLocalData& value,
                            unsigned size, unsigned id) override;
  void append(const MBasicString& name, __kovqvMsg* msg) override;
  void append(kovqvMsgField* field) override;
  bool get(const MBasicString& name, __kovqvMsg** msg) const override;
  bool get(const MBasicString& name, kovqvMsgField* field) const override;
  void WalkMsg(__kovqvMsg* msg) const override;
  __kovqvMsg* to_kovqvMsg() const override { return m_field.data.msg; }
  void use_kovqvMsg(const char* name, __kovqvMsg* msg, unsigned char copy) override;
  // The same for a caller that looked for the message's "^xmldata^" already: `xmlStatus`
  // is what kovqvMsg_GetXmlEx answered for it, which use_kovqvMsg would ask again.
  void useMessageLookedAt(const char* name, __kovqvMsg* msg, unsigned char copy, kovqv_status xmlStatus);
  __kovdlxMsg* to_kovjmsMsg() const override { return nullptr; }
  void use_kovjmsMsg(__kovdlxMsg*, unsigned char) override {}

  virtual const char* getClassName() const { return s_pcClassName; }

 private:
  friend class MQvTreeEnumeratorImpl;
  // use_kovqvMsg, asking for "^xmldata^" only without the caller's answer (null).
  void useMessage(const char* name, __kovqvMsg* msg, unsigned char copy, const kovqv_status* xmlStatus);
  typedef MMap<MBasicString, MQvNodeImpl*> PropertyMap;
  // The properties in the map whose walk order peers see on the wire. An envelope may
  // bring very many of them: once the map holds more than a few per chain, an index of
  // its value cells by name (views of the entries' own keys) is kept beside the chains,
  // so that storing or finding a property no longer looks through a chain.
  struct Properties {
    static const unsigned int kIndexFrom = 256;  // entries
    Properties() : map(101), indexed(false) {}
    PropertyMap map;
    std::unordered_map<std::string_view, MQvNodeImpl**> index;
    bool indexed;  // the index holds every entry of the map
  };

  // An enumerator's view: a body without a message of its own, which only ever
  // borrows the fields it shows.
  struct ViewTag {};
  explicit MQvTreeImpl(ViewTag);

  // Takes a new, owned message as the tree of the given kind.
  void createMessage(unsigned char kind);
  // A deep copy of a stored or given property body (a whole tree for a tree body).
  static MQvNodeImpl* copyProperty(const MNodeImpl& value);
  static void destroyProperties(Properties& properties) noexcept;
  // The stored value cell of a property, or null.
  static MQvNodeImpl** cellOf(const Properties& properties, const MBasicString& name);
  // Links a property of a name not yet held; the caller's node is taken over only when
  // this returns.
  static void addProperty(Properties& properties, const MBasicString& name, MQvNodeImpl* node);
  // An empty property map: the one the thread's last body dropped, or a new one. And its
  // end: emptied, kept for the thread's next body when none is kept yet.
  static Properties* newProperties();
  static void dropProperties(Properties* properties) noexcept;
  // The tree body of a map's one property, when that map may be kept as it is.
  static MQvTreeImpl* keptTreeProperty(const Properties& properties) noexcept;
  // The map of the last body the thread dropped, for the next body it gives properties.
  struct DestroyProperties {
    void operator()(Properties* properties) const noexcept;
  };
  struct KeptMap {
    std::unique_ptr<Properties, DestroyProperties> properties;
    // `properties` still holds the one tree property of the body that dropped it.
    bool holdsProperty;
  };
  typedef MThreadSpares<KeptMap, 1> KeptMaps;
  // An empty message for a new body: one the thread kept, or null.
  static __kovqvMsg* takeSpareMessage() noexcept;
  // Keeps the message this body owns, emptied, for the thread's next body when there is
  // room; the body then holds none.
  void keepMessage() noexcept;
  // The record the thread kept, moved into `into` (left empty when none is kept). And
  // the keeping of this body's record, when it is small and none is kept yet.
  static void takeSpareTracking(std::optional<MTrackingInfo>& into) noexcept;
  void keepTracking() noexcept;
  void addNode(const char* name, const MQvNodeImpl& node);

  Properties* m_pProperties;  // owned, with the values in it; null until first needed
  // Made on first use: most bodies (nested trees, enumerator views, scratch copies) are
  // never asked for one, and a fresh record costs a bus message and a new identifier.
  // Held in the body itself: a tree written from a value is given one every time.
  std::optional<MTrackingInfo> m_tracking;
};

// Walks the top-level fields of a bus tree body for the tree enumerator. What it hands
// out are its own scratch bodies over storage inside the tree's message: valid until the
// next call, a reset, a change of the tree or the end of the enumerator.
class MQvTreeEnumeratorImpl {
 public:
  explicit MQvTreeEnumeratorImpl(MQvTreeImpl* tree);
  virtual ~MQvTreeEnumeratorImpl();

  // A field body (class id 0), a nested message as a tree body's field part (class id
  // 2), or null after the last field.
  MNodeImpl* next();
  void reset() { m_uiIndex = 0; }
  // Makes the field at `index` the one next gives.
  void seek(unsigned int index) { m_uiIndex = index; }
  // Walks `tree` from its first field instead, with the same scratch bodies.
  void restart(MQvTreeImpl* tree);
  // The view body that next() shows a nested message through (its field part).
  MQvTreeImpl* treeView() { return &m_tree; }

 private:
  MQvTreeEnumeratorImpl(const MQvTreeEnumeratorImpl&) = delete;
  MQvTreeEnumeratorImpl& operator=(const MQvTreeEnumeratorImpl&) = delete;

  MQvTreeImpl* m_pTree;  // borrowed
  MQvNodeImpl m_node;    // borrows its field from the start, never owns
  MQvTreeImpl m_tree;    // a view, likewise
  unsigned int m_uiCount;
  unsigned int m_uiIndex;
};

#endif
