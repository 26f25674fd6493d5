// Runs a Java application inside the wrapper's own process: the constructor loads the
// virtual machine library, builds the options from the properties, creates the
// virtual machine and finds the start class with its static start and stop methods;
// AppMain runs the start method on the creating thread and AppStop, from any other
// thread, runs the stop method.
//
// Fatal conditions are reported to the host (EventLogging::FatalError, 0xC00003F1 ...
// 0xC00003FA). The steps that need what failed are then skipped, and AppMain and
// AppStop do not call into a virtual machine, class or method that does not exist.
#ifndef WRAPPER_JAVAPROCESS_H
#define WRAPPER_JAVAPROCESS_H

#include <jni.h>

#include <vector>

#include "SimpleProperties.h"
#include "WString.h"

class JavaProcess {
public:
  // Owned C strings of the virtual machine's options, in order.
  using OptionList = std::vector<JavaVMOption>;
  // Owned C strings of the application's arguments, followed by a null entry.
  using ArgumentList = std::vector<char*>;

  JavaProcess(const SimpleProperties& properties, unsigned char flag);
  virtual ~JavaProcess();
  JavaProcess(const JavaProcess&) = delete;
  JavaProcess& operator=(const JavaProcess&) = delete;

  // 0 when the start method returned normally, 1 when it left a Java exception or could
  // not be called. Must run on the thread that constructed the object.
  int AppMain();
  // Runs the stop method; meant for another thread than AppMain's.
  void AppStop();

  // The steps of the start-up.
  void LoadJvmLibrary();
  void CreateJvmArgs();
  // Appends prefix + value when the key exists; whether it did.
  bool SetOption(OptionList& options, const char* prefix, const char* key);
  // The options of "java.extended.properties" split out of text.
  static void SetExtendedJavaOptions(OptionList& options, const WString& text);
  bool SetClassPathOption(OptionList& options);
  // Directories replaced by themselves and their archives; every kept piece followed
  // by ":".
  static WString ExpandClassPath(const WString& text);
  void Debug_PrintVmInfo();
  void CreateAppArgs();
  // The words of "application.args", then the "commandline.argv." values from 1 on;
  // the count.
  static int PopulateAppArgumentStack(const SimpleProperties& properties, ArgumentList& list);
  void GetAppObjects();
  WString ModifyStartClassStringForJVM(const WString& className);
  WString GetJVMVendorName();
  bool ExceptionRaised();
  // A malloc'd copy; the default memory exception when allocation fails.
  static char* NewCString(const WString& text);
  void DestroyJvmArgs();
  void DestroyAppArgs();

  JavaVM* GetJavaVM() const { return m_pJavaVM; }

private:
  static void FreeOptions(OptionList& options);
  static void AppendOption(OptionList& options, const WString& text);
  WString StopMethodName() const;

  SimpleProperties m_properties;
  JavaVMInitArgs* m_pVmArgs;
  JNIEnv* m_pEnv;
  JavaVM* m_pJavaVM;
  // A global reference: AppStop uses it on another thread.
  jclass m_startClass;
  jmethodID m_startMethod;
  jmethodID m_stopMethod;
  jobjectArray m_appArgs;
  // The constructor's flag, kept for the wrapper program; the launcher does not use it.
  [[maybe_unused]] unsigned char m_flag;
  OptionList m_options;
};

// The directory followed by ":" + directory + "/" + name for each of its archives.
WString ExpandDirToClassPath(const WString& directory);

#endif
