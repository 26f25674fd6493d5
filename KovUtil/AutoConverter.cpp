#include "KovUtil/AutoConverter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/udata.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Two threads making their first conversion at once: the second waits until the
// first has loaded (or given up on) the data file.
std::mutex& loadMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void* AutoConverter::s_DatFileData = nullptr;
unsigned char AutoConverter::bICUFilePresent = 1;

AutoConverter::AutoConverter(const char* codePage) : m_iCreationResult(U_ZERO_ERROR), m_pConverter(nullptr) {
  loadDataOnce();
  UErrorCode error = U_ZERO_ERROR;
  m_pConverter = ucnv_open(codePage, &error);
  m_iCreationResult = error;
  if (U_FAILURE(error) && m_pConverter != nullptr) {
    ucnv_close(m_pConverter);
    m_pConverter = nullptr;
  }
}

AutoConverter::~AutoConverter() {
  if (m_pConverter != nullptr) ucnv_close(m_pConverter);
}

void AutoConverter::loadDataOnce() {
  std::lock_guard<std::mutex> guard(loadMutex());
  if (bICUFilePresent == 0 || s_DatFileData != nullptr) return;
  const char* folder = std::getenv("KOV_ICU_DATA");
  MBasicString path(folder != nullptr ? folder : "");
  path += "/kovicudata32.dat";
  readDatFile(path);
  UErrorCode error = U_ZERO_ERROR;
  if (s_DatFileData != nullptr) udata_setCommonData(s_DatFileData, &error);
  if (s_DatFileData == nullptr || U_FAILURE(error)) {
    std::fputs(
        "Failed to load Unicode-ICU Data file.\n"
        "Have you defined the env var KOV_ICU_DATA to point to the directory that contains kovicudata32.dat?",
        stdout);
    std::fflush(stdout);
    bICUFilePresent = 0;
    // ICU refused the block and holds no pointer into it.
    std::free(s_DatFileData);
    s_DatFileData = nullptr;
  }
}

void AutoConverter::readDatFile(const MBasicString& path) {
  // ICU keeps pointers into a registered block for the life of the process: the file is
  // read at most once and the block never replaced.
  if (s_DatFileData != nullptr) return;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    // malloc's alignment suits ICU, which reads the block's header words in place.
    void* block = std::malloc(size);
    if (block != nullptr) {
      if (read(fd, block, size) == static_cast<ssize_t>(size)) {
        s_DatFileData = block;
      } else {
        std::free(block);
      }
    }
  }
  close(fd);
}
