// One 29-character identifier made by MGUIDGenerator.
#ifndef KOVUTIL_MGUID_H
#define KOVUTIL_MGUID_H

#include "KovUtil/MBasicString.h"

// Holds one identifier's text as given; toString returns a reference into the object, so it must
// not outlive it.
class MGUID {
 public:
  explicit MGUID(MBasicString text) : m_text(text) {}
  virtual ~MGUID() {}
  virtual const char* getClassName() const { return "MGUID"; }

  const MBasicString& toString() const { return m_text; }

 private:
  MBasicString m_text;
};

#endif
