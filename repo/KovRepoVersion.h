// Version numbers of repository clients and servers ("major.minor.patch_Vlabel"),
// compared to choose how to talk to a server; and the client library's own version.
#ifndef REPO_KOVREPOVERSION_H
#define REPO_KOVREPOVERSION_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/YXVersion.h"

class KovRepoVersion : public YXVersion {
 public:
  KovRepoVersion(int major, int minor, int patch, int label);
  // Each number read as atoi reads; missing parts are 0.
  explicit KovRepoVersion(const MBasicString& text);
  KovRepoVersion(const KovRepoVersion& other);
  KovRepoVersion& operator=(const KovRepoVersion& other);

  MBasicString toString() const;
  virtual MBasicString shortString() const;
  MBasicString getDescription() const override { return MBasicString("KOV/Repository client library"); }
  MBasicString getVersion() const override { return toString(); }
  int getMajorVersion() const override { return major; }
  int getMinorVersion() const override { return minor; }
  int getPatchVersion() const override { return patch; }
  int getLabel() const override { return label; }

  bool operator==(const KovRepoVersion& other) const;
  bool operator>(const KovRepoVersion& other) const { return compare(other) > 0; }
  bool operator>=(const KovRepoVersion& other) const { return compare(other) >= 0; }
  bool operator<(const KovRepoVersion& other) const { return !(*this >= other); }
  // A null text counts as below every version.
  bool operator>(const char* text) const;
  bool operator>=(const char* text) const;

 private:
  int compare(const KovRepoVersion& other) const;

  int major;
  int minor;
  int patch;
  int label;
};

class KovRepoBanner {
 public:
  static const KovRepoVersion version;
  static const MBasicString banner;
};

#endif
