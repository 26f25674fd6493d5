// The wire-format keyword the configuration utilities read for the plain bus form.
// Library-internal.
#ifndef CONFIG_MCONFIGURATIONUTILITIESWIRE_H
#define CONFIG_MCONFIGURATIONUTILITIESWIRE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MStrUtil.h"

namespace MConfigurationUtilitiesWire {

// "qvMsg" in any case.
inline bool isPlainBusKeyword(const MBasicString& wireFormat) {
  return MStrUtil::caseInsensitiveCompare(wireFormat, "qvMsg", MBasicString::npos);
}

}  // namespace MConfigurationUtilitiesWire

#endif
