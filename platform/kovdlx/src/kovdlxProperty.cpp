/*
 * Builds typed property values and reads them back as a short, as text or as a size. Each factory
 * fixes the kind and makes the text form at once, and the numeric ones also keep the number itself
 * in the integer or real field. Reading then depends on the kind: integers come from the stored
 * number, strings are parsed on demand.
 */
#include "kovdlxProperty.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace kovdlx {

namespace {

// Shortest text that reads back to the same value, independent of the C locale: a
// message copied through its text properties must keep its numbers exactly.
template <typename T>
std::string realText(T value) {
  // The shortest form of a float or double is far below 64 characters, so the result's error code
  // needs no test.
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

}  // namespace

Property Property::ofBoolean(bool value) {
  // Leaves the integer field at 0; a boolean is carried by its text alone.
  return Property(Kind::Boolean, value ? "true" : "false");
}

Property Property::ofByte(signed char value) {
  Property p(Kind::Byte, std::to_string(static_cast<int>(value)));
  p.integer_ = value;
  return p;
}

Property Property::ofShort(short value) {
  Property p(Kind::Short, std::to_string(value));
  p.integer_ = value;
  return p;
}

Property Property::ofInt(int value) {
  Property p(Kind::Int, std::to_string(value));
  p.integer_ = value;
  return p;
}

Property Property::ofLong(long long value) {
  Property p(Kind::Long, std::to_string(value));
  p.integer_ = value;
  return p;
}

Property Property::ofFloat(float value) {
  Property p(Kind::Float, realText(value));
  p.real_ = value;
  return p;
}

Property Property::ofDouble(double value) {
  Property p(Kind::Double, realText(value));
  p.real_ = value;
  return p;
}

// `value` must not be null; kovdlxMsg_SetStringProperty checks that before calling.
Property Property::ofString(const char* value) { return Property(Kind::String, value); }

// Only kinds that cannot exceed a short convert, so an Int of 5 still gives
// KOVDLX_CONVERSION_FAILED. For strings the content decides: "+12" gives 12, while "40000" or
// "12x" gives KOVDLX_NUMBER_FORMAT.
kovdlx_status Property::asShort(short& value) const {
  switch (kind_) {
    case Kind::Byte:
    case Kind::Short:
      value = static_cast<short>(integer_);
      return KOVDLX_OK;
    case Kind::String:
      return parseInteger(text_, value) ? KOVDLX_OK : KOVDLX_NUMBER_FORMAT;
    case Kind::Boolean:
    case Kind::Int:
    case Kind::Long:
    case Kind::Float:
    case Kind::Double:
      break;
  }
  return KOVDLX_CONVERSION_FAILED;
}

// Numbers count by the width of their type, not their text: the float 1.5 takes 4 bytes. A string
// counts its bytes without a terminator.
std::size_t Property::byteSize() const {
  switch (kind_) {
    case Kind::Boolean:
    case Kind::Byte: return 1;
    case Kind::Short: return 2;
    case Kind::Int:
    case Kind::Float: return 4;
    case Kind::Long:
    case Kind::Double: return 8;
    case Kind::String: break;
  }
  return text_.size();
}

}  // namespace kovdlx
