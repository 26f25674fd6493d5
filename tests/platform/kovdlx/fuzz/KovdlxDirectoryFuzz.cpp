// Fuzz target for directory files, which a lookup URL names: the bytes are the file.
// The library must make a context or answer KOVDLX_INVALID_DIRECTORY with a text naming
// the file; a context then answers lookups with new objects or KOVDLX_NOT_FOUND.

#include "kovdlx.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "directory fuzz check failed: %s\n", what);
    std::abort();
  }
}

std::string scratchFile() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/kovdlx-directory-fuzz-" +
         std::to_string(getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchFile();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  require(out != nullptr, "scratch file");
  require(std::fwrite(data, 1, size, out) == size || size == 0, "write");
  std::fclose(out);

  __kovdlxLookupContext* context = nullptr;
  const kovdlx_status status = kovdlxLookupContext_Create(&context, path.c_str(), nullptr, nullptr);
  std::remove(path.c_str());
  if (status == KOVDLX_INVALID_DIRECTORY) {
    require(context == nullptr, "no context for a bad file");
    require(std::strstr(kovdlxStatus_GetText(status), path.c_str()) != nullptr, "the text names the file");
    return 0;
  }
  require(status == KOVDLX_OK && context != nullptr, "a context or a directory fault");
  for (const char* name : {"Factory", "QueueConnectionFactory", "$queues:orders", "$topics:prices", "$queues:", ""}) {
    void* object = nullptr;
    const kovdlx_status found = kovdlxLookupContext_Lookup(context, name, &object);
    require(found == KOVDLX_OK || found == KOVDLX_NOT_FOUND, "lookup");
    if (found != KOVDLX_OK) {
      require(object == nullptr, "nothing for an unknown name");
      continue;
    }
    // The caller knows the kind by the name it looked up, and destroys the object so.
    const kovdlx_status destroyed = name[0] == '$'
                                        ? kovdlxDestination_Destroy(static_cast<__kovdlxDestination*>(object))
                                        : kovdlxConnectionFactory_Destroy(static_cast<__kovdlxConnectionFactory*>(object));
    require(destroyed == KOVDLX_OK, "destroy");
  }
  require(kovdlxLookupContext_Destroy(context) == KOVDLX_OK, "destroy context");
  return 0;
}
