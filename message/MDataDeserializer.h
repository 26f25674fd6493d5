// The abstract reader of data values from message trees. Each data form derives one
// reader; like the writers, the class registry keeps a prototype of each and every
// message is read by a clone that is given the registry, used once and deleted.
#ifndef MESSAGE_MDATADESERIALIZER_H
#define MESSAGE_MDATADESERIALIZER_H

#include "message/MDeserializer.h"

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

#endif
