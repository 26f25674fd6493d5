#include "KovUtil/MUConverter.h"

#include "KovUtil/AutoConverter.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"

#include <unicode/ucnv.h>

#include <cstring>

namespace {

enum Direction { TO_UNICODE, FROM_UNICODE };

// ICU answers U_FILE_ACCESS_ERROR both for a name it has never heard of and for a
// code page it knows whose converter data are missing. Only the second means the
// installation lacks its data; an unknown name is the caller's to report.
bool dataMissing(int code, const char* codePage) {
  if (code != U_FILE_ACCESS_ERROR || codePage == nullptr) return false;
  UErrorCode error = U_ZERO_ERROR;
  return ucnv_countAliases(codePage, &error) > 0 && U_SUCCESS(error);
}

void raiseDataMissing(Direction direction, const char* codePage) {
  MBasicString detail;
  if (direction == TO_UNICODE) {
    detail = "Failed to convert type \"";
    detail += codePage;
    detail += "\" to Unicode";
  } else {
    detail = "Failed to convert Unicode to type \"";
    detail += codePage;
    detail += "\"";
  }
  detail += " - have you defined the env var KOV_ICU_DATA to point to the directory that contains kovicudata32.dat?";
  M_THROW(M_ERR_UNICODE_CONVERSION, detail);
}

int fail(int code, int* outputLength) {
  if (outputLength != nullptr) *outputLength = 0;
  return code;
}

int convert(Direction direction, const char* codePage, const char* sourceBegin, const char* sourceEnd,
            char* targetBegin, char* targetEnd, int* outputLength) {
  if (sourceBegin == nullptr || sourceEnd < sourceBegin || targetBegin == nullptr || targetEnd < targetBegin) {
    return fail(U_ILLEGAL_ARGUMENT_ERROR, outputLength);
  }
  AutoConverter converter(codePage);
  int code = converter.GetCreationResult();
  if (U_FAILURE(static_cast<UErrorCode>(code))) {
    if (dataMissing(code, codePage)) raiseDataMissing(direction, codePage);
    return fail(code, outputLength);
  }

  UErrorCode error = U_ZERO_ERROR;
  char* written = targetBegin;
  if (direction == TO_UNICODE) {
    UChar* target = reinterpret_cast<UChar*>(targetBegin);
    const UChar* limit = target + (targetEnd - targetBegin) / 2;
    const char* source = sourceBegin;
    ucnv_toUnicode(converter.GetConverter(), &target, limit, &source, sourceEnd, nullptr, true, &error);
    written = reinterpret_cast<char*>(target);
  } else {
    const UChar* source = reinterpret_cast<const UChar*>(sourceBegin);
    const UChar* sourceLimit = source + (sourceEnd - sourceBegin) / 2;
    ucnv_fromUnicode(converter.GetConverter(), &written, targetEnd, &source, sourceLimit, nullptr, true, &error);
  }
  code = error;
  if (U_FAILURE(error)) {
    if (dataMissing(code, codePage)) raiseDataMissing(direction, codePage);
    return fail(code, outputLength);
  }
  // No room for the terminator: overwriting the last unit would hand back a
  // truncated text as a success.
  if (targetEnd - written < 2) return fail(U_BUFFER_OVERFLOW_ERROR, outputLength);
  std::memset(written, 0, 2);
  if (outputLength != nullptr) *outputLength = static_cast<int>(written - targetBegin);
  return code;
}

}  // namespace

int MUConverter::convert_toUnicode(const char* codePage, const char* sourceBegin, const char* sourceEnd,
                                   char* targetBegin, char* targetEnd, int* outputLength) {
  return convert(TO_UNICODE, codePage, sourceBegin, sourceEnd, targetBegin, targetEnd, outputLength);
}

int MUConverter::convert_fromUnicode(const char* codePage, const char* sourceBegin, const char* sourceEnd,
                                     char* targetBegin, char* targetEnd, int* outputLength) {
  return convert(FROM_UNICODE, codePage, sourceBegin, sourceEnd, targetBegin, targetEnd, outputLength);
}
