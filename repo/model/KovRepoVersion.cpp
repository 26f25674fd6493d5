/*
 * Represents a version as four numbers, reads it from text, writes it back and orders it against
 * others. Parsing accepts shortened forms and leaves the parts not given at 0. Comparisons with a
 * text parse it into a temporary version first, so they follow the same rules as comparisons
 * between objects.
 */
#include "repo/KovRepoVersion.h"

#include <cstdio>
#include <cstdlib>

// The banner below spells out the same number by hand, so the two must be changed together.
const KovRepoVersion KovRepoBanner::version(5, 0, 0, 0);
// Built from the numbers rather than from version, whose initialisation in this
// unit need not have run yet when another unit's statics read the banner.
const MBasicString KovRepoBanner::banner(
    "KOV/Repository 5.0.0_V0\nCopyright the libzephrin developers. All rights reserved.\n");

KovRepoVersion::KovRepoVersion(int ma, int mi, int pa, int la) : major(ma), minor(mi), patch(pa), label(la) {}

// "5.2.1_V3" gives 5, 2, 1 and 3, while "5.2" gives 5, 2, 0 and 0. The underscore is sought only
// after a second dot, so "5.2_V3" has label 0: atoi stops at the underscore and reads 2.
KovRepoVersion::KovRepoVersion(const MBasicString& text) : major(0), minor(0), patch(0), label(0) {
  const unsigned int firstDot = text.find('.');
  if (firstDot == MBasicString::npos) {
    major = std::atoi(text.c_str());
    return;
  }
  major = std::atoi(text.substr(0, firstDot).c_str());
  const unsigned int secondDot = text.find('.', firstDot + 1);
  if (secondDot == MBasicString::npos) {
    minor = std::atoi(text.substr(firstDot + 1).c_str());
    return;
  }
  minor = std::atoi(text.substr(firstDot + 1, secondDot - firstDot - 1).c_str());
  const unsigned int underscore = text.find('_', secondDot + 1);
  if (underscore == MBasicString::npos) {
    patch = std::atoi(text.substr(secondDot + 1).c_str());
    return;
  }
  patch = std::atoi(text.substr(secondDot + 1, underscore - secondDot - 1).c_str());
  // The character after '_' (the 'V' that toString writes) is skipped, whatever it is.
  label = std::atoi(text.substr(underscore + 2).c_str());
}

KovRepoVersion::KovRepoVersion(const KovRepoVersion& other)
    : YXVersion(), major(other.major), minor(other.minor), patch(other.patch), label(other.label) {}

KovRepoVersion& KovRepoVersion::operator=(const KovRepoVersion& other) {
  major = other.major;
  minor = other.minor;
  patch = other.patch;
  label = other.label;
  return *this;
}

MBasicString KovRepoVersion::toString() const {
  // Four numbers of at most 11 characters, two dots, "_V" and the NUL come to 49 bytes, within the
  // 64.
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d_V%d", major, minor, patch, label);
  return MBasicString(text);
}

MBasicString KovRepoVersion::shortString() const {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, patch);
  return MBasicString(text);
}

bool KovRepoVersion::operator==(const KovRepoVersion& other) const { return compare(other) == 0; }

// The first differing part decides, compared as a number: 5.10.0 is above 5.9.9, and the label
// counts only when the other three agree.
int KovRepoVersion::compare(const KovRepoVersion& other) const {
  const int mine[4] = {major, minor, patch, label};
  const int theirs[4] = {other.major, other.minor, other.patch, other.label};
  for (int i = 0; i < 4; ++i) {
    if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? 1 : -1;
  }
  return 0;
}

// A null text ranks below every version, so this and operator>= answer true without parsing.
bool KovRepoVersion::operator>(const char* text) const {
  return text == nullptr || *this > KovRepoVersion(MBasicString(text));
}

bool KovRepoVersion::operator>=(const char* text) const {
  return text == nullptr || *this >= KovRepoVersion(MBasicString(text));
}
