/*
 * Carries an error's code, role, category, description and place of origin, and sorts codes into
 * groups. The groups live in one process-wide map: addMapping fills it, and getType and isType
 * look the exception's code up through getMapping, both under the same mutex. An exception stores
 * only its code, so a mapping registered later also applies to exceptions that already exist. The
 * out-of-memory exception is built once and thrown as a copy.
 */
#include "KovUtil/MException.h"

#include "KovUtil/MMap.h"
#include "KovUtil/MMutex.h"

#include <cstdio>

namespace {
const char* const kUnknownFile = "Unknown file";

// Code to group, filled by the catalogue registration and read by every handler that
// tests an exception's group. A registration repeated after the message bundle was
// released rewrites the entries while other threads may be reading them, so the map
// has a lock of its own that always excludes.
MMutex& GetGroupMapMutex() {
  static MMutex mutex(1);
  return mutex;
}

// Built on first use, so codes can be registered while other files' statics are still being
// initialised. Both users ask for the mutex before the map; statics are destroyed in reverse order
// of construction, so the mutex outlives the map.
MMap<MBasicString, MBasicString>& GetGroupMap() {
  static MMap<MBasicString, MBasicString> map(503);
  return map;
}
}  // namespace

// The file stays empty here, whereas the other constructors without a position put in
// kUnknownFile.
MException::MException() : m_uiLine(0) {}

MException::MException(const MBasicString& code, const MBasicString& role, const MBasicString& category,
                       const MBasicString& description)
    : m_code(code), m_description(description), m_file(kUnknownFile), m_uiLine(0), m_role(role),
      m_category(category) {}

MException::MException(const MBasicString& code, const MBasicString& role, const MBasicString& category,
                       const MBasicString& description, const MBasicString& file, unsigned long line)
    : m_code(code), m_description(description), m_file(file), m_uiLine(static_cast<unsigned int>(line)),
      m_role(role), m_category(category) {}

MException::MException(const MBasicString& code, const MBasicString& description)
    : m_code(code), m_description(description), m_file(kUnknownFile), m_uiLine(0) {}

MException::MException(const MBasicString& code, const MBasicString& description, const MBasicString& file,
                       unsigned long line)
    : m_code(code), m_description(description), m_file(file), m_uiLine(static_cast<unsigned int>(line)) {}

// With no code, role or category set, isNull answers true for such an exception although it has a
// description.
MException::MException(const MBasicString& description)
    : m_description(description), m_file(kUnknownFile), m_uiLine(0) {}

MException::MException(const MBasicString& description, const MBasicString& file, unsigned long line)
    : m_description(description), m_file(file), m_uiLine(static_cast<unsigned int>(line)) {}

MException::MException(const MException& other)
    : m_code(other.m_code), m_description(other.m_description), m_file(other.m_file),
      m_uiLine(other.m_uiLine), m_role(other.m_role), m_category(other.m_category) {}

MException& MException::operator=(const MException& other) {
  if (this != &other) {
    m_code = other.m_code;
    m_description = other.m_description;
    m_file = other.m_file;
    m_uiLine = other.m_uiLine;
    m_role = other.m_role;
    m_category = other.m_category;
  }
  return *this;
}

MException::~MException() {}

// Description, file and line are left out, so the same error raised in two places compares equal.
bool MException::operator==(MException& other) const {
  return m_code == other.m_code && m_role == other.m_role && m_category == other.m_category;
}

bool MException::isNull() const { return m_code.empty() && m_role.empty() && m_category.empty(); }

MBasicString MException::getDescription(unsigned char verbose) const {
  if (verbose == 0) return m_description;
  char line[32];
  std::snprintf(line, sizeof line, "%ld", static_cast<long>(m_uiLine));
  // The fixed labels take 67 of the 96 extra characters, which leaves 29 for the line number.
  MBasicString text(static_cast<unsigned int>(m_code.length() + m_category.length() + m_role.length() +
                                              m_description.length() + m_file.length() + 96));
  text += "Code = ";
  text += m_code;
  text += ", Category = ";
  text += m_category;
  text += ", Severity = ";
  text += m_role;
  text += ", Description = ";
  text += m_description;
  text += ", File = ";
  text += m_file;
  text += ", line = ";
  text += line;
  return text;
}

const MException& MException::getDefaultMemoryException() {
  static const MException instance("YXSDKC-0200", "errorRole", "System", "Memory allocation failed",
                                   kUnknownFile, 0);
  return instance;
}

MBasicString MException::getType() const { return getMapping(m_code); }

// A code without a mapping is its own type, so an exception can also be tested against its bare
// code.
bool MException::isType(const char* group) const {
  if (group == nullptr) return false;
  return getType() == group;
}

void MException::addMapping(const MBasicString& code, const MBasicString& group) {
  MMutex& mutex = GetGroupMapMutex();
  MMap<MBasicString, MBasicString>& map = GetGroupMap();
  MScopedLockGuard guard(mutex);
  map.put(code, group, 1);
}

MBasicString MException::getMapping(const MBasicString& code) {
  MMutex& mutex = GetGroupMapMutex();
  MMap<MBasicString, MBasicString>& map = GetGroupMap();
  MScopedLockGuard guard(mutex);
  const MBasicString* group = map.get(code);
  // The result is copied while the guard still holds the lock. A pointer or reference into the map
  // would let the caller read an entry while addMapping rewrites it.
  return group != nullptr ? *group : code;
}

// Throws a copy, so a handler that changes what it caught leaves the shared instance as it was.
void MThrowOutOfMemory() { throw MException(MException::getDefaultMemoryException()); }
