// The library's version, read from its exported version data.
#ifndef KOVUTIL_MVERSION_H
#define KOVUTIL_MVERSION_H

#include "KovUtil/YXVersion.h"

class MVersion : public YXVersion {
 public:
  ~MVersion() override;
  MBasicString getDescription() const override;
  MBasicString getVersion() const override;
  int getMajorVersion() const override;
  int getMinorVersion() const override;
  int getPatchVersion() const override;
  // 0: the build number is only in the texts.
  int getLabel() const override;

  static MBasicString getBanner();
  static MBasicString getID();
  static MBasicString getSDK_Description();
  static MBasicString getSDK_Version();
};

#endif
