// A folder of the test's own under the temporary directory, removed with its contents.
#ifndef TESTS_WRAPPER_SCRATCHFOLDER_H
#define TESTS_WRAPPER_SCRATCHFOLDER_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "svcwrap-XXXXXX").string();
    if (mkdtemp(&pattern[0]) != nullptr) {
      m_path = pattern;
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) {
      std::filesystem::remove_all(m_path, ignored);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return m_path; }

  // Creates an empty file (or a folder when the name ends with "/") below the folder;
  // its path, without a trailing "/".
  std::string make(const std::string& name) const {
    std::string full = m_path + "/" + name;
    if (!name.empty() && name.back() == '/') {
      full.pop_back();
      std::filesystem::create_directories(full);
    } else {
      std::ofstream(full).flush();
    }
    return full;
  }

private:
  std::string m_path;
};

#endif
