// The context manager of a property-based reader: the stack of one request, the
// request's source, and the one way a reader reports a configuration error.
#ifndef CONFIG_MPROPERTYBASEDDESERIALIZERCONTEXTMGR_H
#define CONFIG_MPROPERTYBASEDDESERIALIZERCONTEXTMGR_H

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "config/MContextMgr.h"
#include "config/MProperties.h"
#include "config/MPropertySource.h"

template <class Context>
class MPropertyBasedDeserializerContextMgr : public MContextMgr<Context> {
 public:
  // The source must outlive the manager.
  explicit MPropertyBasedDeserializerContextMgr(const MPropertySource& source) : m_pSource(&source) {}
  ~MPropertyBasedDeserializerContextMgr() override {}

  // The top context's text and the path of the tree being read.
  MBasicString toString() const override {
    return this->getContext()->toString() + ", in properties: " + getProperties().getPath();
  }
  const MProperties& getProperties() const { return m_pSource->getProperties(); }

  // Throws "YXSDKC-0040" whose description names the text, then the element being read
  // twice (once on its own, once as the manager's text) and the tree's path. Reported
  // under the framework's module whichever reader raises.
  [[noreturn]] void raiseError(const MBasicString& text) const {
    const MBasicString context = this->getContext()->toString();
    M_THROW_FROM("MPropertyBasedDeserializer", M_ERR_METADATA_DESERIALIZATION_ERROR,
                 text + "--" + context + ">>> Context: " + toString());
  }

  // The entry below the top; the vector range error when there is none.
  Context* getParentContext() const {
    const MContextStack<Context*>* stack = this->getContextStack();
    return stack->at(stack->size() - 2);
  }

 private:
  const MPropertySource* m_pSource;  // not owned
};

#endif
