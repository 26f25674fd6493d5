// Catalogue codes raised by the text, time and calendar utilities and the wide string.
// Each constant's text is its code.
#ifndef KOVUTIL_MERRORCODES_H
#define KOVUTIL_MERRORCODES_H

extern const char* const M_ERR_DATA_BAD_VALUE;
extern const char* const M_ERR_STRING_CANNOT_INITIALIZE;

#endif
