// A message tree: the in-memory form of one message, as an ordered list of named, typed
// fields with nested trees, properties and a tracking record (message formats 1, 2 and
// 4, over one bus message), or as a text body with typed properties (format 3, over one
// JMS text message).
//
// A tree, its enumerators and the nodes it hands out are used by one thread at a time.
// Nodes from getProperty and everything an enumerator hands out are views owned by the
// tree (or the enumerator): they live no longer than the tree and its current body.
#ifndef MESSAGE_MTREE_H
#define MESSAGE_MTREE_H

#include "message/MNode.h"

typedef struct __kovdlxMsg __kovdlxMsg;
class MClassRegistry;
class MTrackingInfo;
class MTreeImpl;
class MQvTreeEnumeratorImpl;
template <class T>
class MList;

class MTreeEnumerator;

class MTree : public MNode {
 public:
  static const char* const s_pcClassName;  // "MTree"

  // An empty tree of the format: a bus body for 1, 2 and 4 (4 in XML mode), a JMS body
  // over a new text message for 3. Another format raises "YXSDKC-0155".
  explicit MTree(MMessageFormat format);
  // A format-3 tree whose JMS body holds no message yet (see use_kovjmsMsg).
  explicit MTree(int);
  // A tree over a copy of the nested message of a bus field.
  explicit MTree(const kovqvMsgField* field);
  // A format-2 tree over a bus message that stays the caller's (borrowed, as
  // use_kovqvMsg(name, msg, 0) borrows it), made without a message of its own first.
  MTree(__kovqvMsg* borrowed, const char* name);
  // The other's format, representation values and a copy of its body; no class registry.
  MTree(const MTree& other);
  ~MTree() override;
  // Re-forms the tree for the other's format when they differ, then takes its
  // representation values and its content; registry and handed-out nodes stay.
  MTree& operator=(const MTree& other);

  // To the tree's own format nothing changes; to another the tree is emptied and its
  // representation values become 0 (the class registry stays).
  void forceWireFormat(MMessageFormat format);

  MMessageFormat getMessageFormat() const { return m_format; }
  short getRepresentationType() const { return m_sRepType; }
  void setRepresentationType(short value) { m_sRepType = value; }
  short getRepresentationFormat() const { return m_sRepFormat; }
  void setRepresentationFormat(short value) { m_sRepFormat = value; }
  short getRepresentationVersion() const { return m_sRepVersion; }
  void setRepresentationVersion(short value) { m_sRepVersion = value; }
  short getRepresentationEncoding() const { return m_sRepEncoding; }
  void setRepresentationEncoding(short value) { m_sRepEncoding = value; }
  // The registry whose serializer wrote the content; not owned, not copied.
  void setClassRegistry(MClassRegistry* registry) { m_pRegistry = registry; }
  MClassRegistry* getClassRegistry() const { return m_pRegistry; }
  MTreeImpl* getTreeImpl() const { return m_pTreeImpl; }

