// The bus field body: one named, typed field held as a bus field record. It is also the
// field part of the bus tree body, whose record holds a whole message. Library-internal.
//
// Ownership: a node either owns what its record points at (text, a byte block, a
// message) and releases it, or borrows storage that lives in a bus message; a borrowed
// field stays valid only while that message lives unchanged.
#ifndef MESSAGE_MQVNODEIMPL_H
#define MESSAGE_MQVNODEIMPL_H

#include "message/MNodeImpl.h"

class MQvNodeImpl : public MNodeImpl {
 public:
  MQvNodeImpl();
  // Converts the value by type and size (M_INT size 2 becomes a 16-bit field, and so on).
  MQvNodeImpl(const MBasicString& name, MDataType type, long size, const void* data);
  // An owned copy of the record.
  explicit MQvNodeImpl(const kovqvMsgField* field);
  // An owned copy, also when `other` borrows.
  MQvNodeImpl(const MQvNodeImpl& other);
  ~MQvNodeImpl() override;
  MQvNodeImpl& operator=(const MQvNodeImpl& other);

  MBasicString getName() const override {
    if (m_bNameInMessage) return MBasicString(m_field.name != nullptr ? m_field.name : "");
    return m_name;
  }
  MDataType getType() const override;
  int getExtendedType() const override { return m_field.type; }
  unsigned getSize() const override { return m_field.size; }
  const void* getData() const override;
  MBasicString toString() const override;
  int getClassID() const override { return m_iClassId; }
  void print() const override;
  kovqvMsgField* get_kovqvMsgField() const override { return const_cast<kovqvMsgField*>(&m_field); }
  // From a field body or a bus tree body's field part; another kind changes nothing.
  MNodeImpl& operator=(const MNodeImpl& other) override;
  bool operator==(const MNodeImpl& other) const override;

  // Fills an empty record; callers pass the node's own name text.
  virtual void initMsgField(const char* name, unsigned char type, unsigned size, const void* data,
                            unsigned count, unsigned short id);

  // Replaces the content by the field: an own deep copy with owned 1, a borrower of the
  // field's storage otherwise. The copy is taken before the present content is released,
  // so the field may lie inside what this node holds.
  void Copy_kovqvMsgField(const kovqvMsgField& field, unsigned char owned);
  // Releases owned data and clears the record; the ownership flag stays.
  void kovqvMsgField_Destroy();

  unsigned char isOwner() const { return m_bOwned; }
  // Makes the node a borrower of the field's storage, releasing what it owned before.
  // A node that owned nothing takes even the name from the message (the enumerators'
  // scratch nodes, which show every field); one that did copies the name.
  void borrowField(const kovqvMsgField& field);
  // For a scratch node that must never own: its destruction then leaves alone whatever
  // its record points at.
  void setOwner(unsigned char owned) { m_bOwned = owned; }
  // For a borrower of a received message that stays the dispatcher's only while its
  // callback runs: a body assigned from this one then owns a copy rather than borrowing
  // too, so that it may outlive the callback. Forgotten with the next content.
  void lendForCallback() { m_bLent = true; }
  bool isLentForCallback() const { return m_bLent && m_bOwned == 0; }

  // For a type whose value the record holds itself (numbers, booleans, date-times,
  // addresses): the value from `data` and the record's type and size as a described value
  // of `size` bytes sets them; the size errors of initMsgField. False, with nothing
  // changed, for a type that needs a copy of its data (message, bytes, string) or that
  // the record does not know.
  static bool inlineValue(unsigned char type, unsigned size, const void* data, kovqvLocalData& value,
                          uint8_t& fieldType, uint32_t& fieldSize);
  static MBasicString kovqvMsgField_ToString(kovqvMsgField& field);
  static MBasicString kovqvMsg_ToString(__kovqvMsg* msg);

 protected:
  // `xmlIsMsg`: a record of type 47 holds the message of an XML-kind tree body rather
  // than the XML bytes of a plain field.
  void copyRecord(const kovqvMsgField& field, unsigned char owned, bool xmlIsMsg);
  // Refuses a null field record; the bus tree body's field part refuses it the same way,
  // so the error names this module whichever body was being made.
  static void checkField(const kovqvMsgField* field);
  // Releases without raising: destructors and clean-up paths.
  void releaseQuietly() noexcept;
  // True when a type-47 record of this node holds a message handle.
  bool xmlHoldsMessage() const { return m_bXmlIsMsg; }

  kovqvMsgField m_field;
  unsigned char m_bOwned;
  MBasicString m_name;
  int m_iClassId;
  bool m_bXmlIsMsg;
  // The name is the one m_field.name points at inside a borrowed message, not m_name.
  bool m_bNameInMessage = false;
  // See lendForCallback.
  bool m_bLent = false;

  // Releases the owned data of the record; the status of a failed message destruction.
  kovqv_status releaseData();
  void clearRecord();
};

#endif
