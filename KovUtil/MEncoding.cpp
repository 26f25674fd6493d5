#include "KovUtil/MEncoding.h"

namespace {
// One array behind both Latin-1 names, so that the two are the same pointer from the
// moment the library is loaded (constant initialisation, no ordering between files).
const char kLatin1[] = "LATIN_1";
}  // namespace

const char* const MEncoding::M_LATIN_1 = kLatin1;
const char* const MEncoding::M_ASCII = kLatin1;
const char* const MEncoding::M_UTF8 = "UTF8";
const char* const MEncoding::M_UTF16BE = "UTF16_BigEndian";
const char* const MEncoding::M_UTF16LE = "UTF16_LittleEndian";
const char* MEncoding::M_PLATFORM_UNICODE = nullptr;
