// One reading position of a configuration reader: the path of the element being read.
// Readers that keep working data per element derive their own context from it.
#ifndef CONFIG_MPROPERTYBASEDDESERIALIZERCONTEXT_H
#define CONFIG_MPROPERTYBASEDDESERIALIZERCONTEXT_H

#include "KovUtil/MBasicString.h"

class MPropertyBasedDeserializerContext {
 public:
  explicit MPropertyBasedDeserializerContext(const char* path) : m_path(path) {}
  virtual ~MPropertyBasedDeserializerContext() {}

  MBasicString getPath() const { return m_path; }
  // "path = " and the path; configuration errors quote it.
  MBasicString toString() const { return MBasicString("path = ") + m_path; }

 private:
  MBasicString m_path;
};

#endif
