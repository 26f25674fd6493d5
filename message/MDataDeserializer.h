// The abstract reader of data values from message trees. Each data form derives one
// reader; like the writers, the class registry keeps a prototype of each and every
// message is read by a clone that is given the registry, used once and deleted.
#ifndef MESSAGE_MDATADESERIALIZER_H
#define MESSAGE_MDATADESERIALIZER_H

#include "message/MDataDeserializerContext.h"
#include "message/MDeserializer.h"
#include "metadata/MClassIdentifiers.h"

class MClassRegistry;
class MData;
class MTree;

class MDataDeserializer : public MDeserializer<MData*, const MTree*> {
 public:
  MDataDeserializer() {}
  ~MDataDeserializer() override {}

  // Each reader keeps its own registry.
  virtual void setClassRegistry(MClassRegistry* registry) = 0;
  // A fresh reader of the same form, without a class registry, owned by the caller.
  virtual MDataDeserializer* clone() const = 0;

 protected:
  MDataDeserializer(const MDataDeserializer&) : MDeserializer<MData*, const MTree*>() {}

 private:
  MDataDeserializer& operator=(const MDataDeserializer&) = delete;
};

// Calls the read of the context's value kind on `reader`, which has one read per kind
// (readAssocList ... readUnion); null for kind 0 or any other number.
template <class Reader>
MData* readByCategory(Reader& reader, MDataDeserializerContext* context) {
  switch (context->getCategory()) {
    case M_CLASSID_ASSOC_LIST: return reader.readAssocList(context);
    case M_CLASSID_BINARY: return reader.readBinary(context);
    case M_CLASSID_BOOL: return reader.readBool(context);
    case M_CLASSID_CHAR: return reader.readChar(context);
    case M_CLASSID_DATE: return reader.readDate(context);
    case M_CLASSID_DATE_TIME: return reader.readDateTime(context);
    case M_CLASSID_FIXED: return reader.readFixed(context);
    case M_CLASSID_INSTANCE: return reader.readInstance(context);
    case M_CLASSID_INTEGER: return reader.readInteger(context);
    case M_CLASSID_INTERVAL: return reader.readInterval(context);
    case M_CLASSID_REAL: return reader.readReal(context);
    case M_CLASSID_SEQUENCE: return reader.readSequence(context);
    case M_CLASSID_STRING_DATA: return reader.readStringData(context);
    case M_CLASSID_TIME: return reader.readTime(context);
    case M_CLASSID_UNION: return reader.readUnion(context);
    default: return nullptr;
  }
}

#endif
