// The core utilities' own error table. Strings, lists and maps cannot lean on the
// error catalogue, so they raise from these six rows: the group code becomes the
// exception's code, role and category stay empty.
#ifndef KOVUTIL_MBASICLANGUAGEABSTRACTION_H
#define KOVUTIL_MBASICLANGUAGEABSTRACTION_H

#include "KovUtil/MBasicString.h"

class MException;

// Message ids; each constant's text is its own name.
extern const char* const KOVUTIL_ERR_USAGE_NULL_PARAMETER;
extern const char* const KOVUTIL_ERR_STRING_CANNOT_INITIALIZE;
extern const char* const KOVUTIL_ERR_LIST_RANGE;
extern const char* const KOVUTIL_ERR_LIST;
extern const char* const KOVUTIL_ERR_MAP_MODIFIED_WHILE_ENUMERATING;
extern const char* const KOVUTIL_ERR_OUT_OF_MEMORY;
extern const char* const KOVUTIL_MESSAGE_CODE_LAST;

// Group codes.
extern const char* const KOVUTIL_ERROR_DATA_NULL_PARAMETER;
extern const char* const KOVUTIL_ERROR_STRING;
extern const char* const KOVUTIL_ERROR_LIST;
extern const char* const KOVUTIL_ERROR_MAP;
extern const char* const KOVUTIL_ERROR_UNEXPECTED_OUT_OF_MEMORY;
extern const char* const KOVUTIL_ERROR_UNEXPECTED;
extern const char* const KOVUTIL_ERROR_UNEXPECTED_INVALID_DATA;
extern const char* const KOVUTIL_ERROR_UNSUPPORTED;
extern const char* const KOVUTIL_ERROR_USAGE_DUPLICATE_OBJECT_INSERTION;
extern const char* const KOVUTIL_ERROR_USAGE_UNSATISFIED_PRECONDITION;

class MBasicLanguageAbstraction {
 public:
  // The row's text; "Unknown Exception Type : " and the id for an id not in the table.
  static MBasicString getDescription(const char* id);
  // The row's group code; "" for an id not in the table.
  static MBasicString getMessageCode(const char* id);

  // The exception the utilities raise for message id `id` with detail `detail`.
  static MException makeException(const char* id, const MBasicString& detail, const char* file,
                                  unsigned long line);

  // Rows of (message id, group code, text), ended by a row whose id is
  // KOVUTIL_MESSAGE_CODE_LAST.
  static const char* const m_MessageDescriptionArray[][3];

 private:
  static const char* const* findRow(const char* id);
};

// Raises an error of the utilities' table from the current source line.
#define KOVUTIL_THROW(id, detail) \
  throw MBasicLanguageAbstraction::makeException((id), (detail), __FILE__, __LINE__)

#endif
