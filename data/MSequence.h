// An ordered list of values of one contained class, optionally bounded: a handle over
// a shared, reference-counted body (MSequenceImpl). Copying a handle or cloning it
// shallowly shares the body; a deep clone copies the body and every element.
//
// The reference count is a plain integer: handles that share a body (copies, shallow
// clones, and the elements appended by copy and the values they came from) are used by
// one thread at a time, under the caller's own lock if threads share them.
#ifndef DATA_MSEQUENCE_H
#define DATA_MSEQUENCE_H

#include "KovUtil/MList.h"
#include "data/MData.h"
#include "data/MPooledObject.h"
#include "message/MMessageFormat.h"

class MApp;
class MClassRegistry;
class MDataDeserializer;
class MDataSerializer;
class MNode;
class MSequenceClassDescription;
class MSequenceImpl;
class MTree;

// A message read into values makes and drops one with each sequence: a pooled object.
class MSequence : public MData, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MSequence"
  // The element field names of the bus data form, "^0^" to "^1023^", complete from
  // library load to process exit.
  static MBasicString m_seqAttrName[1024];

  // An empty sequence of the named sequence class ("sequence[i4]", "sequence[i4,3]" or
  // a full name). Raises "YXSDKC-0079" for a null registry or application and
  // "YXSDKC-0087" for a name that is not a sequence class.
  MSequence(MClassRegistry* registry, const MBasicString& className);
  // Holding shallow clones of the values; more values than the maximum length raise
  // "YXSDKC-0103". Their class is not checked.
  MSequence(MClassRegistry* registry, const MBasicString& className, const MList<MData*>& values);
  // The same for a sequence class the registry holds, without looking it up by name
  // (readers that have just resolved it). Raises "YXSDKC-0079" for a null registry and
  // "YXSDKC-0087" for a null description.
  MSequence(MClassRegistry* registry, const MSequenceClassDescription* description);
  MSequence(MApp* app, const MBasicString& className);
  MSequence(MApp* app, const MBasicString& className, const MList<MData*>& values);
  // Shares the other's body and copies its tracking record.
  MSequence(const MSequence& other);
  ~MSequence() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  // Same number of elements, each equal to its counterpart; the classes are not compared.
  bool isEqual(const MData* other) const override;
  // The element texts joined by "," between "{" and "}".
  MBasicString toString() const override;
  // "2" and "[2]" give the element at 2, "[2].a" that element's "a"; null for the path
  // flag 0, a path past the end, "-1" or ".". The empty path gives the sequence.
  MData* get(const MBasicString& path, unsigned char pathFlag) const override;
  MBaseClassDescription* getClassDescription() const override;
  // 0: a handle on the same body with the tracking record; 1: a new body with a deep
  // clone of every element, without the tracking record.
  MData* clone(unsigned char deep) const override;
  // True for the "any" class and for the sequence's own class; changes nothing.
  bool conformType(const MBaseClassDescription* target) override;

  // Null does nothing; otherwise as the reference form.
  virtual void append(const MData* value);
  // Adds a shallow clone. Raises "YXSDKC-0089" for a value the contained class refuses
  // and "YXSDKC-0103" when the sequence holds its maximum length; nothing changes then.
  virtual void append(const MData& value);
  // Deletes the element; outside the elements: "YXSDKC-0145".
  virtual bool remove(unsigned long index);
  virtual MData* deepCopy() const;
  virtual unsigned long size() const;
  // Deletes every element, for every handle on the body.
  virtual void clear();
  // A tree of another format is emptied first. Without a writer the registry's for the
  // format is cloned for this call.
  virtual bool serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const;
  // In the class registry's default format.
  virtual bool serialize(MTree& tree, MDataSerializer* serializer) const;
  // Null does nothing. On success the sequence owns `value`; on a refusal the caller
  // still does.
  virtual void appendWithoutCopy(MData* value);
  // Takes over `count` values that were each checked as appendWithoutCopy checks one (the
  // contained class takes it, conformType was applied to it) and that all fit within the
  // maximum length: none is checked again. For a reader that checks each value as it
  // reads it. Raises only when the room for them cannot be had, and then takes none.
  void appendChecked(MData* const* values, unsigned long count);

  // Room for `count` elements in all (never more than a bounded class holds), for a
  // caller that knows how many it will append: the elements then grow their storage
  // once. Changes neither the elements nor what an append accepts.
  void reserve(unsigned long count);
  // The element (still the sequence's), or null past the end.
  MData* operator[](unsigned long index) const;
  bool operator==(const MSequence& other) const;
  // The value as an XML data form document: `text` points at its characters, which stay
  // valid until the next toXML on this handle or its destruction. A copied handle starts
  // without a document.
  bool toXML(const char*& text);
  // Replaces this handle's body by the sequence read from the tree; other handles keep
  // the old body. Raises "YXSDKC-0101" when the tree holds no sequence.
  void deserialize(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer);
  void deserialize(const MTree& tree);
  MSequenceImpl* getSequenceImpl() const { return m_pImpl; }

  static MSequence* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MSequence*>(data) : nullptr;
  }
  static const MSequence* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MSequence*>(data) : nullptr;
  }

 private:
  MSequence& operator=(const MSequence&) = delete;
  // Takes the first reference on a body made by the caller.
  explicit MSequence(MSequenceImpl* body);

  MSequenceImpl* m_pImpl;              // one counted reference
  MBasicString* m_pXmlText = nullptr;  // owned; the document of the last toXML
};

#endif
