// svchost: runs an application from a properties file with the svcwrap launchers, as a
// wrapper program would. With "application.library" naming a shared library the
// shared-library launcher runs it; otherwise the Java launcher starts a virtual
// machine from the "java." properties. AppMain runs on the main thread; SIGTERM or
// SIGINT makes a second thread call AppStop. The exit status is AppMain's result; 1
// when the launcher could not be set up, 2 for a bad command line or properties file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "CppProcess.h"
#include "JavaProcess.h"
#include "Logging.h"
#include "ServiceUtils.h"
#include "ServiceWrapper.h"
#include "SimpleProperties.h"
#include "WException.h"
#include "WVersion.h"

namespace {

// Written by the signal handler, read by the stop thread: "s" asks for AppStop, "q"
// (from the main thread, once AppMain has returned) ends the stop thread without it.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const int saved = errno;
  const char request = 's';
  (void)!write(g_stopPipe[1], &request, 1);
  errno = saved;
}

void installStopHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Calls stop once a stop signal arrives; returns without calling it on "q".
class StopThread {
public:
  explicit StopThread(std::function<void()> stop)
      : m_thread([stop = std::move(stop)] {
          char request = 0;
          while (true) {
            const ssize_t got = read(g_stopPipe[0], &request, 1);
            if (got == 1) {
              break;
            }
            if (got < 0 && errno == EINTR) {
              continue;
            }
            return;
          }
          if (request == 's') {
            stop();
          }
        }) {}

  // After AppMain: a stop already under way completes first.
  void finish() {
    const char request = 'q';
    (void)!write(g_stopPipe[1], &request, 1);
    m_thread.join();
  }

private:
  std::thread m_thread;
};

void printUsage(FILE* out) {
  std::fprintf(out,
               "usage: svchost [--help] PROPERTIES_FILE\n"
               "Runs the application the properties file describes: the shared library\n"
               "named by \"application.library\", or else a Java start class\n"
               "(\"java.start.class\"). SIGTERM or SIGINT stops it through AppStop.\n");
}

int runSharedLibrary(const SimpleProperties& properties, const WString& library) {
  if (!CppProcess::LoadSharedLibrary(library)) {
    std::fprintf(stderr, "svchost: the application library \"%s\" was refused\n",
                 library.c_str());
    return 1;
  }
  int count = 0;
  char** arguments = nullptr;
  CreateArgs(properties, count, arguments);
  StopThread stopThread([] { CppProcess::GetSharedProcess()->AppStop(); });
  const int result = CppProcess::GetSharedProcess()->AppMain(count, arguments);
  stopThread.finish();
  DestroyArgs(count, arguments);
  CppProcess::UnloadLibrary();
  CppProcess::DestroySharedProcess();
  return result;
}

int runJava(const SimpleProperties& properties) {
  std::unique_ptr<JavaProcess> process(new JavaProcess(properties, 0));
  // Creating the virtual machine installs its own handlers for the stop signals.
  installStopHandlers();
  JavaProcess* running = process.get();
  StopThread stopThread([running] { running->AppStop(); });
  const int result = process->AppMain();
  stopThread.finish();
  process.reset();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    printUsage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    printUsage(stderr);
    return 2;
  }
  SimpleProperties properties;
  WString error;
  if (!properties.loadFile(argv[1], error)) {
    std::fprintf(stderr, "svchost: %s\n", error.c_str());
    return 2;
  }
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "svchost: cannot create the stop pipe: %s\n", std::strerror(errno));
    return 1;
  }
  installStopHandlers();

  char binary[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", binary, sizeof binary - 1);
  if (length > 0) {
    ServiceUtils::SetServiceBinaryPath(WString(binary, static_cast<size_t>(length)));
  }
  Logging::Debug(WVersion::getBanner());

  try {
    WString library;
    if (properties.get("application.library", library)) {
      return runSharedLibrary(properties, library);
    }
    return runJava(properties);
  } catch (const WException& e) {
    std::fprintf(stderr, "svchost: %s\n", e.toWString().c_str());
    return 1;
  }
}
