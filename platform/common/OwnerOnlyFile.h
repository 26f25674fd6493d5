// The platform servers' data files that hold passwords or their hashes: read only when
// no one but their owner may read them (mode 0600 or stricter).
#ifndef PLATFORM_COMMON_OWNERONLYFILE_H
#define PLATFORM_COMMON_OWNERONLYFILE_H

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// The whole file in `text`; false with the reason in `error`.
inline bool readOwnerOnlyFile(const std::string& path, std::string& text, std::string& error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    error = path + " must be readable by its owner only (mode 0600)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  text = whole.str();
  return true;
}

#endif
