// The directory file behind a lookup context (format in kovdlxConnection.h), and the
// object behind a __kovdlxLookupContext handle.
#ifndef KOVDLX_DIRECTORY_H
#define KOVDLX_DIRECTORY_H

#include "kovdlx.h"

#include <cstdint>
#include <map>
#include <string>

namespace kovdlx {

struct DirectoryEntry {
  enum class Kind { Factory, Queue, Topic };
  Kind kind = Kind::Factory;
  std::string value;  // the server URL of a factory, the name of a destination
  int factoryType = KOVDLX_QUEUE_CONNECTION_FACTORY;
};

using Directory = std::map<std::string, DirectoryEntry>;

// Reads the entries of a directory file's text; KOVDLX_INVALID_DIRECTORY with `error`
// naming the line and the fault.
kovdlx_status parseDirectory(const std::string& text, Directory& directory, std::string& error);

// Reads the file a lookup URL names (a path, or "file://" and a path).
kovdlx_status readDirectory(const char* url, Directory& directory);

}  // namespace kovdlx

struct __kovdlxLookupContext {
  static constexpr std::uint32_t kMagic = 0x4b4c4b50;  // "KLKP"
  ~__kovdlxLookupContext() { magic = 0; }

  std::uint32_t magic = kMagic;
  kovdlx::Directory directory;
  __kovdlxSSLParams* ssl = nullptr;  // held while the context lives
};

#endif  // KOVDLX_DIRECTORY_H
