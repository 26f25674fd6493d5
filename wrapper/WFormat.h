// printf-style formatting into a WString of whatever length the text needs: file names,
// codes and option texts come from outside and have no bound.
#ifndef WRAPPER_WFORMAT_H
#define WRAPPER_WFORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>

#include "WString.h"

__attribute__((format(printf, 1, 2))) inline WString WFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(&text[0], text.size() + 1, format, arguments);
  }
  va_end(arguments);
  return WString(std::move(text));
}

#endif
