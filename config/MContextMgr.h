// Keeps the stack of reading contexts of one request. The manager owns its stack but
// not the contexts on it: whoever pushes a context deletes it after popping it.
#ifndef CONFIG_MCONTEXTMGR_H
#define CONFIG_MCONTEXTMGR_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MHeap.h"
#include "config/MContextStack.h"

#include <memory>

template <class Context>
class MContextMgr {
 public:
  MContextMgr() : m_pStack(MHeapNew<MContextStack<Context*>>()) {}

  virtual void pushContext(Context& context) { m_pStack->push(&context); }
  // Without an entry: the vector range error.
  virtual void popContext() { m_pStack->pop(); }
  virtual Context* getContext() const { return m_pStack->peek(); }
  virtual void mergeContext(Context /*context*/) {}
  virtual MBasicString toString() const = 0;
  virtual ~MContextMgr() {}

  const MContextStack<Context*>* getContextStack() const { return m_pStack.get(); }

 private:
  MContextMgr(const MContextMgr&) = delete;
  MContextMgr& operator=(const MContextMgr&) = delete;

  std::unique_ptr<MContextStack<Context*>> m_pStack;
};

#endif
