// Holder of the wrapper binary's path, which the Java launcher hands to the
// application as a system property.
#ifndef WRAPPER_SERVICEUTILS_H
#define WRAPPER_SERVICEUTILS_H

#include "WString.h"

class ServiceUtils {
public:
  static void SetServiceBinaryPath(const WString& path);
  // Empty until set.
  static WString GetServiceBinaryPath();

private:
  static WString s_BinaryPath;
};

#endif
