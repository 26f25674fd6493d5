// The servers' log files may show what clients send: they are readable by their owner
// only, whether the server makes them or finds them.
#ifndef PLATFORM_COMMON_OWNERONLYLOG_H
#define PLATFORM_COMMON_OWNERONLYLOG_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// The file opened for appending, mode 0600; null with the reason in `error`.
inline std::FILE* openOwnerOnlyLog(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ((info.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
    error = path + " is not a file its owner alone can read";
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "a");
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    close(fd);
  }
  return file;
}

#endif
