/*
 * Reads a setting from the environment on each call, without caching the value.
 */
#include "kovsec/kovSecSetting.h"

#include <cstdlib>

MBasicString kovSecSetting::read(const char* variable, const char* defaultValue) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? MBasicString(value) : MBasicString(defaultValue);
}
