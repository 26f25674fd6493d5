// What an application's thread does all the time beside the library's own threads: texts
// from each shared pool of the library, made and let go. Under ThreadSanitizer a pool
// that the library's threads use without a lock shows as a race with these.
#ifndef TESTS_SUPPORT_POOLEDSTRINGUSE_H
#define TESTS_SUPPORT_POOLEDSTRINGUSE_H

#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MBasicString.h"
#include "data/MStringData.h"
#include "repo/KovRepoString.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

// One round: a text too long to live in its string (the buffer pools), string and byte
// objects made with new (the object pools), a repository text and a data-model string.
// Returns something of them so that nothing is optimised away.
inline size_t usePooledStrings() {
  const std::string longText(100, 's');
  MBasicString buffered(longText.c_str());
  std::unique_ptr<MBasicString> object(new MBasicString("object"));
  std::unique_ptr<MBasicBytes> bytes(new MBasicBytes(longText.c_str(), 100));
  KovRepoString pair("ab");
  MStringData latin(longText.c_str(), nullptr);
  buffered += *object;
  return buffered.length() + bytes->length() + std::strlen(pair.c_str()) + latin.numBytes();
}

// Uses pooled strings until done() holds, for at most thirty seconds; whether it held.
// done() should not wait for a lock the library's threads hold while they work, or this
// thread would not run beside them.
inline bool usePooledStringsUntil(const std::function<bool()>& done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t sink = 0;
  while (!done()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    for (int i = 0; i < 50; ++i) sink += usePooledStrings();
  }
  return sink != 1;
}

}  // namespace testsupport

#endif
