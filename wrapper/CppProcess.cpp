/*
 * Binds one shared library's entry points to a single per-process object and forwards start and
 * stop calls to them. LoadSharedLibrary resolves the addresses and hands them, with the library
 * handle, to CreateSharedProcess; callers then reach the object through GetSharedProcess. The
 * stored function pointers lead into the library, so AppMain and AppStop may be called only until
 * UnloadLibrary closes it.
 */
#include "CppProcess.h"

#include <cstdio>
#include <new>

#include "Logging.h"
#include "OS_Abstractions.h"
#include "WException.h"

CppProcess* CppProcess::s_pCppProcess = nullptr;

CppProcess::CppProcess(void* handle, AppMainFunction appMain, AppStopFunction appStop)
    : m_handle(handle), m_appMain(appMain), m_appStop(appStop) {}

CppProcess::~CppProcess() = default;

CppProcess* CppProcess::GetSharedProcess() { return s_pCppProcess; }

void CppProcess::CreateSharedProcess(void* handle, AppMainFunction appMain,
                                     AppStopFunction appStop) {
  if (s_pCppProcess != nullptr) {
    return;
  }
  s_pCppProcess = new (std::nothrow) CppProcess(handle, appMain, appStop);
  if (s_pCppProcess == nullptr) {
    ThrowMemoryException();
  }
}

void CppProcess::DestroySharedProcess() {
  // UnloadLibrary finds the handle through the instance, so it has to run before this call.
  // Deleting null does nothing, so a repeated call is harmless.
  delete s_pCppProcess;
  s_pCppProcess = nullptr;
}

bool CppProcess::LoadSharedLibrary(const WString& path) {
  if (s_pCppProcess != nullptr) {
    return false;
  }
  void* handle = sii_LoadSharedLibrary(path.c_str());
  if (handle == nullptr) {
    std::printf("Lib name %s\n", path.c_str());
    std::fflush(stdout);
    EventLogging::FatalError(0xC00003F1UL, 1, path.c_str());
    return false;
  }
  auto appMain = reinterpret_cast<AppMainFunction>(sii_GetProcAddress(handle, "AppMain"));
  auto appStop = reinterpret_cast<AppStopFunction>(sii_GetProcAddress(handle, "AppStop"));
  auto registerEntryPoints =
      reinterpret_cast<RegisterFunction>(sii_GetProcAddress(handle, "RegisterWrapperEntryPoints"));
  const char* refusal = nullptr;
  if (appMain == nullptr) {
    refusal = "Failed to load shared lib procedure entry point \"AppMain\"";
  } else if (appStop == nullptr) {
    refusal = "Failed to load shared lib procedure entry point \"pAppStop\"";
  } else if (registerEntryPoints == nullptr) {
    refusal = "Failed to load shared lib procedure entry point \"RegisterWrapperEntryPoints\"";
  }
  // The first missing entry point decides the message. No instance will hold the handle after a
  // refusal, so it is closed here.
  if (refusal != nullptr) {
    Logging::FatalError(refusal);
    sii_FreeLibrary(handle);
    return false;
  }
  // The library receives the host's callback before the instance becomes visible, hence before
  // AppMain can be called through it.
  registerEntryPoints(&SetServiceState);
  CreateSharedProcess(handle, appMain, appStop);
  return true;
}

void CppProcess::UnloadLibrary() {
  if (s_pCppProcess == nullptr || s_pCppProcess->m_handle == nullptr) {
    return;
  }
  // A nonzero result means failure; it is only logged, and the handle is given up either way.
  if (sii_FreeLibrary(s_pCppProcess->m_handle) != 0) {
    Logging::Debug("Failed to unload shared library");
  }
  // A second call must not close a handle the loader may have given out again.
  s_pCppProcess->m_handle = nullptr;
}

int CppProcess::AppMain(int count, char** arguments) { return m_appMain(count, arguments); }

void CppProcess::AppStop() { m_appStop(); }
