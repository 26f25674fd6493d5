// The standard advisory document: named accessors over one record of the advisory class
// "/kovra/public/class/yx/baseDocument/MAdvisoryDocument" (or another class of the same
// shape), so that adapters fill and read advisories without naming attributes.
//
// The class is not built in: the class registry must know it, normally from the
// repository. The document owns one record handle and shares the record's body with
// every other handle on it. It is used by one thread at a time, like the record.
#ifndef DATA_MADVISORYDOCUMENT_H
#define DATA_MADVISORYDOCUMENT_H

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
class MTree;

class MAdvisoryDocument {
 public:
  // Stored as a plain integer; only 1 to 4 read back.
  enum MAdvisorySeverity : int { M_ADV_INFO = 1, M_ADV_WARNING = 2, M_ADV_ERROR = 3, M_ADV_CRITICAL = 4 };

  // A record of the standard advisory class, or of `className`. Any failure to make it
  // (unknown or non-record class, null registry) raises "YXSDKC-0105" with the bare
  // catalogue text.
  explicit MAdvisoryDocument(MClassRegistry* registry);
  MAdvisoryDocument(MClassRegistry* registry, const char* className);
  // Shares the record's body: what is set through either is seen through both. Such a
  // document has no registry of its own and uses the record's.
  explicit MAdvisoryDocument(const MInstance& record);
  // Rebuilds the record from a tree; the record's own errors pass unchanged.
  MAdvisoryDocument(MClassRegistry* registry, const MNode& node, MDataDeserializer* deserializer);
  virtual ~MAdvisoryDocument();

  // Setters hand the record a copy of the value; the record checks it against the
  // attribute's class, and a refused value leaves the attribute as it was.
  virtual void setName(const MBasicString& name);
  virtual void setVersion(int version);
  virtual void setReferenceId(const MBasicString& referenceId);
  virtual void setApplicationId(const MBasicString& applicationId);
  virtual void setApplicationInstanceId(const MBasicString& instanceId);
  virtual void setClass(const MBasicString& advisoryClass);
  virtual void setComponentId(const MBasicString& componentId);
  // Not range-checked when written.
  virtual void setSeverity(MAdvisorySeverity severity);
  virtual void setDescription(const MBasicString& description);
  virtual void setAnalysis(const MBasicString& analysis);
  virtual void setDateTimeStamp(const MDateTime& stamp);
  virtual void setSubject(const MBasicString& subject);
  virtual void setApplicationContext(const MData& context);
  virtual void setData(const MData& data);
  virtual void set(const MBasicString& attribute, const MData& value);

  // Getters return whether the record yields a value (its own or the attribute's
  // declared default) and leave the output untouched when it does not.
  virtual bool getName(MBasicString& name);
  virtual bool getVersion(int& version);
  virtual bool getReferenceId(MBasicString& referenceId);
  virtual bool getApplicationId(MBasicString& applicationId);
  virtual bool getApplicationInstanceId(MBasicString& instanceId);
  virtual bool getClass(MBasicString& advisoryClass);
  virtual bool getComponentId(MBasicString& componentId);
  // Raises "YXSDKC-0114" for a stored integer outside 1 to 4, output unchanged.
  virtual bool getSeverity(MAdvisorySeverity& severity);
  virtual bool getDescription(MBasicString& description);
  virtual bool getAnalysis(MBasicString& analysis);
  // Null (and false) when the attribute holds a value of another kind.
  virtual bool getDateTimeStamp(const MDateTime*& stamp);
  virtual bool getSubject(MBasicString& subject);
  // Pointers are borrowed from the record and stay valid until the attribute is set
  // again or the record's body is released.
  virtual bool getApplicationContext(const MData*& context);
  virtual bool getData(const MData*& data);
  virtual bool get(const MBasicString& attribute, const MData*& value);

  // Without a format: the registry's default format (the record's registry for a
  // document made from a record).
  virtual bool serialize(MTree& tree, MDataSerializer* serializer) const;
  virtual bool serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const;
  virtual MBasicString toString() const;
  virtual void setTrackingInfo(const MTrackingInfo& info);
  virtual MTrackingInfo getTrackingInfo();
  // A null value removes the attribute's value.
  virtual void setData(const MData* data);

  // Same body, or records equal in contents.
  bool operator==(const MAdvisoryDocument& other) const;

 private:
  MAdvisoryDocument(const MAdvisoryDocument&) = delete;
  MAdvisoryDocument& operator=(const MAdvisoryDocument&) = delete;

  void makeRecord(const MBasicString& className);
  // Typed access to the record and writing it, shared with the other document.
  MDocumentRecord record() const;

  MInstance* m_pInstance;             // owned handle
  MClassRegistry* m_pClassRegistry;   // not owned; null for a document made from a record
};

#endif
