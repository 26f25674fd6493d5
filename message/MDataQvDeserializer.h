// The reader of the bus data form: turns a bus message tree (message formats 1 and 2)
// back into a record, sequence, union or associative list with every value inside it.
// Each field's kind comes from its bus type or, for a nested message, from the class
// its "^class^" or "^union^" tag names, resolved through the message's prefix list.
//
// One reader reads one message at a time: the registry's reader is cloned for a read, or
// a thread's kept clone serves it (see readStructured).
#ifndef MESSAGE_MDATAQVDESERIALIZER_H
#define MESSAGE_MDATAQVDESERIALIZER_H

#include "data/MPooledObject.h"
#include "message/MDataDeserializer.h"
#include "message/MDataQvDeserializerContext.h"

#include <string>

class MBaseClassDescription;
class MDataDeserializerContext;

// Clones are made and dropped often: it is a pooled object.
class MDataQvDeserializer : public MDataDeserializer, public MPooledObject {
 public:
  MDataQvDeserializer();
  ~MDataQvDeserializer() override;

  // The value the tree holds, owned by the caller; null for a null tree, a tree of
  // another form, or one tagged with a class that cannot stand at the top. Raises
  // "YXSDKC-0079" without a class registry.
  MData* deserialize(const MTree* tree) override;
  // Representation type 1 with format 10, or both 0.
  bool isDeserializable(const MTree* tree) const override;
  void setClassRegistry(MClassRegistry* registry) override { m_pClassRegistry = registry; }
  // A fresh reader: neither the registry nor the prefix list is carried over.
  MDataDeserializer* clone() const override;

  // Reads the context's node by the kind updateContextInfo finds; null for kind 0.
  virtual MData* readAny(MDataDeserializerContext* context);
  virtual MData* readAssocList(MDataDeserializerContext* context);
  virtual MData* readInstance(MDataDeserializerContext* context);
  virtual MData* readSequence(MDataDeserializerContext* context);
  virtual MData* readUnion(MDataDeserializerContext* context);
  virtual MData* readBinary(MDataDeserializerContext* context);
  virtual MData* readChar(MDataDeserializerContext* context);
  virtual MData* readBool(MDataDeserializerContext* context);
  virtual MData* readDate(MDataDeserializerContext* context);
  virtual MData* readDateTime(MDataDeserializerContext* context);
  virtual MData* readFixed(MDataDeserializerContext* context);
  virtual MData* readInteger(MDataDeserializerContext* context);
  virtual MData* readInterval(MDataDeserializerContext* context);
  virtual MData* readReal(MDataDeserializerContext* context);
  virtual MData* readStringData(MDataDeserializerContext* context);
  virtual MData* readTime(MDataDeserializerContext* context);

  MClassRegistry* getClassRegistry() const { return m_pClassRegistry; }
  MDataQvDeserializerIdxList* getIdxList() { return &m_idxList; }
  // The kind of value a class tagged on a nested message stands for.
  unsigned int getCategoryByClassDescription(const MBaseClassDescription* description);
  // Sets the context's class description and kind from its node.
  void updateContextInfo(MDataDeserializerContext* context);

 private:
  MDataQvDeserializer(const MDataQvDeserializer&) = delete;
  MDataQvDeserializer& operator=(const MDataQvDeserializer&) = delete;

  // The description of a nested message's tagged class.
  const MBaseClassDescription* taggedClass(const MDataQvDeserializerContext& context);
  // The text of a date, time, fixed or interval tree; the bad-value error otherwise.
  MBasicString taggedText(const MDataQvDeserializerContext& context, const char* failure);
  // A "^null^" field's names, each passed to `mark`.
  template <class Mark>
  void readNullNames(const MDataQvDeserializerContext& field, Mark mark);

  MClassRegistry* m_pClassRegistry;  // not owned
  MDataQvDeserializerIdxList m_idxList;
  // Notes `description` as the class of `tag` with prefix index `index` (see m_pTagged).
  void noteTagged(const char* tag, int index, const MBaseClassDescription* description);

  // The class of the last tag resolved, by its prefix index and tag: nested records
  // and sequence items mostly repeat their class. Forgotten with each new message, and
  // never kept for a tag longer than the room here (class names are short).
  const MBaseClassDescription* m_pTagged;  // not owned
  int m_iTaggedIndex;
  char m_taggedTag[64];
};

// The value kind of a class as the bus data form reads it; the errors name `module`.
unsigned int busFormCategory(const MBaseClassDescription* description, const char* module);

#endif
