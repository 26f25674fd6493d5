/*
 * Implements an error value made of texts and a line number, thrown and caught as a C++ exception.
 * The constructors that take texts share one private initializer. Code, role and category form its
 * identity: equality and the null test look at these three alone, while description, file and line
 * only inform the reader. Allocation failures use a single shared instance, which is copied for
 * each throw.
 */
#include "WException.h"

#include "WFormat.h"

// Only the line needs a value; the texts start empty, so isNull is true for such an object.
WException::WException() : m_line(0) {}

WException::WException(const WException& other)
    : m_errorCode(other.m_errorCode),
      m_description(other.m_description),
      m_fileName(other.m_fileName),
      m_line(other.m_line),
      m_extraText1(other.m_extraText1),
      m_extraText2(other.m_extraText2),
      m_role(other.m_role),
      m_category(other.m_category) {}

WException::WException(const WString& code, const WString& role, const WString& category,
                       const WString& description, const WString& file, uint32_t line)
    : m_line(0) {
  _WException(code, role, category, description, file, line);
}

WException::WException(const WString& code, const WString& role, const WString& category,
                       const WString& description)
    : m_line(0) {
  _WException(code, role, category, description, "Unknown file", 0);
}

WException& WException::operator=(const WException& other) {
  if (this != &other) {
    m_errorCode = other.m_errorCode;
    m_category = other.m_category;
    m_role = other.m_role;
    m_description = other.m_description;
    m_fileName = other.m_fileName;
    m_line = other.m_line;
    m_extraText1 = other.m_extraText1;
  }
  return *this;
}

WException::~WException() = default;

void WException::_WException(const WString& code, const WString& role, const WString& category,
                             const WString& description, const WString& file, uint32_t line) {
  m_errorCode = code;
  m_role = role;
  m_category = category;
  m_description = description;
  m_fileName = file;
  m_line = line;
  m_extraText1 = WString();
}

// Two errors raised at different places with different descriptions are thus equal when their
// identity matches.
bool WException::operator==(const WException& other) const {
  return m_errorCode == other.m_errorCode && m_role == other.m_role &&
         m_category == other.m_category;
}

const WString& WException::getErrorCode() const { return m_errorCode; }
const WString& WException::getCategory() const { return m_category; }
const WString& WException::getRole() const { return m_role; }
const WString& WException::getFileName() const { return m_fileName; }
uint32_t WException::getLine() const { return m_line; }

// Any value but 0 selects the long form, in which the role appears as "Severity". The default
// memory exception gives "Code = SDKC-OUT_OF_MEMORY, Category = System, Severity = ERROR,
// Description = Memory allocation failed, File = Unknown file, line = 0". The cast to long matches
// %ld in the variadic call.
WString WException::getDescription(uint8_t verbose) const {
  if (verbose == 0) {
    return m_description;
  }
  return WFormat("Code = %s, Category = %s, Severity = %s, Description = %s, File = %s, line = %ld",
                 m_errorCode.c_str(), m_category.c_str(), m_role.c_str(), m_description.c_str(),
                 m_fileName.c_str(), static_cast<long>(m_line));
}

bool WException::isNull() const {
  // An object with just a description or file still counts as null.
  return m_errorCode.empty() && m_role.empty() && m_category.empty();
}

// The whole code must match, case included.
bool WException::isCode(const WString& code) const { return m_errorCode == code; }

WString WException::toWString() const { return getDescription(1); }

WString WException::getClassName() const { return "WException"; }

const WException* WException::getDefaultMemoryException() {
  // A function-local static: built once even when threads race to the first call.
  static const WException instance("SDKC-OUT_OF_MEMORY", "ERROR", "System",
                                   "Memory allocation failed", "Unknown file", 0);
  return &instance;
}

// The dereference makes the thrown object a WException by value, so handlers catch it by reference
// and never own or delete the shared instance.
void ThrowMemoryException() { throw WException(*WException::getDefaultMemoryException()); }
