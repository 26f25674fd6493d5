// A typed property value of a message, with the JMS rules for reading it as another type.
#ifndef KOVDLX_PROPERTY_H
#define KOVDLX_PROPERTY_H

#include "kovdlx.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kovdlx {

// Passes over a leading '+', which the number parsers do not take; false for a text
// with no number left to read ("", "+", "+-1").
inline bool skipPlus(const char*& first, const char* last) {
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  return first != last;
}

// A decimal integer as the JMS rules read one from text: an optional sign and digits,
// nothing else, within the target's range.
template <typename T>
bool parseInteger(std::string_view text, T& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (!skipPlus(first, last)) return false;
  T parsed{};
  const std::from_chars_result r = std::from_chars(first, last, parsed, 10);
  if (r.ec != std::errc() || r.ptr != last) return false;
  value = parsed;
  return true;
}

class Property {
 public:
  enum class Kind { Boolean, Byte, Short, Int, Long, Float, Double, String };

  static Property ofBoolean(bool value);
  static Property ofByte(signed char value);
  static Property ofShort(short value);
  static Property ofInt(int value);
  static Property ofLong(long long value);
  static Property ofFloat(float value);
  static Property ofDouble(double value);
  static Property ofString(const char* value);

  Kind kind() const { return kind_; }

  // KOVDLX_OK, KOVDLX_CONVERSION_FAILED or KOVDLX_NUMBER_FORMAT; value set only on success.
  kovdlx_status asShort(short& value) const;

  // Every kind reads as text. The text is made when the value is set, so the pointer a
  // getter hands out stays put as long as the value does.
  const std::string& text() const { return text_; }

  // The value of the integer kinds (byte, short, int, long) and of the floating kinds.
  long long integer() const { return integer_; }
  double real() const { return real_; }

  // Bytes the value takes in the message's size.
  std::size_t byteSize() const;

 private:
  Property(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  long long integer_ = 0;  // the value of the integer kinds
  double real_ = 0;        // the value of the floating kinds
  std::string text_;       // the value itself for String, its text form otherwise
};

}  // namespace kovdlx

#endif  // KOVDLX_PROPERTY_H
