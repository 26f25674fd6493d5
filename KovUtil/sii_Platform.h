// The library's only doors to the platform's shared-library loader and to its
// thread-safe calendar text. Failures are reported by the results alone; callers
// fetch the loader's text with sii_DllError and build their own errors from it.
#ifndef KOVUTIL_SII_PLATFORM_H
#define KOVUTIL_SII_PLATFORM_H

#include <ctime>

// Every symbol resolved at once; null on failure.
void* sii_DllLoadLibrary(const char* path);
// Null when the symbol is absent or the handle is null.
void* sii_DllGetProcAddress(void* handle, const char* symbol);
// 0 on success; non-zero on failure and for a null handle.
int sii_DllFreeLibrary(void* handle);
// The loader's text of the last error, cut to size - 1 characters and terminated; the
// empty text when none is pending. Nothing is written when size is below 1.
void sii_DllError(char* buffer, int size);
// The 26-byte local calendar text ("Www Mmm dd hh:mm:ss yyyy\n") into buffer; 1 on
// success. -1, with nothing written, when size is 25 or less, when the time cannot be
// broken down or when its text would not fit.
int sii_ctime_r(const time_t* seconds, char* buffer, int size);
// Brings the C library's zone rules and its `timezone` up to the current TZ, as tzset
// does, but calls tzset only when TZ differs from what the previous call saw, and with TZ
// unset at most once a second: tzset then looks at the zone file on disk every time, and
// every date-time value needs its zone. A zone file replaced under a running process is
// noticed within a second. Safe on any thread; a thread that finds TZ as it last saw it,
// with no tzset since, takes no lock, and reads only a coarse clock and only with TZ
// unset.
void sii_tzset();
// What the calling thread's last sii_tzset found of the zone: two calls on one thread
// that answer the same non-zero number saw the same TZ with no tzset in between, so the
// zone rules were the same. 0 when nothing is kept (a TZ too long to keep).
unsigned long long sii_tzsetGeneration();
// sii_tzset, then the local fields of `seconds` as localtime_r gives them, when it lies
// in 1 to INT_MAX; false outside that range and when localtime_r fails (the zone is
// brought up to TZ all the same). The thread keeps the last whole
// local hours it converted, and answers instants within them without the C library.
bool sii_localtime(long long seconds, tm& out);

// While one lives on a thread, sii_tzset on that thread looks at TZ at its first call
// only, and the later calls return at once: the values one message brings are converted
// under one look at the zone, which a change of TZ made on another thread meanwhile
// could not order anyway. The look after the last one on the thread has ended sees TZ
// afresh. They nest; make them on the stack.
class sii_ZoneHold {
 public:
  sii_ZoneHold();
  ~sii_ZoneHold();
  sii_ZoneHold(const sii_ZoneHold&) = delete;
  sii_ZoneHold& operator=(const sii_ZoneHold&) = delete;
};

#endif
