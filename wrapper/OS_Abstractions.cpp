/*
 * Thin wrappers over POSIX calls plus a builder of archive lists. The builder hands its caller a
 * malloc'd array that ends in a null entry, and the matching destroy function relies on that entry
 * to know where to stop. No count is passed between the two, so each path that leaves a list
 * behind has to write the terminator first.
 */
#include "OS_Abstractions.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "WException.h"

bool sii_fileExists(const char* directory, const char* name) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    // Only the name is compared, case included, so a subdirectory or link of that name counts too.
    if (std::strcmp(entry->d_name, name) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

void* sii_LoadSharedLibrary(const char* path) { return dlopen(path, RTLD_LAZY | RTLD_GLOBAL); }

void* sii_GetProcAddress(void* handle, const char* symbol) {
  // With glibc a null handle is RTLD_DEFAULT, so without this test dlsym would search the global
  // symbols instead of reporting a failed load.
  if (handle == nullptr) {
    return nullptr;
  }
  return dlsym(handle, symbol);
}

int sii_FreeLibrary(void* handle) {
  if (handle == nullptr) {
    return -1;
  }
  return dlclose(handle);
}

int sii_ChangeDirectory(const char* directory) { return chdir(directory); }

const char* sii_GetCurrentDirectory() {
  static char buffer[16384];
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    buffer[0] = '\0';
  }
  return buffer;
}

namespace {

// The list is a malloc'd, null-terminated array so that sii_DestroyDirectoryList can
// free what any caller built.
void appendName(char**& list, size_t& count, size_t& capacity, const char* name) {
  // Keeps one slot spare for the null entry: with capacity 4096, the call that finds count at 4095
  // first grows the array to 8192.
  if (count + 1 >= capacity) {
    const size_t grown = capacity * 2;
    void* larger = std::realloc(list, grown * sizeof(char*));
    if (larger == nullptr) {
      list[count] = nullptr;
      ThrowMemoryException();
    }
    list = static_cast<char**>(larger);
    capacity = grown;
  }
  const size_t length = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(length + 2));
  if (copy == nullptr) {
    // The caller's handler frees up to the null entry, so the list is terminated before the throw.
    list[count] = nullptr;
    ThrowMemoryException();
  }
  std::memcpy(copy, name, length + 1);
  list[count++] = copy;
}

}  // namespace

void sii_CreateClassPathDirectoryList(const char* directory, char**& list) {
  size_t capacity = 4096;
  size_t count = 0;
  list = static_cast<char**>(std::malloc(capacity * sizeof(char*)));
  if (list == nullptr) {
    ThrowMemoryException();
  }
  // Makes the list valid while still empty, which is also what a directory that cannot be opened
  // returns.
  list[0] = nullptr;
  DIR* dir = opendir(directory);
  if (dir == nullptr) {
    return;
  }
  try {
    while (const dirent* entry = readdir(dir)) {
      const std::string path = std::string(directory) + "/" + entry->d_name;
      struct stat status;
      // A symbolic link is not followed: only archives that are regular files count.
      if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        continue;
      }
      // The text may stand anywhere in the name: "a.jar.old" is listed as well.
      if (std::strstr(entry->d_name, ".jar") != nullptr ||
          std::strstr(entry->d_name, ".zip") != nullptr) {
        appendName(list, count, capacity, entry->d_name);
      }
    }
  } catch (...) {
    closedir(dir);
    sii_DestroyDirectoryList(list);
    throw;
  }
  list[count] = nullptr;
  closedir(dir);
}

void sii_DestroyDirectoryList(char**& list) {
  if (list == nullptr) {
    return;
  }
  for (char** entry = list; *entry != nullptr; ++entry) {
    std::free(*entry);
  }
  std::free(list);
  // A second call with the same variable then returns at once.
  list = nullptr;
}

int sii_GetProcessID() { return static_cast<int>(getpid()); }

int sii_execvp(const char* file, char* const argv[]) { return execvp(file, argv); }
