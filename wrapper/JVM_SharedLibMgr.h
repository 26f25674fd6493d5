// Owner of the Java virtual machine library and its JNI_CreateJavaVM entry point, one
// per process. The library may be loaded again after UnloadLibrary.
#ifndef WRAPPER_JVM_SHAREDLIBMGR_H
#define WRAPPER_JVM_SHAREDLIBMGR_H

#include <jni.h>

#include "WString.h"

class JVM_SharedLibMgr {
public:
  // Loads the library unless one is loaded; true when one is loaded afterwards. A
  // failure prints "Lib name ..." and reports 0xC00003F1 with the path.
  static bool LoadSharedLibrary(const WString& path);
  // The same with GetJvmLibPath(), found through the loader's search path.
  static bool LoadSharedLibrary();
  // "libjvm.so".
  static WString GetJvmLibPath();
  static void UnloadLibrary();
  // Loads the default library unless one is loaded (libraryPath is not used), resolves
  // the entry point once per load and calls it. JNI_ERR when it cannot be resolved.
  static jint JNI_CreateJavaVM(JavaVM** vm, JNIEnv** env, JavaVMInitArgs* args,
                               const WString& libraryPath);
};

// Prints "Shared Library load failed for function name ..." when address is null.
void CheckFunctionLoad(void* address, const char* name);

#endif
