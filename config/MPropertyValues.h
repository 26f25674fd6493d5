// Value reads over a properties tree at a full path, with the conversions every
// configuration reader shares: an optional text, and optional integers and booleans
// that fall back to their default when absent or empty.
#ifndef CONFIG_MPROPERTYVALUES_H
#define CONFIG_MPROPERTYVALUES_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MStrUtil.h"
#include "config/MProperties.h"
#include "data/MData.h"

#include <memory>

// True with the value's text when the tree holds a value at the path; a present empty
// value is the empty text.
inline bool propertyText(const MProperties& tree, const MBasicString& path, MBasicString& text) {
  const std::unique_ptr<MData> value(tree.getValue(path));
  if (value == nullptr) return false;
  text = value->getAsString();
  return true;
}

// The default when absent or empty; otherwise a sign and decimal digits only, anything
// else raising "YXSDKC-0125".
inline int optionalPropertyInteger(const MProperties& tree, const MBasicString& path, int defaultValue) {
  MBasicString text;
  return propertyText(tree, path, text) && !text.empty() ? MStrUtil::string2int(text, 0) : defaultValue;
}

// The default when absent or empty; otherwise true exactly for "TRUE" or "MTRUE" in any
// case.
inline bool optionalPropertyBoolean(const MProperties& tree, const MBasicString& path, bool defaultValue) {
  MBasicString text;
  return propertyText(tree, path, text) && !text.empty() ? MStrUtil::char2bool(text.c_str()) : defaultValue;
}

#endif
