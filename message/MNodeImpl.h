// The field-body interface behind MNode. Library-internal: adapters use MNode and MTree.
//
// A body is a field body (class id 0, the bus field node), a bus tree body (class id 2)
// or the JMS tree body. A bus tree body is at the same time a field body: seen through
// its field part it answers getName, get_kovqvMsgField, operator= and operator== as a
// field node.
#ifndef MESSAGE_MNODEIMPL_H
#define MESSAGE_MNODEIMPL_H

#include "KovUtil/MBasicString.h"
#include "kovqv.h"
#include "message/MMessageCodes.h"

class MNodeImpl {
 public:
  virtual MBasicString getName() const = 0;
  // Folded onto the MDataType names (integers of every width read as M_INT or M_UINT).
  virtual MDataType getType() const = 0;
  // The body's own, unfolded field type code.
  virtual int getExtendedType() const = 0;
  // Bytes of the value; for a tree body the byte size of its whole message.
  virtual unsigned getSize() const = 0;
  virtual const void* getData() const = 0;
  virtual MBasicString toString() const = 0;
  virtual int getClassID() const = 0;
  virtual void print() const {}
  virtual kovqvMsgField* get_kovqvMsgField() const { return nullptr; }
  // Takes over the other body's field; the default keeps this body as it is.
  virtual MNodeImpl& operator=(const MNodeImpl&) { return *this; }
  virtual bool operator==(const MNodeImpl&) const { return false; }
  virtual ~MNodeImpl() {}

 protected:
  MNodeImpl() {}
  MNodeImpl(const MNodeImpl&) {}
};

#endif
