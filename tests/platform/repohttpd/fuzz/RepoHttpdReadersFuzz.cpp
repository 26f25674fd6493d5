// The repository server's readers of outside text: the request head (from the network)
// and the script (from a file). Whatever the bytes, both end with an answer, and a head
// they accept never announces a body over the limit.
#include "RepoScript.h"
#include "RequestHead.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RequestHead head;
  const size_t limit = 1024;
  if (head.parse(text, limit) == 0 && head.contentLength > limit) std::abort();

  RepoScript script;
  std::string error;
  if (script.parse(text, error)) {
    if (!error.empty()) std::abort();
    script.find(text);
  } else if (error.empty() || script.size() != 0) {
    std::abort();
  }
  return 0;
}
