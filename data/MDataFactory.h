// Makes data values for one class registry: a scalar from a class name and its text
// (the default values the metadata reader finds in the repository), or any value from
// a message tree through a data reader (the marshaller converts trees this way).
//
// Every value returned is new and belongs to the caller.
#ifndef DATA_MDATAFACTORY_H
#define DATA_MDATAFACTORY_H

#include "KovUtil/MBasicString.h"

class MAssocList;
class MClassRegistry;
class MData;
class MDataDeserializer;
class MInstance;
class MSequence;
class MTree;
class MUnion;

class MDataFactory {
 public:
  // The registry is borrowed and must outlive the factory.
  explicit MDataFactory(MClassRegistry* registry) : m_pClassRegistry(registry) {}
  virtual ~MDataFactory() {}

  // The scalar of the class whose short name is given ("/.../i4" and "i4" alike, case
  // counts), read from the text; null for a name that names no scalar kind ("binary"
  // included), which is for the caller to judge. A text the kind refuses raises that
  // kind's error.
  MData* create(const MBasicString& className, const MBasicString& text) const;

  // The value the tree holds, read by `deserializer` when given (it keeps the factory's
  // registry afterwards), else by a clone of the registry's reader for the tree's
  // message format. A tree the reader refuses raises "YXSDKC-0101".
  MData* create(const MTree& tree, MDataDeserializer* deserializer) const;
  // The same, refused with "YXSDKC-0101" when the tree holds another kind of value.
  MInstance* createInstance(const MTree& tree, MDataDeserializer* deserializer) const;
  MSequence* createSequence(const MTree& tree, MDataDeserializer* deserializer) const;
  MAssocList* createAssocList(const MTree& tree, MDataDeserializer* deserializer) const;
  MUnion* createUnion(const MTree& tree, MDataDeserializer* deserializer) const;

  MClassRegistry* getClassRegistry() const { return m_pClassRegistry; }

 private:
  MDataFactory(const MDataFactory&) = delete;
  MDataFactory& operator=(const MDataFactory&) = delete;

  MClassRegistry* const m_pClassRegistry;  // not owned
};

#endif
