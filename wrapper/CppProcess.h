// Runs an application that is a shared library exporting "AppMain", "AppStop" and
// "RegisterWrapperEntryPoints". One instance at most exists per process.
#ifndef WRAPPER_CPPPROCESS_H
#define WRAPPER_CPPPROCESS_H

#include "WString.h"

class CppProcess {
public:
  using AppMainFunction = int (*)(int, char**);
  using AppStopFunction = void (*)();
  using ServiceStateFunction = void (*)(int);
  // The application's result is ignored.
  using RegisterFunction = int (*)(ServiceStateFunction);

  CppProcess(void* handle, AppMainFunction appMain, AppStopFunction appStop);
  // Releases nothing: the library is closed by UnloadLibrary.
  virtual ~CppProcess();
  CppProcess(const CppProcess&) = delete;
  CppProcess& operator=(const CppProcess&) = delete;

  static CppProcess* GetSharedProcess();
  // Creates the instance unless one exists.
  static void CreateSharedProcess(void* handle, AppMainFunction appMain, AppStopFunction appStop);
  static void DestroySharedProcess();
  // Opens the library, resolves its entry points, registers the host's SetServiceState
  // and creates the instance. False when an instance exists or the library is refused;
  // a refused library is closed again and leaves no instance.
  static bool LoadSharedLibrary(const WString& path);
  // Closes the instance's library once; the instance stays.
  static void UnloadLibrary();

  int AppMain(int count, char** arguments);
  // May be called from another thread than AppMain's.
  void AppStop();

private:
  void* m_handle;
  AppMainFunction m_appMain;
  AppStopFunction m_appStop;

  static CppProcess* s_pCppProcess;
};

#endif
