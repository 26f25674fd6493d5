/*
 * Holds the message ids, the group codes and the table that ties them to texts, and builds
 * exceptions from them. KOVUTIL_THROW calls makeException, which looks the id up once for the code
 * and once for the text through findRow, and the macro then throws the result. An id that is not
 * found still produces an exception, with an empty code.
 */
#include "KovUtil/MBasicLanguageAbstraction.h"

#include "KovUtil/MException.h"

#include <cstring>

// Makes the constant's text from its name, so the two cannot drift apart. The extern declarations
// in the header give these const pointers external linkage.
#define KOVUTIL_NAME(n) const char* const n = #n

KOVUTIL_NAME(KOVUTIL_ERR_USAGE_NULL_PARAMETER);
KOVUTIL_NAME(KOVUTIL_ERR_STRING_CANNOT_INITIALIZE);
KOVUTIL_NAME(KOVUTIL_ERR_LIST_RANGE);
KOVUTIL_NAME(KOVUTIL_ERR_LIST);
KOVUTIL_NAME(KOVUTIL_ERR_MAP_MODIFIED_WHILE_ENUMERATING);
KOVUTIL_NAME(KOVUTIL_ERR_OUT_OF_MEMORY);
KOVUTIL_NAME(KOVUTIL_MESSAGE_CODE_LAST);

KOVUTIL_NAME(KOVUTIL_ERROR_DATA_NULL_PARAMETER);
KOVUTIL_NAME(KOVUTIL_ERROR_STRING);
KOVUTIL_NAME(KOVUTIL_ERROR_LIST);
KOVUTIL_NAME(KOVUTIL_ERROR_MAP);
KOVUTIL_NAME(KOVUTIL_ERROR_UNEXPECTED_OUT_OF_MEMORY);
KOVUTIL_NAME(KOVUTIL_ERROR_UNEXPECTED);
KOVUTIL_NAME(KOVUTIL_ERROR_UNEXPECTED_INVALID_DATA);
KOVUTIL_NAME(KOVUTIL_ERROR_UNSUPPORTED);
KOVUTIL_NAME(KOVUTIL_ERROR_USAGE_DUPLICATE_OBJECT_INSERTION);
KOVUTIL_NAME(KOVUTIL_ERROR_USAGE_UNSATISFIED_PRECONDITION);

#undef KOVUTIL_NAME

// The texts are the system's own, misspelling included.
const char* const MBasicLanguageAbstraction::m_MessageDescriptionArray[][3] = {
    {KOVUTIL_ERR_USAGE_NULL_PARAMETER, KOVUTIL_ERROR_DATA_NULL_PARAMETER, "NULL parameter passed: "},
    {KOVUTIL_ERR_STRING_CANNOT_INITIALIZE, KOVUTIL_ERROR_STRING,
     "Cannot initialize string, offset is beyond end of source string"},
    {KOVUTIL_ERR_LIST_RANGE, KOVUTIL_ERROR_LIST, "MList range error."},
    {KOVUTIL_ERR_LIST, KOVUTIL_ERROR_LIST, "MList unexpected error."},
    {KOVUTIL_ERR_MAP_MODIFIED_WHILE_ENUMERATING, KOVUTIL_ERROR_MAP,
     "The map has been modifed in enumeration loop."},
    {KOVUTIL_ERR_OUT_OF_MEMORY, KOVUTIL_ERROR_UNEXPECTED_OUT_OF_MEMORY, "Memory allocation failed"},
    {KOVUTIL_MESSAGE_CODE_LAST, "", ""},
};

// Returns a pointer to the three columns of the matching row, or null. The end row is tested
// before the match, so asking for KOVUTIL_MESSAGE_CODE_LAST itself also gives null.
const char* const* MBasicLanguageAbstraction::findRow(const char* id) {
  if (id == nullptr) return nullptr;
  for (const auto& row : m_MessageDescriptionArray) {
    if (row[0] == KOVUTIL_MESSAGE_CODE_LAST) break;
    // The pointer test settles ids passed as the constants themselves; strcmp also accepts an
    // equal text stored elsewhere.
    if (row[0] == id || std::strcmp(row[0], id) == 0) return row;
  }
  return nullptr;
}

MBasicString MBasicLanguageAbstraction::getDescription(const char* id) {
  const char* const* row = findRow(id);
  if (row != nullptr) return MBasicString(row[2]);
  MBasicString text("Unknown Exception Type : ");
  text += id;
  return text;
}

MBasicString MBasicLanguageAbstraction::getMessageCode(const char* id) {
  const char* const* row = findRow(id);
  return MBasicString(row != nullptr ? row[1] : "");
}

// The detail is appended directly to the row's text: KOVUTIL_ERR_USAGE_NULL_PARAMETER with detail
// "name" reads "NULL parameter passed: name".
MException MBasicLanguageAbstraction::makeException(const char* id, const MBasicString& detail, const char* file,
                                                    unsigned long line) {
  return MException(getMessageCode(id), getDescription(id) + detail, MBasicString(file), line);
}
