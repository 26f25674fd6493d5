// An associative list: ordered name and value pairs whose values may be of any kind,
// with no class to check them against, and a set of names marked null (present
// without a value). Names need not be unique; operations that pick one of several
// pairs of a name count them from 0 in list order.
//
// A list is a handle on a shared body: copying the handle, or a clone with the deep
// flag 0, shares the body (changes show through every handle); a deep clone copies it.
//
// Ownership of values: append stores an owned clone (deep flag off); appendWithoutCopy
// takes the caller's value over; set, when it adds a pair, refers to the caller's value
// without owning it (the caller keeps it alive and frees it); replacing a pair's value
// (set, setAt) stores an owned clone. Values handed out by lookups stay the list's.
#ifndef DATA_MASSOCLIST_H
#define DATA_MASSOCLIST_H

#include "KovUtil/MEnumerator.h"
#include "data/MData.h"
#include "message/MMessageFormat.h"

class MApp;
class MAssocListImpl;
class MClassRegistry;
class MDataDeserializer;
class MDataSerializer;
class MNode;
class MTree;

class MAssocList : public MData {
 public:
  static const char* const s_pcClassName;  // "MAssocList"

  // An empty list. The registry is only the source of writers and readers: a list made
  // without one holds pairs as well, but needs them given to serialize and deserialize.
  // A null application raises "YXSDKC-0079".
  explicit MAssocList(MApp* app);
  explicit MAssocList(MClassRegistry* registry);
  // The list the tree holds (see deserialize).
  MAssocList(MApp* app, const MNode& tree, MDataDeserializer* deserializer);
  MAssocList(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer);
  // Shares the other's body; copies its tracking record.
  MAssocList(const MAssocList& other);
  // Releases this handle's hold on the body.
  ~MAssocList() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  // Same names and equal values in the same order; the null marks are not compared.
  bool isEqual(const MData* other) const override;
  // "{" and each pair as "name value , ", the last blank turned into "}"; "{}" when empty.
  MBasicString toString() const override;
  // The name is read as a path whatever the flag: the empty path gives the list itself,
  // a first step "<digits>]" selects a pair by position, any other the first pair of
  // that name; the rest of the path goes to that pair's value. Null when nothing is found.
  MData* get(const MBasicString& path, unsigned char pathFlag) const override;
  MBaseClassDescription* getClassDescription() const override;
  // Deep flag 0: a handle on the same body with a copy of the tracking record. 1: a new
  // body with every pair cloned (deep flag off) and the same null marks, no record.
  MData* clone(unsigned char deep) const override;
  // True for the "any" class and the associative-list class.
  bool conformType(const MBaseClassDescription* target) override;

  // Add at the end, whatever names exist or are marked null; a null value adds nothing.
  virtual void append(const MBasicString& name, const MData* value);
  virtual void append(const MBasicString& name, const MData& value);
  // The value of the n-th pair of that name (from 0), or null.
  virtual MData* getNth(const MBasicString& name, unsigned long n) const;
  // The pair at the index: its name into `name`, its value returned. At or past the
  // end: "YXSDKC-0144".
  virtual MData* getAt(unsigned long index, MBasicString& name) const;
  // Replaces the value of the n-th pair of that name with an owned clone, else adds a
  // pair that borrows `value`; removes the name's null mark. A null value is ignored
  // and answered with false.
  virtual bool set(const MBasicString& name, MData* value, unsigned long n);
  // Gives the pair at the index the name and an owned clone of the value; the null
  // marks stay. At or past the end: "YXSDKC-0144". A null value is ignored: false.
  virtual bool setAt(const MBasicString& name, MData* value, unsigned long index);
  virtual bool removeAt(unsigned long index);
  virtual bool remove(const MBasicString& name, unsigned long n);
  // Frees every pair; the null marks stay.
  virtual void clear();
  virtual bool isNullData(const MBasicString& name) const;
  // Frees every pair of that name and marks the name null.
  virtual bool setNullData(const MBasicString& name);
  virtual unsigned long size() const;
  // A new enumerator over the pairs (all, or those named `filter`), the caller's to
  // delete. The list must not change while it is used.
  virtual MEnumerator<MBasicString, MData*>* newEnumerator(MBasicString* filter) const;
  // A new enumerator over the names marked null, each with the value 1.
  virtual MEnumerator<MBasicString, unsigned char>* newNullAttributesEnumerator() const;
  // Takes the value over; a null value adds nothing.
  virtual void appendWithoutCopy(const MBasicString& name, MData* value);

  // The bodies compare equal, or both handles share one.
  bool operator==(const MAssocList& other) const;
  // The value as an XML data form document: `text` points at its characters, which stay
  // valid until the next toXML on this handle or its destruction. A copied handle starts
  // without a document.
  bool toXML(const char*& text);
  // The value of the pair at the index, or null.
  MData* operator[](unsigned long index) const;

  // Writes the list into the tree, which takes the given format (losing its content when
  // it had another one). Without a serializer a clone of the registry's writer for the
  // format is used. Always true; the writer's errors pass on.
  bool serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const;
  bool serialize(MTree& tree, MDataSerializer* serializer) const;
  // Adopts the body and tracking record of the list the tree holds; keeps its registry.
  // A tree the reader refuses, or one holding no list, raises "YXSDKC-0101" and leaves
  // the list as it was.
  void deserialize(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer);
  void deserialize(const MTree& tree);

  static MAssocList* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MAssocList*>(data) : nullptr;
  }
  static const MAssocList* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MAssocList*>(data) : nullptr;
  }

 private:
  MAssocList& operator=(const MAssocList&) = delete;
  // A handle that holds `body` once.
  MAssocList(MClassRegistry* registry, MAssocListImpl* body);

  MAssocListImpl* m_pImpl;        // held once by this handle; null only while a
                                  // constructing deserialize has not adopted one
  MClassRegistry* m_pRegistry;    // not owned; may be null
  MBasicString* m_pXmlText = nullptr;  // owned; the document of the last toXML
};

#endif
