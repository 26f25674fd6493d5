// An absolute properties path in its one normal form: every "|0" erased, then shaped as
// a repository name (one leading '/', no runs of '/', no trailing '/', no instance).
// Cache keys of repository properties are always in this form, so that a|0/b, /a//b/
// and a/b meet in one entry.
#ifndef CONFIG_MABSOLUTEPATH_H
#define CONFIG_MABSOLUTEPATH_H

#include "KovUtil/MBasicString.h"

class MAbsolutePath {
 public:
  explicit MAbsolutePath(const MBasicString& path);
  // The relative path joined below the base (see append).
  MAbsolutePath(const MBasicString& base, const MBasicString& relative);

  // Replaces the text as it stands, without normalising it.
  void set(const MBasicString& text) { m_text = text; }
  // Adds the relative path below the text ('/' between them unless it begins with
  // one), then normalises; an empty relative path changes nothing.
  MAbsolutePath& append(const MBasicString& relative);
  const MBasicString& get() const { return m_text; }
  // The text before the last '/'; empty when that '/' is the first character or there
  // is none.
  MBasicString getPath() const;
  // The text after the last '/'; the whole text when there is none.
  MBasicString getName() const;
  void removeIdxAt0();

 private:
  MBasicString m_text;
};

#endif
