// The wrapper program's string class: 8-bit text with its length, search, substring,
// comparison and concatenation. The wrapper objects hold every text they keep in it.
#ifndef SVCHOST_WSTRING_H
#define SVCHOST_WSTRING_H

#include <cstddef>
#include <string>

class WString {
public:
  static constexpr size_t npos = std::string::npos;

  WString() = default;
  WString(const char* text) : m_text(text != nullptr ? text : "") {}
  WString(const char* text, size_t length) : m_text(text, length) {}
  explicit WString(std::string text) : m_text(std::move(text)) {}

  const char* c_str() const { return m_text.c_str(); }
  size_t length() const { return m_text.size(); }
  bool empty() const { return m_text.empty(); }
  char operator[](size_t index) const { return m_text[index]; }

  // Position of the first occurrence at or after from; npos when there is none.
  size_t find(const WString& what, size_t from = 0) const { return m_text.find(what.m_text, from); }
  size_t find(char what, size_t from = 0) const { return m_text.find(what, from); }
  // Position of the last occurrence; npos when there is none.
  size_t rfind(char what) const { return m_text.rfind(what); }
  // At most length characters from position; the empty text when position is past the end.
  WString substr(size_t position, size_t length = npos) const {
    return position >= m_text.size() ? WString() : WString(m_text.substr(position, length));
  }

  int compare(const WString& other) const { return m_text.compare(other.m_text); }
  bool operator==(const WString& other) const { return m_text == other.m_text; }
  bool operator!=(const WString& other) const { return m_text != other.m_text; }
  bool operator<(const WString& other) const { return m_text < other.m_text; }

  WString& operator+=(const WString& other) {
    m_text += other.m_text;
    return *this;
  }
  WString& operator+=(char c) {
    m_text += c;
    return *this;
  }
  friend WString operator+(WString left, const WString& right) { return left += right; }

private:
  std::string m_text;
};

#endif
