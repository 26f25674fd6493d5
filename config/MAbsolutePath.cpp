/*
 * Joins and splits property paths held as one string; a join ends in the normalising step, while
 * the splitting methods read the text as it stands.
 */
#include "config/MAbsolutePath.h"

#include "config/MProperties.h"
#include "repo/MGlobalName.h"

MAbsolutePath::MAbsolutePath(const MBasicString& path) : m_text(path) { removeIdxAt0(); }

MAbsolutePath::MAbsolutePath(const MBasicString& base, const MBasicString& relative) : m_text(base) {
  append(relative);
}

MAbsolutePath& MAbsolutePath::append(const MBasicString& relative) {
  if (relative.empty()) return *this;
  // Only the relative path's start is checked: "/a/" with "b|0" becomes "/a//b|0", which
  // normalising then turns into "/a/b".
  if (relative[0] != '/') m_text += "/";
  m_text += relative;
  removeIdxAt0();
  return *this;
}

MBasicString MAbsolutePath::getPath() const {
  const unsigned int slash = m_text.rfind('/');
  // "/a/b" gives "/a", but "/a" gives an empty text, not "/".
  if (slash == MBasicString::npos || slash == 0) return MBasicString();
  return m_text.substr(0, slash);
}

MBasicString MAbsolutePath::getName() const {
  const unsigned int slash = m_text.rfind('/');
  if (slash == MBasicString::npos) return m_text;
  return m_text.substr(slash + 1);
}

void MAbsolutePath::removeIdxAt0() { m_text = MGlobalName(MProperties::ErasePositionZero(m_text)).getPath(); }
