// A code-page converter borrowed for one conversion and given back with the scope.
//
// Opening an ICU converter costs more than converting a short text, so each thread
// keeps the converters it has opened, by code-page name, and lends them out again
// after a reset; they are closed when the thread ends. ICU converters are not
// thread-safe, so a thread never lends one to another. A code page that cannot be
// opened is not kept: each use tries again and reports the same error.
//
// The first converter of the process loads the converter data file
// "$KOV_ICU_DATA/kovicudata32.dat" and registers it with ICU. When the file cannot be
// read or ICU refuses it, a message is printed once on standard output and every
// conversion goes on with ICU's own converter data; no later converter tries again.
#ifndef KOVUTIL_AUTOCONVERTER_H
#define KOVUTIL_AUTOCONVERTER_H

#include "KovUtil/MBasicString.h"

struct UConverter;

class AutoConverter {
 public:
  explicit AutoConverter(const char* codePage);
  ~AutoConverter();

  UConverter* GetConverter() const { return m_pConverter; }
  // ICU's error code from opening: 0 when none, negative for warnings, positive for
  // failures.
  int GetCreationResult() const { return m_iCreationResult; }

  // Reads the whole file into a fresh block kept in s_DatFileData; nothing is kept
  // when the file is missing, empty or cannot be read whole.
  static void readDatFile(const MBasicString& path);

 private:
  AutoConverter(const AutoConverter&) = delete;
  AutoConverter& operator=(const AutoConverter&) = delete;

  static void loadDataOnce();

  int m_iCreationResult;
  UConverter* m_pConverter;
  // The thread's cache entry the converter was lent from; null when the converter is
  // this object's own and is closed with it.
  void* m_pSlot;

  // Never freed: ICU keeps using registered data for the life of the process.
  static void* s_DatFileData;
  // Cleared for good when loading or registering failed. Both statics are guarded by
  // the loading lock in AutoConverter.cpp.
  static unsigned char bICUFilePresent;
};

#endif
