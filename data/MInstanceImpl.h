// The shared body of records (MInstance): the attribute entries of one modeled class,
// the names of the attributes marked null, the class and the registry.
//
// The body is counted by the handles that share it; the count is a plain integer, so
// every handle on one body is used by one thread at a time. Serializers reach the
// entries through getAttributes.
#ifndef DATA_MINSTANCEIMPL_H
#define DATA_MINSTANCEIMPL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MEnumerator.h"
#include "KovUtil/MFastMap.h"
#include "KovUtil/MReferenceCounted.h"
#include "data/MAttributeMap.h"
#include "data/MData.h"
#include "data/MPooledObject.h"

class MBaseClassDescription;
class MClassRegistry;
class MModeledClassDescription;
class MSequence;

class MInstanceImpl : public MReferenceCounted, public MPooledObject {
 public:
  // The entries of the named modeled class, all unset. Raises "YXSDKC-0079" for a null
  // registry and "YXSDKC-0087" for a name that is not a modeled class of the registry.
  MInstanceImpl(MClassRegistry* registry, const MBasicString& className);
  // The same for a description of the registry's; "YXSDKC-0087" for a null one.
  MInstanceImpl(MClassRegistry* registry, const MModeledClassDescription* description);
  // Entries rebuilt from the source's class; each value a shallow clone of the source's
  // (nested records, sequences and lists share their bodies); the null marks copied.
  MInstanceImpl(const MInstanceImpl& other);
  ~MInstanceImpl() override;

  virtual const MBasicString& getFullName() const;
  virtual MModeledClassDescription* getClassDescription() const { return m_pClassDescription; }
  virtual bool isNullData(const MBasicString& name) const;
  // Raises "YXSDKC-0088" for a name that is not an attribute; deletes the value.
  virtual void setNullData(const MBasicString& name);
  // True when the name was marked null.
  virtual bool unsetNullData(const MBasicString& name);
  // Yields each null-marked name with the value 1; the caller deletes it.
  virtual MEnumerator<MBasicString, unsigned char>* newNullAttributesEnumerator() const;
  // Whether any name is marked null, without an enumerator made to find out.
  bool hasNullAttributes() const { return m_nullAttributes.size() != 0; }

  // Rebuilds every entry unset from the description; the null marks stay.
  void initialize(const MModeledClassDescription* description, MClassRegistry* registry, unsigned char keyCheck);

  MAttributeMap& getAttributes() { return m_attributes; }
  const MAttributeMap& getAttributes() const { return m_attributes; }
  MClassRegistry* getClassRegistry() const { return m_pClassRegistry; }
  unsigned char getKeyCheck() const { return m_bKeyCheck; }

