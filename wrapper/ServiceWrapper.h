// The argument count and vector that the shared-library launcher hands to "AppMain",
// built from the wrapper's properties.
#ifndef WRAPPER_SERVICEWRAPPER_H
#define WRAPPER_SERVICEWRAPPER_H

#include <cstddef>

#include "SimpleProperties.h"
#include "WString.h"

// The values of "commandline.argv." 0, 1, ... (only when 0 exists), then the words of
// "application.args". Count 0 and a null vector when there is none of either. The
// vector grows as needed; an allocation failure throws the default memory exception.
void CreateArgs(const SimpleProperties& properties, int& count, char**& vector);
// Frees the first count entries and the vector; count and vector are left as they are.
void DestroyArgs(int& count, char**& vector);
// A new C string of the first length bytes of text.
char* NewArgCopy(const char* text, size_t length);
// The name after the last "/", without its last four characters when the path holds
// ".exe".
WString GetBinaryNameFromPath(const WString& path);

#endif
