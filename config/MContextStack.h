// The stack of reading contexts of one configuration request. It holds entries (the
// readers use pointers to their contexts) and owns nothing they point to. Asking an
// empty stack for its top raises the vector range error ("YXSDKC-0145").
#ifndef CONFIG_MCONTEXTSTACK_H
#define CONFIG_MCONTEXTSTACK_H

#include "KovUtil/MVector.h"

template <class Entry>
class MContextStack : public MVector<Entry> {
 public:
  MContextStack() {}
  ~MContextStack() override {}

  void push(const Entry& entry) { this->append(entry); }
  Entry peek() const { return this->at(this->size() - 1); }
  void pop() { this->remove(this->size() - 1); }
};

#endif
