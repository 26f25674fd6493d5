/*
 * Loads the virtual machine library on demand and forwards virtual machine creation to its
 * exported function. The handle and the function pointer are shared by the static methods and
 * change only under one mutex. JNI_CreateJavaVM reuses a library loaded earlier by
 * LoadSharedLibrary and otherwise tries the default one.
 */
#include "JVM_SharedLibMgr.h"

#include <cstdio>
#include <mutex>

#include "Logging.h"
#include "OS_Abstractions.h"

namespace {

using CreateJavaVMFunction = jint(JNICALL*)(JavaVM**, void**, void*);

// The library handle and its resolved entry point, both guarded by g_libraryMutex.
std::mutex g_libraryMutex;
void* g_libraryHandle = nullptr;
CreateJavaVMFunction g_createJavaVM = nullptr;

// The caller must hold g_libraryMutex. std::mutex is not recursive, so JNI_CreateJavaVM, which
// already holds it, calls this function and not LoadSharedLibrary.
bool loadLocked(const WString& path) {
  if (g_libraryHandle != nullptr) {
    return true;
  }
  g_libraryHandle = sii_LoadSharedLibrary(path.c_str());
  if (g_libraryHandle == nullptr) {
    std::printf("Lib name %s\n", path.c_str());
    std::fflush(stdout);
    EventLogging::FatalError(0xC00003F1UL, 1, path.c_str());
    return false;
  }
  g_createJavaVM = nullptr;
  return true;
}

}  // namespace

bool JVM_SharedLibMgr::LoadSharedLibrary(const WString& path) {
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  return loadLocked(path);
}

bool JVM_SharedLibMgr::LoadSharedLibrary() { return LoadSharedLibrary(GetJvmLibPath()); }

WString JVM_SharedLibMgr::GetJvmLibPath() { return WString("lib") + "jvm" + ".so"; }

void JVM_SharedLibMgr::UnloadLibrary() {
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  if (g_libraryHandle == nullptr) {
    return;
  }
  if (sii_FreeLibrary(g_libraryHandle) != 0) {
    Logging::Debug("Failed to unload shared library");
  }
  // Both values are reset together: the function pointer leads into the closed library, and a
  // later load has to resolve it anew.
  g_libraryHandle = nullptr;
  g_createJavaVM = nullptr;
}

jint JVM_SharedLibMgr::JNI_CreateJavaVM(JavaVM** vm, JNIEnv** env, JavaVMInitArgs* args,
                                        const WString& /*libraryPath*/) {
  CreateJavaVMFunction create = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_libraryHandle == nullptr) {
      loadLocked(GetJvmLibPath());
    }
    if (g_libraryHandle != nullptr && g_createJavaVM == nullptr) {
      g_createJavaVM = reinterpret_cast<CreateJavaVMFunction>(
          sii_GetProcAddress(g_libraryHandle, "JNI_CreateJavaVM"));
    }
    // The pointer is copied out so that the lock is released before the virtual machine is
    // created.
    create = g_createJavaVM;
  }
  CheckFunctionLoad(reinterpret_cast<void*>(create), "JNI_CreateJavaVM");
  if (create == nullptr) {
    return JNI_ERR;
  }
  return create(vm, reinterpret_cast<void**>(env), args);
}

void CheckFunctionLoad(void* address, const char* name) {
  if (address == nullptr) {
    std::printf("Shared Library load failed for function name \"%s\"\n", name);
    std::fflush(stdout);
  }
}
