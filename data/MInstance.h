// A record of a modeled class: a handle over a shared, reference-counted body
// (MInstanceImpl). Copying a handle or cloning it shallowly shares the body, so a
// change through one handle shows through all of them; a deep clone copies the body.
//
// Each attribute is unset, holds a value of its declared class, or is marked null.
// Stored values are shallow clones of the caller's; lookups lend values that stay the
// record's. The reference count is a plain integer: every handle on one body is used
// by one thread at a time, under the caller's own lock if threads share it.
#ifndef DATA_MINSTANCE_H
#define DATA_MINSTANCE_H

#include "KovUtil/MEnumerator.h"
#include "data/MData.h"
#include "data/MPooledObject.h"
#include "message/MMessageFormat.h"

class MApp;
class MAttributeMap;
class MClassRegistry;
class MDataDeserializer;
class MDataSerializer;
class MInstanceEnumerator;
class MInstanceImpl;
class MModeledClassDescription;
class MNode;
class MTree;

class MInstance : public MData, public MPooledObject {
 public:
  static const char* const s_pcClassName;  // "MInstance"

  // A record of the named modeled class, every attribute unset. Raises "YXSDKC-0079"
  // for a null registry or application and "YXSDKC-0087" for an unknown class.
  MInstance(MClassRegistry* registry, const MBasicString& className);
  // The same for a class description the registry holds, without looking it up by name
  // (readers that have just resolved it). Raises "YXSDKC-0079" for a null registry and
  // "YXSDKC-0087" for a null description.
  MInstance(MClassRegistry* registry, const MModeledClassDescription* description);
  MInstance(MApp* app, const MBasicString& className);
  // The record a message tree holds, read with the deserializer given or the
  // registry's for the tree's format.
  MInstance(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer);
  MInstance(MApp* app, const MNode& tree, MDataDeserializer* deserializer);
  // Shares the other's body and copies its tracking record.
  MInstance(const MInstance& other);
  // A handle without a body: only deserialize and destruction may be used on it.
  MInstance();
  ~MInstance() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  // Same class, same values, same null marks.
  bool isEqual(const MData* other) const override;
  // "{" class " {" attribute ", " class ", " value "}" ... "} ".
  MBasicString toString() const override;
  // An attribute name, or a path of names and sequence positions; an unset attribute
  // gives its default value. The path flag 1 with an empty path gives the record.
  MData* get(const MBasicString& path, unsigned char pathFlag) const override;
  MBaseClassDescription* getClassDescription() const override;
  // 0: a handle on the same body with the tracking record; 1: a new body whose values
  // are shallow clones of these, without the tracking record.
  MData* clone(unsigned char deep) const override;
  // True for the "any" class and for the record's own class; changes nothing.
  bool conformType(const MBaseClassDescription* target) override;

  // The tree's own message format.
  virtual bool serialize(MTree& tree, MDataSerializer* serializer) const;
  // A tree of another format is emptied first. Without a serializer the registry's
  // for the format is cloned for this call.
  virtual bool serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const;
  virtual const MBasicString& getFullName() const;
  // Null unsets. Raises "YXSDKC-0088" for an unknown name and "YXSDKC-0089" for a
  // value the attribute's class refuses; the record is then unchanged.
  virtual void set(const MBasicString& name, const MData* value);
  virtual void set(const MBasicString& name, const MData& value);
  virtual void unSet(const MBasicString& name);
  // Deletes every value; the null marks stay.
  virtual void clear();
  virtual bool isNullData(const MBasicString& name) const;
  virtual void setNullData(const MBasicString& name);
  virtual MData* deepCopy() const;
  // Over the attributes that hold a value, in attribute order; the caller deletes it.
  virtual MInstanceEnumerator* newEnumerator() const;
  // Over the null-marked names, each with the value 1; the caller deletes it.
  virtual MEnumerator<MBasicString, unsigned char>* newNullAttributesEnumerator() const;
  virtual const MBasicString& getName() const;
  // Stores a copy like set; the caller keeps its object.
  virtual void setWithoutCopy(const MBasicString& name, MData* value);

  // The record takes `value` itself over; on a failure the caller still owns it.
  void setWithoutCopyAndTakeOwnership(const MBasicString& name, MData* value);
  // Replaces this handle's body by the record read from the tree; other handles keep
  // the old body. Raises "YXSDKC-0101" when the tree holds no record.
  void deserialize(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer);
  void deserialize(const MTree& tree);
  // Rebuilds every entry unset from the description; the null marks stay.
  void initialize(const MBasicString& className, const MModeledClassDescription* description,
                  MClassRegistry* registry, unsigned char keyCheck);
  bool operator==(const MInstance& other) const;
  // The value as an XML data form document: `text` points at its characters, which stay
  // valid until the next toXML on this handle or its destruction. A copied handle starts
  // without a document.
  bool toXML(const char*& text);
  MInstanceImpl* getInstanceImpl() const { return m_pImpl; }

  static MInstance* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MInstance*>(data) : nullptr;
  }
  static const MInstance* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MInstance*>(data) : nullptr;
  }

 private:
  MInstance& operator=(const MInstance&) = delete;
  // Takes the first reference on a body made by the caller.
  explicit MInstance(MInstanceImpl* body);
  // The body, or the usage error of a handle that has none.
  MInstanceImpl& body() const;

  MInstanceImpl* m_pImpl;             // one counted reference; null only before a deserialize
  MBasicString* m_pXmlText = nullptr;  // owned; the document of the last toXML
};

// Walks the attributes of a record that hold a value, in attribute order. Borrows the
// body's entries: it must not outlive the body nor run across an initialize.
class MInstanceEnumerator : public MEnumerator<MBasicString, MData*> {
 public:
  explicit MInstanceEnumerator(const MInstanceImpl& body);
  // The name and the stored value itself (still the record's).
  bool next(MBasicString& name, MData*& value) override;

 private:
  int m_iPosition;
  const MAttributeMap* m_pAttributes;  // borrowed
};

#endif
