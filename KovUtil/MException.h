// The one exception type of the library: thrown by value, caught by reference.
#ifndef KOVUTIL_MEXCEPTION_H
#define KOVUTIL_MEXCEPTION_H

#include "KovUtil/MBasicString.h"

class MException {
 public:
  MException();
  MException(const MBasicString& code, const MBasicString& role, const MBasicString& category,
             const MBasicString& description);
  MException(const MBasicString& code, const MBasicString& role, const MBasicString& category,
             const MBasicString& description, const MBasicString& file, unsigned long line);
  MException(const MBasicString& code, const MBasicString& description);
  MException(const MBasicString& code, const MBasicString& description, const MBasicString& file,
             unsigned long line);
  explicit MException(const MBasicString& description);
  MException(const MBasicString& description, const MBasicString& file, unsigned long line);
  MException(const MException& other);
  MException& operator=(const MException& other);
  virtual ~MException();

  // Equal when code, role and category are; description, file and line do not count.
  virtual bool operator==(MException& other) const;
  virtual const MBasicString& getErrorCode() const { return m_code; }
  virtual const MBasicString& getCategory() const { return m_category; }
  virtual const MBasicString& getRole() const { return m_role; }
  // verbose 0: the description alone; otherwise
  // "Code = C, Category = G, Severity = R, Description = D, File = F, line = N".
  virtual MBasicString getDescription(unsigned char verbose) const;
  virtual const MBasicString& getFileName() const { return m_file; }
  virtual unsigned int getLine() const { return m_uiLine; }
  virtual bool isNull() const;
  virtual bool isCode(const MBasicString& code) const { return m_code == code; }
  virtual MBasicString toString() const { return getDescription(1); }
  virtual const char* getClassName() const { return "MException"; }
  // The group of the code (see getMapping).
  virtual MBasicString getType() const;
  // False for a null group.
  virtual bool isType(const char* group) const;

  // Records `group` as the group of `code`, replacing an earlier one. The catalogue
  // registration fills these.
  static void addMapping(const MBasicString& code, const MBasicString& group);
  // The group recorded for `code`, or `code` itself.
  static MBasicString getMapping(const MBasicString& code);

  // The shared description of an exhausted heap ("YXSDKC-0200"). Throw copies of it,
  // never the instance itself.
  static const MException& getDefaultMemoryException();

 private:
  MBasicString m_code;
  MBasicString m_description;
  MBasicString m_file;
  unsigned int m_uiLine;
  MBasicString m_role;
  MBasicString m_category;
};

// Throws a copy of the shared out-of-memory exception.
[[noreturn]] void MThrowOutOfMemory();

#endif
