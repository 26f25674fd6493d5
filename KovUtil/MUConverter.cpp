#include "KovUtil/MUConverter.h"

#include "KovUtil/AutoConverter.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"

#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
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

// UTF-8 and Latin-1 map ASCII to itself, one byte to one unit, with no state: a
// converter in its initial state (as every converter is lent) would turn a leading
// ASCII run into exactly these units. Copying the run here spares ICU's per-byte work
// on the texts that are mostly plain; ICU goes on from the first other byte.
bool asciiTransparent(UConverter* converter) {
  const UConverterType type = ucnv_getType(converter);
  return type == UCNV_UTF8 || type == UCNV_LATIN_1;
}

// Targets and 16-bit sources need not lie at even addresses: units go through memcpy.
// Sixteen bytes at a time are tested for a byte above 127 with word operations.
std::ptrdiff_t widenAscii(const char* source, std::ptrdiff_t sourceBytes, char* target, std::ptrdiff_t targetUnits) {
  const std::ptrdiff_t limit = sourceBytes < targetUnits ? sourceBytes : targetUnits;
  std::ptrdiff_t i = 0;
  for (; limit - i >= 16; i += 16) {
    unsigned char bytes[16];
    std::memcpy(bytes, source + i, sizeof bytes);
    std::uint64_t words[2];
    std::memcpy(words, bytes, sizeof words);
    if (((words[0] | words[1]) & 0x8080808080808080ull) != 0) break;
    UChar units[16];
    for (int k = 0; k < 16; ++k) units[k] = bytes[k];
    std::memcpy(target + 2 * i, units, sizeof units);
  }
  for (; i < limit; ++i) {
    const unsigned char byte = static_cast<unsigned char>(source[i]);
    if (byte >= 0x80) break;
    const UChar unit = byte;
    std::memcpy(target + 2 * i, &unit, 2);
  }
  return i;
}

std::ptrdiff_t narrowAscii(const char* source, std::ptrdiff_t sourceUnits, char* target, std::ptrdiff_t targetBytes) {
  const std::ptrdiff_t limit = sourceUnits < targetBytes ? sourceUnits : targetBytes;
  std::ptrdiff_t i = 0;
  for (; limit - i >= 8; i += 8) {
    UChar units[8];
    std::memcpy(units, source + 2 * i, sizeof units);
    std::uint64_t words[2];
    std::memcpy(words, units, sizeof words);
    if (((words[0] | words[1]) & 0xFF80FF80FF80FF80ull) != 0) break;
    char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<char>(units[k]);
    std::memcpy(target + i, bytes, sizeof bytes);
  }
  for (; i < limit; ++i) {
    UChar unit;
    std::memcpy(&unit, source + 2 * i, 2);
    if (unit >= 0x80) break;
    target[i] = static_cast<char>(unit);
  }
  return i;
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
  const bool ascii = asciiTransparent(converter.GetConverter());
  if (direction == TO_UNICODE) {
    const std::ptrdiff_t targetUnits = (targetEnd - targetBegin) / 2;
    const std::ptrdiff_t copied =
        ascii ? widenAscii(sourceBegin, sourceEnd - sourceBegin, targetBegin, targetUnits) : 0;
    UChar* target = reinterpret_cast<UChar*>(targetBegin) + copied;
    const UChar* limit = reinterpret_cast<UChar*>(targetBegin) + targetUnits;
    const char* source = sourceBegin + copied;
    ucnv_toUnicode(converter.GetConverter(), &target, limit, &source, sourceEnd, nullptr, true, &error);
    written = reinterpret_cast<char*>(target);
  } else {
    const std::ptrdiff_t sourceUnits = (sourceEnd - sourceBegin) / 2;
    const std::ptrdiff_t copied =
        ascii ? narrowAscii(sourceBegin, sourceUnits, targetBegin, targetEnd - targetBegin) : 0;
    const UChar* source = reinterpret_cast<const UChar*>(sourceBegin) + copied;
    const UChar* sourceLimit = reinterpret_cast<const UChar*>(sourceBegin) + sourceUnits;
    written += copied;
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
