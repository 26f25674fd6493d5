/*
 * Turns wrapper properties into an argument count and vector. Numbered properties are copied
 * whole, one argument each, while the single text property is split at blanks with regard to
 * quotes. Both go through a small builder that writes straight into the caller's count and vector,
 * so the error path can release whatever was built so far. Entries and vector come from malloc,
 * calloc or realloc and are released with free.
 */
#include "ServiceWrapper.h"

#include <cstdlib>
#include <cstring>

#include "WException.h"
#include "WFormat.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A malloc'd vector that DestroyArgs frees; it starts at 1024 entries and doubles.
class ArgumentVector {
public:
  // Holds references, not copies: each append is visible at once in the caller's variables. Both
  // must be set to 0 and null beforehand.
  ArgumentVector(int& count, char**& vector) : m_count(count), m_vector(vector) {}

  void create() {
    if (m_vector != nullptr) {
      return;
    }
    m_vector = static_cast<char**>(std::calloc(kInitialCapacity, sizeof(char*)));
    if (m_vector == nullptr) {
      ThrowMemoryException();
    }
    m_capacity = kInitialCapacity;
  }

  void append(const char* text, size_t length) {
    create();
    // The 1025th argument finds count at 1024 and doubles the vector to 2048 entries.
    if (static_cast<size_t>(m_count) == m_capacity) {
      void* larger = std::realloc(m_vector, 2 * m_capacity * sizeof(char*));
      if (larger == nullptr) {
        ThrowMemoryException();
      }
      m_vector = static_cast<char**>(larger);
      m_capacity *= 2;
    }
    m_vector[m_count] = NewArgCopy(text, length);
    // Counted only once the copy exists, so a throw above leaves count covering finished entries
    // alone.
    ++m_count;
  }

private:
  static constexpr size_t kInitialCapacity = 1024;
  int& m_count;
  char**& m_vector;
  size_t m_capacity = 0;
};

// Splits text into words. A quote opens a quoted part only at the start of a word: -a "b c" gives
// -a and b c, while x"b c" gives x"b and c". An empty pair of quotes gives an empty argument.
void appendWords(ArgumentVector& arguments, const WString& text) {
  const char* s = text.c_str();
  const size_t length = text.length();
  bool wordOpen = false;
  bool quoted = false;
  size_t wordStart = 0;
  // Where the word's text ends: the blank, or the closing quote of its quoted part.
  size_t wordEnd = WString::npos;
  for (size_t i = 0; i < length; ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
        wordEnd = i;
      }
      continue;
    }
    if (isBlank(c)) {
      if (wordOpen) {
        const size_t end = wordEnd != WString::npos ? wordEnd : i;
        arguments.append(s + wordStart, end - wordStart);
        wordOpen = false;
      }
      continue;
    }
    if (wordOpen) {
      // Characters between a closing quote and the next blank also end up here and are dropped,
      // since wordEnd is already fixed.
      continue;  // also a quote in the middle of a word: an ordinary character
    }
    wordOpen = true;
    wordEnd = WString::npos;
    if (c == '"') {
      if (i == length - 1) {
        // A lone quote as the last character after a blank stands for itself; at the
        // very start of the value it gives nothing.
        if (i > 0) {
          arguments.append(s + i, 1);
        }
        wordOpen = false;
        continue;
      }
      quoted = true;
      wordStart = i + 1;
    } else {
      wordStart = i;
    }
  }
  if (wordOpen) {
    // A quote that is never closed leaves wordEnd at npos, so the word runs to the end of the
    // text.
    const size_t end = wordEnd != WString::npos ? wordEnd : length;
    arguments.append(s + wordStart, end - wordStart);
  }
}

}  // namespace

void CreateArgs(const SimpleProperties& properties, int& count, char**& vector) {
  count = 0;
  vector = nullptr;
  ArgumentVector arguments(count, vector);
  try {
    WString value;
    if (properties.get("commandline.argv.0", value)) {
      arguments.create();
      // Stops at the first missing number: with 0, 1 and 3 set, only 0 and 1 are taken.
      for (int n = 0; properties.get(WFormat("commandline.argv.%d", n), value); ++n) {
        arguments.append(value.c_str(), value.length());
      }
    }
    if (properties.get("application.args", value)) {
      // Created even if the value holds no words, so the result is then count 0 with a vector that
      // is not null.
      arguments.create();
      appendWords(arguments, value);
    }
  } catch (...) {
    DestroyArgs(count, vector);
    // DestroyArgs leaves both variables as they were, so they are reset here to keep the caller
    // from seeing freed memory.
    count = 0;
    vector = nullptr;
    throw;
  }
}

void DestroyArgs(int& count, char**& vector) {
  if (vector == nullptr) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    std::free(vector[i]);
  }
  std::free(vector);
}

char* NewArgCopy(const char* text, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) {
    ThrowMemoryException();
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

WString GetBinaryNameFromPath(const WString& path) {
  const size_t slash = path.rfind('/');
  WString name = slash == WString::npos ? path : path.substr(slash + 1);
  // For "/opt/app.exe" the name has 7 characters and keeps the first 3, "app". The length test
  // keeps the subtraction from wrapping below zero.
  if (path.find(".exe") != WString::npos && name.length() >= 4) {
    name = name.substr(0, name.length() - 4);
  }
  return name;
}
