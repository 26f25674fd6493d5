#include "KovUtil/AutoConverter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/udata.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// Two threads making their first conversion at once: the second waits until the
// first has loaded (or given up on) the data file.
std::mutex& loadMutex() {
  static std::mutex mutex;
  return mutex;
}

// Set under the loading lock once the first converter has tried to load the data file,
// so that later converters do not take the lock at all.
std::atomic<bool> s_loadTried(false);

// The converters one thread has opened. A handful of code pages serve a process (the
// platform's 16-bit form, UTF-8, a legacy page or two), so a short array searched by
// name beats any map; past that, the converter used longest ago is closed.
class ThreadConverters {
 public:
  struct Slot {
    std::string name;
    UConverter* converter = nullptr;
    int creationResult = U_ZERO_ERROR;
    bool lent = false;
    unsigned long lastUse = 0;
  };

  ThreadConverters() { s_state = LIVE; }
  ~ThreadConverters() {
    s_state = GONE;
    for (Slot& slot : m_slots) {
      if (slot.converter != nullptr) ucnv_close(slot.converter);
    }
  }

  // The cache of the calling thread; null once the thread is ending and its cache has
  // gone (a conversion from a later thread-exit or process-exit destructor).
  static ThreadConverters* current() {
    if (s_state == GONE) return nullptr;
    static thread_local ThreadConverters cache;
    return &cache;
  }

  // A free converter for the name, lent out; null when none is kept.
  Slot* lend(const char* codePage) {
    for (Slot& slot : m_slots) {
      if (slot.converter != nullptr && !slot.lent && slot.name == codePage) {
        slot.lent = true;
        slot.lastUse = ++m_uses;
        return &slot;
      }
    }
    return nullptr;
  }

  // Keeps a freshly opened converter, lent out; null when every slot is lent (nested
  // conversions), and the caller keeps the converter to itself.
  Slot* keep(const char* codePage, UConverter* converter, int creationResult) {
    Slot* victim = nullptr;
    for (Slot& slot : m_slots) {
      if (slot.lent) continue;
      if (slot.converter == nullptr) {
        victim = &slot;
        break;
      }
      if (victim == nullptr || slot.lastUse < victim->lastUse) victim = &slot;
    }
    if (victim == nullptr) return nullptr;
    if (victim->converter != nullptr) ucnv_close(victim->converter);
    victim->name = codePage;
    victim->converter = converter;
    victim->creationResult = creationResult;
    victim->lent = true;
    victim->lastUse = ++m_uses;
    return victim;
  }

  // The next borrower must find the converter as freshly opened: a failed or
  // interrupted conversion leaves partial input and output state behind.
  static void giveBack(Slot* slot) {
    ucnv_reset(slot->converter);
    slot->lent = false;
  }

 private:
  enum State : unsigned char { UNBORN, LIVE, GONE };
  static thread_local State s_state;

  static const int kSlots = 8;
  Slot m_slots[kSlots];
  unsigned long m_uses = 0;
};

thread_local ThreadConverters::State ThreadConverters::s_state = ThreadConverters::UNBORN;

}  // namespace

void* AutoConverter::s_DatFileData = nullptr;
unsigned char AutoConverter::bICUFilePresent = 1;

AutoConverter::AutoConverter(const char* codePage)
    : m_iCreationResult(U_ZERO_ERROR), m_pConverter(nullptr), m_pSlot(nullptr) {
  loadDataOnce();
  // A null name opens ICU's default converter, which follows the process's locale:
  // not worth keeping.
  ThreadConverters* cache = codePage != nullptr ? ThreadConverters::current() : nullptr;
  if (cache != nullptr) {
    if (ThreadConverters::Slot* slot = cache->lend(codePage)) {
      m_pSlot = slot;
      m_pConverter = slot->converter;
      m_iCreationResult = slot->creationResult;
      return;
    }
  }
  UErrorCode error = U_ZERO_ERROR;
  m_pConverter = ucnv_open(codePage, &error);
  m_iCreationResult = error;
  if (U_FAILURE(error)) {
    if (m_pConverter != nullptr) ucnv_close(m_pConverter);
    m_pConverter = nullptr;
    return;
  }
  if (cache != nullptr) m_pSlot = cache->keep(codePage, m_pConverter, m_iCreationResult);
}

AutoConverter::~AutoConverter() {
  if (m_pSlot != nullptr) {
    ThreadConverters::giveBack(static_cast<ThreadConverters::Slot*>(m_pSlot));
  } else if (m_pConverter != nullptr) {
    ucnv_close(m_pConverter);
  }
}

void AutoConverter::loadDataOnce() {
  if (s_loadTried.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(loadMutex());
  if (s_loadTried.load(std::memory_order_relaxed)) return;
  // Published only when done: no thread may open a converter before the data are
  // registered.
  struct Tried {
    ~Tried() { s_loadTried.store(true, std::memory_order_release); }
  } tried;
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