  MDataType getType() const override { return M_TREE; }
  unsigned getSize() const override;
  MBasicString toString() const override;
  void print() const override;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MNode::instanceOf(name);
  }
  bool isEmpty() const;

  // A new enumerator over the top-level fields, deleted by the caller.
  MTreeEnumerator* newEnumerator();

  // ---- Appends (field formats; a JMS tree ignores them) ----
  void append(const MBasicString& name, MDataType type, unsigned size, const void* data);
  void append(const MBasicString& name, const MNode& node);
  void append(const MBasicString& name, const MTree& tree);
  void append(const MNode& node);
  void append(const MTree& tree);
  void append(const MBasicString& name, short value);
  void append(const MBasicString& name, int value);
  void append(const MBasicString& name, long long value);
  void append(const MBasicString& name, unsigned short value);
  void append(const MBasicString& name, unsigned int value);
  void append(const MBasicString& name, unsigned long long value);
  void append(const MBasicString& name, float value);
  void append(const MBasicString& name, double value);
  void append(const MBasicString& name, const MBasicString& value);
  void append(const MBasicString& name, const char* value);
  void append(const MBasicString& name, const char* data, int length);
  void append(const MBasicString& name, __kovqvMsg* msg);
  void append(kovqvMsgField* field);
  void appendFast(const char* name, MDataType type, unsigned size, const void* data);
  void appendFast(const char* name, const MTree& tree);
  void appendFast(const char* name, float value);
  void appendFast(const char* name, double value);
  void appendFast(const char* name, const char* value);
  kovqv_status appendHelper(const char* name, unsigned char type, kovqvLocalData& value, unsigned size,
                            unsigned id);

  // ---- Reads: false when the field is absent or not of the kind asked for ----
  // The target tree's or node's body takes an own copy of the field.
  bool get(const MBasicString& name, MTree& out) const;
  bool get(const MBasicString& name, MNode& out) const;
  bool get(const MBasicString& name, short& value) const;
  bool get(const MBasicString& name, int& value) const;
  bool get(const MBasicString& name, long long& value) const;
  bool get(const MBasicString& name, unsigned short& value) const;
  bool get(const MBasicString& name, unsigned int& value) const;
  bool get(const MBasicString& name, unsigned long long& value) const;
  bool get(const MBasicString& name, float& value) const;
  bool get(const MBasicString& name, double& value) const;
  bool get(const MBasicString& name, MBasicString& value) const;
  // Points into the tree's message; the length is 0 when the read fails.
  bool get(const MBasicString& name, char*& data, int& length) const;
  bool get(const MBasicString& name, __kovqvMsg** msg) const;
  bool get(const MBasicString& name, kovqvMsgField* field) const;

  // ---- Text body (formats 3 and 4; ignored by 1 and 2) ----
  // length 0: up to the NUL. A null text raises "YXSDKC-0079".
  void setTextBody(const char* text, unsigned length);
  bool getTextBody(const char*& text, unsigned& length) const;

  // ---- Properties ----
  // A new view of the stored property (a tree for a nested message), owned by the tree;
  // null when there is none. Every call makes a new view.
  MNode* getProperty(const MBasicString& name) const;
  // Stores a copy (bus trees only).
  void setProperty(const MBasicString& name, MNode* node);
  // JMS string properties (format 3 only; a bus tree leaves `value` as it was).
  void getProperty(const MBasicString& name, MBasicString& value) const;
  void setProperty(const MBasicString& name, const MBasicString& value);
  void setJmsProperty(const MBasicString& name, bool value);
  void setJmsProperty(const MBasicString& name, char value);
  void setJmsProperty(const MBasicString& name, double value);
  void setJmsProperty(const MBasicString& name, float value);
  void setJmsProperty(const MBasicString& name, int value);
  void setJmsProperty(const MBasicString& name, long value);
  void setJmsProperty(const MBasicString& name, short value);
  void setJmsProperty(const MBasicString& name, const MBasicString& value);
  void destroyPropertyMapContents();
  void copyPropertyMap(const MTree& other);

  // ---- Tracking ----
  void setTrackingInfo(const MTrackingInfo& info);
  MTrackingInfo getTrackingInfo();

  // ---- The message behind the tree ----
  void WalkMsg(__kovqvMsg* msg) const;
  __kovqvMsg* to_kovqvMsg() const;
  // copy 1 keeps an own copy, 0 borrows the caller's message. Format and representation
  // values do not change.
  void use_kovqvMsg(const char* name, __kovqvMsg* msg, unsigned char copy);
  __kovdlxMsg* to_kovjmsMsg() const;
  void use_kovjmsMsg(__kovdlxMsg* msg, unsigned char copy);

  static MTree* downCast(MNode* node);
  static const MTree* downCast(const MNode* node);

 private:
  friend class MTreeEnumerator;
  struct ViewTag {};
  // A view: format 2, no body of its own until the owner shows one through it.
  explicit MTree(ViewTag);
  // Shows a bus tree body (given through its field part) without owning it.
  void showBody(MTreeImpl* tree, MNodeImpl* fieldPart);
  // Forgets the bodies a view shows, before the owner deletes the view.
  void detach();
  // A new empty body for the format; any value outside 1-4 gets a plain bus body.
  static MTreeImpl* newBody(MMessageFormat format);
  MTreeImpl& tree() const;

  short m_sRepType;
  short m_sRepFormat;
  short m_sRepVersion;
  short m_sRepEncoding;
  MMessageFormat m_format;
  MTreeImpl* m_pTreeImpl;        // owned, except by a view
  MClassRegistry* m_pRegistry;   // not owned
  mutable MList<MNode*>* m_pHandedOut;  // owned with its nodes; made on first use
};

// Walks the top-level fields of a tree in message order. It reuses one view tree (for
// nested messages) and one node (for every other field): each call changes what the
// object returned by the previous call of the same kind shows.
class MTreeEnumerator {
 public:
  explicit MTreeEnumerator(MTree* tree);
  virtual ~MTreeEnumerator();
  // The next field, or null after the last one (and at every later call until reset).
  MNode* next();
  void reset();
  // Walks `tree` from its first field instead: a reader that walks many trees in turn
  // keeps one enumerator. What the views showed before is gone.
  void restart(MTree* tree);
  // Makes the field at `index` of a bus tree the one next gives (next gives null when
  // there is none), for a reader that reads the message's fields itself and needs
  // nodes only for some. Nothing changes over a tree of another kind.
  void seek(unsigned int index);

 private:
  MTreeEnumerator(const MTreeEnumerator&) = delete;
  MTreeEnumerator& operator=(const MTreeEnumerator&) = delete;

  MQvTreeEnumeratorImpl* m_pImpl;  // owned; null over a tree without fields (JMS)
  MTree* m_pTree;                  // owned view
  MNode* m_pNode;                  // owned view
};

#endif
