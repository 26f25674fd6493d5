// An application library for the shared-library launcher: AppMain prints its arguments,
// one a line, then "started", reports service state 4 through the host's function and
// waits until AppStop; it returns 40 + the argument count. Built a second time without
// AppStop (APPLIB_WITHOUT_STOP), which the launcher must refuse.
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using ServiceStateFunction = void (*)(int);

ServiceStateFunction g_setServiceState = nullptr;
std::mutex g_mutex;
std::condition_variable g_stopped;
bool g_stopRequested = false;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int RegisterWrapperEntryPoints(ServiceStateFunction f) {
  g_setServiceState = f;
  return 0;
}

__attribute__((visibility("default"))) int AppMain(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::printf("arg <%s>\n", argv[i]);
  }
  std::printf("started\n");
  std::fflush(stdout);
  if (g_setServiceState != nullptr) {
    g_setServiceState(4);
  }
  std::unique_lock<std::mutex> lock(g_mutex);
  g_stopped.wait(lock, [] { return g_stopRequested; });
  g_stopRequested = false;
  return 40 + argc;
}

#ifndef APPLIB_WITHOUT_STOP
__attribute__((visibility("default"))) void AppStop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stopRequested = true;
  g_stopped.notify_all();
}
#endif

}  // extern "C"