  // Stores a shallow clone of a value valid for the attribute's class; null unsets.
  // Raises "YXSDKC-0088", "YXSDKC-0087" or "YXSDKC-0089" and then changes nothing.
  void set(const MBasicString& name, const MData* value);
  // The same checks; then the record owns `value` itself. On a failure the caller
  // still owns it.
  void setWithoutCopyAndTakeOwnership(const MBasicString& name, MData* value);
  // The same for an entry of this body found by name (getAttributes().get), so that a
  // reader that has just looked the name up does not look it up again. Inline for the
  // readers' common store: an empty entry, no null marks, and a value of the kind and
  // plain class the entry already knows to pass the check.
  void setWithoutCopyAndTakeOwnership(AttributeInfo& entry, MData* value) {
    const MBaseClassDescription* plain = entry.getPlainClass();
    if (value != nullptr && plain != nullptr && entry.getPlainKind() != 0 && entry.getData() == nullptr &&
        m_nullAttributes.size() == 0 && value->getClassDescription() == plain &&
        value->getClassID() == entry.getPlainKind()) {
      value->conformType(plain);
      entry.setDataPointer(value);
      return;
    }
    storeOwned(entry, value);
  }
  // The same for a value a reader has just made of one of the library's scalar kinds,
  // whose class and kind the reader gives from what it made rather than asking the value
  // again: a value of the plain class and kind the entry knows to pass is stored without
  // a check (its conform to its own class changes nothing); any other goes the checked way.
  void setMadeScalar(AttributeInfo& entry, MData* value, const MBaseClassDescription* valueClass, unsigned int kind) {
    if (valueClass != nullptr && valueClass == entry.getPlainClass() && kind != 0 && kind == entry.getPlainKind() &&
        entry.getData() == nullptr && m_nullAttributes.size() == 0) {
      entry.setDataPointer(value);
      return;
    }
    storeOwned(entry, value);
  }
  // The same for a sequence whose every item was checked against its own class's
  // contained class as it was appended (MSequence::append, or a reader that checked each
  // item before appendChecked): in an attribute of exactly that sequence class the items
  // are not checked again. Any other value, or another attribute class, goes the checked
  // way.
  void setCheckedSequenceWithoutCopyAndTakeOwnership(AttributeInfo& entry, MSequence* value);
  // An unknown name is no error.
  void unSet(const MBasicString& name);
  // Deletes every value; the entries and the null marks stay.
  void clearData() { m_attributes.clearData(); }
  // An attribute's value or, when it holds none, its default value; a longer path goes
  // on into that value after the first "." or "[". Null for a path that designates the
  // record itself. Everything returned stays the record's (or its class's).
  MData* get(const MBasicString& path, unsigned char pathFlag) const;
  // As get; `self` tells that the path designates the record itself.
  MData* lookup(const MBasicString& path, bool& self) const;
  bool isAttributeValid(const MBasicString& name) const { return m_attributes.get(name) != nullptr; }

  bool isEqual(const MData* other) const;
  bool operator==(const MInstanceImpl& other) const;
  MBasicString toString() const;

  // Association checks (MInstanceImplRelations.cpp). Nothing in the library runs them.
  // Stores and returns the key-check flag.
  unsigned char validateKey(unsigned char keyCheck);
  // Raises "YXSDKC-0090" when the record's class has no association of that name.
  void isRelationValid(const MBasicString& association) const;
  // Whether the two records' classes are the association's two end classes, one at
  // each end, matched by full name.
  bool isRelationTypeValid(const MBasicString& association, const MInstanceImpl* other);
  // While the key-check flag is on: this record's key values must equal those of every
  // related record, checked key pair by key pair.
  void isKeyValid(const MBasicString& association, const MSequence* related);

 private:
  MInstanceImpl& operator=(const MInstanceImpl&) = delete;

  // The entries of the description, all unset, in a map that holds none (a new body's,
  // or one initialize has just emptied).
  void layOut(const MModeledClassDescription* description);
  // The entry of a storable value, with its attribute's class; raises the store errors.
  AttributeInfo* checkedEntry(const MBasicString& name, const MData* value, MBaseClassDescription*& attributeClass) const;
  // The class checks of a store into `entry`, with their errors; the attribute's class.
  MBaseClassDescription* checkValue(const AttributeInfo& entry, const MData* value) const;
  // setWithoutCopyAndTakeOwnership of an entry apart from its inline case.
  void storeOwned(AttributeInfo& entry, MData* value);
  // After a value of the entry's plain class and of `kind` passed the class check: the
  // entry and the records built after it skip that check for the kind.
  void notePlain(AttributeInfo& entry, const MBaseClassDescription* plain, unsigned int kind);
  // Takes a value checked against `attributeClass` (checkValue's) over into `entry`.
  void takeOwned(AttributeInfo& entry, MData* value, const MBaseClassDescription* attributeClass);

  MAttributeMap m_attributes;
  MFastMap<MBasicString, unsigned char> m_nullAttributes;  // names marked null, each to 1
  MModeledClassDescription* m_pClassDescription;           // borrowed from the registry
  unsigned char m_bKeyCheck;
  MClassRegistry* m_pClassRegistry;  // borrowed
};

#endif
