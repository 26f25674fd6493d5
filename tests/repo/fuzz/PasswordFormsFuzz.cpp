// Fuzz target for the readers of stored password values: the obfuscated "#" form and
// the encrypted "#!" form, as a property file, a locator or an instance file hands them
// in. What a reader accepts must come back the same through its writer.

#include "KovUtil/MBasicString.h"
#include "kovsec/ObfuscationEngine.h"
#include "repo/HttpsRequestManager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "password forms fuzz check failed: %s\n", what);
    std::abort();
  }
}

void obfuscated(const char* text, int length) {
  ObfuscationEngine engine;
  char* clear = nullptr;
  int clearLength = 0;
  if (engine.DeObfuscate(text, length, &clear, &clearLength) != 0) {
    require(clear == nullptr, "a refused text gave an output");
    return;
  }
  require(clearLength >= 1 && clear[clearLength - 1] == '\0', "the clear text is not terminated");
  char* again = nullptr;
  int againLength = 0;
  require(engine.Obfuscate(clear, clearLength - 1, &again, &againLength) == 0, "the clear text cannot be written");
  char* back = nullptr;
  int backLength = 0;
  require(engine.DeObfuscate(again, againLength, &back, &backLength) == 0, "the rewritten form is refused");
  require(backLength == clearLength && std::memcmp(back, clear, static_cast<size_t>(clearLength)) == 0,
          "the rewritten form reads differently");
  delete[] clear;
  delete[] again;
  delete[] back;
}

void encrypted(const std::string& text) {
  if (text.find('\0') != std::string::npos) return;  // stored values are C texts
  MBasicString password("unchanged");
  if (!HttpsRequestManager::decrypt(text.c_str(), password)) {
    require(password == "unchanged", "a refused text changed the output");
    return;
  }
  MBasicString back;
  require(HttpsRequestManager::decrypt(HttpsRequestManager::encrypt(password), back), "the rewritten form is refused");
  require(back == password, "the rewritten form reads differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  obfuscated(text.data(), static_cast<int>(text.size()));
  if (!text.empty() && text[0] == '#') obfuscated(text.data() + 1, static_cast<int>(text.size()) - 1);
  encrypted(text);
  return 0;
}
