// One entry of the message bundle: what the catalogue registers for a code.
#ifndef KOVUTIL_MERRORDESCRIPTION_H
#define KOVUTIL_MERRORDESCRIPTION_H

#include "KovUtil/MBasicString.h"

class MErrorDescription {
 public:
  MErrorDescription() {}
  MErrorDescription(const MBasicString& role, const MBasicString& category, const MBasicString& description)
      : m_role(role), m_category(category), m_description(description) {}
  MErrorDescription(const MErrorDescription& other)
      : m_role(other.m_role), m_category(other.m_category), m_description(other.m_description) {}
  MErrorDescription& operator=(const MErrorDescription& other) {
    m_role = other.m_role;
    m_category = other.m_category;
    m_description = other.m_description;
    return *this;
  }

  MBasicString m_role;         // "errorRole", "warnRole"
  MBasicString m_category;     // the area of the library: "System", "Xml", ...
  MBasicString m_description;  // the English text, placeholders %1..%6 left in
};

#endif
