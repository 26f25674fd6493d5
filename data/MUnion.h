// A union value: the one chosen member of a union class, its name and its value.
//
// Unlike records, sequences and associative lists a union is no handle on a shared
// body: it owns its member value, and copying a union copies (clones with the deep flag
// off) its member, so a structured member still shares its body with the source's.
// A union is used by one thread at a time.
#ifndef DATA_MUNION_H
#define DATA_MUNION_H

#include "data/MData.h"
#include "message/MMessageFormat.h"

class MApp;
class MClassRegistry;
class MDataDeserializer;
class MDataSerializer;
class MNode;
class MTree;
class MUnionDescription;

class MUnion : public MData {
 public:
  static const char* const s_pcClassName;  // "MUnion"

  // Without a member. The class is looked up in the registry (full or short name) and
  // must be a union class: otherwise "YXSDKC-0079". A null application or registry
  // raises "YXSDKC-0079" too.
  MUnion(MApp* app, const MBasicString& className);
  MUnion(MClassRegistry* registry, const MBasicString& className);
  // With the member set as by set(); a null value leaves the union without a member.
  MUnion(MApp* app, const MBasicString& className, const MBasicString& memberName, const MData* value);
  MUnion(MClassRegistry* registry, const MBasicString& className, const MBasicString& memberName,
         const MData* value);
  // Copies the member (deep flag off) and the tracking record.
  MUnion(const MUnion& other);
  // Takes the other's class and a copy of its member; keeps this union's own tracking record.
  MUnion& operator=(const MUnion& other);
  ~MUnion() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MData::instanceOf(name); }
  bool isEqual(const MData* other) const override;
  // "{Union:<class> {<member>, <value>} }", "<NULL>" standing for what is not chosen.
  MBasicString toString() const override;
  // Flag 0: the value of the declared member `path` when it is the chosen one, else
  // null. Flag 1: `path` is a path whose first step is a member name. A name that the
  // class does not declare raises "YXSDKC-0088".
  MData* get(const MBasicString& path, unsigned char pathFlag) const override;
  MBaseClassDescription* getClassDescription() const override;
  // A copy as by the copy constructor, whatever the flag.
  MData* clone(unsigned char deep) const override;
  // True for the "any" class and for the union's own.
  bool conformType(const MBaseClassDescription* target) override;

  // Chooses the member and stores a clone (deep flag off) of the value; the caller keeps
  // its object. A null value changes nothing.
  virtual void set(const MBasicString& memberName, const MData* value);
  virtual void set(const MBasicString& memberName, const MData& value);
  // Empty while no member is chosen.
  virtual const MBasicString& getMemberName() const { return m_memberName; }
  // Takes the value itself over, once it is checked against the member's class. On an
  // error nothing has changed and the caller still owns the value. Handing back the
  // value already held keeps it.
  virtual void setWithoutCopy(const MBasicString& memberName, MData* value);

  bool operator==(const MUnion& other) const;
  // The value as an XML data form document: `text` points at its characters, which stay
  // valid until the next toXML on this handle or its destruction. A copied handle starts
  // without a document.
  bool toXML(const char*& text);

  // Writes the union into the tree, which takes the given format (losing its content
  // when it had another one). Without a serializer a clone of the registry's writer
  // for the format is used. Always true; the writer's errors pass on.
  bool serialize(MTree& tree, MMessageFormat format, MDataSerializer* serializer) const;
  bool serialize(MTree& tree, MDataSerializer* serializer) const;
  // Replaces class, member and tracking record with those of the union the tree holds.
  // A tree the reader refuses, or one that holds no union, raises "YXSDKC-0101" and
  // leaves the union as it was.
  void deserialize(MClassRegistry* registry, const MNode& tree, MDataDeserializer* deserializer);
  void deserialize(const MTree& tree);

  static MUnion* downCast(MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<MUnion*>(data) : nullptr;
  }
  static const MUnion* downCast(const MData* data) {
    return data != nullptr && data->instanceOf(s_pcClassName) ? static_cast<const MUnion*>(data) : nullptr;
  }

 private:
  void initialize(MClassRegistry* registry, const MBasicString& className);
  void initialize(MClassRegistry* registry, const MBasicString& className, const MBasicString& memberName,
                  const MData* value);
  // The other's registry, class and a clone of its member, replacing this union's.
  void takeContent(const MUnion& other);

  MClassRegistry* m_pRegistry;                // not owned
  MBasicString m_className;                   // the union class's name
  MUnionDescription* m_pClassDescription;     // not owned: the registry's
  MBasicString m_memberName;                  // empty while no member is chosen
  MData* m_pMemberValue;                      // owned; null exactly while no member is chosen
  MBasicString* m_pXmlText = nullptr;         // owned; the document of the last toXML
};

#endif
