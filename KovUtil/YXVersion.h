// What every versioned part of the system answers about its version.
#ifndef KOVUTIL_YXVERSION_H
#define KOVUTIL_YXVERSION_H

#include "KovUtil/MBasicString.h"

class YXVersion {
 public:
  virtual ~YXVersion() {}
  virtual MBasicString getDescription() const = 0;
  virtual MBasicString getVersion() const = 0;
  virtual int getMajorVersion() const = 0;
  virtual int getMinorVersion() const = 0;
  virtual int getPatchVersion() const = 0;
  virtual int getLabel() const = 0;
};

#endif
