/*
 * Writes a text, preceded by a shared key text, as groups of decimal digits and reads it back.
 * Both directions take the key text from keyText(), and the reader uses it as its check: decoded
 * text that does not start with it is refused. Clear text is built in a local string that wipe()
 * zeroes on the return paths, and results leave through newText() as arrays the caller owns.
 */
#include "kovsec/ObfuscationEngine.h"

#include "KovUtil/MException.h"
#include "kovsec/kovSecSetting.h"

#include <cstring>
#include <new>
#include <string>

namespace {

const char kSeparator[] = "996";

char* newText(const std::string& text) {
  char* out = new (std::nothrow) char[text.size() + 1];
  if (out == nullptr) MThrowOutOfMemory();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// Clears a working copy of a clear text before its memory is given back.
void wipe(std::string& text) {
  // Writes through a volatile pointer must be carried out; plain stores to a string about to be
  // dropped could be optimised away.
  volatile char* p = &text[0];
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const MBasicString& ObfuscationEngine::keyText() {
  // Read once, on the first call: a setting changed later has no effect in the running process.
  static const MBasicString key = kovSecSetting::read("KOV_OBFUSCATION_KEY", kovSecSetting::kBuiltInObfuscationKey);
  return key;
}

int ObfuscationEngine::Obfuscate(const char* text, int length, char** result, int* resultLength) {
  if (length < 0 || (text == nullptr && length > 0) || result == nullptr || resultLength == nullptr) return 1;
  const MBasicString& key = keyText();
  std::string clear;
  // Reserved in full because wipe() reaches the current buffer alone; growing during the append
  // would leave an earlier copy behind.
  clear.reserve(key.length() + static_cast<size_t>(length));
  clear.assign(key.c_str(), key.length());
  if (length > 0) clear.append(text, static_cast<size_t>(length));

  std::string out = std::to_string(clear.size());
  out.reserve(out.size() + 3 + 4 * clear.size());
  out += kSeparator;
  for (size_t i = 0; i < clear.size(); ++i) {
    // The added 256 keeps the sum from going below zero. Byte 65 at i = 0 gives 54, written as
    // "254"; at i = 300 (300 mod 256 is 44) it gives 98, written as "298".
    const unsigned int value =
        (static_cast<unsigned char>(clear[i]) + static_cast<unsigned int>(i % 256) + 256u - 11u) % 256u;
    const std::string digits = std::to_string(value);
    out += static_cast<char>('0' + digits.size());
    out += digits;
  }
  wipe(clear);
  *result = newText(out);
  *resultLength = static_cast<int>(out.size());
  wipe(out);
  return 0;
}

int ObfuscationEngine::DeObfuscate(const char* text, int length, char** result, int* resultLength) {
  if (text == nullptr || length <= 0 || result == nullptr || resultLength == nullptr) return 1;
  const std::string input(text, static_cast<size_t>(length));
  const size_t separator = input.find(kSeparator);
  if (separator == std::string::npos || separator == 0 || separator > 9) return 1;
  unsigned long count = 0;
  for (size_t i = 0; i < separator; ++i) {
    if (!isDigit(input[i])) return 1;
    count = count * 10 + static_cast<unsigned long>(input[i] - '0');
  }

  // Each group takes at least two digits: a count beyond that cannot be right, and
  // checking it first bounds the clear text kept below.
  size_t at = separator + 3;
  if (count > (input.size() - at) / 2) return 1;
  std::string clear;
  clear.reserve(count);
  for (unsigned long i = 0; i < count; ++i) {
    if (at >= input.size()) {
      wipe(clear);
      return 1;
    }
    const int digits = input[at] - '0';
    if (digits < 1 || digits > 3 || at + 1 + static_cast<size_t>(digits) > input.size()) {
      wipe(clear);
      return 1;
    }
    unsigned int value = 0;
    for (int d = 1; d <= digits; ++d) {
      const char c = input[at + static_cast<size_t>(d)];
      if (!isDigit(c)) {
        wipe(clear);
        return 1;
      }
      value = value * 10 + static_cast<unsigned int>(c - '0');
    }
    if (value > 255) {
      wipe(clear);
      return 1;
    }
    // Adding 512 first keeps the unsigned sum from wrapping. At i = 300 the value 98 gives 98 +
    // 512 - 44 + 11 = 577, and 577 mod 256 is 65 again.
    clear += static_cast<char>((value + 256u * 2 - static_cast<unsigned int>(i % 256) + 11u) % 256u);
    at += 1 + static_cast<size_t>(digits);
  }
  const MBasicString& key = keyText();
  if (at != input.size() || clear.size() < key.length() || clear.compare(0, key.length(), key.c_str()) != 0) {
    wipe(clear);
    return 1;
  }
  clear.erase(0, key.length());
  *result = newText(clear);
  *resultLength = static_cast<int>(clear.size()) + 1;
  wipe(clear);
  return 0;
}
