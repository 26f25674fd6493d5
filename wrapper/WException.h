// The wrapper's error object. Every allocation failure in the wrapper objects throws a
// copy of the one process-wide out-of-memory instance.
#ifndef WRAPPER_WEXCEPTION_H
#define WRAPPER_WEXCEPTION_H

#include <cstdint>

#include "WString.h"

class WException {
public:
  WException();
  WException(const WException& other);
  WException(const WString& code, const WString& role, const WString& category,
             const WString& description, const WString& file, uint32_t line);
  // File "Unknown file", line 0.
  WException(const WString& code, const WString& role, const WString& category,
             const WString& description);
  WException& operator=(const WException& other);

  virtual ~WException();
  // Same code, role and category; the description, file and line are not compared.
  virtual bool operator==(const WException& other) const;
  virtual const WString& getErrorCode() const;
  virtual const WString& getCategory() const;
  virtual const WString& getRole() const;
  // verbose 0: the description alone; otherwise code, category, severity, description,
  // file and line in one text.
  virtual WString getDescription(uint8_t verbose) const;
  virtual const WString& getFileName() const;
  virtual uint32_t getLine() const;
  // No code, role or category.
  virtual bool isNull() const;
  virtual bool isCode(const WString& code) const;
  virtual WString toWString() const;
  virtual WString getClassName() const;

  // "SDKC-OUT_OF_MEMORY", built on the first call, lives until the process ends.
  static const WException* getDefaultMemoryException();

private:
  void _WException(const WString& code, const WString& role, const WString& category,
                   const WString& description, const WString& file, uint32_t line);

  WString m_errorCode;
  WString m_description;
  WString m_fileName;
  uint32_t m_line;
  WString m_extraText1;
  WString m_extraText2;
  WString m_role;
  WString m_category;
};

// Throws a copy of the default memory exception.
[[noreturn]] void ThrowMemoryException();

#endif
