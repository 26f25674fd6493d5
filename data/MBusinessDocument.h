// The standard business document: named accessors over the header attributes of one
// record of "/kovra/public/class/yx/baseDocument/MBusinessDocument", and an ordered
// list of data sections (records of "/kovra/public/class/yx/baseDocument/MDataSection",
// each a verb code and one value) kept in the record's "DataSection" sequence.
//
// None of the three classes is built in: the class registry must know them, normally
// from the repository. The document owns its handles on the record and on the section
// sequence; the bodies are shared, so a section appended here is part of the record.
// It is used by one thread at a time, like the record.
#ifndef DATA_MBUSINESSDOCUMENT_H
#define DATA_MBUSINESSDOCUMENT_H

#include "KovUtil/MBasicString.h"
#include "message/MMessageFormat.h"
#include "message/MTrackingInfo.h"

class MClassRegistry;
class MData;
class MDataDeserializer;
class MDataSerializer;
class MDateTime;
class MDocumentRecord;
class MInstance;
class MNode;
class MSequence;
class MTree;

class MBusinessDocument {
 public:
  // Each stored as a plain integer; written unchecked, checked when read.
  enum MVerbCode : int { M_VERB_ADD = 1, M_VERB_UPDATE = 2, M_VERB_DELETE = 3, M_VERB_QUERY = 4 };
  enum MConfirmCode : int { M_CONFIRM_NONE = 1, M_CONFIRM_ALWAYS = 2, M_CONFIRM_ON_ERROR = 3 };

  // A record of the standard business class with an empty section sequence. A record
  // that cannot be made raises "YXSDKC-0104", a sequence that cannot be made
  // "YXSDKC-0106", both with the bare catalogue text.
  explicit MBusinessDocument(MClassRegistry* registry);
  // A record of another business class, without a section sequence of the document's
  // own: its sections are reached through set and get. Failure: "YXSDKC-0104".
  MBusinessDocument(MClassRegistry* registry, const char* className);
  // Shares the record's body; the document has neither a registry nor sections of its
  // own.
  explicit MBusinessDocument(const MInstance& record);
  // Rebuilds the record from a tree; its received sections become the document's, or a
  // fresh empty sequence is set into the record when it yields none.
  MBusinessDocument(MClassRegistry* registry, const MNode& node, MDataDeserializer* deserializer);
  virtual ~MBusinessDocument();

  virtual void setName(const MBasicString& name);
  virtual void setVersion(int version);
  // The header's verb code is a plain integer, never checked.
  virtual void setVerbCode(int verbCode);
  virtual void setReferenceId(const MBasicString& referenceId);
  virtual void setDateTimeStamp(const MDateTime& stamp);
  virtual void setApplicationId(const MBasicString& applicationId);
  virtual void setApplicationInstanceId(const MBasicString& instanceId);
  virtual void setLotId(const MBasicString& lotId);
  virtual void setLotEnd(unsigned char lotEnd);
  virtual void setLotItem(int lotItem);
  virtual void setComponentId(const MBasicString& componentId);
  virtual void setEncryption(unsigned char encrypted);
  virtual void setReplyAddress(const MBasicString& address);
  virtual void setErrorAddress(const MBasicString& address);
  virtual void setConfirmationCode(const MConfirmCode& code);
  virtual void setApplicationContext(const MData& context);
  virtual void set(const MBasicString& attribute, const MData& value);

  // Getters return whether the record yields a value (its own or the attribute's
  // declared default) and leave the output untouched when it does not.
  virtual bool getName(MBasicString& name);
  virtual bool getVersion(int& version);
  virtual bool getVerbCode(int& verbCode);
  virtual bool getReferenceId(MBasicString& referenceId);
  virtual bool getDateTimeStamp(const MDateTime*& stamp);
  virtual bool getApplicationId(MBasicString& applicationId);
  virtual bool getApplicationInstanceId(MBasicString& instanceId);
  virtual bool getLotId(MBasicString& lotId);
  virtual bool getLotEnd(unsigned char& lotEnd);
  virtual bool getLotItem(int& lotItem);
  virtual bool getComponentId(MBasicString& componentId);
  virtual bool getEncryption(unsigned char& encrypted);
  virtual bool getReplyAddress(MBasicString& address);
  virtual bool getErrorAddress(MBasicString& address);
  // Raises "YXSDKC-0114" for a stored integer outside 1 to 3, output unchanged.
  virtual bool getConfirmationCode(MConfirmCode& code);
  virtual bool getApplicationContext(const MData*& context);

  // Appends a new section with its own copy of `data`. Only for the standard business
  // class ("YXSDKC-0102" otherwise).
  virtual void setDataSection(const MVerbCode& verbCode, const MData& data);
  virtual bool get(const MBasicString& attribute, const MData*& value);

  // Without a format: the registry's default format (the record's registry for a
  // document made from a record).
  virtual bool serialize(MTree& tree, MDataSerializer* serializer) const;
  virtual bool serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const;
  virtual MBasicString toString() const;
  virtual void setTrackingInfo(const MTrackingInfo& info);
  virtual MTrackingInfo getTrackingInfo();

  bool operator==(const MBusinessDocument& other) const;
  // Only for the standard business class ("YXSDKC-0102" otherwise).
  unsigned int getDataSectionCount() const;
  // Sections count from 0. False, outputs unchanged, past the last section. Otherwise
  // the data output is set to the section's value (null when it has none) and the
  // result is whether both verb code and value were there. A verb code outside 1 to 4
  // raises "YXSDKC-0114" with both outputs unchanged. Only for the standard business
  // class ("YXSDKC-0030" otherwise).
  bool getDataSection(MVerbCode& verbCode, const MData*& data, unsigned int index);

 private:
  MBusinessDocument(const MBusinessDocument&) = delete;
  MBusinessDocument& operator=(const MBusinessDocument&) = delete;

  bool isStandardClass() const;
  // The section sequence, or a usage error naming `operation` when the document was
  // made without one.
  MSequence* sections(const char* operation) const;
  // Typed access to the record and writing it, shared with the other document.
  MDocumentRecord record() const;

  MClassRegistry* m_pClassRegistry;  // not owned; null for a document made from a record
  MInstance* m_pInstance;            // owned handle
  MSequence* m_pDataSection;         // owned handle on the record's "DataSection"; may be null
};

#endif
